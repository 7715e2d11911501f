"""Where the log goes, it neither holds up, stops nor crashes the run, and it
loses no line while its reader reads. The program's ~/.asoundrc names 1500
PCMs of a card the machine does not have: the output listing logs some
2500 lines in bursts, on a thread of its own, from the first second to
well after the window has come.

- piped: standard output and error into a pipe whose reader keeps reading,
  slower than the bursts come (`2>&1 | tee` onto a slow terminal): the
  window comes, a later start is taken (status 0), SIGTERM ends the run
  through its teardown (status 143, the preferences written whole, the
  working folder gone), and every line comes: each PCM's verdict once,
  each cut by the cap on the list once, no count of dropped lines, and
  "the run has ended" last;
- stalled: into a pipe whose reader stalls for good (it reads nothing
  while the program runs): the same, and when the run has ended the pipe
  holds whole lines from the first, then the count of the lines that did
  not go out (at least the verdicts that did not come, and the last
  line);
- terminal: onto a terminal the program cannot reopen (another user's, as
  after `su`, here one without mode bits and a program without the right
  to override them) and which is not its controlling terminal, that
  nobody reads until SIGTERM, by when the listing has logged far more
  than it holds (the log's writer waits on it): the window comes, a later
  start is taken, SIGTERM ends the run through its teardown, and the log
  read from then on tells the signal;
- background: as a background job of an interactive shell on a terminal
  with `stty tostop`, and a later start as another: the window comes, the
  later start is taken, neither is ever stopped, SIGTERM ends the run
  through its teardown, and the log comes out on the terminal.

The hint listing that lists the PCMs is bounded in time, and on a machine
loaded far beyond its cores it may list "default" alone: the program runs
with ten times the reading's usual bounds (a test setting), and the piped
and stalled parts, whose premise is the listing's lines, start again
should it still list "default" alone (four starts at most).

--only piped|stalled|terminal|background runs one part. Logs and
screenshots go to the output folder."""
import glob
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import held_outputs as held  # noqa: E402
import output_setups as out  # noqa: E402
import stelvano_e2e as e2e  # noqa: E402
import working_files as wf  # noqa: E402

PCMS = 1500
CONFIG = "".join('pcm.hw%d { type hw; card 7; hint { show on; description "no card" } }\n' % i
                 for i in range(PCMS))
# The verdict on each PCM, and the line of one the cap on the list cuts.
VERDICT = re.compile(r'^ALSA output "hw(\d+)" is (?:not offered: cannot be opened|listed unchecked)', re.M)
UNCHECKED = re.compile(r'^ALSA output "hw(\d+)" is listed unchecked', re.M)
CUT = re.compile(r'^ALSA output "hw(\d+)" is not offered: only \d+ outputs are offered', re.M)
COUNT = re.compile(r"^\((\d+) line\(s\) of the log dropped here: the output did not take them\)$", re.M)
LISTED = "audio outputs: ["
ENDED = "the run has ended"
# The hint listing is bounded in time (and so is its stand-in): a machine
# loaded far beyond its cores can keep it from listing the 1500 PCMs in
# time, and the program then lists "default" alone. The parts that need the
# listing's lines start again then, this many times at most.
ONLY_DEFAULT = 'only "default" is up for listing'
LISTING_STARTS = 4


class Reader:
    """Reads a pipe or terminal on a thread of its own into a file of the
    output folder, `pace` seconds between reads of at most 4 KB; `started`
    clear holds it back until start()."""

    def __init__(self, fd, path, pace=0.0, started=True):
        self.fd = fd
        self.path = path
        self.pace = pace
        self.data = bytearray()
        self.lock = threading.Lock()
        self.go = threading.Event()
        if started:
            self.go.set()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def start(self):
        self.go.set()

    def run(self):
        self.go.wait()
        while True:
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:  # a terminal whose every writer has gone
                chunk = b""
            if not chunk:
                break
            with self.lock:
                self.data += chunk
            if self.pace:
                time.sleep(self.pace)
        self.save()

    def text(self):
        with self.lock:
            return self.data.decode(errors="replace").replace("\r\n", "\n")

    def save(self):
        with open(self.path, "w") as f:
            f.write(self.text())

    def join(self, timeout=60):
        self.thread.join(timeout)
        self.save()
        return not self.thread.is_alive()


