"""How the run ends, and what a later start hears about it:

- output: the program's output goes into a pipe whose reader then goes
  away (the terminal of `stelvano 2>&1 | tee log` closed). With a signal
  (SIGTERM) the teardown runs: status 143, not SIGPIPE's 141, the
  preferences (removed just before) written, the working folder gone.
  Without one, the run goes on through what it logs next: a later start's
  hand-over is taken (status 0), and Ctrl+Q then ends the run with 0;
- stretch: with "Time stretch" ticked, Space, and a signal just after it
  (both reaching the program while it is stopped, so that it finds the key
  and the signal together) or once the stretch's busy dialog shows: no
  window is mapped after the signal (neither the busy dialog nor the
  result window), the program ends with 128 + the signal and its working
  folder is gone;
- stopped: the running program is stopped (SIGSTOP), a later start hands a
  project over, SIGTERM is sent, then SIGCONT: the ending run refuses the
  hand-over and maps no window after the signal; the later start waits for
  it to end and runs in its place, opening the project;
- names: a later start naming a folder and a file that cannot be read
  ends with 255 and names each on its standard error with its reason.

"Mapped after the signal" is judged in the X server's own order: a mark
(a property of the root window) is set, and waited for, before the
signal is sent; a top-level window mapped after the mark counts.

--only output|stretch|stopped|names runs one part. Screenshots and logs go
to the output folder, one folder per row."""
import os
import re
import select
import signal
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stelvano_e2e as e2e  # noqa: E402
import stretch_window as sw  # noqa: E402
import working_files as wf  # noqa: E402

SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")


class MapWatch:
    """The top-level windows mapped on the session's X server after a mark,
    seen through a connection of its own (menus and tooltips, which
    override the window manager, left out)."""

    def __init__(self, s):
        from Xlib import X, Xatom, display  # the session has checked that it is there
        self.X, self.Xatom = X, Xatom
        self.display = display.Display(s.display_name)
        self.root = self.display.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask | X.PropertyChangeMask)
        self.atom = self.display.intern_atom("STELVANO_E2E_SIGNAL_SENT")
        self.marked, self.found = False, []
        self.display.sync()

    def mark(self):
        """Sets the mark; once this returns, the server has made its event."""
        self.root.change_property(self.atom, self.Xatom.STRING, 8, b"sent")
        self.display.sync()

    def take_events(self):
        """Reads the events the server has made so far, naming each window
        mapped after the mark while it still exists."""
        self.display.sync()
        while self.display.pending_events():
            event = self.display.next_event()
            if event.type == self.X.PropertyNotify and event.atom == self.atom:
                self.marked = True
            elif self.marked and event.type == self.X.MapNotify and not event.override:
                self.found.append((hex(event.window.id), self.name(event.window), self.pid(event.window)))

    def wait_exit(self, program, timeout):
        """The program's exit status, or None when it still runs after
        `timeout` seconds; the events are read meanwhile."""
        deadline = time.time() + timeout
        while program.poll() is None and time.time() < deadline:
            self.take_events()
            time.sleep(0.01)
        self.take_events()
        return program.poll()

    def mapped_after_mark(self, besides=None):
        """(id, title, process id) of each window mapped after the mark,
        those of the process `besides` left out (a window gone before it
        was looked at counts, whoever mapped it)."""
        self.take_events()
        return [w for w in self.found if besides is None or w[2] != besides]

    def pid(self, window):
        """The process that maps the window, as it says; None when gone."""
        from Xlib import error
        try:
            prop = window.get_full_property(self.display.intern_atom("_NET_WM_PID"), self.Xatom.CARDINAL)
        except error.XError:
            return None
        return prop.value[0] if prop and len(prop.value) else None

    def name(self, window):
        """The window's title, or None when it is gone already."""
        from Xlib import error
        try:
            return window.get_wm_name()
        except error.XError:
            return None

    def close(self):
        self.display.close()


def check_clean_log(check, what, log):
    for report in SANITIZER_REPORTS:
        check(report not in log, "%s: no sanitizer report (%s)" % (what, report))


def signal_marked(s, watch, sig):
    """Sends `sig` to the program right after the mark."""
    watch.mark()
    s.program.send_signal(sig)


# ---------------------------------------------------------------- output


def read_until(fd, text, timeout):
    """What the pipe `fd` gives until `text` is in it, or the time is out or
    the pipe ends."""
    got = b""
    deadline = time.time() + timeout
    while text.encode() not in got:
        left = deadline - time.time()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        got += chunk
    return got.decode("utf-8", "replace")


