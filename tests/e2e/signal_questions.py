"""A termination signal (SIGTERM, SIGINT, SIGHUP) ends the run through its
normal teardown whatever question stands, and nothing shows after it:

- device: started with no audio output at all, the program asks "Cannot
  open the audio output device ..." before its window is up;
- start: started on a project whose audio file is gone, it asks "Cannot
  find the audio file ... Search the file now?" before its window is up;
  Return answers Yes, Escape cancels "Open Audio File", and the question is
  back (asked again until answered);
- handed: the same question asked again, with the window up, for such a
  project that a later start hands over.

The signal is sent while the question stands. The program must end with
status 128 + the signal, no sanitizer report, its log telling the signal
and the end of the teardown ("the run has ended") and not the last resort;
the preferences file, removed just before the signal, must be back (the
window's teardown writes it), the working folder gone, and no top-level
window may be mapped after the signal (the X server's map events, watched
from before it), nor "window shown" logged.

--only device|start|handed runs one situation. Screenshots go to the output
folder, one folder per row."""
import os
import re
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stelvano_e2e as e2e  # noqa: E402

OPEN_AUDIO = "Open Audio File"
DIALOG_TYPE = "_NET_WM_WINDOW_TYPE_DIALOG"
# No output at all: no null output, no ALSA, no driver of a registry.
NO_OUTPUT = {"STELVANO_AUDIO_NULL": "0", "STELVANO_AUDIO_ALSA": "0",
             "STELVANO_DRIVER_REGISTRY": "/nonexistent/stelvano-e2e/drivers.ini"}


class MapWatch:
    """The top-level windows mapped on the session's X server from now on,
    seen through a connection of its own (menus and tooltips, which
    override the window manager, left out)."""

    def __init__(self, s):
        from Xlib import display  # the session has checked that it is there
        self.display = display.Display(s.display_name)
        self.display.screen().root.change_attributes(event_mask=e2e.X.SubstructureNotifyMask)
        self.display.sync()

    def mapped(self):
        # The round trip brings every event the server made before it.
        self.display.sync()
        found = []
        while self.display.pending_events():
            event = self.display.next_event()
            if event.type == e2e.X.MapNotify and not event.override:
                found.append(event.window.id)
        return found

    def close(self):
        self.display.close()


def the_question(s, check, what, besides=None):
    """The question that stands (a dialog titled like the program, other than
    `besides`), once drawn; None when none came."""
    def standing():
        return [w for w in s.windows(e2e.TITLE) if w != besides and s.window_type(w) == DIALOG_TYPE]

    found = e2e.wait_for(standing, 90)
    if not check(bool(found), "%s: the question is asked" % what):
        return None
    s.wait_still(s.geometry(found[-1]))
    return found[-1]


def ask_again(s, check, what, question, window=None):
    """Return answers Yes, Escape cancels the file dialog: the question comes
    back, a new box; it is returned, or None."""
    s.key(question, "Return")
    dialog = e2e.wait_for(lambda: s.windows(OPEN_AUDIO), 30)
    if not check(bool(dialog), "%s: Yes opens %r" % (what, OPEN_AUDIO)):
        return None
    s.wait_still(s.geometry(dialog[-1]))
    s.key(dialog[-1], "Escape")
    if not check(e2e.wait_for(lambda: not s.windows(OPEN_AUDIO), 30), "%s: Escape closes the dialog" % what):
        return None
    again = the_question(s, check, what + " (again)", besides=window)
    check(again != question, "%s: the question is asked again" % what)
    return again


def device(s, a, check, what):
    s.env.update(NO_OUTPUT)
    s.launch()
    question = the_question(s, check, what)
    check("audio outputs: []" in s.log(), "%s: the program finds no output" % what)
    return question


def start(s, a, check, what):
    made = e2e.make_project(a.maker, s.path("gone"), 16)
    os.remove(made["wav"])
    s.launch([made["project"]])
    question = the_question(s, check, what)
    return question and ask_again(s, check, what, question)


def handed(s, a, check, what):
    first = e2e.make_project(a.maker, s.path("first"), 16)["project"]
    gone = e2e.make_project(a.maker, s.path("gone"), 16)
    os.remove(gone["wav"])
    window = s.start([first])
    later = subprocess.run([s.binary, gone["project"]], cwd=s.path("cwd"), env=s.env, capture_output=True,
                           text=True, timeout=120)
    check(later.returncode == 0, "%s: the later start is accepted:\n%s%s" % (what, later.stdout, later.stderr))
    question = the_question(s, check, what, besides=window)
    return question and ask_again(s, check, what, question, window)


SITUATIONS = {"device": device, "start": start, "handed": handed}
SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def row(a, check, situation, sig):
    what = "%s, %s" % (situation, signal.Signals(sig).name)
    print("== " + what)
    with e2e.Session(a.binary, os.path.join(a.out, "%s_%s" % (situation, signal.Signals(sig).name))) as s:
        try:
            question = SITUATIONS[situation](s, a, check, what)
        except RuntimeError as e:  # a window that never came
            check(False, "%s: %s" % (what, e))
            question = None
        if question is None or s.program.poll() is not None:
            check(s.program.poll() is None, "%s: the program still runs before the signal" % what)
            print(s.log()[-4000:])
            return
        s.screenshot("question")
        found = re.findall(r"working files in (\S+)", s.log())
        folder = found[-1] if found else None
        # Written again only by the window's teardown.
        if os.path.exists(s.ini_path()):
            os.remove(s.ini_path())
        watch = MapWatch(s)
        try:
            s.program.send_signal(sig)
            status = s.wait_exit(60)
            mapped = watch.mapped()
        finally:
            watch.close()
        log = s.log()
        check(status == 128 + sig, "%s: the program ends with status %d, got %r" % (what, 128 + sig, status))
        signalled = log.find("ending on signal %d" % sig)
        check(signalled >= 0, "%s: the log tells the signal" % what)
        check("the run did not end in time" not in log and "a second signal came" not in log,
              "%s: the run ends without the last resort" % what)
        check("the run has ended" in log, "%s: the teardown runs to its end" % what)
        check(os.path.exists(s.ini_path()) and "[MainWindow]" in open(s.ini_path()).read(),
              "%s: the window's teardown writes the preferences" % what)
        check(folder is not None and not os.path.exists(folder), "%s: the working folder %s is gone" % (what, folder))
        check(not mapped, "%s: no window is mapped after the signal, got %r" % (what, mapped))
        check(signalled < 0 or "window shown" not in log[signalled:], "%s: no window is shown after the signal"
              % what)
        for report in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
            check(report not in log, "%s: no sanitizer report (%s)" % (what, report))
        if check.failures:
            print(log[-4000:])


def main():
    a = e2e.arguments("--maker", parts=SITUATIONS)
    check = e2e.Checks()
    e2e.default_signal_actions()
    for situation in SITUATIONS:
        if a.only and situation != a.only:
            continue
        for sig in SIGNALS:
            row(a, check, situation, sig)
    print("screenshots in %s; %d failed check(s)" % (a.out, len(check.failures)))
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