def prepare(s, a, name):
    """The session's configuration, its projects and the test's own log file
    (the harness shows it when a window does not come)."""
    s.env.update(out.ALSA_ONLY)
    out.write_asoundrc(s, CONFIG)
    project = e2e.make_project(a.maker, s.path("project"), 16)["project"]
    named = e2e.make_project(a.maker, s.path("named"), 16)["project"]
    held.prepare_log(s, name + "_test")
    return project, named


def start(s, command, output, new_session=False):
    """The program by `command`, its standard output and error onto
    `output` (then closed here); returns once its window has come."""
    s.program = subprocess.Popen(command, env=s.env, cwd=s.path("cwd"), stdout=output, stderr=output,
                                 start_new_session=new_session)
    os.close(output)
    s.wait_window(e2e.TITLE, 90)
    s.screenshot("window")


def every_line(check, what, log):
    """Each PCM's verdict once, each one cut by the cap once, no count:
    the lines the listing logged are all there."""
    verdicts = [int(n) for n in VERDICT.findall(log)]
    cut = [int(n) for n in CUT.findall(log)]
    listed = set(int(n) for n in UNCHECKED.findall(log))
    check(sorted(verdicts) == list(range(PCMS)),
          "%s: each PCM's verdict comes once: %d of %d lines, %d distinct" % (
              what, len(verdicts), PCMS, len(set(verdicts))))
    # The cap keeps the first of the listed PCMs and cuts all after them.
    expected_cut = sorted(n for n in listed if cut and n >= min(cut))
    check(len(cut) > 0 and sorted(cut) == expected_cut,
          "%s: each PCM the cap cuts is told once: %d of %d lines" % (what, len(cut), len(expected_cut)))
    check(not COUNT.search(log), "%s: no line was dropped, counted %r" % (what, COUNT.findall(log)))
    lines = log.splitlines()
    check(bool(lines) and lines[-1] == ENDED, "%s: the last line is %r, got %r" % (what, ENDED, lines[-1:]))
    print("%s: %d lines; %d of %d verdicts, %d of %d cuts" % (
        what, len(lines), len(verdicts), PCMS, len(cut), len(expected_cut)))


def listing_done(reader):
    return LISTED in reader.text()


def with_the_listing(once):
    """The part `once` (of the arguments, the checks and its name; returns
    the log it read), started again while the hint listing did not list the
    test's PCMs in time: its premise is the listing's thousands of lines.
    Only the checks of the start whose listing held count."""
    def part(a, check):
        what = once.__name__
        for start in range(1, LISTING_STARTS + 1):
            print("== %s%s" % (what, ", start %d" % start if start > 1 else ""))
            checks = e2e.Checks()
            log = once(a, checks, what)
            if ONLY_DEFAULT not in log:
                check.failures.extend(checks.failures)
                return
            said = [line for line in log.splitlines() if ONLY_DEFAULT in line]
            print("%s: the listing did not list the test's PCMs in time (%s); the checks above do not count" %
                  (what, said[0]))
        check(False, "%s: the listing listed the test's PCMs in none of %d starts" % (what, LISTING_STARTS))
    part.__name__ = once.__name__
    return part


# ---------------------------------------------------------------- piped


@with_the_listing
def piped(a, check, what):
    with e2e.Session(a.binary, os.path.join(a.out, what)) as s:
        project, named = prepare(s, a, what)
        read_end, write_end = os.pipe()
        # About 200 KB a second: the listing's bursts come faster.
        reader = Reader(read_end, os.path.join(s.out_dir, "program.log"), pace=0.02)
        before = held.run_folders(s)
        start(s, [s.binary, project], write_end)
        held.hand_over(s, check, what, named, "later", ready=False)
        check(e2e.wait_for(lambda: listing_done(reader), 240), "%s: the listing ends" % what)
        wf.end_by_signal(s, check, what, held.run_folders(s) - before)
        check(reader.join(), "%s: the pipe is closed once the run has ended" % what)
        os.close(read_end)
        every_line(check, what, reader.text())
        return reader.text()