def output_row(a, check, with_signal):
    what = "output, " + ("SIGTERM" if with_signal else "a hand-over")
    print("== " + what)
    with e2e.Session(a.binary, os.path.join(a.out, "output_" + ("signal" if with_signal else "hand_over"))) as s:
        project = e2e.make_project(a.maker, s.path("project"), 16)["project"]
        named = e2e.make_project(a.maker, s.path("named"), 16)["project"]
        s.log_path = os.path.join(s.out_dir, "program.log")
        s.log_file = open(s.log_path, "w")
        s.program = subprocess.Popen([s.binary, project], env=s.env, cwd=s.path("cwd"), stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        seen = read_until(s.program.stdout.fileno(), "window shown", 90)
        s.log_file.write(seen)
        if not check("window shown" in seen, "%s: the window shows" % what):
            print(seen[-4000:])
            return
        folder = wf.working_folder(seen)
        window = s.wait_window(e2e.TITLE, 90)
        # The reader goes: every later write into the pipe fails.
        s.program.stdout.close()
        if with_signal:
            wf.end_by_signal(s, check, what, [folder] if folder is not None else [])
            return
        later = subprocess.run([s.binary, named], cwd=s.path("cwd"), env=s.env, capture_output=True, text=True,
                               timeout=120)
        check(later.returncode == 0, "%s: the later start is taken, got %r:\n%s" %
              (what, later.returncode, later.stderr))
        check(s.program.poll() is None, "%s: the program still runs, status %r" % (what, s.program.poll()))
        if s.program.poll() is None:
            s.check_exit(check, s.quit(window))
        check(folder is not None and not os.path.exists(folder), "%s: the working folder is gone" % what)


def output(a, check):
    output_row(a, check, True)
    output_row(a, check, False)


# ---------------------------------------------------------------- stretch


def stretch_row(a, check, sig, when):
    """`when` is "stopped": Space and the signal reach the program while it
    is stopped (SIGSTOP), so that it finds both when it goes on, the signal
    first; or "busy": the signal once the stretch's busy dialog (or, after
    a quick stretch, its result window) shows."""
    what = "stretch, %s %s" % (signal.Signals(sig).name, when)
    print("== " + what)
    with e2e.Session(a.binary, os.path.join(a.out, "stretch_%s_%s" % (signal.Signals(sig).name, when))) as s:
        facts = e2e.make_project(a.maker, s.path("project"), 18, "bpm=100", "tempo=120", "clicks")
        window = s.start([facts["project"]])
        folder = wf.working_folder(s.log())
        area = s.geometry(window)
        rows = s.wait_grab(lambda grab: len(sw.empty_check_boxes(grab, area)) == 3) or s.grab()[2]
        boxes = sw.empty_check_boxes(rows, area)
        if not check(len(boxes) == 3, "%s: the main window shows three empty check boxes" % what):
            return
        # "Time stretch" is the first of them.
        s.click(*boxes[0])
        if not check(e2e.wait_for(lambda: boxes[0] not in sw.empty_check_boxes(s.grab()[2], s.geometry(window)),
                                  10), "%s: Time stretch is ticked" % what):
            return
        s.focus(window)
        watch = MapWatch(s)
        try:
            if when == "stopped":
                s.program.send_signal(signal.SIGSTOP)
                subprocess.run(["xdotool", "key", "--clearmodifiers", "space"], env=s.env, check=True)
                signal_marked(s, watch, sig)
                s.program.send_signal(signal.SIGCONT)
            else:
                subprocess.run(["xdotool", "key", "--clearmodifiers", "space"], env=s.env, check=True)
                seen = e2e.wait_for(lambda: [t for t in (sw.PROGRESS, sw.RESULT) if s.windows(t)], 180)
                print("%s: %r shows at the signal" % (what, seen))
                if not check(seen, "%s: the stretch shows its busy dialog or its result" % what):
                    return
                signal_marked(s, watch, sig)
            status = watch.wait_exit(s.program, 60)
            mapped = watch.mapped_after_mark()
        finally:
            watch.close()
        log = s.log()
        check(status == 128 + sig, "%s: the program ends with status %d, got %r" % (what, 128 + sig, status))
        check(not mapped, "%s: no window is mapped after the signal, got %r" % (what, mapped))
        check(folder is not None and not os.path.exists(folder), "%s: the working folder is gone" % what)
        check_clean_log(check, what, log)
        # The teardown waits for a stretch still running: the log tells
        # whether it ended within the grace.
        print("%s: %s" % (what, "the run has ended" if "the run has ended" in log else "ended by the last resort"))
        if check.failures:
            print(log[-4000:])


def stretch(a, check):
    stretch_row(a, check, signal.SIGTERM, "stopped")
    stretch_row(a, check, signal.SIGINT, "busy")


# ---------------------------------------------------------------- stopped


def connections_to(folder):
    """How many connections /proc/net/unix lists to a socket below `folder`
    (the listening socket, state 01, left out; the name it was bound at,
    which Qt renames into place, is what the list shows): a later start's
    connection shows there once the kernel has taken it, waiting to be
    accepted (02) while the listener is stopped."""
    count = 0
    with open("/proc/net/unix") as f:
        next(f)
        for line in f:
            fields = line.split()
            if len(fields) >= 8 and fields[7].startswith(folder + "/") and fields[5] != "01":
                count += 1
    return count


def stopped(a, check):
    what = "stopped"
    print("== " + what)
    with e2e.Session(a.binary, os.path.join(a.out, "stopped")) as s:
        first = e2e.make_project(a.maker, s.path("first"), 16)["project"]
        named = e2e.make_project(a.maker, s.path("named"), 16)["project"]
        s.start([first])
        folder = wf.working_folder(s.log())
        # The instance listens beside each of its locks (the runtime, the
        # cache and the account's folder); a later start connects to
        # whichever it meets first.
        session = os.path.dirname(s.path("run"))
        before = connections_to(session)
        s.program.send_signal(signal.SIGSTOP)
        later_log_path = os.path.join(s.out_dir, "later.log")
        with open(later_log_path, "w") as later_log:
            later = subprocess.Popen([s.binary, named], cwd=s.path("cwd"), env=s.env, stdout=later_log,
                                     stderr=subprocess.STDOUT)

        def later_log_text():
            with open(later_log_path) as f:
                return f.read()
        try:
            connected = e2e.wait_for(lambda: connections_to(session) > before or later.poll() is not None, 30)
            check(connected and later.poll() is None, "%s: the later start has connected and waits" % what)
            watch = MapWatch(s)
            try:
                signal_marked(s, watch, signal.SIGTERM)
                s.program.send_signal(signal.SIGCONT)
                status = watch.wait_exit(s.program, 60)
                took_place = e2e.wait_for(lambda: "project opened: " + named in later_log_text(), 90)
                mapped = watch.mapped_after_mark(besides=later.pid)
            finally:
                watch.close()
            out = later_log_text()
            check(took_place and later.poll() is None,
                  "%s: the later start runs in the ending run's place and opens %s (status %r):\n%s" %
                  (what, named, later.poll(), out[-3000:]))
            check("the running instance is ending" in out, "%s: the later start says that it waited:\n%s" %
                  (what, out[-3000:]))
        finally:
            if later.poll() is None:
                later.send_signal(signal.SIGTERM)
                later_status = later.wait(60)
            else:
                later_status = later.returncode
        check(later_status == 128 + signal.SIGTERM, "%s: the later start, now the instance, ends on SIGTERM, got %r" %
              (what, later_status))
        log = s.log()
        # The ending run either reads the block and refuses it, or its
        # teardown closes the connection first (the quit the signal posted
        # may come before the connection in its loop): it never takes it.
        check("hand-over taken" not in log, "%s: the ending run does not take the hand-over" % what)
        check("project opened: " + named not in log, "%s: the ending run does not open the project" % what)
        check(status == 128 + signal.SIGTERM, "%s: the program ends with status 143, got %r" % (what, status))
        check(not mapped, "%s: the ending run maps no window after the signal, got %r" % (what, mapped))
        check("the run has ended" in log, "%s: the teardown runs to its end" % what)
        check(folder is not None and not os.path.exists(folder), "%s: the working folder is gone" % what)
        check_clean_log(check, what, log)
        check_clean_log(check, what + ", the later start", later_log_text())
        if check.failures:
            print(log[-4000:])


# ---------------------------------------------------------------- names


def unreadable_file(s):
    """A regular file this user cannot read, and how the system words it.
    Root reads whatever the mode bits say, but not a kernel setting that
    may only be written."""
    if os.geteuid() != 0:
        path = s.path("unreadable.svproj")
        with open(path, "w") as f:
            f.write("x")
        os.chmod(path, 0)
    else:
        path = "/proc/sys/vm/drop_caches"
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            return None, None
        open(path).close()
        return None, None
    except PermissionError as e:
        return path, e.strerror


def names(a, check):
    what = "names"
    print("== " + what)
    with e2e.Session(a.binary, os.path.join(a.out, "names")) as s:
        folder = s.path("a folder.svproj")
        os.makedirs(folder)
        unreadable, word = unreadable_file(s)
        window = s.start()
        given = [folder] + ([unreadable] if unreadable else [])
        if not unreadable:
            print("%s: no unreadable file can be made here; the folder alone is named" % what)
        later = subprocess.run([s.binary] + given, cwd=s.path("cwd"), env=s.env, capture_output=True, text=True,
                               timeout=120)
        check(later.returncode == 255, "%s: the later start ends with 255, got %r:\n%s" %
              (what, later.returncode, later.stderr))
        check('not opened: "%s": it is a folder' % folder in later.stderr,
              "%s: the folder is named on standard error:\n%s" % (what, later.stderr))
        if unreadable:
            check('not opened: "%s": it cannot be read: %s' % (unreadable, word) in later.stderr,
                  "%s: the unreadable file is named on standard error:\n%s" % (what, later.stderr))
        log = s.log()
        check("project open failed" not in log, "%s: the running program tries to open nothing" % what)
        s.check_exit(check, s.quit(window))


PARTS = {"output": output, "stretch": stretch, "stopped": stopped, "names": names}


def main():
    return e2e.run_parts(PARTS, "--maker")


if __name__ == "__main__":
    sys.exit(main())
