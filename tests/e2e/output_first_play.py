"""Space at the first window plays on the output opened at start: "good",
a plug into a JACK server of the test's own, is stored as the output in use
("ALSA: good") and defined last, after 999 plugs into ALSA's null plugin,
in the program's ~/.asoundrc. Space is pressed as soon as the window is
there, while the listing still runs and the output in use may still be
opening: play starts (the button and the moving position line), no message
box comes, "good" is opened once and played on that open (nothing given up,
nothing refused as still held), and Ctrl+Q and Yes end the program with
status 0 and no sanitizer report."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import output_setups as out  # noqa: E402
import stelvano_e2e as e2e  # noqa: E402

GOOD = 'pcm.good { type plug; slave.pcm "jack"; hint { show on; description "good" } }\n'
CONFIG = "".join('pcm.n%d { type plug; slave.pcm "null"; hint { show on; description "null" } }\n' % i
                 for i in range(999)) + GOOD
OPENED = "audio output opened: ALSA: good"
PLAYS = "audio output plays: ALSA: good"
SOUNDS = "audition: the first block of play is rendered"
# Bounds that only tell a program that plays from one that does not.
PLAYS_WITHIN = 90


def run(a, check):
    with e2e.Session(a.binary, a.out) as s, out.JackServer(s):
        s.env.update(out.ALSA_ONLY)
        out.write_asoundrc(s, CONFIG)
        out.store_device(s, "ALSA: good")
        project = e2e.make_project(a.maker, s.path("project"), 20)["project"]
        window = s.start([project], timeout=60)
        out.play(s, window, check, timeout=PLAYS_WITHIN)
        check(e2e.wait_for(lambda: SOUNDS in s.log(), PLAYS_WITHIN), "the song is rendered for the output")
        check(out.wait_box(s, window, timeout=2) is None, "no message box")
        log = s.log()
        check(log.count(OPENED) == 1, "good is opened once, got %d opens" % log.count(OPENED))
        check(PLAYS in log, "good plays")
        for wrong in ("did not let go", "given up", "still held", "#0077"):
            check(wrong not in log, "nothing in the log says %r" % wrong)
        s.screenshot("playing")
        status = s.quit(window)
        s.check_exit(check, status)


def main():
    a = e2e.arguments("--maker")
    check = e2e.Checks()
    out.require_jack()
    run(a, check)
    print("screenshots in %s; %d failed check(s)" % (a.out, len(check.failures)))
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
