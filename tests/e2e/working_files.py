"""The program's working files go with its run, however the run ends.

Each run keeps its working files in a folder of its own inside the private
temporary folder ($TMPDIR/Stelvano-<user id>/run-XXXXXX), which the log
names at start.

- SIGTERM (a session ending, `kill`), SIGINT (Ctrl+C in a terminal) and
  SIGHUP (the terminal goes), one run each: while the time-stretch result
  window plays the stretched section, made as the working file
  "KRM_temp_Main A.wav", the signal ends the program with status 128 + the
  signal, no sanitizer report, its working folder is gone and its
  preferences (removed just before the signal) are written whole. SIGHUP
  at once after SIGTERM (a session manager at logout) and SIGINT 10 ms
  after it belong to the same request: the teardown runs to its end all
  the same, without the last resort.
- A run killed by SIGKILL leaves its folder behind: the next start removes
  it. A run that lives beside it (another session: its own runtime folder,
  the same $TMPDIR) keeps its folder and files through that start, and
  through the other run's end.
- The same without a usable home while another user has
  $TMPDIR/Stelvano-<user id>: each run works in a fresh
  $TMPDIR/Stelvano-XXXXXX of its own, which goes with its working folder,
  the killed run's at the next start; another user's folders of that shape
  stay as they are."""
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stelvano_e2e as e2e  # noqa: E402
import stretch_window as sw  # noqa: E402

STRETCHED = "KRM_temp_Main A.wav"


def working_folder(log):
    found = re.findall(r"working files in (\S+)", log)
    return found[-1] if found else None


# The keys the main window's teardown writes to its group (it has no
# splitters to store).
GEOMETRY_KEYS = ("GeometryX", "GeometryY", "GeometryW", "GeometryH", "ScreenNumber", "ScreenGeometryX",
                 "ScreenGeometryY", "ScreenGeometryW", "ScreenGeometryH", "Maximized")


def main_window_keys(path):
    """The keys of the [MainWindow] group of the preferences file."""
    keys, group = set(), None
    try:
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line.startswith("["):
                    group = line
                elif group == "[MainWindow]" and "=" in line:
                    keys.add(line.split("=", 1)[0])
    except FileNotFoundError:
        pass
    return keys


def end_by_signal(s, check, what, folders, status_of=None, then=None):
    """SIGTERM, and the marks of the teardown: status 143, the preferences
    written whole (the last resort writes none), the working folder gone.
    `then` runs right after the signal; `status_of` tells the status of a
    program that is not the harness's child."""
    if os.path.exists(s.ini_path()):
        os.remove(s.ini_path())
    s.program.send_signal(signal.SIGTERM)
    if then:
        then()
    status = status_of() if status_of else s.wait_exit(60)
    check(status == 128 + signal.SIGTERM, "%s: the program ends with status 143, got %r" % (what, status))
    missing = set(GEOMETRY_KEYS) - main_window_keys(s.ini_path())
    check(not missing, "%s: the teardown writes the preferences whole, missing %s" % (what, sorted(missing)))
    check(len(folders) == 1, "%s: the run made one working folder, found %r" % (what, sorted(folders)))
    left = [f for f in folders if os.path.exists(f)]
    check(not left, "%s: the working folder is gone, left %r" % (what, left))


