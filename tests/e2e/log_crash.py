"""The program's last lines survive its crash. Its ~/.asoundrc names 1500
PCMs of a card the machine does not have, so that the output listing logs a
verdict on each of them, some 2500 lines in bursts; once the listing has
ended the program gets SIGSEGV, as a crash would end it:

- file: standard output and error into a file: every verdict is there;
- pipe: into a pipe whose reader reads nothing until the signal, so that
  the verdicts wait in the log's queue when it comes, and reads on from
  then: every verdict comes, the queue written out by the signal's handler.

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


def crash_after_listing(a, check, what, output, reader=None):
    """Starts the program onto `output` (then closed here), waits for its
    window and the end of its listing, sends SIGSEGV, starts `reader`;
    returns the program's status."""
    with e2e.Session(a.binary, os.path.join(a.out, what)) as s:
        s.env.update(out.ALSA_ONLY)
        out.write_asoundrc(s, logs.CONFIG)
        project = e2e.make_project(a.maker, s.path("project"), 16)["project"]
        held.prepare_log(s, what + "_test")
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


def into_file(a, check):
    what = "file"
    print("== " + what)
    path = os.path.join(a.out, what, "program.log")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    status = crash_after_listing(a, check, what, os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600))
    with open(path, errors="replace") as f:
        every_verdict(check, what, status, f.read())


def into_pipe(a, check):
    what = "pipe"
    print("== " + what)
    os.makedirs(os.path.join(a.out, what), exist_ok=True)
    read_end, write_end = os.pipe()
    reader = logs.Reader(read_end, os.path.join(a.out, what, "program.log"), started=False)
    status = crash_after_listing(a, check, what, write_end, reader)
    reader.start()
    check(reader.join(), "%s: the pipe is closed once the program has ended" % what)
    os.close(read_end)
    every_verdict(check, what, status, reader.text())


PARTS = {
    "file": into_file,
    "pipe": into_pipe,
}


if __name__ == "__main__":
    sys.exit(e2e.run_parts(PARTS, "--maker"))
