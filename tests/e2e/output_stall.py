"""An output whose writes block is told and never freezes the window: the
program plays on an ALSA PCM of its ~/.asoundrc that writes into a named
pipe (ALSA's file plugin) and plays through JACK's PCM to a JACK server of
the test's own. While Space plays, the test stops reading the pipe: it
fills, and the plugin's write blocks for as long as the test reads nothing.

- Soon after the pipe fills a message box tells that play ended (the
  audition's "#0077 ..." text), once; the log names the output and the
  stall (code 8000002c).
- While the write still blocks, OK in Setting > Audio Device Setting ...
  closes the dialog at once and the window tells, with its message for a
  failed device setting (0108), that the output cannot be taken over (it is
  still held by the write that did not come back).
- Once the test reads the pipe again, the blocked write returns, the
  given-up stream lets go of the output, and Space plays into the pipe
  again.
- The test stops reading once more: told again; Ctrl+Q and Yes end the
  program while the write still blocks (the time it takes, the sanitizer
  build's leak check at exit included, is the machine's matter; a program
  that waited for the write would never end), with status 0 and no
  sanitizer report."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import output_setups as out  # noqa: E402
import stelvano_e2e as e2e  # noqa: E402

# A frozen window stays frozen while the pipe is not read; a responsive one
# answers in a fraction of a second, a loaded machine's in a few seconds.
BOUND = 10.0
# The output counts as stalled once one write has been blocked for 2 s of
# the program's running time; the message follows at once. A loaded
# machine that keeps the program from running stretches that time.
STALL_TOLD = 20.0


def stall(s, window, reader, check, what):
    """Stops reading the pipe during play: the message box within
    STALL_TOLD of the pipe filling, once; Return closes it."""
    reader.pause()
    if not check(e2e.wait_for(reader.full, 20), "%s: the pipe fills once its reader stops" % what):
        return
    box = out.wait_box(s, window, timeout=STALL_TOLD)
    if check(box is not None, "%s: the stall is told within %.0f s of the pipe filling" % (what, STALL_TOLD)):
        s.screenshot("stall_told_" + what, s.wait_still(s.geometry(box)))
        out.close_box(s, window, box, check, "the message")
        check(out.wait_box(s, window, timeout=2) is None, "%s: it is told once" % what)


def main():
    a = e2e.arguments("--maker")
    check = e2e.Checks()
    out.require_jack()
    with e2e.Session(a.binary, a.out) as s, out.JackServer(s):
        s.env.update(out.ALSA_ONLY)
        fifo = s.path("output.fifo")
        out.write_asoundrc(s, """
pcm.tojack { type plug; slave.pcm "jack" }
pcm.stall { type file; file "%s"; format raw; slave.pcm "tojack"; hint { show on; description "pipe" } }
""" % fifo)
        out.store_device(s, "ALSA: stall")
        reader = out.PipeReader(fifo)
        try:
            project = e2e.make_project(a.maker, s.path("project"), 20)["project"]
            window = s.start([project])
            check("loadPreference: Audio Driver = [ALSA: stall]" in s.log(), "the stored output is the pipe's")
            if out.play(s, window, check):
                check(e2e.wait_for(lambda: reader.sounding > 0, 20), "the song reaches the pipe")
                s.screenshot("stall_playing")
            stall(s, window, reader, check, "first")
            log = s.log()
            for text in ('audio output failed: ALSA output "stall": it has taken no samples for 2000 ms '
                         '(its write has not come back)', "8000002c"):
                check(text in log, "the log holds %r" % text)

            dialog = out.open_device_dialog(s, window, check)
            if dialog:
                started = time.time()
                out.press_ok(s, dialog)
                box = out.wait_box(s, window, exclude=(dialog,), timeout=20)
                took = time.time() - started
                print("OK answered in %.2f s" % took)
                check(dialog not in s.windows(e2e.TITLE), "OK closes the dialog")
                if check(box is not None, "the failed device setting is reported"):
                    check(took < BOUND, "OK is answered within %.1f s, took %.2f s" % (BOUND, took))
                    s.screenshot("stall_setting_failed", s.wait_still(s.geometry(box)))
                    out.close_box(s, window, box, check, "the message")
            log = s.log()
            check('ALSA output "stall" did not let go within 200 ms' in log, "the blocked stream is given up")
            check('ALSA output "stall" is still held by a stream that did not let go' in log,
                  "the output is not opened a second time while the blocked write holds it")

            # The output moves again: the blocked write comes back and the
            # given-up stream lets go; the next play reaches the pipe.
            reader.resume()
            check(e2e.wait_for(lambda: 'ALSA output "stall" has let go after all' in s.log(), 20),
                  "the given-up stream ends once the pipe is read again")
            sounding = reader.sounding
            if out.play(s, window, check):
                check(e2e.wait_for(lambda: reader.sounding > sounding, 20), "play reaches the pipe again")
            stall(s, window, reader, check, "again")

            s.key(window, "ctrl+q")
            s.answer_exit_yes(window)
            started = time.time()
            status = s.wait_exit(60)
            took = time.time() - started
            print("the program ended %.2f s after Yes" % took)
            # The pipe, still full, was not read meanwhile.
            check(status is not None and reader.full(),
                  "the program ends after Ctrl+Q and Yes while its write still blocks")
            s.check_exit(check, status)
        finally:
            reader.close()
    print("screenshots in %s; %d failed check(s)" % (a.out, len(check.failures)))
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
