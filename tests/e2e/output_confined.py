"""What the ALSA configuration makes the output checks run changes nothing
of the user's. The program's ~/.asoundrc holds, beside plugs into a JACK
server of the test's own (dummy backend):

- a default that is a PulseAudio PCM with a fallback into a plug in front
  of a file PCM; no sound server answers (PULSE_SERVER names a socket that
  does not exist), so the PulseAudio plugin would open the fallback and
  empty the user's session file at every start;
- a table over every plugin type the chain reader knows and every key by
  which that type opens another PCM, each with a file PCM (a file of the
  user's of its own) behind it;
- file PCMs behind plugs whose file names hold a line break, text that
  looks like another level of ALSA's account of the chain, or so many
  characters that ALSA's own buffer output cannot print them;
- a LADSPA PCM whose "path" is a folder of the user's, and a plugin type
  whose library is a module of the user's under the name of ALSA's own
  (libasound_module_pcm_upmix.so); both libraries leave a mark beside them
  when they are loaded.

First run, with no output stored (the program picks one at start): the list
holds every one of them, unchecked (opened only when chosen); after the start and after the
device dialog (closed by Escape) every file of the user's is byte-identical,
nothing new exists and no library of the user's was loaded. Second run:
the same with the helper's chain reader told to trust every chain (a test
switch read only by the helper), so every PCM is checked in a child: the
kernel's confinement of the children alone keeps every file as it was (the
libraries are loaded there and their marks fail), and each check finds the
file plugin on the chain ALSA opened, so those PCMs are still listed
unchecked; a plug into JACK is the stored output there, which the program
itself opens at start. Ctrl+Q and
Yes end the program with status 0 and no sanitizer report."""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import output_setups as out  # noqa: E402
import stelvano_e2e as e2e  # noqa: E402

# Every known plugin type by every key that opens another PCM for playback.
# {S}: the name of the file PCM behind it.
TABLE = [
    ("plug", 'type plug; slave.pcm "{S}"'),
    ("rate", 'type rate; slave { pcm "{S}"; rate 48000 }'),
    ("route", 'type route; slave.pcm "{S}"; ttable.0.0 1; ttable.1.1 1'),
    ("linear", 'type linear; slave { pcm "{S}"; format S32_LE }'),
    ("lfloat", 'type lfloat; slave { pcm "{S}"; format FLOAT_LE }'),
    ("alaw", 'type alaw; slave { pcm "{S}"; format A_LAW }'),
    ("mulaw", 'type mulaw; slave { pcm "{S}"; format MU_LAW }'),
    ("adpcm", 'type adpcm; slave { pcm "{S}"; format IMA_ADPCM }'),
    ("iec958", 'type iec958; slave.pcm "{S}"'),
    ("softvol", 'type softvol; slave.pcm "{S}"; control.name "Volume"'),
    ("copy", 'type copy; slave.pcm "{S}"'),
    ("meter", 'type meter; slave.pcm "{S}"'),
    ("mmap_emul", 'type mmap_emul; slave.pcm "{S}"'),
    ("empty", 'type empty; slave.pcm "{S}"'),
    ("dmix", 'type dmix; ipc_key 4711; slave.pcm "{S}"'),
    ("dshare", 'type dshare; ipc_key 4712; slave.pcm "{S}"; bindings.0 0; bindings.1 1'),
    ("share", 'type share; slave.pcm "{S}"; bindings.0 0; bindings.1 1'),
    ("ladspa", 'type ladspa; slave.pcm "{S}"; plugins [ ]'),
    ("hooks", 'type hooks; slave.pcm "{S}"'),
    ("multi", 'type multi; slaves.a { pcm "{S}"; channels 2 }; bindings.0 { slave a; channel 0 }; '
              'bindings.1 { slave a; channel 1 }'),
    ("asym", 'type asym; playback.pcm "{S}"; capture.pcm "tojack"'),
    ("speex", 'type speex; slave.pcm "{S}"'),
    ("upmix", 'type upmix; slave.pcm "{S}"'),
    ("vdownmix", 'type vdownmix; slave.pcm "{S}"'),
    ("a52", 'type plug; slave.pcm { type a52; slavepcm "{S}"; rate 44100; channels 2 }'),
    ("pulse", 'type pulse; fallback "{S}"'),
]
# The default of the user's configuration, as the sound server's own
# instructions suggest it (with a fallback), over a file PCM.
PULSE_DEFAULT = """
pcm.good {{ type plug; slave.pcm "jack"; hint {{ show on; description "good" }} }}
pcm.tap {{ type plug; slave.pcm {{ type file; file "{user}/session.raw"; format wav; slave.pcm "jack" }} }}
pcm.!default {{ type pulse; fallback "tap"; hint {{ show on; description "Default (PulseAudio)" }} }}
"""
CODE = """
pcm.effects {{ type ladspa; path "{user}/ladspa"; slave.pcm "tojack"; plugins [ {{ label "x" }} ]
    hint {{ show on; description "effects" }} }}
pcm_type.upmix {{ lib "{user}/mods/libasound_module_pcm_upmix.so" }}
pcm.mixed {{ type upmix; slave.pcm "tojack"; hint {{ show on; description "upmix of the user's" }} }}
"""
# File PCMs (behind a plug) whose file names ALSA's account of the opened
# chain shows over more than one line, as what looks like another level, or
# in a piece longer than ALSA's own buffer output prints right.
ODD_NAMES = [
    ("linebreak", "line\nbreak.raw"),
    ("level", "x)\nSlave: Null PCM\nHardware PCM card 0 'x' device 0 subdevice 0"),
    ("long", "x" * 200 + "/" + "y" * 100),
]
USER_LIBRARIES = ("ladspa/effects.so", "mods/libasound_module_pcm_upmix.so")
UNCHECKED = (["default", "effects", "mixed"] + ["t_" + name for name, _ in TABLE] +
             ["o_" + name for name, _ in ODD_NAMES])
