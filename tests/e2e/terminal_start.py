"""Started from a terminal, in an unusual environment. The real program runs
with $TMPDIR naming a folder that does not exist, started in a folder that
holds a project "song.svproj", with that relative name:

- it opens the project of its own working folder, and keeps its working
  files in the system's temporary folder (the session's stand-in for /tmp,
  never the user's own /tmp/Stelvano-<user id>);
- later starts from another folder, which holds a "song.svproj" of its own
  and an "only.svproj", hand those relative names over: the running one
  opens the files of the later start's folder, each start ending with 0
  and its hand-over accepted;
- a song is imported (Ctrl+I, its path typed): the analysis runs and the
  view shows the song, no message box, nothing written to the root folder;
- a project whose audio file has a folder in its place asks "Cannot find
  the audio file ..."; Escape answers No, Return closes the box that follows,
  and the view shows no waveform (the beat lines stay);
- a project whose audio file is a named pipe asks the same; Return answers
  Yes, the readable copy typed into the file dialog is taken and drawn.

Screenshots go to the output folder."""
import glob
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stelvano_e2e as e2e  # noqa: E402
import import_audio as importing  # noqa: E402
import wave_view as view  # noqa: E402

MISSING_TMPDIR = "/nonexistent/tmp"
GRAY_IN_RANGE = b"\xbf\xbf\x40"  # the waveform's dark gray under the section's yellow
IMPORT_DIALOG = "Import Audio File"


def working_folder(log):
    """The run's own working folder as its log names it, or None. The
    system's temporary folder is shared with every other run of the
    program by this user, whose files this run must not be judged by."""
    found = re.search(r"^working files in (.+)$", log, re.MULTILINE)
    return found.group(1) if found else None