# ---------------------------------------------------------------- stalled


@with_the_listing
def stalled(a, check, what):
    with e2e.Session(a.binary, os.path.join(a.out, what)) as s:
        project, named = prepare(s, a, what)
        read_end, write_end = os.pipe()
        reader = Reader(read_end, os.path.join(s.out_dir, "program.log"), started=False)
        before = held.run_folders(s)
        start(s, [s.binary, project], write_end)
        held.hand_over(s, check, what, named, "later", ready=False)
        # The listing has ended once its helpers have: none is left but the
        # program's own threads.
        check(e2e.wait_for(lambda: listing_ended(s.program.pid), 240), "%s: the listing ends" % what)
        wf.end_by_signal(s, check, what, held.run_folders(s) - before)
        reader.start()
        check(reader.join(), "%s: the pipe is closed once the run has ended" % what)
        os.close(read_end)
        log = reader.text()
        counts = COUNT.findall(log)
        lines = log.splitlines()
        if not check(len(counts) == 1 and lines and COUNT.match(lines[-1]),
                     "%s: the count of the lines dropped comes once, last: %r" % (what, lines[-2:])):
            return log
        whole, counted = len(lines) - 1, int(counts[0])
        # What did not come is counted: at least each PCM's verdict and the
        # last line of the run.
        missing = PCMS - len(VERDICT.findall(log)) + (ENDED not in log)
        check(counted >= missing > 0, "%s: the count, %d, holds the %d lines known not to have come" % (
            what, counted, missing))
        print("%s: %d lines came, %d counted; %d known missing" % (what, whole, counted, missing))
        return log


def helpers(pid):
    """The program's children (the listing's helpers), whichever of its
    threads made them."""
    found = []
    for path in glob.glob("/proc/%d/task/*/children" % pid):
        try:
            with open(path) as f:
                found += f.read().split()
        except OSError:
            pass
    return found


def listing_ended(pid):
    """No helper runs, and none comes for a second: the listing starts its
    checks in batches, one after another."""
    deadline = time.time() + 1
    while time.time() < deadline:
        if helpers(pid):
            return False
        time.sleep(0.05)
    return True


# ---------------------------------------------------------------- terminal


def without_override(command):
    """Runs `command` without the right to override file modes, which root
    has: a terminal without mode bits is then not its to open."""
    if os.geteuid() != 0:
        return command
    return ["setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"] + command


def terminal(a, check):
    what = "terminal"
    print("== " + what)
    with e2e.Session(a.binary, os.path.join(a.out, what)) as s:
        project, named = prepare(s, a, what)
        master, slave = pty.openpty()
        os.fchmod(slave, 0)
        reader = Reader(master, os.path.join(s.out_dir, "program.log"), started=False)
        before = held.run_folders(s)
        # A session of its own: the terminal is not its controlling one.
        start(s, without_override([s.binary, project]), slave, new_session=True)
        reopen = subprocess.run(without_override(["sh", "-c", "exec 3>/proc/%d/fd/2" % s.program.pid]),
                                capture_output=True)
        check(reopen.returncode != 0, "%s: the terminal cannot be opened again by its path" % what)
        # The listing has logged far more than the terminal holds (or what
        # logs waits on it).
        check(e2e.wait_for(lambda: listing_ended(s.program.pid), 240), "%s: the listing ends" % what)
        s.screenshot("listed")
        held.hand_over(s, check, what, named, "later", ready=False)
        # The terminal is read from the signal on.
        wf.end_by_signal(s, check, what, held.run_folders(s) - before, then=reader.start)
        reader.join()
        os.close(master)
        log = reader.text()
        check("ending on signal 15" in log, "%s: the log tells the signal" % what)


# ---------------------------------------------------------------- background


