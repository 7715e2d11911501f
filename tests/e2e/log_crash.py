"""The program's last lines survive its crash. Its ~/.asoundrc names 1500
PCMs of a card the machine does not have, so that the output listing logs a
verdict on each of them, some 2500 lines in bursts; once the listing has
ended the program gets SIGSEGV, as a crash would end it:

- file: standard output and error into a file: every verdict is there;
- pipe: into a pipe whose reader reads nothing until the signal, so that
  the verdicts wait in the log's queue when it comes, and reads on from
  then: every verdict comes, the queue written out by the signal's handler.

The reading of the configuration gets ten times its usual time bounds
(a loaded machine); a listing that still did not answer in time lists no
PCM and logs no verdict: the run is made again, three times at most.

Either way the program ends as the signal ends it without the log's
handler: by SIGSEGV, or in a build with the address sanitizer by the
sanitizer's report on it and its exit (status 1, or SIGABRT with
abort_on_error). No core file is written (its
size limit is 0).

--only file|pipe runs one part. Logs and screenshots go to the output
folder."""
import os
import resource
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import held_outputs as held  # noqa: E402
import log_outputs as logs  # noqa: E402
import output_setups as out  # noqa: E402
import stelvano_e2e as e2e  # noqa: E402


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def crash_after_listing(a, check, what, folder, output, reader=None):
    """Starts the program onto `output` (then closed here), its session's
    files in `folder`; waits for its window and the end of its listing,
    sends SIGSEGV, starts `reader`; returns the program's status."""
    with e2e.Session(a.binary, folder) as s:
        s.env.update(out.ALSA_ONLY)
        out.write_asoundrc(s, logs.CONFIG)
        project = e2e.make_project(a.maker, s.path("project"), 16)["project"]
        held.prepare_log(s, "test")
        s.program = subprocess.Popen([s.binary, project], env=s.env, cwd=s.path("cwd"), stdout=output,
                                     stderr=output, preexec_fn=no_core)
        os.close(output)
        s.wait_window(e2e.TITLE, 90)
        s.screenshot("window")
        check(e2e.wait_for(lambda: logs.listing_ended(s.program.pid), 240), "%s: the listing ends" % what)
        s.program.send_signal(signal.SIGSEGV)
        if reader:
            reader.start()
        try:
            return s.program.wait(60)
        except subprocess.TimeoutExpired:
            check(False, "%s: the program ends on SIGSEGV" % what)
            return None


def every_verdict(check, what, status, log):
    verdicts = [int(n) for n in logs.VERDICT.findall(log)]
    check(sorted(verdicts) == list(range(logs.PCMS)),
          "%s: each PCM's verdict is there once: %d of %d lines, %d distinct" % (
              what, len(verdicts), logs.PCMS, len(set(verdicts))))
    # The sanitizer's report on the signal ends the run with its exit code
    # (1), or with abort_on_error by SIGABRT.
    sanitized = "AddressSanitizer: SEGV" in log
    expected = (-signal.SIGABRT, 1) if sanitized else (-signal.SIGSEGV,)
    check(status in expected, "%s: the program ends as SIGSEGV ends it%s: status %r, expected one of %r" % (
        what, " under the sanitizer" if sanitized else "", status, expected))
    print("%s: %d of %d verdicts, status %r" % (what, len(verdicts), logs.PCMS, status))


# The listing gave up on the configuration: no PCM was up for listing.
NOTHING_LISTED = 'only "default" is up for listing'
TRIES = 3


def crash_runs(a, check, what, run):
    """`run(folder)` (a crashed run's status and log) until its listing
    listed the PCMs, then the checks on that run."""
    for attempt in range(1, TRIES + 1):
        status, log = run(os.path.join(a.out, what, "try%d" % attempt))
        if NOTHING_LISTED not in log:
            every_verdict(check, what, status, log)
            return
        print("%s: try %d: the listing did not answer in time, so nothing was listed" % (what, attempt))
    check(False, "%s: in %d tries the listing never listed the PCMs" % (what, TRIES))


def into_file(a, check):
    def run(folder):
        path = os.path.join(folder, "program.log")
        os.makedirs(folder, exist_ok=True)
        output = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        status = crash_after_listing(a, check, "file", folder, output)
        with open(path, errors="replace") as f:
            return status, f.read()

    print("== file")
    crash_runs(a, check, "file", run)


def into_pipe(a, check):
    def run(folder):
        os.makedirs(folder, exist_ok=True)
        read_end, write_end = os.pipe()
        reader = logs.Reader(read_end, os.path.join(folder, "program.log"), started=False)
        status = crash_after_listing(a, check, "pipe", folder, write_end, reader)
        reader.start()
        check(reader.join(), "pipe: the pipe is closed once the program has ended")
        os.close(read_end)
        return status, reader.text()

    print("== pipe")
    crash_runs(a, check, "pipe", run)


PARTS = {
    "file": into_file,
    "pipe": into_pipe,
}


if __name__ == "__main__":
    sys.exit(e2e.run_parts(PARTS, "--maker"))