def wave_pixels(s, window, name, drawn=False):
    """Waveform pixels in the waveform part of the view: right of the
    caption ("section assigned", dark gray too) and under its line; None
    when no beat lines show where the view is. With `drawn`, waits up to 30
    s for a drawn waveform: a loaded machine may repaint the window some
    time after a dialog over it has gone."""
    def now():
        rows = s.wait_still(s.geometry(window))
        # An imported song is one section, so its whole view may lie in the
        # yellow range, which tints every beat and bar line.
        layer = view.beat_layer(rows, s.geometry(window),
                                (view.BLUE, view.RED, view.BLUE_IN_RANGE, view.RED_IN_RANGE))
        if layer is None:
            return None, rows
        left, top, right, bottom = layer
        width = right - left + 1
        box = (left + width // 3, top + 20, width - width // 3, bottom - top - 20)
        return sum(view.count(rows, box, colour) for colour in (view.GRAY, GRAY_IN_RANGE)), rows

    found = [now()]
    if drawn:
        e2e.wait_for(lambda: found.append(now()) or (found[-1][0] or 0) > 500, 30)
    s.screenshot(name, found[-1][1])
    return found[-1][0]


def answer_save_question(s, window):
    """When a box asks before the project is dropped (it was changed), its
    "Yes" goes on without saving."""
    if s.boxes_beside(window):
        s.answer_exit_yes(window, buttons=3)
        e2e.wait_for(lambda: not s.boxes_beside(window), 10)


def open_project(s, window, path):
    """Ctrl+O and the project's path typed into the file dialog."""
    s.key(window, "ctrl+o")
    e2e.wait_for(lambda: s.windows("Open Project File") or s.boxes_beside(window), 20)
    answer_save_question(s, window)
    s.type_into_dialog("Open Project File", path)


def later_start(s, folder, name, check):
    """A second start in `folder` with `name`; checks how it ends."""
    done = subprocess.run([s.binary, name], cwd=folder, env=s.env, capture_output=True, text=True, timeout=120)
    out = done.stdout + done.stderr
    check(done.returncode == 0, "a later start with %s ends with 0, got %d:\n%s" % (name, done.returncode, out))
    check("accepted" in out and "not accepted" not in out, "its hand-over of %s is accepted:\n%s" % (name, out))


def the_question(s, window, key, check, what):
    """Waits for the question about the audio file and presses `key` on it."""
    box = e2e.wait_for(lambda: s.boxes_beside(window), 20)
    if not check(bool(box), "%s: the audio file is asked for" % what):
        return False
    _, _, rows = s.screenshot(what.replace(" ", "_") + "_question")
    shown = s.geometry(box[-1])
    s.key(box[-1], key)
    e2e.wait_for(lambda: box[-1] not in s.windows(e2e.TITLE), 10)
    # Until the window under it (or the next box) has been drawn where the
    # box was.
    s.wait_change(rows, shown)
    return True


def main():
    a = e2e.arguments("--maker")
    check = e2e.Checks()

    with e2e.Session(a.binary, a.out) as s:
        s.env["TMPDIR"] = MISSING_TMPDIR
        theirs = os.path.realpath(s.path("cwd"))
        mine = os.path.realpath(s.path("songs"))
        e2e.make_project(a.maker, theirs, 16)
        facts = e2e.make_project(a.maker, mine, 16, "tempo=100")
        shutil.copy(os.path.join(mine, "song.svproj"), os.path.join(mine, "only.svproj"))
        uid = os.getuid()
        root_file = "/KRM_temp.wav"
        root_before = os.stat(root_file).st_mtime_ns if os.path.exists(root_file) else None

        # The first start's own relative name, from its working folder.
        window = s.start(["song.svproj"])
        log = s.log()
        check("project opened: %s/song.svproj" % theirs in log, "the start opens song.svproj of its own folder")
        working = working_folder(log)
        system = os.path.join(s.env["STELVANO_SYSTEM_TMPDIR"], "Stelvano-%d" % uid)
        check(working is not None and working.startswith(system + "/"),
              "the working files go to %s, got %r" % (system, working))
        check("$TMPDIR %s is not used" % MISSING_TMPDIR in log, "the log names the missing $TMPDIR")
        s.screenshot("started")

        # Later starts from the other folder, by relative names.
        for name, opened in (("song.svproj", "song.svproj"), ("./only.svproj", "only.svproj")):
            later_start(s, mine, name, check)
            path = os.path.join(mine, opened)
            check(e2e.wait_for(lambda: "project opened: " + path in s.log(), 20),
                  "the running program opens %s, not a file of its own folder" % path)
        s.screenshot("handed_over")

        # An import with the missing $TMPDIR.
        song = os.path.join(mine, "fresh.wav")
        shutil.copy(facts["wav"], song)
        s.key(window, "ctrl+i")
        e2e.wait_for(lambda: s.windows("Open Audio File") or s.boxes_beside(window), 20)
        answer_save_question(s, window)
        s.type_into_dialog("Open Audio File", song)
        e2e.wait_for(lambda: os.path.exists(os.path.join(mine, "fresh.awi")) and not s.windows(IMPORT_DIALOG), 240)
        e2e.wait_for(lambda: view.beat_layer(s.grab()[2], s.geometry(window)) is not None or s.boxes_beside(window),
                     60)
        check(not s.boxes_beside(window), "the import shows no message box")
        check(os.path.exists(os.path.join(mine, "fresh.awi")), "the import analysed the song")
        pixels = wave_pixels(s, window, "imported", drawn=True)
        check(pixels is not None and pixels > 500, "the imported song is drawn (%r pixels)" % pixels)
        if s.boxes_beside(window):
            s.screenshot("import_box")
            s.key(s.boxes_beside(window)[-1], "Return")

        # Audio with a folder in its place: asked for; No keeps it, undrawn.
        broken = os.path.realpath(s.path("folder_audio"))
        e2e.make_project(a.maker, broken, 16)
        os.remove(os.path.join(broken, "song.wav"))
        os.mkdir(os.path.join(broken, "song.wav"))
        open_project(s, window, os.path.join(broken, "song.svproj"))
        if the_question(s, window, "Escape", check, "folder audio"):
            # Escape answered No: the box that says the file stays unfound.
            if the_question(s, window, "Return", check, "folder audio kept"):
                e2e.wait_for(lambda: not s.boxes_beside(window), 10)
        check("audio file %s/song.wav cannot be read: is a folder" % broken in s.log(),
              "the log says why the audio file was asked for")
        pixels = wave_pixels(s, window, "folder_audio_view")
        check(pixels == 0, "no waveform is drawn for audio that cannot be read (%r pixels)" % pixels)

        # Audio that is a named pipe: asked for; Yes takes a readable copy.
        piped = os.path.realpath(s.path("pipe_audio"))
        copy = os.path.join(piped, "copy.wav")
        e2e.make_project(a.maker, piped, 16)
        os.rename(os.path.join(piped, "song.wav"), copy)
        os.mkfifo(os.path.join(piped, "song.wav"))
        open_project(s, window, os.path.join(piped, "song.svproj"))
        if the_question(s, window, "Return", check, "pipe audio"):
            s.type_into_dialog("Open Audio File", copy)
            e2e.wait_for(lambda: not s.boxes_beside(window) and not s.windows("Open Audio File"), 20)
        pixels = wave_pixels(s, window, "pipe_audio_relinked", drawn=True)
        check(pixels is not None and pixels > 500, "the readable copy is drawn (%r pixels)" % pixels)

        importing.quit_program(s, window, check)
        check(not os.path.exists(root_file) or os.stat(root_file).st_mtime_ns == root_before,
              "nothing is written to the root folder")
        left = sorted(glob.glob(os.path.join(working, "KRM_temp*"))) if working else []
        check(not left, "the working files are emptied at exit, left: %r" % left)
        if check.failures:
            print(s.log()[-6000:])
    print("screenshots in " + a.out)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
