"""Later starts of the program naming a project while the running one is not
free to open it at once. The second start waits, its hand-over accepted,
until the running window has taken the named project (it opens it then,
once), and ends then with status 0, "accepted"; should the running program
end first, the start runs in its place and opens the project itself:

- question: a changed project is open; the later start names another
  project, so the running program asks "Project data have been changed. Do
  you wish to proceed without saving?". The window has taken the name when
  it asks: the later start has ended by the time the question shows. Yes
  opens the named project; No offers to save (the "Save Project File"
  dialog, a name typed) and then opens it; Escape keeps the changed
  project. After each answer the program still runs: the next row is asked
  of it, and Ctrl+Q ends it with status 0 and no sanitizer report;
- cancel: an import is cancelled (Return on the progress dialog's Cancel)
  and a later start is run right after the key; it waits while "The import
  operation has been canceled." stands, and the named project opens only
  once that has been answered, and only once. An import that ends on its
  own before the key reaches its dialog (its analysis written beside the
  song) is tried again in a fresh session with a recording four times as
  long, at most twice;
- start: the program is started on a project whose audio file is missing,
  so it asks "Cannot find the audio file ..." before its window is up; a
  later start run meanwhile waits, and the named project opens once the
  window is up.
- given_back: the exit question stands (Ctrl+Q) as a later start hands its
  project over; the running program then ends, by Yes or by SIGTERM. Its
  window never took the project, so the later start must not end with 0:
  it runs in the ending program's place, and its project is opened once,
  by it. Each row's new instance is the next row's running one.

- ending: the running program ends (Ctrl+Q answered Yes, or SIGTERM) and
  two, three or four later starts, each naming a project of its own, are
  released together at a chosen moment after that: one becomes the new
  instance and the others hand over to it, every start ends with 0 (or
  runs), and every project is opened exactly once. Each row's new
  instance is the next row's running one.

--only question|cancel|start|ending|given_back runs one part. Screenshots go to the
output folder, one folder per part."""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stelvano_e2e as e2e  # noqa: E402
import project_round_trip as trip  # noqa: E402

IMPORT_DIALOG = "Import Audio File"
DIALOG_TYPE = "_NET_WM_WINDOW_TYPE_DIALOG"


def later_start(s, project):
    """Starts the program naming `project`; the process, still running."""
    return subprocess.Popen([s.binary, project], cwd=s.path("cwd"), env=s.env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)


def check_waits(s, later, project, check, what):
    """Checks that the later start naming `project` still waits once the
    running program has accepted its hand-over."""
    taken = 'hand-over taken: ("%s")' % project
    check(e2e.wait_for(lambda: taken in s.log(), 60), "%s: the hand-over is accepted" % what)
    check(later.poll() is None, "%s: the later start waits while the window cannot take its project" % what)


def check_accepted(later, project, check):
    """Waits for the later start and checks that it reported acceptance."""
    try:
        out = later.communicate(timeout=120)[0]
    except subprocess.TimeoutExpired:
        later.kill()
        out = later.communicate()[0]
    check(later.returncode == 0, "the later start naming %s ends with 0, got %r:\n%s" %
          (project, later.returncode, out))
    check("accepted" in out and "not accepted" not in out,
          "the later start naming %s reports its hand-over accepted:\n%s" % (project, out))


def opened(s, project):
    """How often the program has logged opening `project`."""
    return s.log().count("project opened: %s\n" % project)


def current_project(s):
    lines = [l for l in s.log().splitlines() if l.startswith("project opened: ")]
    return lines[-1][len("project opened: "):] if lines else None


def click_button(s, box, index, buttons=3):
    """Clicks button `index` (0 first) of a question's row of `buttons`
    buttons, 80 pixels wide and 6 apart at the bottom right."""
    x, y, w, h = s.geometry(box)
    s.click(x + w - 51 - 86 * (buttons - 1 - index), y + int(h * 0.68))


def change_project(s, window, check, what):
    """Ctrl+A: Main A becomes the whole song, an unsaved change."""
    steps = trip.undo_steps(s)
    s.key(window, "ctrl+a")
    return check(trip.wait_logged(s, steps), "Ctrl+A changes %s" % what)


