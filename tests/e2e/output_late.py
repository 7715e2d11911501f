"""An output that answers its open late is waited for, not dropped: the
stored output is a PCM of ALSA's file plugin writing into a named pipe
that nobody reads yet, so its open does not return until a reader comes.
The window comes up, the output is in the list, Space asks for play, and
while the output has not answered the window is live (its menu opens and
closes). A second and a half later the test starts reading the pipe: the
song reaches it, no message is shown, and Ctrl+Q and Yes end the program
with status 0 and no sanitizer report."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import output_setups as out  # noqa: E402
import stelvano_e2e as e2e  # noqa: E402

# How long the output keeps the program waiting: longer than the window may
# wait for it, shorter than the bound after which it is given up.
ANSWER_AFTER = 1.5


def main():
    a = e2e.arguments("--maker")
    check = e2e.Checks()
    with e2e.Session(a.binary, a.out) as s:
        s.env.update(out.ALSA_ONLY)
        fifo = s.path("late.fifo")
        os.mkfifo(fifo, 0o600)
        out.write_asoundrc(s, 'pcm.late { type file; file "%s"; format raw; slave.pcm "null";'
                              ' hint { show on; description "late" } }\n' % fifo)
        out.store_device(s, "ALSA: late")
        project = e2e.make_project(a.maker, s.path("project"), 20)["project"]
        window = s.start([project], timeout=30)
        offered = e2e.wait_for(lambda: out.listed_outputs(s), 60)
        check(bool(offered) and "ALSA: late" in offered, "the late output is listed")

        s.key(window, "space")
        asked = time.time()
        # The window answers while the output has not: its menu opens.
        s.key(window, "alt")
        s.key(window, "Right", "Right", "Down")
        check(bool(e2e.wait_for(s.popups, 10)), "the window is live while the output answers late")
        s.key(window, "Escape", "Escape")
        e2e.wait_for(lambda: not s.popups(), 10)
        time.sleep(max(0.0, ANSWER_AFTER - (time.time() - asked)))

        reader = out.PipeReader(fifo, make=False)
        try:
            check(e2e.wait_for(lambda: reader.sounding > 0, 30), "the song reaches the output once it answers")
            s.screenshot("playing_late")
            check(out.wait_box(s, window, timeout=2) is None, "no message: a late answer is not a failure")
            status = s.quit(window)
            s.check_exit(check, status)
        finally:
            reader.close()
    print("screenshots in %s; %d failed check(s)" % (a.out, len(check.failures)))
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
