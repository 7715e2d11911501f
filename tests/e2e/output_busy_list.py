"""While the outputs are being listed the program answers: ten PCMs of the
program's ~/.asoundrc play into a JACK server of the test's own that the
test has stopped (SIGSTOP), so the check of each never answers. A second
start, made while the first is starting, hands its project over and is
told it was accepted; the window comes up; once the checks have had their
time the stopped outputs are listed unchecked (not dropped), and no thread
is left waiting for them. Ctrl+Q and Yes end the program with status 0 and
no sanitizer report."""
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import output_setups as out  # noqa: E402
import stelvano_e2e as e2e  # noqa: E402

STUCK = 10
# The program's own threads (the window's, Qt's, the output that plays) are
# about five; one per stuck output would make them fifteen.
FEW_THREADS = 8


def main():
    a = e2e.arguments("--maker")
    check = e2e.Checks()
    out.require_jack()
    with e2e.Session(a.binary, a.out) as s, out.JackServer(s) as jack:
        s.env.update(dict(out.ALSA_ONLY, STELVANO_AUDIO_NULL="1"))
        out.write_asoundrc(s, "".join(
            'pcm.stuck%d { type plug; slave.pcm "jack"; hint { show on; description "stuck" } }\n' % i
            for i in range(STUCK)))
        project = e2e.make_project(a.maker, s.path("project"), 20)["project"]
        jack.process.send_signal(signal.SIGSTOP)
        try:
            # The first start, without waiting for its window.
            s.launch()
            # It holds the instance lock once its window is being built.
            check(bool(e2e.wait_for(lambda: "loadPreference:" in s.log(), 60)), "the first start builds its window")
            second = subprocess.run([s.binary, project], cwd=s.path("cwd"), env=s.env, capture_output=True,
                                    text=True, timeout=120)
            said = second.stdout + second.stderr
            check(second.returncode == 0, "the second start hands over and ends, status %d" % second.returncode)
            check("accepted" in said and "not accepted" not in said,
                  "its hand-over is accepted while the outputs are listed:\n" + said)
            window = s.wait_window(e2e.TITLE, 30)
            offered = e2e.wait_for(lambda: out.listed_outputs(s), 60)
            if check(offered is not None, "the outputs are listed"):
                for i in range(STUCK):
                    check("ALSA: stuck%d" % i in offered, "stuck%d is listed (unchecked), not dropped" % i)
            check("is listed unchecked: it did not answer within" in s.log(), "the log says why")
            count = out.thread_count(s)
            check(count <= FEW_THREADS, "no thread waits for the stopped outputs: %d threads" % count)
            s.screenshot("listed")
        finally:
            jack.process.send_signal(signal.SIGCONT)
        status = s.quit(window)
        s.check_exit(check, status)
    print("screenshots in %s; %d failed check(s)" % (a.out, len(check.failures)))
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
