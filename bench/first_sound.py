"""Time from start to first sound with the stored output last after 999
outputs, Space pressed at the first window.

The real program on a private X server (the end-to-end harness of
tests/e2e), "ALSA: good" (a plug into a JACK server of the run's own, dummy
backend) stored as the output in use and defined after 999 plugs into
ALSA's null plugin in the program's own ~/.asoundrc. Space is pressed as
soon as the main window is mapped; the first sound is the log's "audition:
the first block of play is rendered" (the render's first block of play,
handed to the output), timed by the program's own log (seconds since it
started), and the part of it after the listing's early verdict on "good"
(its open and the start of play). Each run also counts the opens of
"good" and any message box.

    /usr/bin/python3 bench/first_sound.py --binary build/app/stelvano \\
        --maker build/bench/make_test_project --out /tmp/first-sound [--runs 5] \\
        [--baseline /path/to/an/older/stelvano]

after ./scripts/run.sh has built build/ (without sanitizers, which slow
the program several times over). /usr/bin/python3 is the Python that
python3-xlib is installed for. Prints one line per run and the median,
minimum and maximum; with --baseline the two programs run in turn, so that
both meet the same load."""
import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import output_setups as out  # noqa: E402
import stelvano_e2e as e2e  # noqa: E402
# The set-up of the end-to-end test of the same start: 999 outputs, then
# the stored "good".
from output_first_play import CONFIG, OPENED, SOUNDS  # noqa: E402

VERDICT = "audio output in use, before the whole listing"


def logged_at(log, text):
    """The program's own time (seconds since it started) of the first line
    holding `text`."""
    for line in log.splitlines():
        if text in line:
            return float(line.split()[0])
    return None


def one_run(a, index):
    with e2e.Session(a.binary, os.path.join(a.out, "run%d" % index)) as s, out.JackServer(s):
        s.env.update(out.ALSA_ONLY)
        # Each log line with the time since the program started.
        s.env["QT_MESSAGE_PATTERN"] = "%{time process} %{message}"
        out.write_asoundrc(s, CONFIG)
        out.store_device(s, "ALSA: good")
        project = e2e.make_project(a.maker, s.path("project"), 20)["project"]
        started = time.time()
        s.launch([project])
        window = e2e.wait_for(lambda: s.windows(e2e.TITLE), 90, step=0.01)
        if not window:
            raise RuntimeError("no window:\n" + s.log())
        shown = time.time() - started
        s.key(window[0], "space")
        pressed = time.time() - started
        sounded = e2e.wait_for(lambda: SOUNDS in s.log(), 30, step=0.05)
        first = logged_at(s.log(), SOUNDS) if sounded else None
        verdict = logged_at(s.log(), VERDICT)
        box = out.wait_box(s, window[0], timeout=1) is not None
        opens = s.log().count(OPENED)
        s.quit(window[0])
        return shown, pressed, first, verdict, opens, box


def main():
    parser = argparse.ArgumentParser()
    for name in ("--binary", "--maker", "--out"):
        parser.add_argument(name, required=True)
    parser.add_argument("--baseline", help="another build's program, run in turn with --binary on the same"
                        " machine load (e.g. one built from the commit before a change)")
    parser.add_argument("--runs", type=int, default=5)
    a = parser.parse_args()
    out.require_jack()
    programs = [("", a.binary)] + ([("baseline ", a.baseline)] if a.baseline else [])
    firsts = {label: [] for label, _ in programs}
    for i in range(a.runs):
        for label, binary in programs:
            a.binary = binary
            a_run = argparse.Namespace(**vars(a))
            a_run.out = os.path.join(a.out, label.strip() or "program")
            shown, pressed, first, verdict, opens, box = one_run(a_run, i)
            after = "%.2f s" % (first - verdict) if first is not None and verdict is not None else "-"
            print("%srun %d: window %.2f s, Space %.2f s, first sound %s (%s after the verdict on good),"
                  " opens of good %d, message box %s"
                  % (label, i, shown, pressed, "%.2f s" % first if first is not None else "none", after, opens,
                     "yes" if box else "no"), flush=True)
            if first is not None:
                firsts[label].append(first)
    for label, _ in programs:
        got = firsts[label]
        if got:
            print("%sfirst sound after start: median %.2f s, min %.2f s, max %.2f s (%d of %d runs sounded)"
                  % (label, statistics.median(got), min(got), max(got), len(got), a.runs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
