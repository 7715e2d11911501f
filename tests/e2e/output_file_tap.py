"""A stored file tap over the null plugin does not fill the disk: "tap"
(ALSA's file plugin writing raw samples to ~/Music/take.raw in front of
"null", which takes every block at once) is stored as the output in use.
From the start on, while the program sits idle, while Space plays and
after a second Space has stopped play, the file never holds more than the
stream promises: the stream's rate (176400 bytes a second) times the time
since its first write, plus what it keeps ahead of that (the blocks the
output buffers and the block in hand) and the block it is writing. It does
grow (the output is written), and Ctrl+Q and Yes end the program with
status 0 and no sanitizer report.

Every look is measured so that a slow or loaded machine cannot fail it:
the first write comes after the last moment the file was seen missing
(ALSA's file plugin makes the file when the output opens), and each size is
read before the time it is held against."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import output_setups as out  # noqa: E402
import stelvano_e2e as e2e  # noqa: E402

RATE = 44100 * 4  # bytes a second: 16-bit stereo at 44100 Hz
# The program plays blocks of 2048 frames; the null plugin, asked for two
# periods of a block, buffers two. The stream keeps those and the block in
# hand ahead of the clock, and writes one block more when that lead is
# reached.
BLOCK = 2048 * 4
AHEAD = (2 + 1) * BLOCK + BLOCK
LISTED_WITHIN = 60


def size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def store_tap(s):
    """"tap", ALSA's file plugin writing raw samples into ~/Music/take.raw
    in front of "null", as the stored output of ALSA alone; the file's
    path."""
    s.env.update(out.ALSA_ONLY)
    music = os.path.join(s.path("home"), "Music")
    os.makedirs(music)
    take = os.path.join(music, "take.raw")
    out.write_asoundrc(s, 'pcm.tap { type file; slave.pcm "null"; file "%s"; format "raw";'
                          ' hint { show on; description "tap" } }\n' % take)
    out.store_device(s, "ALSA: tap")
    return take


def main():
    a = e2e.arguments("--maker")
    check = e2e.Checks()
    with e2e.Session(a.binary, a.out) as s:
        take = store_tap(s)
        project = e2e.make_project(a.maker, s.path("project"), 20)["project"]
        # The last moment the file was seen missing (the folder is new): the
        # output opened, and the stream wrote its first block, after it.
        before_first_write = time.time()
        s.launch([project])
        until = time.time() + 60
        while time.time() < until and s.program.poll() is None:
            now = time.time()
            if os.path.exists(take):
                break
            before_first_write = now
            time.sleep(0.01)
        check(os.path.exists(take), "the output is opened")
        window = s.wait_window(e2e.TITLE, 60)
        worst = [-float("inf")]

        def watch(seconds):
            """Looks at the file for `seconds`: how far its size runs ahead
            of the rate times the time since the first write (the most is
            kept)."""
            until = time.time() + seconds
            while time.time() < until:
                grown = size(take)
                ahead = grown - RATE * (time.time() - before_first_write)
                worst[0] = max(worst[0], ahead)
                if ahead > 4 * RATE:
                    return  # failed already: the disk is not filled further
                time.sleep(0.05)

        offered = e2e.wait_for(lambda: out.listed_outputs(s), LISTED_WITHIN)
        check(bool(offered) and "ALSA: tap" in offered, "the tap is listed")
        watch(2)
        out.play(s, window, check, timeout=30)
        check(e2e.wait_for(lambda: size(take) > 0, 30), "the tap's file is written")
        watch(3)
        s.key(window, "space")
        watch(3)
        print("most ahead of the rate: %d bytes (%.2f blocks, %d allowed); file %d bytes after %.1f s"
              % (worst[0], worst[0] / BLOCK, AHEAD, size(take), time.time() - before_first_write))
        check(worst[0] <= AHEAD, "the file holds at most the rate times the time since the first write and"
              " %d bytes, got %d bytes more" % (AHEAD, worst[0]))
        check(out.wait_box(s, window, timeout=1) is None, "no message box")
        status = s.quit(window)
        s.check_exit(check, status)
    print("screenshots in %s; %d failed check(s)" % (a.out, len(check.failures)))
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
