"""A run that stood stopped (SIGSTOP and SIGCONT, as Ctrl+Z and `fg` or a
debugger's hold do) goes on as it was: the time it stood counts toward no
stall and no pace.

- tap: "tap" (ALSA's file plugin writing raw samples into ~/Music/take.raw
  in front of "null", which takes every block at once) is the stored
  output. The program is stopped for 5 s while it sits idle, and again
  while Space plays. At every look the file holds no more than the
  stream's rate (176400 bytes a second) times the time since the stream's
  first write less the time the run stood, plus the blocks the stream
  keeps ahead and the block in hand; after each stop it goes on growing at that
  rate; play goes on and no message box comes.
- jack: "tojack" (ALSA's conversion into JACK's PCM, over a JACK server of
  the test's own) is the stored output. Stopped for 5 s during play: no
  message box, no failed output in the log, and play goes on; stopped for
  5 s while idle: the same, and Space then plays.
- jack_driver: the same with the program's own JACK driver ("ASIO: JACK
  Output Driver") stored, three stops while playing and one while idle.
- jack_server: "tojack" stored, the JACK server itself stands (SIGSTOP)
  while Space plays, longer than the output's stall limit: the stall is
  told. Space, while the server still stands and the stalled stream's
  close waits on it, is not refused: it waits for that close, and plays
  once the server goes on. The server stands again: told again, and Ctrl+Q
  and Yes end the program while that message box is up.

Ctrl+Q and Yes end the program with status 0 and no sanitizer report.
--only tap|jack|jack_driver|jack_server runs one part."""
import glob
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import output_file_tap as file_tap  # noqa: E402
import output_setups as out  # noqa: E402
import stelvano_e2e as e2e  # noqa: E402

RATE = 44100 * 4  # bytes a second: 16-bit stereo at 44100 Hz
STOP = 5.0
# How long after a stop the growth is measured.
AFTER = 0.5
# An output that takes no sample for 2 s of the program's running time is
# told as stalled; the message follows at once.
STALL_TOLD = 10
SONG_SECONDS = 40
OPENED = r'ALSA output "tap" is open: blocks of (\d+) frames, (\d+) of them primed'


def all_threads_stopped(pid):
    """Every thread of `pid` stands (state T or t)."""
    states = [e2e.stat_state(path) for path in glob.glob("/proc/%d/task/*/stat" % pid)]
    states = [state for state in states if state is not None]
    return bool(states) and all(e2e.stands(state) for state in states)


class Stops:
    """Stops the program and lets it go on, keeping the time it stood.
    Each span runs from the moment every thread of the program stands to
    just before SIGCONT: within the time it really stood."""

    def __init__(self, s):
        self.s = s
        self.stood = 0.0

    def stop_for(self, seconds, meanwhile=lambda: None):
        self.s.program.send_signal(signal.SIGSTOP)
        # The signal reaches each thread when the kernel next runs it: on a
        # busy machine some write on for a moment after it was sent.
        e2e.wait_for(lambda: all_threads_stopped(self.s.program.pid), 10, step=0.005)
        began = time.time()
        until = began + seconds
        while time.time() < until:
            meanwhile()
            time.sleep(0.05)
        self.stood += time.time() - began
        self.s.program.send_signal(signal.SIGCONT)


def moving(s, window, timeout=10):
    """The window's position line moves (play goes on)."""
    box = s.geometry(window)
    return out.changes(s, box, s.grab()[2], timeout) and out.changes(s, box, s.grab()[2], timeout)


def no_failure(check, s, what):
    log = s.log()
    check("audio output failed" not in log, "%s: no output failed in the log" % what)
    check("8000002c" not in log, "%s: no stall is told" % what)