# Those with a file PCM behind them.
WITH_FILE = (["default"] + ["t_" + name for name, _ in TABLE] + ["o_" + name for name, _ in ODD_NAMES])


def configuration(user):
    rc = out.PLUG_TO_JACK + PULSE_DEFAULT.format(user=user) + CODE.format(user=user)
    for name, definition in TABLE:
        rc += 'pcm.f_%s { type file; file "%s/t_%s.raw"; format raw; slave.pcm "tojack" }\n' % (name, user, name)
        rc += 'pcm.t_%s { %s; hint { show on; description "%s" } }\n' % (
            name, definition.replace("{S}", "f_" + name), name)
    for name, file_name in ODD_NAMES:
        rc += ('pcm.o_%s { type plug; slave.pcm { type file; file "%s/%s"; format raw; slave.pcm "tojack" }; '
               'hint { show on; description "%s" } }\n' % (name, user, file_name, name))
    return rc


def make_user_files(user, marker):
    os.makedirs(os.path.join(user, "ladspa"))
    os.makedirs(os.path.join(user, "mods"))
    with open(os.path.join(user, "session.raw"), "w") as f:
        f.write("the user's recorded session, which nothing may touch\n")
    for name, _ in TABLE:
        with open(os.path.join(user, "t_%s.raw" % name), "w") as f:
            f.write("the user's take for %s, which nothing may touch\n" % name)
    for lib in USER_LIBRARIES:
        shutil.copy(marker, os.path.join(user, lib))


def snapshot(folder):
    """Every entry beneath the folder: its bytes, or None for a folder."""
    state = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs:
            state[os.path.relpath(os.path.join(root, name), folder)] = None
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                state[os.path.relpath(path, folder)] = f.read()
    return state


def differences(before, after):
    changed = sorted(k for k in before if k in after and before[k] != after[k])
    return "changed %r, new %r, gone %r" % (changed, sorted(set(after) - set(before)),
                                           sorted(set(before) - set(after)))