def signal_during_play(a, check, sigs, gap=0.0):
    """`sigs` sent `gap` seconds apart; with two, the first one delivered
    ends the run and gives its status."""
    name = "+".join(signal.Signals(sig).name for sig in sigs) + ("_%dms" % (gap * 1000) if gap else "")
    print("== " + name)
    with e2e.Session(a.binary, os.path.join(a.out, name)) as s:
        facts = e2e.make_project(a.maker, s.path("project"), 18, "bpm=100", "tempo=120", "clicks")
        window = s.start([facts["project"]])
        folder = working_folder(s.log())
        if not check(folder is not None and os.path.isdir(folder), "%s: the log names the run's working folder"
                     % name):
            return
        # "Time stretch" is the first of the three empty check boxes; with
        # it checked Space stretches Main A and the result window plays it.
        area = s.geometry(window)
        rows = s.wait_grab(lambda grab: len(sw.empty_check_boxes(grab, area)) == 3) or s.grab()[2]
        boxes = sw.empty_check_boxes(rows, area)
        if not check(len(boxes) == 3, "%s: the main window shows three empty check boxes" % name):
            return
        s.click(*boxes[0])
        e2e.wait_for(lambda: boxes[0] not in sw.empty_check_boxes(s.grab()[2], s.geometry(window)), 10)
        s.key(window, "space")
        seen = sw.watch_titles(s, (sw.PROGRESS, sw.RESULT), 180)
        if not check(sw.RESULT in seen, "%s: the stretched section plays in the result window" % name):
            print(s.log()[-3000:])
            return
        check(os.path.exists(os.path.join(folder, STRETCHED)), "%s: the working file %s is made" % (name, STRETCHED))

        # Written again only by the window's teardown.
        if os.path.exists(s.ini_path()):
            os.remove(s.ini_path())
        for i, sig in enumerate(sigs):
            if i and gap:
                time.sleep(gap)  # the span between the signals is what the row is about
            s.program.send_signal(sig)
        status = s.wait_exit(30)
        check(status in [128 + sig for sig in sigs], "%s: the program ends with status 128 + the signal, got %r"
              % (name, status))
        check(not os.path.exists(folder), "%s: the working folder is gone, left: %r"
              % (name, os.listdir(folder) if os.path.isdir(folder) else folder))
        log = s.log()
        check(any("ending on signal %d" % sig in log for sig in sigs), "%s: the log tells the signal" % name)
        check("a second signal came" not in log and "the run did not end in time" not in log,
              "%s: the run ends without the last resort" % name)
        check("the run has ended" in log, "%s: the teardown runs to its end" % name)
        missing = set(GEOMETRY_KEYS) - main_window_keys(s.ini_path())
        check(not missing, "%s: the preferences are written whole, missing %s" % (name, sorted(missing)))
        for report in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
            check(report not in log, "%s: no sanitizer report (%s)" % (name, report))


OTHER_USER = 65534


def squat_and_no_home(s):
    """Leaves the session without a usable home, and with Stelvano-<user
    id> in its $TMPDIR taken: another user's folder when this is root (with
    another user's look-alike of a fresh folder beside it), else a link.
    Returns what stands there of the other user's, to check at the end."""
    open(s.path("not-a-home"), "w").close()
    s.set_home(s.path("not-a-home"))
    del s.env["XDG_CACHE_HOME"]
    named = os.path.join(s.path("tmp"), "Stelvano-%d" % os.getuid())
    theirs = [named]
    if os.geteuid() == 0:
        alike = os.path.join(s.path("tmp"), "Stelvano-Theirs")
        theirs.append(alike)
        for folder, mode in ((named, 0o777), (alike, 0o700)):
            run = os.path.join(folder, "run-theirs")
            os.makedirs(run)
            open(os.path.join(run, "KRM_temp.wav"), "wb").close()
            for path in (folder, run, os.path.join(run, "KRM_temp.wav")):
                os.chown(path, OTHER_USER, OTHER_USER)
            os.chmod(folder, mode)
    else:
        os.makedirs(s.path("elsewhere/run-theirs"), mode=0o700)
        open(s.path("elsewhere/run-theirs/KRM_temp.wav"), "wb").close()
        os.symlink(s.path("elsewhere"), named)
        theirs.append(s.path("elsewhere"))
    return theirs


def state_of(paths):
    """Kind, owner, mode and entries of each path and the folders below."""
    state = []
    for top in paths:
        for root, dirs, files in os.walk(top):
            for name in [root] + [os.path.join(root, n) for n in sorted(dirs + files)]:
                st = os.lstat(name)
                state.append((name, st.st_mode, st.st_uid))
        if os.path.islink(top):
            state.append((top, os.readlink(top)))
    return state


def fresh_folder(working):
    """The fresh Stelvano-XXXXXX folder that holds `working`, or None."""
    parent = os.path.dirname(working or "")
    name = os.path.basename(parent)
    if re.fullmatch(r"Stelvano-[A-Za-z0-9]{6}", name) and name != "Stelvano-%d" % os.getuid():
        return parent
    return None