def tap(a, check):
    with e2e.Session(a.binary, os.path.join(a.out, "tap")) as s:
        take = file_tap.store_tap(s)
        project = e2e.make_project(a.maker, s.path("project"), SONG_SECONDS)["project"]
        stops = Stops(s)
        # The stream's first write comes after its open is logged, so after
        # the last look at the log that did not find that line.
        first = [time.time()]
        worst = [0.0]

        def opened():
            now = time.time()
            found = re.search(OPENED, s.log())
            if not found:
                first[0] = now
            return found

        s.launch([project])
        found = e2e.wait_for(opened, 60, step=0.01)
        window = s.wait_window(e2e.TITLE, 60)
        if not check(found, "the log says how the tap was opened"):
            return
        # Bytes: the stream's block, and what it writes ahead of the clock
        # (the blocks it primes the output with and the block in hand).
        block = int(found.group(1)) * 4
        ahead = (int(found.group(2)) + 1) * block
        print("blocks of %d bytes, %d ahead" % (block, ahead))

        def look():
            """The file against the rate since the stream's first write, the
            time the run stood not counted; the largest excess is kept."""
            # The size before the time: bytes written between the two are
            # held against the later time.
            grown = file_tap.size(take)
            now = time.time()
            allowed = RATE * max(0.0, now - first[0] - stops.stood) + ahead + block
            worst[0] = max(worst[0], grown - allowed)
            return grown

        def watch(seconds):
            until = time.time() + seconds
            while time.time() < until:
                look()
                time.sleep(0.02)

        def stopped(what):
            """A stop of STOP seconds; the bytes written in the AFTER seconds
            after it."""
            stops.stop_for(STOP)
            # The span from before the first size to after the last: no
            # shorter than the time between the two.
            began = time.time()
            before = look()
            watch(AFTER)
            grown = look() - before
            span = time.time() - began
            print("%s: %d bytes in the %.2f s after a %.0f-s stop (the rate allows %d)"
                  % (what, grown, span, STOP, RATE * span))
            check(grown <= RATE * span + ahead + block,
                  "%s: the stop's worth is not written at once: %d bytes in %.2f s" % (what, grown, span))
            check(e2e.wait_for(lambda: file_tap.size(take) > before + grown, 10), "%s: the file goes on growing" % what)

        check(e2e.wait_for(lambda: look() > 0, 60), "the tap's file is written from the start")
        watch(1)
        stopped("idle")
        check(out.wait_box(s, window, timeout=2) is None, "idle: no message box after the stop")
        if out.play(s, window, check, timeout=30):
            watch(1)
            stopped("playing")
            check(moving(s, window), "playing: play goes on after the stop")
            check(out.wait_box(s, window, timeout=2) is None, "playing: no message box after the stop")
        watch(1)
        print("largest excess over the rate: %d bytes; file %d bytes" % (worst[0], file_tap.size(take)))
        check(worst[0] <= 0, "the file never outgrows the rate since its first write, stops not counted: "
                             "%d bytes over" % worst[0])
        no_failure(check, s, "tap")
        s.screenshot("tap_after_stops")
        status = s.quit(window)
        s.check_exit(check, status)


def stopped_on_jack(a, check, part, device, env, asoundrc, stops_playing):
    """Over a JACK server of the test's own, `device` stored: stopped for 5 s
    while playing (`stops_playing` times), then while idle."""
    out.require_jack()
    with e2e.Session(a.binary, os.path.join(a.out, part)) as s, out.JackServer(s):
        s.env.update(env)
        if asoundrc:
            out.write_asoundrc(s, asoundrc)
        out.store_device(s, device)
        project = e2e.make_project(a.maker, s.path("project"), SONG_SECONDS)["project"]
        window = s.start([project], timeout=60)
        stops = Stops(s)
        check(e2e.wait_for(lambda: out.listed_outputs(s), 60), "the outputs are listed")
        if out.play(s, window, check, timeout=30):
            for n in range(stops_playing):
                stops.stop_for(STOP)
                check(out.wait_box(s, window, timeout=5) is None, "playing: no message box after stop %d" % n)
                check(moving(s, window), "playing: play goes on after stop %d" % n)
            s.screenshot("%s_after_stop_playing" % part)
            s.key(window, "space")  # stops play
        stops.stop_for(STOP)
        check(out.wait_box(s, window, timeout=5) is None, "idle: no message box after the stop")
        no_failure(check, s, part)
        check(out.play(s, window, check, timeout=30), "idle: Space plays after the stop")
        check(out.wait_box(s, window, timeout=2) is None, "no message box at the end")
        no_failure(check, s, part + ", at the end")
        status = s.quit(window)
        s.check_exit(check, status)