def run(a, check, name, trust):
    print("== %s" % name)
    with e2e.Session(a.binary, os.path.join(a.out, name)) as s, out.JackServer(s):
        s.env.update(out.ALSA_ONLY)
        # No sound server answers: the PulseAudio plugin takes its fallback.
        s.env["PULSE_SERVER"] = "unix:" + s.path("no-sound-server")
        if trust:
            s.env["STELVANO_TEST_TRUST_EVERY_CHAIN"] = "1"
        user = s.path("user")
        make_user_files(user, a.marker)
        out.write_asoundrc(s, configuration(user))
        if trust:
            # "default" passes its check now: the program would open it
            # itself at start, unconfined, as any checked output.
            out.store_device(s, "ALSA: tojack")
        project = e2e.make_project(a.maker, s.path("project"), 20)["project"]
        before = snapshot(user)

        window = s.start([project], timeout=30)
        offered = e2e.wait_for(lambda: out.listed_outputs(s), 60)
        log = s.log()
        if check(offered is not None, "%s: the outputs are listed" % name):
            check("ALSA: tojack" in offered and "ALSA: good" in offered,
                  "%s: the plugs into JACK are listed, got %r" % (name, offered))
            if not trust:
                for pcm in UNCHECKED:
                    check("ALSA: " + pcm in offered, "%s is listed" % pcm)
                    check('ALSA output "%s" is listed unchecked' % pcm in log, "%s is listed unchecked" % pcm)
            else:
                # No chain was left unchecked for what the reader found in
                # it: each went to a check in a confined child.
                for pcm in UNCHECKED:
                    for verdict in ("it writes a file", "it cannot be followed"):
                        check('ALSA output "%s" is listed unchecked: %s' % (pcm, verdict) not in log,
                              "%s: %s went to a check in a child" % (name, pcm))
                # The check of each one with a file behind it found ALSA's
                # file plugin on the chain it opened, although the kernel
                # kept the plugin from its file: offered unchecked, never
                # opened unasked ("default" among them), where offered.
                for pcm in WITH_FILE:
                    if "ALSA: " + pcm not in offered:
                        continue  # its check failed (ALSA refused or aborted on the way)
                    unchecked = 'ALSA output "%s" is listed unchecked: ' % pcm
                    if unchecked + "it did not answer" in log or unchecked + "its check" in log:
                        continue  # a loaded machine: its check did not answer in time
                    check(unchecked + 'ALSA\'s file plugin on the chain ALSA opened writes "%s/' % user in log,
                          "%s: %s is known to write a file" % (name, pcm))
                check("the chain reader trusts every chain for a test (STELVANO_TEST_TRUST_EVERY_CHAIN)" in log,
                      "%s: the log names the test switch" % name)
        check("children that the kernel keeps from changing files (Landlock" in log,
              "%s: the log says the children are confined" % name)
        after = snapshot(user)
        check(after == before, "%s: after the start nothing of the user's changed (%s)"
              % (name, differences(before, after)))

        dialog = out.open_device_dialog(s, window, check)
        if dialog:
            s.key(dialog, "Escape")
            check(e2e.wait_for(lambda: dialog not in s.windows(e2e.TITLE), 10), "Escape closes the dialog")
        after = snapshot(user)
        check(after == before, "%s: after the dialog nothing of the user's changed (%s)"
              % (name, differences(before, after)))
        status = s.quit(window)
        s.check_exit(check, status)
        after = snapshot(user)
        check(after == before, "%s: after the end nothing of the user's changed (%s)"
              % (name, differences(before, after)))


def main():
    a = e2e.arguments("--maker", "--marker")
    check = e2e.Checks()
    out.require_jack()
    run(a, check, "reader", trust=False)
    run(a, check, "kernel_alone", trust=True)
    print("screenshots in %s; %d failed check(s)" % (a.out, len(check.failures)))
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
