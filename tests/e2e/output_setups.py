"""Real audio outputs for the end-to-end tests of outputs that stall, fail or
cannot play: a JACK server of the test's own with the dummy backend (a
device that plays in real time without a sound card), ALSA PCMs written
into the program's own ~/.asoundrc over an ALSA configuration of the test's
own (none of the machine's devices), a named pipe whose reader the test
pauses, and the keys of the audio setup dialog.

Tests that need jackd or ALSA's JACK plugin (libasound2-plugins, installed
by scripts/install-deps.sh) exit with SKIP when they are missing."""
import fcntl
import glob
import os
import re
import shutil
import subprocess
import sys
import termios
import threading
import time

import stelvano_e2e as e2e

JACK_PCM_CONF = "/usr/share/alsa/alsa.conf.d/50-jack.conf"
# The program's output families for these tests: ALSA only (no null output,
# no driver of a registry) unless a test asks for more.
# The ALSA outputs alone. The tests' premise is the PCMs their configuration
# defines: on a loaded machine the reading of that configuration gets ten
# times its usual time bounds (a test setting; the checks keep theirs).
ALSA_ONLY = {"STELVANO_AUDIO_ALSA": "1", "STELVANO_AUDIO_NULL": "0",
             "STELVANO_DRIVER_REGISTRY": "/nonexistent/stelvano-e2e/drivers.ini",
             "STELVANO_TEST_LISTING_PATIENCE": "10"}


def run_rows(rows, run):
    """The main of a script whose cases are rows of arguments to `run`
    (after the options and the checks), over the JACK server of its own."""
    a = e2e.arguments("--maker")
    check = e2e.Checks()
    require_jack()
    for row in rows:
        run(a, check, *row)
    print("screenshots in %s; %d failed check(s)" % (a.out, len(check.failures)))
    return 1 if check.failures else 0


def require_jack():
    missing = [t for t in ("jackd", "jack_samplerate") if shutil.which(t) is None]
    if not os.path.exists(JACK_PCM_CONF):
        missing.append("ALSA's JACK plugin (libasound2-plugins)")
    if missing:
        print("e2e: skipped, missing: " + ", ".join(missing))
        sys.exit(e2e.SKIP)


class JackServer:
    """jackd with the dummy backend at 44100 Hz under a server name of the
    session's own, which the program's environment names too."""

    def __init__(self, session):
        self.name = "stelvano-e2e-%d" % os.getpid()
        session.env["JACK_DEFAULT_SERVER"] = self.name
        session.env["JACK_NO_START_SERVER"] = "1"
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=self.name, JACK_NO_START_SERVER="1")
        # Kept with the test's output, beside the program's log.
        self.log = open(os.path.join(session.out_dir, "jackd.log"), "w")
        self.process = None

    def start(self):
        """A machine runs eight JACK servers at most: a server that ends at
        once (the others are taken, by tests run beside this one) is started
        again until one is free."""

        def serves():
            if self.process is None or self.process.poll() is not None:
                # -v: the server tells what it does with its clients (one
                # it gives up on among them) in jackd.log in the test's folder.
                self.process = subprocess.Popen(
                    ["jackd", "-v", "--no-realtime", "-d", "dummy", "-r", "44100", "-p", "256"],
                    env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
            # A verbose server makes its clients verbose too: the rate is
            # one line among theirs.
            probe = subprocess.run(["jack_samplerate"], env=self.env, capture_output=True, text=True)
            return probe.returncode == 0 and "44100" in probe.stdout.split()

        if not e2e.wait_for(serves, 120, step=0.2):
            raise RuntimeError("jackd did not start")

    def kill(self):
        """The server goes away under its clients. By SIGTERM: a server
        ended so leaves JACK's registry of servers, one ended by SIGKILL
        stays in it, and JACK refuses a ninth server on the machine."""
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)

    def __enter__(self):
        # A with-statement calls __exit__ only once __enter__ has returned: a
        # server that was started but never answered is ended here, or it
        # would stay behind in JACK's registry of servers.
        try:
            self.start()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, *exc):
        self.kill()
        self.log.close()
        # Clients whose server went away under them leave its semaphores.
        for left in glob.glob("/dev/shm/jack_sem.*_%s_*" % self.name):
            os.remove(left)
        return False


# The test's own base in place of the machine's ALSA configuration: the
# null plugin that PCMs of the tests end in, and the hints of defined PCMs
# shown. The machine's cards, its "default" and the PCMs of its other
# plugins are not defined, so the program offers only the test's PCMs,
# whatever sound card the machine has, and never plays to one.
ALSA_BASE_CONF = "defaults.namehint.basic on\npcm.null { type null }\n"


# A working output over the test's JACK server: ALSA's conversion in front
# of JACK's float-only PCM.
PLUG_TO_JACK = 'pcm.tojack { type plug; slave.pcm "jack"; hint { show on; description "plug into JACK" } }\n'