# The answers to the save question: how it is given, whether the named
# project opens, and whether the changed one is first saved under a name.
ANSWERS = [
    ("Yes", lambda s, box: click_button(s, box, 0), True, False),
    ("No", lambda s, box: click_button(s, box, 1), True, True),
    ("Escape", lambda s, box: s.key(box, "Escape"), False, False),
]


def question(s, a, check):
    first = e2e.make_project(a.maker, s.path("first"), 16)["project"]
    window = s.start([first])
    if not trip.controls_or_report(s, window, check):
        return
    for name, press, opens, saves in ANSWERS:
        shown = current_project(s)
        if not change_project(s, window, check, shown):
            return
        named = e2e.make_project(a.maker, s.path("named_" + name.lower()), 16)["project"]
        saved_as = s.path("saved_" + name.lower() + ".svproj")
        later = later_start(s, named)
        box = e2e.wait_for(lambda: s.boxes_beside(window), 30)
        if not check(bool(box), "%s: the running program asks before it drops the change" % name):
            later.kill()
            return
        # The later start has not waited for the answer.
        check_accepted(later, named, check)
        check(bool(s.boxes_beside(window)), "%s: the question is still up once the later start has ended" % name)
        s.wait_still(s.geometry(box[-1]))
        s.screenshot("question_" + name.lower())
        press(s, box[-1])
        if saves:
            dialog = e2e.wait_for(lambda: s.windows("Save Project File"), 20)
            if check(bool(dialog), "No: the changed project is offered for saving"):
                s.type_into_dialog("Save Project File", saved_as)
            check(e2e.wait_for(lambda: os.path.exists(saved_as), 20), "No: the changed project is saved")
        if opens:
            check(e2e.wait_for(lambda: current_project(s) == named, 30),
                  "%s: the named project %s is opened" % (name, named))
        e2e.wait_for(lambda: not s.boxes_beside(window) and not s.windows("Save Project File"), 20)
        s.wait_still()
        s.screenshot("answered_" + name.lower())
        check(s.program.poll() is None, "%s: the running program still runs" % name)
        if not opens:
            check(current_project(s) == shown and opened(s, named) == 0,
                  "%s: the changed project stays open, %s is not opened" % (name, named))
    # The last project is changed and kept: Ctrl+Q asks the save question,
    # whose Yes ends without saving.
    status = s.quit(window, buttons=3, screenshot="quit")
    s.check_exit(check, status)
    for name, _, opens, _ in ANSWERS:
        named = os.path.join(s.path("named_" + name.lower()), "song.svproj")
        check(opened(s, named) == (1 if opens else 0),
              "%s: %s opened %d time(s)" % (name, named, 1 if opens else 0))


# The lengths of the recording whose import is cancelled, tried in turn, each
# in a fresh session: a fast machine can end the analysis of the shorter
# ones before the Cancel reaches it. Their folders of screenshots are
# "cancel", then "cancel_480s" and "cancel_1920s".
CANCEL_SECONDS = (120, 480, 1920)


class ImportEnded(Exception):
    """The import ended on its own, its analysis written, before its Cancel
    was pressed: the state the part needs was lost to the machine's speed."""


def progress_dialogs(s):
    """The import's progress dialog (a tool window), not its messages."""
    return [w for w in s.windows(IMPORT_DIALOG) if s.window_type(w) != DIALOG_TYPE]


def cancel_messages(s):
    return [w for w in s.windows(IMPORT_DIALOG) if s.window_type(w) == DIALOG_TYPE]


