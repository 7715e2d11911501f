"""End-to-end harness: runs the real program on a private X server and
drives it with real key and pointer events.

Needs Xvfb, xauth and xdotool on PATH and the python3-xlib module; a test
that cannot find them exits with SKIP (77), which CTest reports as skipped.

    with Session(binary, out_dir) as s:
        win = s.start()                  # waits for the "Stelvano" window
        s.screenshot("start")            # <out_dir>/start.png
        s.key(win, "ctrl+q")
        s.wait_exit()
"""
import argparse
import array
import os
import secrets
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import wave
import zlib

SKIP = 77
TITLE = "Stelvano"
# Names, for tests, the home whose cache folder holds an instance lock of
# the account (the account's home in the user database otherwise).
ACCOUNT_HOME = "STELVANO_ACCOUNT_HOME"

try:
    from Xlib import X, display as xdisplay, error as xerror
except ImportError:  # pragma: no cover - reported as a skip
    X = None


def require_tools():
    """Exits with SKIP when something the harness needs is missing."""
    missing = [t for t in ("Xvfb", "xauth", "xdotool") if shutil.which(t) is None]
    if X is None:
        missing.append("python3-xlib")
    if missing:
        print("e2e: skipped, missing: " + ", ".join(missing))
        sys.exit(SKIP)


# What the X11 platform plugin and the system libraries under it keep until
# exit (the session bus connection, font and keyboard tables), and the
# Berkeley DB allocations that JACK's client library leaves when it finds
# its metadata store half made by a server starting or ending, are not the
# program's; the leak checker of a sanitizer build passes over them.
LSAN_SUPPRESSIONS = "\n".join([
    "leak:libqxcb.so", "leak:libQt5XcbQpa.so", "leak:libxcb", "leak:libX11", "leak:libfontconfig",
    "leak:libdbus-1", "leak:libglib-2.0", "leak:libxkbcommon", "leak:libdb-5",
]) + "\n"


# The faces the forms' texts are drawn in. The pixel and offset lookups of
# the tests (check boxes beside their labels, fields beside the boxes) hold
# for these faces only, so the program sees just them, whatever else the
# machine has: the forms' "Arial" is Liberation Sans (fonts-liberation2,
# metric-compatible), every other text DejaVu Sans (fonts-dejavu-core).
FONT_FILES = {
    "Liberation Sans": "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "Liberation Sans Bold": "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
    "DejaVu Sans": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
}
FONTS_CONF = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/liberation2</dir>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>%(cache)s</cachedir>
  <match target="pattern">
    <edit name="family" mode="append_last"><string>sans-serif</string></edit>
  </match>
  <alias binding="same"><family>Arial</family><accept><family>Liberation Sans</family></accept></alias>
  <alias binding="same"><family>Helvetica</family><accept><family>Liberation Sans</family></accept></alias>
  <alias><family>Sans Serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias><family>Sans</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias><family>serif</family><prefer><family>DejaVu Serif</family></prefer></alias>
  <alias><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
  <match target="font">
    <edit name="antialias" mode="assign"><bool>true</bool></edit>
    <edit name="hinting" mode="assign"><bool>true</bool></edit>
    <edit name="hintstyle" mode="assign"><const>hintslight</const></edit>
    <edit name="autohint" mode="assign"><bool>false</bool></edit>
    <edit name="rgba" mode="assign"><const>none</const></edit>
    <edit name="lcdfilter" mode="assign"><const>lcddefault</const></edit>
    <edit name="embeddedbitmap" mode="assign"><bool>false</bool></edit>
  </match>
