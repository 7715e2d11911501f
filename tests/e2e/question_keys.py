"""Return and Escape on the program's questions, typed on the real boxes. The
real program opens a project of our making (a generated 20-s song); every
question is answered once with Return, which must press the box's default
button, and once with Escape, which must press its Cancel or No button:

- "Changing the beat will reset all settings of all sections. Continue?"
  (3/4 typed into the meter field): the project keeps its meter and
  sections, no undo step is logged;
- "Do you wish to exit?" (Ctrl+Q on the unchanged project): the program
  goes on running;
- "This section already has a waveform assignment. Are you sure you want to
  change it?" (the unlink button "-" on Main A, a box of standard buttons
  whose default is Ok): Escape leaves the section, Return unlinks it;
- the save question of the changed project (Ctrl+Q): neither key ends the
  program or opens the save dialog.

The first two run on one start of the program, the last two on another.
Each next question is asked only by a program that still runs, which shows
that the answer before did not end it. At the end of each run Ctrl+Q is
answered "Yes" and the project file must be untouched. Screenshots go to
the output folder, one folder per run."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stelvano_e2e as e2e  # noqa: E402
import project_round_trip as trip  # noqa: E402
import wave_view  # noqa: E402

SAVE_DIALOG = "Save Project File"
# Offsets of controls from those the round trip finds, in pixels.
METER_FROM_TEMPO = (-93, 0)
UNLINK_FROM_MANUAL = (485, 0)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def answer(s, window, ask, name, key, check):
    """Runs ask() (which makes the program show a question), presses `key`
    on the box and waits until it has closed. False when no question showed
    or the key left it open."""
    if s.program.poll() is None:
        try:
            ask()
        except (RuntimeError, subprocess.CalledProcessError):
            pass  # the window went while it was asked
    if s.program.poll() is not None:
        check(False, "%s is asked, but the program has ended (status %r)" % (name, s.program.returncode))
        return False
    shown = e2e.wait_for(lambda: s.boxes_beside(window), 20)
    if not check(bool(shown), "%s is asked (the program still runs)" % name):
        return False
    box = shown[-1]
    s.wait_still(s.geometry(box))
    s.screenshot("%s_%s" % (name.replace(" ", "_"), key.lower()))
    s.key(box, key)
    closed = e2e.wait_for(lambda: box not in s.windows(e2e.TITLE), 10)
    s.wait_still()
    return check(bool(closed), "%s closes on %s" % (name, key))


def type_meter(s, point, text):
    """Clicks into the meter field, empties it and types `text`."""
    s.click(*point)
    wave_view.xdo(s, "key", "End", "BackSpace", "BackSpace", "BackSpace", "BackSpace")
    wave_view.xdo(s, "type", "--delay", "80", text)


def on_new_project(s, maker, check, questions):
    """Starts the program on a new project of our making and runs
    questions(window, controls), which returns the number of buttons of the
    question at exit; then Ctrl+Q answered "Yes" (with three buttons: go on
    without saving) must end the program and leave the project file as it
    was."""
    project = e2e.make_project(maker, s.path("project"), 20)["project"]
    original = read(project)
    window = s.start([project])
    controls = trip.controls_or_report(s, window, check)
    if not controls:
        return
    s.screenshot("opened")
    try:
        buttons = questions(window, controls)
        s.key(window, "ctrl+q")
        if check(bool(e2e.wait_for(lambda: s.boxes_beside(window), 20)), "Ctrl+Q asks a last time"):
            s.answer_exit_yes(window, buttons=buttons)
    except RuntimeError as e:  # a window that never came
        check(False, str(e))
    s.check_exit(check, s.wait_exit(60))
    check(read(project) == original, "the project file is untouched")


def unchanged_project(s, check):
    """The reset question, then the exit question of the unchanged project."""
    def questions(window, controls):
        meter = trip.shifted(controls.tempo, METER_FROM_TEMPO)
        for key in ("Return", "Escape"):
            steps = trip.undo_steps(s)
            if answer(s, window, lambda: type_meter(s, meter, "3/4"), "the reset question", key, check):
                check(trip.undo_steps(s) == steps, "%s on the reset question leaves the project as it was" % key)
        for key in ("Return", "Escape"):
            answer(s, window, lambda: s.key(window, "ctrl+q"), "the exit question", key, check)
        return 2
    return questions


def changed_project(s, check):
    """The unlink question, then the save question of the changed project."""
    def questions(window, controls):
        unlink = trip.shifted(controls.manual, UNLINK_FROM_MANUAL)
        steps = trip.undo_steps(s)
        if answer(s, window, lambda: s.click(*unlink), "the unlink question", "Escape", check):
            check(trip.undo_steps(s) == steps, "Escape on the unlink question leaves the section")
        if answer(s, window, lambda: s.click(*unlink), "the unlink question", "Return", check):
            check(trip.wait_logged(s, steps), "Return on the unlink question unlinks the section")
        for key in ("Return", "Escape"):
            answer(s, window, lambda: s.key(window, "ctrl+q"), "the save question", key, check)
            check(not s.windows(SAVE_DIALOG), "%s on the save question offers no save" % key)
        return 3
    return questions


def main():
    a = e2e.arguments("--maker")
    check = e2e.Checks()
    for run in (unchanged_project, changed_project):
        with e2e.Session(a.binary, os.path.join(a.out, run.__name__)) as s:
            on_new_project(s, a.maker, check, run(s, check))
    print("screenshots in " + a.out)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