def write_asoundrc(session, text):
    """The program's ~/.asoundrc and the whole of its ALSA configuration:
    the test's base, ALSA's JACK PCM where installed, and that file (named
    in the program's ALSA_CONFIG_PATH, read in that order)."""
    base = session.path("alsa-base.conf")
    with open(base, "w") as f:
        f.write(ALSA_BASE_CONF)
    rc = os.path.join(session.path("home"), ".asoundrc")
    with open(rc, "w") as f:
        f.write(text)
    files = [base] + ([JACK_PCM_CONF] if os.path.exists(JACK_PCM_CONF) else []) + [rc]
    # ALSA splits the list at colons and spaces.
    if any(c in name for name in files for c in ": "):
        raise RuntimeError("ALSA cannot be given these files (a colon or space in a path): %r" % files)
    session.env["ALSA_CONFIG_PATH"] = ":".join(files)


def listed_outputs(session):
    """The outputs the program listed (its log line "audio outputs: [...]"),
    or None before it has listed them (off its window's thread)."""
    found = re.findall(r"audio outputs: \[(.*)\]", session.log())
    return found[0].split("], [") if found else None


def thread_count(session):
    with open("/proc/%d/status" % session.program.pid) as f:
        return int(re.search(r"^Threads:\s+(\d+)", f.read(), re.M).group(1))


def store_device(session, name):
    """The output the program opens at start, as a previous run stored it."""
    os.makedirs(os.path.dirname(session.ini_path()), exist_ok=True)
    with open(session.ini_path(), "w") as f:
        f.write("[Audio]\nAudioDeviceName=%s\n" % name)


class PipeReader:
    """Reads a named pipe on a thread of its own, keeping its end open
    across the program's writers; the test pauses it (the pipe fills and
    the program's write blocks)."""

    def __init__(self, path, make=True):
        """`make`: a new pipe at `path`; otherwise the pipe there (whose
        writer may be waiting for a reader) is read."""
        if make:
            if os.path.exists(path):
                os.remove(path)
            os.mkfifo(path, 0o600)
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.sounding = 0  # bytes that were not silence
        self.reading = threading.Event()
        self.reading.set()
        self.ended = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.ended.is_set():
            if not self.reading.is_set():
                time.sleep(0.01)
                continue
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                data = b""
            except OSError:
                return
            if not data:
                time.sleep(0.005)
                continue
            self.sounding += len(data) - data.count(0)

    def pause(self):
        self.reading.clear()

    def resume(self):
        self.reading.set()

    def queued(self):
        """Bytes waiting in the pipe."""
        buffer = bytearray(4)
        fcntl.ioctl(self.fd, termios.FIONREAD, buffer)
        return int.from_bytes(buffer, sys.byteorder)

    def full(self):
        capacity = fcntl.fcntl(self.fd, 1032)  # F_GETPIPE_SZ
        return self.queued() >= capacity

    def close(self):
        self.ended.set()
        self.thread.join(5)
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1


def open_device_dialog(s, window, check):
    """Setting > Audio Device Setting ... from the keyboard; the dialog."""
    s.key(window, "alt")
    s.key(window, "Right", "Right", "Down", "Return")
    shown = e2e.wait_for(lambda: s.boxes_beside(window), 15)
    check(bool(shown), "the audio setup dialog opens")
    if shown:
        s.wait_still(s.geometry(shown[-1]))
    return shown[-1] if shown else None


def press_ok(s, dialog):
    """OK: the dialog opens with the focus on it, first in its tab order."""
    s.key(dialog, "space")


def wait_box(s, window, exclude=(), timeout=20):
    """A message box beside the window (not one of `exclude`), or None."""
    found = e2e.wait_for(lambda: [w for w in s.boxes_beside(window) if w not in exclude], timeout)
    return found[-1] if found else None


def close_box(s, window, box, check, what):
    s.key(box, "Return")
    check(e2e.wait_for(lambda: box not in s.windows(e2e.TITLE), 10), "Return closes " + what)


def changes(s, box, before, timeout=20):
    """True once box shows something else than the grab `before`."""
    return e2e.wait_for(lambda: e2e.differing(before, s.grab()[2], box, e2e.CURSOR_PIXELS) > e2e.CURSOR_PIXELS,
                        timeout)


def play(s, window, check, timeout=20):
    """Space: the window shows play (the button and the position line), and
    the line moves on: the output is rendering what plays. `timeout` bounds
    each of the two waits."""
    box = s.geometry(window)
    before = s.grab()[2]
    s.key(window, "space")
    shown = changes(s, box, before, timeout)
    return check(shown and changes(s, box, s.grab()[2], timeout), "Space starts play and the position line moves")
