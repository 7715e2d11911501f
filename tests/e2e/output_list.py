"""The audio setup dialog offers only outputs that can play: with a
~/.asoundrc whose "default" is ALSA's null plugin (which takes samples
unpaced), a plug into the null plugin, a float-only PCM, and a plug into
JACK's PCM over a JACK server of the test's own, the program lists that
last one alone (JACK's own PCM takes floats only); it opens it at start.
Then the server goes away, and OK in Setting > Audio Device Setting ...
(the output as it is listed) cannot open it: the window says so at once
with its message for a failed device setting (0108), not at the next
play. Ctrl+Q and Yes end the program with status 0 and no sanitizer
report."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import output_setups as out  # noqa: E402
import stelvano_e2e as e2e  # noqa: E402


def main():
    a = e2e.arguments()
    check = e2e.Checks()
    out.require_jack()
    with e2e.Session(a.binary, a.out) as s, out.JackServer(s) as jack:
        s.env.update(out.ALSA_ONLY)
        out.write_asoundrc(s, """
pcm.!default { type null }
pcm.nullchain { type plug; slave.pcm "null"; hint { show on; description "plug into null" } }
pcm.floatonly { type lfloat; slave { pcm "null"; format S16_LE } hint { show on; description "floats" } }
pcm.tojack { type plug; slave.pcm "jack"; hint { show on; description "plug into JACK" } }
""")
        window = s.start()
        # The outputs are listed off the window's thread, as it comes up.
        listed = e2e.wait_for(lambda: out.listed_outputs(s), 60)
        check(listed == ["ALSA: tojack"], "only the plug into JACK is offered, got %r" % listed)
        check("loadPreference: Audio Driver = []" in s.log(), "no output is stored yet")

        dialog = out.open_device_dialog(s, window, check)
        if dialog:
            # The list opened shows what is offered.
            s.key(dialog, "Tab", "Tab", "alt+Down")
            e2e.wait_for(s.popups, 10)
            s.screenshot("list_offered", s.wait_still())
            s.key(dialog, "Escape")
            check(e2e.wait_for(lambda: not s.popups(), 10), "Escape closes the list")
            s.key(dialog, "Escape")
            check(e2e.wait_for(lambda: dialog not in s.windows(e2e.TITLE), 10), "Escape cancels the dialog")

        jack.kill()
        dialog = out.open_device_dialog(s, window, check)
        if dialog:
            out.press_ok(s, dialog)
            box = out.wait_box(s, window, exclude=(dialog,), timeout=20)
            if check(box is not None, "OK on an output that cannot open is told at once (0108)"):
                s.screenshot("setting_failed", s.wait_still(s.geometry(box)))
                out.close_box(s, window, box, check, "the message")
        check('ALSA output "tojack" did not open' in s.log(), "the log says why")
        status = s.quit(window)
        s.check_exit(check, status)
    print("screenshots in %s; %d failed check(s)" % (a.out, len(check.failures)))
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
