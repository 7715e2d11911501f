"""An output that dies during play ends play and is told once: Space plays
a project's section, and the output fails for good while it plays. Each
case is a run of its own: ALSA's file plugin on /dev/full (every write fails
with ENOSPC; through JACK's PCM, so that the PCM plays in real time and is
offered), the JACK server killed under the program's JACK driver, and the
JACK server killed under ALSA's JACK PCM. In each, a message box appears
(the audition's "#0077 ..." text, shown as "Internal Error #0077 [code]"),
the log names the output, the system's error text and the code that names
the failure, Return closes the box, and Ctrl+Q with Yes ends the program
with status 0 and no sanitizer report."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import output_setups as out  # noqa: E402
import stelvano_e2e as e2e  # noqa: E402


def run_case(a, check, name, device, env, asoundrc, kill_during_play, logged):
    print("== " + name)
    with e2e.Session(a.binary, os.path.join(a.out, name)) as s, out.JackServer(s) as jack:
        s.env.update(env)
        out.write_asoundrc(s, asoundrc)
        out.store_device(s, device)
        project = e2e.make_project(a.maker, s.path("project"), 20)["project"]
        window = s.start([project])
        if kill_during_play:
            if out.play(s, window, check):
                jack.kill()
        else:
            # An output that fails at its first writes may end play before
            # the screen shows it.
            s.key(window, "space")
        box = out.wait_box(s, window, timeout=30)
        if check(box is not None, "%s: the failure is told in a message box" % name):
            s.screenshot("told", s.wait_still(s.geometry(box)))
            out.close_box(s, window, box, check, "the message")
            check(out.wait_box(s, window, timeout=2) is None, "%s: it is told once" % name)
        log = s.log()
        for text in logged:
            check(text in log, "%s: the log holds %r" % (name, text))
        status = s.quit(window)
        s.check_exit(check, status)


def main():
    a = e2e.arguments("--maker")
    check = e2e.Checks()
    out.require_jack()
    run_case(a, check, "disk_full", "ALSA: diskfull", out.ALSA_ONLY,
             out.PLUG_TO_JACK + 'pcm.diskfull { type file; file "/dev/full"; format raw; slave.pcm "tojack";'
             ' hint { show on; description "full disk" } }\n', False,
             ['audio output failed: ALSA output "diskfull": writing failed:', "No space left on device",
              "8000001c"])
    run_case(a, check, "jack_driver", "ASIO: JACK Output Driver",
             {"STELVANO_AUDIO_ALSA": "0", "STELVANO_AUDIO_NULL": "0"}, "", True,
             ['driver "JACK Output Driver" could not be loaded again after a reset: no JACK server is running',
              "8000003c"])
    run_case(a, check, "jack_pcm", "ALSA: tojack", out.ALSA_ONLY, out.PLUG_TO_JACK, True,
             ['audio output failed: ALSA output "tojack": it has taken no samples', "8000002c"])
    print("screenshots in %s; %d failed check(s)" % (a.out, len(check.failures)))
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
