"""The program's outputs can neither hold up nor blind the run:

- stalled: its standard output and error go into a pipe that nobody reads,
  full before the program writes a byte (the pager of `stelvano 2>&1 |
  less` stopped reading): the window comes, a later start's hand-over is
  taken (status 0), and SIGTERM ends the run through its teardown (status
  143, the preferences, removed just before, written whole, the working
  folder gone), not by the last resort that skips them;
- closed_x, closed_offscreen: started from a shell with number 2, numbers 1
  and 2, or all three closed (`stelvano 2>&-`), on the X server and
  offscreen: the closed numbers are /dev/null in the running program, so no
  log line reaches a file or socket of its own (on X the window comes;
  every file of its runtime folder, the instance lock among them, holds no
  log line and stays as it was), a later start's hand-over is taken, and
  SIGTERM ends the run through its teardown as above.

--only stalled|closed_x|closed_offscreen runs one part. Logs of the later
starts and screenshots go to the output folder."""
import glob
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stelvano_e2e as e2e  # noqa: E402
import working_files as wf  # noqa: E402

# Lines every run logs once its window is up and its project open.
LOG_PHRASES = ("window shown", "working files in", "project opened")


def full_pipe():
    """A pipe whose buffer is full; returns (read end, write end). It is
    filled through a description of the test's own made non-blocking, so
    the write end the program gets blocks, as a shell's pipe does."""
    read_end, write_end = os.pipe()
    filler = os.open("/proc/self/fd/%d" % write_end, os.O_WRONLY | os.O_NONBLOCK)
    for size in (65536, 1):
        try:
            while True:
                os.write(filler, b"x" * size)
        except BlockingIOError:
            pass
    os.close(filler)
    return read_end, write_end


def listening(folder):
    """Whether a socket in `folder` listens (/proc/net/unix, state 01): the
    running program is ready for later starts."""
    with open("/proc/net/unix") as f:
        next(f)
        for line in f:
            fields = line.split()
            if len(fields) >= 8 and fields[7].startswith(folder + "/") and fields[5] == "01":
                return True
    return False


def run_folders(s):
    return set(glob.glob(os.path.join(s.path("tmp"), "Stelvano-%d" % os.getuid(), "run-*")))


def runtime_files(s):
    """The regular files of the program's runtime folder, with their bytes."""
    found = {}
    for path in glob.glob(os.path.join(s.path("run"), "*")):
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                found[path] = f.read()
    return found


def prepare_log(s, name):
    """The log file the harness reads when a window does not come: here only
    what the test itself notes, since the program's output is not ours."""
    s.log_path = os.path.join(s.out_dir, name + ".log")
    s.log_file = open(s.log_path, "w")


def hand_over(s, check, what, project, name, ready=True):
    """A later start naming `project`: taken, status 0. Unless the running
    program is known `ready` (its window shown), later starts are made
    until one is taken or a minute is out: one that comes while the program
    still builds its window may wait longer than a later start waits (3 s)
    on a busy machine, and is then refused."""
    log = open(os.path.join(s.out_dir, name + "_later.log"), "w")
    deadline = time.time() + 60
    while True:
        later = subprocess.run([s.binary, project], cwd=s.path("cwd"), env=s.env, capture_output=True, text=True,
                               timeout=120)
        log.write(later.stdout + later.stderr)
        if ready or later.returncode == 0 or time.time() > deadline or s.program.poll() is not None:
            break
        time.sleep(0.5)
    log.close()
    check(later.returncode == 0, "%s: the later start is taken, got %r:\n%s" % (what, later.returncode, later.stderr))
    check("accepted" in later.stderr and "not accepted" not in later.stderr,
          "%s: the later start says its hand-over was accepted:\n%s" % (what, later.stderr))


# ---------------------------------------------------------------- stalled


def stalled(a, check):
    what = "stalled"
    print("== " + what)
    with e2e.Session(a.binary, os.path.join(a.out, what)) as s:
        project = e2e.make_project(a.maker, s.path("project"), 16)["project"]
        named = e2e.make_project(a.maker, s.path("named"), 16)["project"]
        prepare_log(s, "test")
        read_end, write_end = full_pipe()
        try:
            before = run_folders(s)
            s.program = subprocess.Popen([s.binary, project], env=s.env, cwd=s.path("cwd"), stdout=write_end,
                                         stderr=write_end)
            os.close(write_end)
            s.wait_window(e2e.TITLE, 90)
            s.screenshot("window")
            hand_over(s, check, what, named, what)
            folders = run_folders(s) - before
            wf.end_by_signal(s, check, what, folders)
        finally:
            os.close(read_end)


# ---------------------------------------------------------------- closed


def closed_row(s, check, platform, closed, project, named):
    numbers = " ".join(str(n) for n in closed)
    what = "%s, %s closed" % (platform, numbers.replace(" ", " and "))
    name = "%s_%s" % (platform, "_".join(str(n) for n in closed))
    print("== " + what)
    env = dict(s.env, QT_QPA_PLATFORM=platform)
    # As a shell does it: the numbers closed, then the program.
    closing = " ".join("%d>&-" % n if n else "<&-" for n in closed)
    before = run_folders(s)
    s.program = subprocess.Popen(["sh", "-c", 'exec "$0" "$@" ' + closing, s.binary, project], env=env,
                                 cwd=s.path("cwd"))
    if platform == "xcb":
        s.wait_window(e2e.TITLE, 90)
        s.screenshot(name)
    if not check(e2e.wait_for(lambda: listening(s.path("run")) or s.program.poll() is not None, 90)
                 and s.program.poll() is None, "%s: the program runs and listens for later starts" % what):
        return
    for n in closed:
        target = os.readlink("/proc/%d/fd/%d" % (s.program.pid, n))
        check(target == "/dev/null", "%s: number %d is /dev/null, got %s" % (what, n, target))
    files = runtime_files(s)
    hand_over(s, check, what, named, name, ready=platform == "xcb")
    # The hand-over's project opened: lines the run logs by now went
    # wherever its number 2 points.
    e2e.wait_for(lambda: run_folders(s) - before, 20)
    now = runtime_files(s)
    check(now == files, "%s: the runtime folder's files stay as they were:\n%r\n%r" % (what, files, now))
    for path, content in now.items():
        found = [p for p in LOG_PHRASES if p.encode() in content]
        check(not found, "%s: %s holds no log line, found %r" % (what, path, found))
    wf.end_by_signal(s, check, what, run_folders(s) - before)


def closed(a, check, platform, rows):
    with e2e.Session(a.binary, os.path.join(a.out, "closed_" + platform)) as s:
        if platform == "offscreen":
            # Qt's offscreen plugin never frees its screen objects: not the
            # program's leak (the allocations' stacks run through it).
            with open(s.path("lsan.supp"), "a") as f:
                f.write("leak:libqoffscreen.so\n")
        project = e2e.make_project(a.maker, s.path("project"), 16)["project"]
        named = e2e.make_project(a.maker, s.path("named"), 16)["project"]
        prepare_log(s, "test")
        for numbers in rows:
            closed_row(s, check, platform, numbers, project, named)
            if s.program.poll() is None:
                s.program.kill()
                s.program.wait()


PARTS = {
    "stalled": stalled,
    "closed_x": lambda a, check: closed(a, check, "xcb", ([2], [1, 2])),
    "closed_offscreen": lambda a, check: closed(a, check, "offscreen", ([1, 2], [0, 1, 2])),
}


def main():
    return e2e.run_parts(PARTS, "--maker")


if __name__ == "__main__":
    sys.exit(main())