def ended_and_live_runs(a, check, fresh=False):
    print("== ended and live runs" + (" in fresh folders" if fresh else ""))
    with e2e.Session(a.binary, os.path.join(a.out, "fresh" if fresh else "runs")) as s:
        project = e2e.make_project(a.maker, s.path("project"), 16)["project"]
        theirs = squat_and_no_home(s) if fresh else []
        theirs_before = state_of(theirs)

        # A run killed outright leaves its folder, with a working file.
        s.start([project])
        killed = working_folder(s.log())
        if not check(killed is not None and os.path.isdir(killed), "the killed run's working folder exists"):
            return
        killed_fresh = fresh_folder(killed)
        if fresh and not check(killed_fresh is not None, "a fresh folder holds the run's working folder %s" % killed):
            return
        open(os.path.join(killed, "KRM_temp.wav"), "wb").close()
        s.program.kill()
        s.wait_exit(30)
        check(os.path.isdir(killed), "SIGKILL leaves the working folder behind")

        # The next start removes it.
        window = s.start([project])
        check(not os.path.exists(killed), "the next start removes the folder of the run that ended")
        if fresh:
            check(not os.path.exists(killed_fresh), "the next start removes the killed run's fresh folder")
        live = working_folder(s.log())
        if not check(live is not None and live != killed and os.path.isdir(live), "the new run has its own folder"):
            return
        live_fresh = fresh_folder(live)
        check(not fresh or (live_fresh is not None and live_fresh != killed_fresh),
              "the new run has a fresh folder of its own: %s" % live)
        live_file = os.path.join(live, "KRM_temp.wav")
        open(live_file, "wb").close()

        # Another account's run beside it (one that shares no folder of the
        # instance lock with this one: another runtime and cache folder, and
        # another account's home): the live run's folder stays.
        other_run = s.path("run-other")
        os.makedirs(other_run, mode=0o700)
        os.makedirs(s.path("home-other"))
        env = dict(s.env, XDG_RUNTIME_DIR=other_run, STELVANO_ACCOUNT_HOME=s.path("home-other"))
        if not fresh:
            # Without a usable home there is no cache folder to share;
            # with one, the other account has a home and cache of its own.
            env["XDG_CACHE_HOME"] = s.path("cache-other")
            env["HOME"] = s.path("home-other")
        with open(s.path("other.log"), "w") as other_log:
            other = subprocess.Popen([s.binary, project], env=env, cwd=s.path("cwd"), stdout=other_log,
                                     stderr=subprocess.STDOUT)
            try:
                shown = e2e.wait_for(lambda: "window shown" in open(s.path("other.log")).read(), 90)
                check(shown, "the other session's run starts")
                check(os.path.exists(live_file), "a live run's working files stay through another run's start")
                other_folder = working_folder(open(s.path("other.log")).read())
                other.send_signal(signal.SIGTERM)
                check(other.wait(30) == 128 + signal.SIGTERM, "the other run ends on SIGTERM")
                check(other_folder is not None and not os.path.exists(other_folder),
                      "the other run's folder goes with it")
                if fresh:
                    other_fresh = fresh_folder(other_folder)
                    check(other_fresh is not None and other_fresh != live_fresh and not os.path.exists(other_fresh),
                          "the other run's fresh folder goes with it")
                check(os.path.exists(live_file), "a live run's working files stay through another run's end")
            finally:
                if other.poll() is None:
                    other.kill()
                    other.wait(10)
        status = s.quit(window)
        s.check_exit(check, status)
        check(not os.path.exists(live), "the run's folder goes at quit")
        if fresh:
            check(not os.path.exists(live_fresh), "the run's fresh folder goes at quit")
            check(state_of(theirs) == theirs_before, "the other user's folders stay as they were")


def main():
    a = e2e.arguments("--maker")
    check = e2e.Checks()
    e2e.default_signal_actions()
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal_during_play(a, check, [sig])
    # Signals that follow the first within a moment (a session manager's
    # SIGHUP after its SIGTERM, a second kill) let the teardown end.
    # (Other kinds of signal: two of one kind sent at once may arrive as
    # one.)
    signal_during_play(a, check, [signal.SIGTERM, signal.SIGHUP])
    signal_during_play(a, check, [signal.SIGTERM, signal.SIGINT], 0.01)
    ended_and_live_runs(a, check)
    ended_and_live_runs(a, check, fresh=True)
    print("screenshots in %s; %d failed check(s)" % (a.out, len(check.failures)))
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