def cancel(s, a, check, seconds):
    made = e2e.make_project(a.maker, s.path("songs"), CANCEL_SECONDS[0])
    song, awi = made["wav"], made["awi"]
    os.remove(awi)
    e2e.repeat_song(song, seconds // CANCEL_SECONDS[0])
    named = e2e.make_project(a.maker, s.path("named"), 16)["project"]
    window = s.start()
    s.key(window, "ctrl+i")
    s.type_into_dialog("Open Audio File", song)

    # A finished analysis is written beside the song before its dialog
    # closes; a cancelled one never is.
    def ended():
        return os.path.exists(awi)

    progress = e2e.wait_for(lambda: progress_dialogs(s) or ended(), 60)
    if progress is True:
        raise ImportEnded("before its progress dialog was seen")
    if not check(bool(progress), "the import's progress dialog shows"):
        return
    # Return presses Cancel, the dialog's one button, as soon as the dialog
    # is there (its bar moves: it is never still for long); the later start
    # follows at once.
    try:
        s.focus(progress[-1])
    except e2e.WindowGone:
        if ended():
            raise ImportEnded("before its Cancel was pressed")
        raise
    subprocess.run(["xdotool", "key", "Return"], env=s.env, check=True)
    later = later_start(s, named)
    # The cancel is told. Had the import ended between the focus and the
    # key, the window is free instead, and takes the later start's project
    # (asking first about the imported one, which is unsaved).
    e2e.wait_for(lambda: cancel_messages(s) or s.boxes_beside(window) or opened(s, named), 120)
    shown = cancel_messages(s)
    if not shown and ended():
        later.kill()
        later.communicate()
        raise ImportEnded("before its Cancel reached it")
    if not check(bool(shown), "the cancel is told"):
        later.kill()
        return
    check_waits(s, later, named, check, "the cancel message")
    s.wait_still(s.geometry(shown[-1]))
    s.screenshot("cancel_message")
    check(opened(s, named) == 0, "nothing opens while the cancel message is up")
    check(not s.boxes_beside(window), "no question stands beside the cancel message")
    s.key(shown[-1], "Return")
    check(e2e.wait_for(lambda: opened(s, named) == 1, 30), "the named project opens once the message is answered")
    check_accepted(later, named, check)
    e2e.wait_for(lambda: not s.windows(IMPORT_DIALOG), 10)
    s.wait_still()
    s.screenshot("opened_after_cancel")
    check(not s.boxes_beside(window), "no box follows the opening")
    status = s.quit(window, buttons=2, screenshot="quit")
    s.check_exit(check, status)
    check(opened(s, named) == 1, "the named project was opened exactly once")
    check(s.log().count("file open: " + named) == 1, "the hand-over reached the window once")


def start(s, a, check):
    missing = e2e.make_project(a.maker, s.path("missing_audio"), 16)
    os.remove(missing["wav"])
    named = e2e.make_project(a.maker, s.path("named"), 16)["project"]
    s.launch([missing["project"]])
    # The start asks for the missing audio file before its window is up.
    asked = s.wait_window(e2e.TITLE, 90)
    check(s.window_type(asked) == DIALOG_TYPE, "the start asks about the audio file first")
    check("window shown" not in s.log(), "the window is not up while the start asks")
    s.screenshot("start_question")
    later = later_start(s, named)
    check_waits(s, later, named, check, "the start's question")
    check(opened(s, named) == 0, "nothing opens before the window is up")
    # Escape answers No; the message that the file stays unfound follows.
    s.key(asked, "Escape")
    told = e2e.wait_for(lambda: [w for w in s.windows(e2e.TITLE) if w != asked], 20)
    if check(bool(told), "the unfound file is told"):
        s.wait_still(s.geometry(told[-1]))
        s.key(told[-1], "Return")
    check(e2e.wait_for(lambda: opened(s, named) == 1, 60), "the named project opens once the window is up")
    check_accepted(later, named, check)
    log = s.log()
    check(0 <= log.find("window shown") < log.find("project opened: " + named),
          "the named project opens after the window is up")
    windows = s.windows(e2e.TITLE)
    if not check(len(windows) == 1, "only the main window shows, got %r" % windows):
        return
    s.wait_still()
    s.screenshot("opened_after_start")
    status = s.quit(windows[0], buttons=2, screenshot="quit")
    s.check_exit(check, status)
    check(opened(s, named) == 1, "the named project was opened exactly once")


# How the running program ends, the number of later starts, and the
# milliseconds from the end's beginning (the Yes clicked, the signal sent)
# to their release.
ENDINGS = [("quit", 2, 0), ("quit", 3, 20), ("quit", 4, 60), ("signal", 2, 0), ("signal", 3, 20),
           ("signal", 4, 60)]


class GatedStart:
    """A later start naming `project` that waits, before the program begins,
    until the test closes its end of the named pipe `go`: the starts of a
    row then go at the same instant, as files opened together from a file
    manager start the program once each. Without `go` it starts at once.
    Its output goes to a file."""

    def __init__(self, s, project, go, name):
        self.project = project
        self.ready = s.path(name + ".ready")
        self.log_path = os.path.join(s.out_dir, name + ".log")
        self.log_file = open(self.log_path, "w")
        command = [s.binary, project] if go is None else [
            "/bin/sh", "-c", 'exec 3<"$2"; : >"$3"; read -r x <&3; exec 3<&-; exec "$0" "$1"', s.binary, project,
            go, self.ready]
        self.process = subprocess.Popen(command, cwd=s.path("cwd"), env=s.env, stdout=self.log_file,
                                        stderr=subprocess.STDOUT)

    def log(self):
        self.log_file.flush()
        with open(self.log_path) as f:
            return f.read()


def ending_row(s, check, row, end, count, delay, projects):
    """One row: the session's program ends as `end` says and `count` later
    starts go `delay` ms after; the new instance becomes the session's
    program. False when the row could not go on."""
    what = "%s, %d starts %d ms after" % (end, count, delay)
    window = s.wait_window(e2e.TITLE, 90)
    ending_log_from = len(s.log())
    go = s.path("go%d" % row)
    os.mkfifo(go)
    gate = os.open(go, os.O_RDWR)  # held open by the test alone until the release
    starts = [GatedStart(s, projects[i], go, "row%d_start%d" % (row, i)) for i in range(count)]
    e2e.wait_for(lambda: all(os.path.exists(st.ready) for st in starts), 60)
    if end == "quit":
        s.key(window, "ctrl+q")
        box = e2e.wait_for(lambda: s.boxes_beside(window), 20)
        if not check(bool(box), "%s: the exit question comes" % what):
            os.close(gate)
            return False
        x, y, w, h = s.geometry(box[0])
        s.click(x + w - 51 - 86, y + int(h * 0.68))  # Yes, the first of two
    else:
        s.program.send_signal(signal.SIGTERM)
    time.sleep(delay / 1000)
    os.close(gate)
    status = s.wait_exit(60)
    check(status == (0 if end == "quit" else 128 + signal.SIGTERM), "%s: the running program ends, got %r" %
          (what, status))
    ending_log = s.log()[ending_log_from:]

    def opened_count(project):
        line = "project opened: %s\n" % project
        return ending_log.count(line) + sum(st.log().count(line) for st in starts)

    def settled():
        running = [st for st in starts if st.process.poll() is None]
        return (len(running) == 1 and "window shown" in running[0].log() and
                all(opened_count(st.project) >= 1 for st in starts))

    e2e.wait_for(settled, 120)
    logs = "\n".join("---- %s\n%s" % (st.log_path, st.log()) for st in starts)
    running = [st for st in starts if st.process.poll() is None]
    if not check(len(running) == 1, "%s: one later start runs as the new instance, got %d\n%s" %
                 (what, len(running), logs)):
        for st in running:
            st.process.kill()
        return False
    for st in starts:
        if st is not running[0]:
            check(st.process.returncode == 0, "%s: a later start ends with 0, got %r\n%s" %
                  (what, st.process.returncode, st.log()))
    for st in starts:
        check(opened_count(st.project) == 1, "%s: %s opened once, got %d\n%s" %
              (what, st.project, opened_count(st.project), logs))
    # The new instance is the session's program from here on.
    s.program, s.log_file, s.log_path = running[0].process, running[0].log_file, running[0].log_path
    return True


def ending(s, a, check):
    projects = [e2e.make_project(a.maker, s.path("project%d" % i), 16)["project"] for i in range(4)]
    s.start()
    for row, (end, count, delay) in enumerate(ENDINGS):
        if not ending_row(s, check, row, end, count, delay, projects):
            return
    window = s.wait_window(e2e.TITLE, 90)
    s.check_exit(check, s.quit(window))


# How the running program ends while its exit question stands and a later
# start's project waits behind it.
GIVEN_BACK = ("quit", "signal")


def given_back_row(s, check, row, end, project):
    """One row: the exit question stands, a later start naming `project`
    hands over, and the session's program ends as `end` says; the later
    start becomes the session's program. False when the row could not go
    on."""
    what = "given back, %s" % end
    window = s.wait_window(e2e.TITLE, 90)
    ending_log_from = len(s.log())
    s.key(window, "ctrl+q")
    box = e2e.wait_for(lambda: s.boxes_beside(window), 20)
    if not check(bool(box), "%s: the exit question comes" % what):
        return False
    later = GatedStart(s, project, None, "given_back%d" % row)
    check_waits(s, later.process, project, check, what)
    if end == "quit":
        x, y, w, h = s.geometry(box[0])
        s.click(x + w - 51 - 86, y + int(h * 0.68))  # Yes, the first of two
    else:
        s.program.send_signal(signal.SIGTERM)
    status = s.wait_exit(60)
    check(status == (0 if end == "quit" else 128 + signal.SIGTERM), "%s: the running program ends, got %r" %
          (what, status))
    ending_log = s.log()[ending_log_from:]
    line = "project opened: %s\n" % project
    e2e.wait_for(lambda: later.process.poll() is not None or "window shown" in later.log(), 120)
    log = later.log()
    if not check(later.process.poll() is None and "window shown" in log,
                 "%s: the later start runs in the ending program's place, got %r\n%s" %
                 (what, later.process.poll(), log)):
        if later.process.poll() is None:
            later.process.kill()
        return False
    check("gave the hand-over back" in log, "%s: the later start says that its project came back\n%s" % (what, log))
    check(ending_log.count(line) == 0 and log.count(line) == 1,
          "%s: %s opened once, by the later start (%d by the ending program, %d by the start)" %
          (what, project, ending_log.count(line), log.count(line)))
    s.program, s.log_file, s.log_path = later.process, later.log_file, later.log_path
    return True


def given_back(s, a, check):
    projects = [e2e.make_project(a.maker, s.path("given%d" % i), 16)["project"] for i in range(len(GIVEN_BACK))]
    s.start()
    for row, end in enumerate(GIVEN_BACK):
        if not given_back_row(s, check, row, end, projects[row]):
            return
    window = s.wait_window(e2e.TITLE, 90)
    s.check_exit(check, s.quit(window))


PARTS = {"question": question, "cancel": cancel, "start": start, "ending": ending, "given_back": given_back}


def run_part(a, folder, part, check, *args):
    """Runs part(s, a, check, *args) in a session of its own whose output
    goes to <out>/<folder>. ImportEnded is passed on to the caller."""
    with e2e.Session(a.binary, os.path.join(a.out, folder)) as s:
        try:
            part(s, a, check, *args)
        except RuntimeError as e:  # a window that never came
            check(False, "%s: %s" % (folder, e))
        if check.failures and s.program:
            print(s.log()[-6000:])


def run_cancel(a, check):
    for attempt, seconds in enumerate(CANCEL_SECONDS):
        try:
            run_part(a, "cancel" if attempt == 0 else "cancel_%ds" % seconds, cancel, check, seconds)
            return
        except ImportEnded as e:
            print("the import of %d s ended %s; again with a longer recording" % (seconds, e))
    check(False, "cancel: every import ended before its Cancel, the one of %d s too" % CANCEL_SECONDS[-1])


def main():
    a = e2e.arguments("--maker", parts=PARTS)
    check = e2e.Checks()
    for name, part in PARTS.items():
        if a.only and name != a.only:
            continue
        if part is cancel:
            run_cancel(a, check)
        else:
            run_part(a, name, part, check)
    print("screenshots in " + a.out)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