</fontconfig>
"""


def require_fonts():
    """Fails (not skips) when a face the tests rely on is missing: the
    lookups would find controls in the wrong places."""
    missing = ["%s (%s)" % (face, path) for face, path in FONT_FILES.items() if not os.path.exists(path)]
    if missing:
        raise RuntimeError("e2e: the tests expect these faces, installed by scripts/install-deps.sh: " +
                           ", ".join(missing))


def arguments(*required, parts=None):
    """The script's options: --binary and --out, and the named ones; with
    `parts` (names), --only to run one of them."""
    parser = argparse.ArgumentParser()
    for name in ("--binary", "--out") + required:
        parser.add_argument(name, required=True)
    if parts is not None:
        parser.add_argument("--only", choices=sorted(parts))
    return parser.parse_args()


def default_signal_actions():
    """Signals this script's own starter ignores (a background job ignores
    SIGINT) would stay ignored in the program it starts: they get their
    default actions back."""
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGHUP, signal.SIG_DFL)


def run_parts(parts, *required):
    """The main of a script whose cases are parts (name -> function of the
    arguments and the checks), each run alone with --only: runs them with
    the default signal actions, a window that never came failing its part
    only. Returns the exit status."""
    a = arguments(*required, parts=parts)
    check = Checks()
    default_signal_actions()
    for name, part in parts.items():
        if a.only and name != a.only:
            continue
        try:
            part(a, check)
        except RuntimeError as e:  # a window that never came
            check(False, "%s: %s" % (name, e))
    print("screenshots and logs in %s; %d failed check(s)" % (a.out, len(check.failures)))
    return 1 if check.failures else 0


def own_folders(root):
    """The variables of the folders below `root` that a program a test
    starts takes as its own, so that it looks at nothing of the user's:
    home (also standing for the account's home in the user database), XDG,
    runtime and temporary folders, no sessions' runtime folder. Makes them."""
    folders = {"HOME": "home", "XDG_RUNTIME_DIR": "run", "XDG_DATA_HOME": "data", "XDG_CONFIG_HOME": "config",
               "XDG_CACHE_HOME": "cache", "XDG_STATE_HOME": "state", "TMPDIR": "tmp"}
    env = {}
    for name, sub in folders.items():
        env[name] = os.path.join(root, sub)
        os.makedirs(env[name], exist_ok=True)
    os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
    env[ACCOUNT_HOME] = env["HOME"]
    # In place of /run/user/<uid>, where the machine's own user may run the
    # program: none.
    env["STELVANO_SESSION_RUNTIME_DIR"] = os.path.join(root, "no-session-run")
    # In place of /tmp, where a start whose $TMPDIR does not serve would
    # keep its working files beside the user's own runs'.
    env["STELVANO_SYSTEM_TMPDIR"] = os.path.join(root, "system-tmp")
    return env


def caller_sanitizer_options():
    """The sanitizer options of the caller, the one thing besides PATH a
    program a test starts takes from it."""
    return {name: os.environ[name] for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
            if name in os.environ}


def run_tool(command, **options):
    """subprocess.run for a tool of the tests' own (the project maker, the
    replay of edits, the readers of the program's files): in folders of its
    own, removed after it (its working files too), with nothing of the
    caller's environment but PATH and the sanitizer options."""
    with tempfile.TemporaryDirectory(prefix="stelvano-e2e-tool-") as root:
        env = dict(own_folders(root), PATH=os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
                   LANG="C.UTF-8", **caller_sanitizer_options())
        return subprocess.run(command, env=env, **options)


def make_project(maker, folder, seconds, *options):
    """Runs make_test_project: the song, its wave-info file and its project
    in `folder`; returns the facts it prints ("project", "wav", "awi", ...)."""
    out = run_tool([maker, folder, str(seconds)] + list(options), check=True, capture_output=True,
                   text=True).stdout
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def repeat_song(song, times):
    """Plays the song `times` over in its own file: a longer recording made
    in a moment, where the song maker would take minutes. Tests that must
    catch a state of the program while it works on a recording try again on
    a longer one when the work ended first."""
    with wave.open(song, "rb") as f:
        params, frames = f.getparams(), f.readframes(f.getnframes())
    with wave.open(song, "wb") as f:
        f.setparams(params)
        for _ in range(times):
            f.writeframes(frames)


def wait_for(what, timeout=20, step=0.05):
    """Polls what() until it gives a true value, which is returned; after
    `timeout` seconds its last (false) value."""
    deadline = time.time() + timeout
    while True:
        value = what()
        if value or time.time() >= deadline:
            return value
        time.sleep(step)


def stat_state(path):
    """The state letter (R, S, T, ...) in a /proc stat file, or None when
    the process or thread is gone."""
    try:
        with open(path) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def stands(state):
    """A state of a process or thread stopped by a signal or a tracer."""
    return state in ("T", "t")


# Pixels that may change on a screen at rest: a text cursor blinking in the
# focused field (one pixel wide, a line of text high).
CURSOR_PIXELS = 40


def differing(before, after, box=None, limit=None):
    """Pixels that differ between two grabs' rows inside box (x, y, w, h),
    the whole grab when box is None; counting stops past `limit`."""
    if box is None:
        box = (0, 0, len(before[0]) // 3, len(before))
    x, y, w, h = box
    x, y = max(x, 0), max(y, 0)
    w, h = min(w, len(before[0]) // 3 - x), min(h, len(before) - y)
    count = 0
    for j in range(y, y + h):
        a, b = before[j][x * 3:(x + w) * 3], after[j][x * 3:(x + w) * 3]
        if a != b:
            count += sum(a[i:i + 3] != b[i:i + 3] for i in range(0, len(a), 3))
            if limit is not None and count > limit:
                break
    return count


class Checks:
    """Collects failed checks, printing each as it fails."""

    def __init__(self):
        self.failures = []

    def __call__(self, ok, what):
        if not ok:
            self.failures.append(what)
            print("FAILED: " + what)
        return ok


class WindowGone(RuntimeError):
    """A window the test was about to give keys to no longer exists: the
    program closed it first (a progress dialog whose job had ended)."""


class Session:
    """A private X server, private folders and at most one program run."""

    def __init__(self, binary, out_dir, width=1280, height=800):
        require_tools()
        self.binary = os.path.abspath(binary)
        self.out_dir = out_dir
        os.makedirs(out_dir, exist_ok=True)
        self.size = (width, height)
        self.root = tempfile.mkdtemp(prefix="stelvano-e2e-")
        for sub in ("run", "data", "config", "cache", "state", "tmp", "home", "cwd"):
            os.makedirs(self.path(sub))
        os.chmod(self.path("run"), 0o700)
        os.makedirs(self.path("system-tmp"))
        os.chmod(self.path("system-tmp"), 0o1777)  # as /tmp is
        with open(self.path("lsan.supp"), "w") as f:
            f.write(LSAN_SUPPRESSIONS)
        require_fonts()
        with open(self.path("fonts.conf"), "w") as f:
            f.write(FONTS_CONF % {"cache": self.path("cache/fontconfig")})
        self.xvfb = None
        self.xvfb_log = None
        self.program = None
        self.log_file = None
        self.display = None

    def path(self, name):
        return os.path.join(self.root, name)

    def set_home(self, home):
        """`home` as the program's home and the account's."""
        self.env["HOME"] = home
        self.env[ACCOUNT_HOME] = home

    def program_environment(self, auth):
        """The environment of the program and the X tools: built from
        nothing, so that nothing of the caller's session (Qt's scale, style
        and input method, the locale, the session bus, the configuration
        folder with its driver registry, a running instance of the user's
        and its folders, a JACK server) reaches the program. Only PATH and
        the sanitizer options are taken over."""
        env = own_folders(self.root)
        env.update({
            "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            # A JACK server the user runs is the "default" one; a test that
            # wants one starts its own under a name of its own.
            "JACK_DEFAULT_SERVER": "stelvano-e2e-none-" + os.path.basename(self.root),
            "JACK_NO_START_SERVER": "1",
            "DISPLAY": self.display_name,
            "XAUTHORITY": auth,
            "QT_QPA_PLATFORM": "xcb",
            # The program draws with QPainter only: without this, Qt's X11
            # plugin probes GLX at start and loads the machine's GL driver
            # (Mesa's swrast and LLVM), whose memory and unloading are
            # outside the program and upset the leak check at exit.
            "QT_XCB_GL_INTEGRATION": "none",
            # No session bus: a connection that fails at once, never one
            # that is looked for or started.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + self.path("run/no-bus"),
            "FONTCONFIG_FILE": self.path("fonts.conf"),
            "STELVANO_AUDIO_NULL": "1",
            "STELVANO_AUDIO_ALSA": "0",
        })
        env.update(caller_sanitizer_options())
        if "ASAN_OPTIONS" in env:
            # The suppressions below name the libraries whose memory the
            # program does not own; they match only where an allocation's
            # stack reaches those libraries' frames. The fast unwinder stops
            # at the first library built without frame pointers (Qt's), so a
            # block one of them allocates through QtCore can be reported as
            # the program's leak (a run that made no thread of its own once
            # ended on a leaked QThread whose stack stopped in QtCore).
            env["ASAN_OPTIONS"] = ":".join(filter(None, [env["ASAN_OPTIONS"], "fast_unwind_on_malloc=0"]))
        lsan = [os.environ["LSAN_OPTIONS"]] if os.environ.get("LSAN_OPTIONS") else []
        env["LSAN_OPTIONS"] = ":".join(lsan + ["suppressions=" + self.path("lsan.supp"), "print_suppressions=0"])
        return env

    # The X server.

    def __enter__(self):
        # A with-statement calls __exit__ only once __enter__ has returned:
        # a failure here (no free display, no connection) must stop the
        # server already started and remove the session's folders itself.
        try:
            return self.start_server()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise

    # A server that ends while the session makes its first connection (a
    # fatal error in its start after it listens) is the machine's, not the
    # program's: another one is started, this many times at most.
    SERVER_STARTS = 3

    def start_server(self):
        auth = self.path("xauthority")
        cookie = secrets.token_hex(16)
        os.environ["XAUTHORITY"] = auth  # for this script's own connection
        # The session's servers' output, kept with the test's (the last
        # session's where a test has several): without it a server that
        # fails says nothing of why.
        self.xvfb_log = open(os.path.join(self.out_dir, "xvfb.log"), "wb")
        for _ in range(self.SERVER_STARTS):
            number = self.start_xvfb(auth, cookie)
            name = ":%d" % number
            try:
                self.display = xdisplay.Display(name)
            except (xerror.DisplayError, xerror.ConnectionClosedError, OSError) as e:
                # A server whose start failed is ending: its status tells how.
                status = self.stop_xvfb(ending=5)
                print("e2e: the X server on %s did not take the session's connection (%s; it %s); its output:\n%s"
                      % (name, e, "ended with status %s" % status if status is not None else "was stopped",
                         self.xvfb_output()), flush=True)
                continue
            self.display_name = name
            self.env = self.program_environment(auth)
            return self
        raise RuntimeError("no X server took a connection in %d starts" % self.SERVER_STARTS)

    def start_xvfb(self, auth, cookie):
        """Starts a server on a free display and returns its number once
        it listens."""
        for number in range(99, 400):
            if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
                continue
            name = ":%d" % number
            subprocess.run(["xauth", "-q", "-f", auth, "add", name, ".", cookie], check=True)
            self.xvfb_log_from = self.xvfb_log.tell()
            self.xvfb_log.write(b"== Xvfb %s\n" % name.encode())
            self.xvfb_log.flush()
            self.xvfb = subprocess.Popen(
                ["Xvfb", name, "-screen", "0", "%dx%dx24" % self.size, "-nolisten", "tcp", "-auth", auth],
                stdout=self.xvfb_log, stderr=subprocess.STDOUT)
            if self.wait_server(number):
                return number
            self.stop_xvfb()
        raise RuntimeError("no X server could be started")

    def stop_xvfb(self, ending=0):
        """Ends the server; its exit status when it ended by itself within
        `ending` seconds."""
        try:
            status = self.xvfb.wait(ending)
        except subprocess.TimeoutExpired:
            status = None
            self.xvfb.kill()
            self.xvfb.wait()
        self.xvfb = None
        return status

    def xvfb_output(self, lines=20):
        """The last lines the latest server wrote."""
        self.xvfb_log.flush()
        with open(self.xvfb_log.name, "rb") as f:
            f.seek(self.xvfb_log_from)
            return "\n".join(f.read().decode(errors="replace").splitlines()[-lines:])

    def wait_server(self, number, timeout=30):
        """True once the server listens; false when it ended (the display was taken)."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.xvfb.poll() is not None:
                return False
            # Tests start servers side by side: the display is ours only
            # when its lock file names our server (another test's server
            # may have taken the number between our check and our start).
            if os.path.exists("/tmp/.X11-unix/X%d" % number) and self.owns_lock(number) and self.listens(number):
                return True
            time.sleep(0.05)
        return False

    @staticmethod
    def listens(number):
        """True when the display's socket takes a connection: the server
        makes the socket's file before it listens on it, and a busy machine
        can run a test's first connection in between."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            try:
                probe.connect("/tmp/.X11-unix/X%d" % number)
                return True
            except OSError:
                return False

    def owns_lock(self, number):
        try:
            with open("/tmp/.X%d-lock" % number) as f:
                return int(f.read().strip() or 0) == self.xvfb.pid
        except (OSError, ValueError):
            return False

    def __exit__(self, *exc):
        if self.program and self.program.poll() is None:
            self.program.kill()
            self.program.wait(10)
        if self.display:
            self.display.close()
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait(10)
        if self.log_file:
            self.log_file.close()
        if self.xvfb_log:
            self.xvfb_log.close()
        shutil.rmtree(self.root, ignore_errors=True)
        return False

    # The program.

    def launch(self, args=()):
        """Starts the program without waiting for a window (its first one may
        be a question), its log in the output folder."""
        self.log_path = os.path.join(self.out_dir, "program.log")
        self.log_file = open(self.log_path, "w")
        self.program = subprocess.Popen([self.binary] + list(args), env=self.env, cwd=self.path("cwd"),
                                         stdout=self.log_file, stderr=subprocess.STDOUT)

    def start(self, args=(), timeout=90):
        """Starts the program and returns its main window's X id."""
        self.launch(args)
        return self.wait_window(TITLE, timeout)

    def log(self):
        self.log_file.flush()
        with open(self.log_path) as f:
            return f.read()

    def wait_exit(self, timeout=60):
        """The program's exit status, or None when it still runs."""
        try:
            return self.program.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def ini_path(self):
        return os.path.join(self.path("data"), "Tanvek", "Stelvano", "Stelvano.ini")

    # Windows.

    def windows(self, title):
        """X ids of the mapped top-level windows with that title, oldest first.
        Menus and tooltips (override-redirect windows) are not among them: a
        menu still closing may carry the program's title too."""
        found = []
        for w in self.display.screen().root.query_tree().children:
            try:
                attributes = w.get_attributes()
                if attributes.map_state != X.IsViewable or attributes.override_redirect:
                    continue
                name = w.get_full_property(self.display.intern_atom("_NET_WM_NAME"),
                                           self.display.intern_atom("UTF8_STRING"))
                text = name.value.decode("utf-8") if name else (w.get_wm_name() or "")
            except xerror.XError:
                continue
            if text == title:
                found.append(w.id)
        return found

    def boxes_beside(self, window):
        """X ids of the program's other top-level windows titled like the
        main window `window` (its message boxes and dialogs), oldest first."""
        return [w for w in self.windows(TITLE) if w != window]

    def window_type(self, window):
        """The window's kind as its _NET_WM_WINDOW_TYPE names it, e.g.
        "_NET_WM_WINDOW_TYPE_DIALOG" for a message box; "" when unset."""
        w = self.display.create_resource_object("window", window)
        try:
            kind = w.get_full_property(self.display.intern_atom("_NET_WM_WINDOW_TYPE"), X.AnyPropertyType)
        except xerror.XError:
            return ""
        return self.display.get_atom_name(kind.value[0]) if kind and len(kind.value) else ""

    def wait_window(self, title, timeout, count=1):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.program and self.program.poll() is not None:
                raise RuntimeError("the program ended early (%s):\n%s" % (self.program.returncode, self.log()))
            found = self.windows(title)
            if len(found) >= count:
                self.wait_still(self.geometry(found[-1]), timeout=max(deadline - time.time(), 5))
                return found[-1]
            time.sleep(0.05)
        raise RuntimeError("no window titled %r after %d s:\n%s" % (title, timeout, self.log()))

    def geometry(self, window):
        """(x, y, width, height) of a top-level window on the screen."""
        w = self.display.create_resource_object("window", window)
        g = w.get_geometry()
        origin = w.translate_coords(self.display.screen().root, 0, 0)
        return (-origin.x, -origin.y, g.width, g.height)

    # Input: real key and pointer events through the XTEST extension.

    def exists(self, window):
        """False once the program has destroyed `window` (closed a dialog)."""
        try:
            self.display.create_resource_object("window", window).get_attributes()
            return True
        except xerror.XError:
            return False

    def focus(self, window, tries=5):
        """Gives `window` the keyboard focus; a window that a loaded machine
        has not quite made viewable yet gets a few more chances. Raises
        WindowGone at once when the program has destroyed the window."""
        for _ in range(tries):
            done = subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], env=self.env)
            if done.returncode == 0:
                return
            if not self.exists(window):
                raise WindowGone("window %s was closed before it took the focus:\n%s" % (window, self.log()))
            time.sleep(0.3)
        raise RuntimeError("window %s never took the focus:\n%s" % (window, self.log()))

    def key(self, window, *keys):
        self.focus(window)
        subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(keys), env=self.env, check=True)

    def key_for_window(self, window, keys, title, tries=3, timeout=10):
        """Presses `keys` in `window` until a window titled `title` comes:
        a window a loaded machine has only just shown may not take the first
        press. The new window's X id; RuntimeError when none came."""
        for attempt in range(tries):
            self.key(window, *keys)
            if wait_for(lambda: self.windows(title), timeout):
                return self.windows(title)[-1]
            print("no %r window after %s, attempt %d" % (title, "+".join(keys), attempt + 1))
        raise RuntimeError("no window titled %r after %d presses of %s:\n%s" % (
            title, tries, " ".join(keys), self.log()))

    def type_into_dialog(self, title, text, tries=3):
        """Types `text` into the file dialog titled `title` and presses
        Return; a dialog that is still open then (the keys went elsewhere
        while a loaded machine was still mapping it) gets the text again,
        over what it holds."""
        for attempt in range(tries):
            dialog = self.wait_window(title, 30)
            self.focus(dialog)
            self.wait_still(self.geometry(dialog))
            self.key(dialog, "ctrl+a")
            subprocess.run(["xdotool", "type", "--delay", "5", text], env=self.env, check=True)
            subprocess.run(["xdotool", "key", "Return"], env=self.env, check=True)
            if wait_for(lambda: dialog not in self.windows(title), 10):
                return
            print("the %r dialog is still open after typing, attempt %d" % (title, attempt + 1))
        raise RuntimeError("the %r dialog took no text" % title)

    def answer_exit_yes(self, window, buttons=2, timeout=10, box=None):
        """Clicks "Yes" on the question at close ("Do you wish to exit?", or
        with `buttons` 3 the save question of a modified project): `box`, or
        the box beside `window`, its buttons side by side at the bottom
        right, 80 pixels wide and 6 apart, Yes first."""
        if box is None:
            self.wait_window(TITLE, timeout, count=2)
            box = self.boxes_beside(window)[0]
        x, y, w, h = self.geometry(box)
        self.click(x + w - 51 - 86 * (buttons - 1), y + int(h * 0.68))

    def quit(self, window, buttons=2, screenshot=None, timeout=60):
        """Ctrl+Q on `window`; when the program asks instead of ending (the
        exit question, or with `buttons` 3 the save question), the question
        is answered "Yes" (a screenshot of it first when named). A message
        box up before Ctrl+Q closes on it: the question is the box that was
        not up before. Returns the exit status, or None when the program
        still runs."""
        before = set(self.boxes_beside(window))
        self.key(window, "ctrl+q")

        def asked():
            if self.program.poll() is not None:
                return True
            return [w for w in self.boxes_beside(window) if w not in before]

        question = wait_for(asked, timeout)
        if question and self.program.poll() is None:
            box = question[-1]
            self.wait_still(self.geometry(box))
            if screenshot:
                self.screenshot(screenshot, self.wait_still())
            self.answer_exit_yes(window, buttons=buttons, box=box)
        return self.wait_exit(timeout)

    def close_window(self, window):
        """Asks `window` to close as a window manager's close button would
        (Xvfb runs none): the WM_DELETE_WINDOW client message."""
        from Xlib.protocol import event as xevent
        w = self.display.create_resource_object("window", window)
        protocols = self.display.intern_atom("WM_PROTOCOLS")
        delete = self.display.intern_atom("WM_DELETE_WINDOW")
        message = xevent.ClientMessage(window=w, client_type=protocols,
                                       data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(message, event_mask=X.NoEventMask)
        self.display.flush()

    def check_exit(self, check, status):
        """Checks that the program ended with status 0 and that its log holds
        no sanitizer report; prints the log's end when any check failed."""
        check(status == 0, "the program ends with status 0, got %r" % status)
        log = self.log()
        for report in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
            check(report not in log, "no sanitizer report (%s)" % report)
        if check.failures:
            print(log[-4000:])

    def click(self, x, y, button=1):
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button)],
                       env=self.env, check=True)

    # Waiting for the screen.

    def wait_still(self, box=None, timeout=20, gap=0.15):
        """The rows of the first of two grabs `gap` seconds apart that differ
        in box by no more than a blinking cursor: the program has drawn what
        it was drawing. After `timeout` seconds, the last grab."""
        deadline = time.time() + timeout
        rows = self.grab()[2]
        while True:
            time.sleep(gap)
            now = self.grab()[2]
            if differing(rows, now, box, CURSOR_PIXELS) <= CURSOR_PIXELS or time.time() >= deadline:
                return now
            rows = now

    def wait_grab(self, test, timeout=20):
        """The rows of the first grab for which test(rows) is true, or None
        after `timeout` seconds."""
        found = []

        def attempt():
            rows = self.grab()[2]
            if test(rows):
                found.append(rows)
            return bool(found)

        return found[0] if wait_for(attempt, timeout) else None

    def wait_change(self, before, box=None, timeout=20):
        """Waits until box shows something else than the grab `before` (more
        than a cursor's blink), then until it is still; the rows then, or
        None when nothing changed within `timeout` seconds."""
        def changed():
            rows = self.grab()[2]
            return differing(before, rows, box, CURSOR_PIXELS) > CURSOR_PIXELS

        changed = wait_for(changed, timeout)
        return self.wait_still(box) if changed else None

    def popups(self):
        """X ids of the mapped override-redirect windows: open menus, combo
        box lists and tooltips."""
        found = []
        for w in self.display.screen().root.query_tree().children:
            try:
                attributes = w.get_attributes()
            except xerror.XError:
                continue
            if attributes.map_state == X.IsViewable and attributes.override_redirect:
                found.append(w.id)
        return found

    # Screenshots.

    def grab(self):
        """The screen as (width, height, rows of RGB bytes)."""
        width, height = self.size
        image = self.display.screen().root.get_image(0, 0, width, height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data
        rows = []
        for y in range(height):
            line = data[y * width * 4:(y + 1) * width * 4]
            rgb = bytearray(width * 3)
            rgb[0::3] = line[2::4]
            rgb[1::3] = line[1::4]
            rgb[2::3] = line[0::4]
            rows.append(bytes(rgb))
        return width, height, rows

    def screenshot(self, name, rows=None):
        """Writes <out_dir>/<name>.png of `rows` (a grab's), or of a new grab,
        and returns (width, height, rows)."""
        width, height = self.size
        if rows is None:
            rows = self.grab()[2]
        write_png(os.path.join(self.out_dir, name + ".png"), width, height, rows)
        return width, height, rows


def wav_samples(path):
    """The interleaved 16-bit samples of a WAV file, read to the end of the
    file (a capture still being written has a stale data size); empty when
    the file is missing or holds no data chunk yet."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return array.array("h")
    at = 12
    while at + 8 <= len(data):
        tag = data[at:at + 4]
        size, = struct.unpack("<I", data[at + 4:at + 8])
        if tag == b"data":
            body = data[at + 8:]
            samples = array.array("h")
            samples.frombytes(body[:len(body) // 4 * 4])
            if sys.byteorder != "little":
                samples.byteswap()
            return samples
        at += 8 + size + (size & 1)
    return array.array("h")


def first_sound(samples):
    """Frame of the first non-zero sample, or None."""
    for i, v in enumerate(samples):
        if v:
            return i // 2
    return None


def write_png(path, width, height, rows):
    def chunk(tag, payload):
        body = tag + payload
        return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


def distinct_colours(rows, box):
    """Number of distinct RGB colours inside box (x, y, w, h) of a grab."""
    x, y, w, h = box
    colours = set()
    for row in rows[y:y + h]:
        for i in range(x * 3, (x + w) * 3, 3):
            colours.add(row[i:i + 3])
    return len(colours)