class Shell:
    """An interactive shell leading a session on a terminal of its own,
    which it has as its controlling terminal; the test types into it."""

    def __init__(self, s):
        self.master, slave = pty.openpty()
        env = dict(s.env, PS1="$ ", STELVANO=s.binary)
        self.process = subprocess.Popen(["setsid", "--ctty", "sh", "-i"], stdin=slave, stdout=slave, stderr=slave,
                                        env=env, cwd=s.path("cwd"))
        os.close(slave)
        self.reader = Reader(self.master, os.path.join(s.out_dir, "terminal.log"))

    def type(self, line):
        os.write(self.master, (line + "\n").encode())

    def said(self, pattern, timeout=60):
        """The first match of `pattern` in what the terminal shows."""
        found = e2e.wait_for(lambda: re.search(pattern, self.reader.text(), re.M), timeout)
        return found

    def number(self, pattern, timeout=60):
        """The number the first match of `pattern` holds, or None."""
        found = self.said(pattern, timeout)
        return int(found.group(1)) if found else None

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        self.reader.join(10)
        os.close(self.master)


def stopped(pid):
    return e2e.stands(e2e.stat_state("/proc/%d/stat" % pid))


def background(a, check):
    what = "background"
    print("== " + what)
    with e2e.Session(a.binary, os.path.join(a.out, what)) as s:
        project, named = prepare(s, a, what)
        shell = Shell(s)
        try:
            before = held.run_folders(s)
            shell.type("stty tostop")
            shell.type('"$STELVANO" %s & echo "instance:$!"' % project)
            found = shell.said(r"instance:(\d+)")
            if not check(found, "%s: the shell starts the instance" % what):
                return
            pid = int(found.group(1))
            s.program = ProcessOf(pid)
            s.wait_window(e2e.TITLE, 90)
            s.screenshot("window")
            check(not stopped(pid), "%s: the instance is not stopped" % what)
            shell.type('"$STELVANO" %s & wait $!; echo "later:$?"' % named)
            later = shell.number(r"later:(\d+)", 120)
            check(later == 0, "%s: the later start is taken, got %r" % (what, later))
            if not check(e2e.wait_for(lambda: "project opened: %s" % named in shell.reader.text(), 30),
                         "%s: the instance opens the later start's project, and says so on the terminal" % what):
                tell_what_shows(s, shell, "not_opened")
            check(not stopped(pid), "%s: the instance is still not stopped" % what)
            # The shell waits for its job and tells how it ended.
            shell.type('wait %d; echo "ended:$?"' % pid)
            wf.end_by_signal(s, check, what, held.run_folders(s) - before,
                             status_of=lambda: shell.number(r"ended:(\d+)"))
            check(e2e.wait_for(lambda: ENDED in shell.reader.text(), 30),
                  "%s: the log comes out on the terminal to its end" % what)
        finally:
            shell.close()


def tell_what_shows(s, shell, name):
    """After a failed check: the program's windows (a box or a dialog up
    holds a hand-over back) and the end of what the terminal shows, on the
    test's own output, where a run elsewhere leaves nothing else to read."""
    s.screenshot(name)
    shown = ["%s %s" % (hex(w), s.window_type(w) or "(no type)") for w in s.windows(e2e.TITLE)]
    print("windows titled %r: %s" % (e2e.TITLE, ", ".join(shown) or "none"))
    # Without the listing's line for each PCM, and each line cut short.
    lines = [line[:300] for line in shell.reader.text().splitlines() if not line.startswith('ALSA output "hw')]
    print("the terminal's last lines but the listing's:\n" + "\n".join(lines[-40:]))


class ProcessOf:
    """The Popen calls the harness makes on a process that is not its
    child (the shell's): poll, wait, send_signal, kill."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def poll(self):
        if self.returncode is None and not os.path.exists("/proc/%d" % self.pid):
            self.returncode = -1
        return self.returncode

    def wait(self, timeout=None):
        if not e2e.wait_for(lambda: self.poll() is not None, timeout or 3600):
            raise subprocess.TimeoutExpired(str(self.pid), timeout)
        return self.returncode

    def send_signal(self, sig):
        os.kill(self.pid, sig)

    def kill(self):
        self.send_signal(signal.SIGKILL)


PARTS = {
    "piped": piped,
    "stalled": stalled,
    "terminal": terminal,
    "background": background,
}


def main():
    if shutil.which("setpriv") is None or shutil.which("setsid") is None:
        print("e2e: skipped, missing setpriv or setsid (util-linux)")
        return e2e.SKIP
    return e2e.run_parts(PARTS, "--maker")


if __name__ == "__main__":
    sys.exit(main())