def jack(a, check):
    stopped_on_jack(a, check, "jack", "ALSA: tojack", out.ALSA_ONLY, out.PLUG_TO_JACK, 1)


def jack_driver(a, check):
    # The built-in driver list (the session's configuration holds no
    # registry file): the JACK driver alone.
    stopped_on_jack(a, check, "jack_driver", "ASIO: JACK Output Driver",
                    {"STELVANO_AUDIO_ALSA": "0", "STELVANO_AUDIO_NULL": "0"}, "", 3)


class ServerStands:
    """The JACK server stopped (SIGSTOP) while the block runs, let go on
    (SIGCONT) at its end or by go_on(), whatever happens."""

    def __init__(self, server):
        self.server = server

    def __enter__(self):
        self.server.process.send_signal(signal.SIGSTOP)
        return self

    def go_on(self):
        self.server.process.send_signal(signal.SIGCONT)

    def __exit__(self, *exc):
        self.go_on()
        return False


def stall_told(s, window, check, what):
    """The message box that tells the stall, closed with Return; None when
    none came."""
    box = out.wait_box(s, window, timeout=STALL_TOLD)
    if check(box is not None, "%s: the stall is told while the server stands" % what):
        s.screenshot("jack_server_" + what, s.wait_still(s.geometry(box)))
    return box


def jack_server(a, check):
    out.require_jack()
    with e2e.Session(a.binary, os.path.join(a.out, "jack_server")) as s, out.JackServer(s) as server:
        s.env.update(out.ALSA_ONLY)
        out.write_asoundrc(s, out.PLUG_TO_JACK)
        out.store_device(s, "ALSA: tojack")
        project = e2e.make_project(a.maker, s.path("project"), SONG_SECONDS)["project"]
        window = s.start([project], timeout=60)
        check(e2e.wait_for(lambda: out.listed_outputs(s), 60), "the outputs are listed")
        if not out.play(s, window, check, timeout=30):
            return
        with ServerStands(server) as stands:
            box = stall_told(s, window, check, "first")
            if box:
                out.close_box(s, window, box, check, "the message")
            # The stalled stream closes its output, which waits on the
            # server: the next Space waits for that close.
            s.key(window, "space")
            waits = 'ALSA output "tojack" waits for its earlier stream to let go'
            seen = e2e.wait_for(lambda: waits in s.log() or out.wait_box(s, window, timeout=0), 10)
            check(seen and waits in s.log(), "Space while the server stands waits for the earlier stream")
            stands.go_on()
        check(out.wait_box(s, window, timeout=5) is None, "no message box once the server goes on")
        check(moving(s, window), "Space plays once the server goes on")
        log = s.log()
        for wrong in ("did not let go", "still held"):
            check(wrong not in log, "the output is not refused as %r" % wrong)
        # Told again; the box stands when Ctrl+Q comes.
        with ServerStands(server):
            box = stall_told(s, window, check, "again")
        status = s.quit(window)
        check(box is None or status is not None, "Ctrl+Q and Yes end the program while a message box is up")
        s.check_exit(check, status)


if __name__ == "__main__":
    sys.exit(e2e.run_parts({"tap": tap, "jack": jack, "jack_driver": jack_driver, "jack_server": jack_server},
                           "--maker"))
