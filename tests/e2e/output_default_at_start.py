"""The output in use with nothing stored is ALSA's "default": it is opened at
start whenever it may play, and when it is not, the log says which output,
why, and that Audio setup chooses it, at start and again at Space.

- held_default: "default" is a plug over a device of the test's own PCM type
  that takes one opener at a time (output_one_device.py's set-up, nothing
  stored). Another program holds the device from before the start until the
  program's open of "default" waits for it, then lets go: "default" is opened
  all the same, and Space plays on it with no message.
- in_use_for_good: the same set-up, but the other program keeps the device:
  the open of "default" at start gives up after its wait, and the log says
  which output, that its device is in use, and that Space opens it again;
  Space waits for it again and shows the audition's numbered message, the
  log saying the same. Once the device is free, Space plays on "default".
  Where no check can vouch for the test's module (a normal user's own
  checkout: it is not root's alone), "default" over it is rightly never
  opened unasked: once the device is free the log says so, naming the
  module and Audio setup, at start (held_default) or at Space
  (in_use_for_good), and Space shows the numbered message; chosen in Audio
  setup (OK), it opens, and Space plays on it.
- plugin_folder: "default" is a plug into a JACK server of the test's own,
  and ALSA takes its plugins from a group-writable folder (ALSA_PLUGIN_DIR,
  as with a plugin folder under /usr/local or a package store): its check
  loads a library that is not the system's alone, so "default" is not opened
  unasked. The log says so at start, naming "ALSA: default", the library and
  Audio setup; Space shows the audition's numbered message and the log says
  it again. Chosen in Audio setup (OK), it opens, and Space plays on it.

Ctrl+Q and Yes end the program with status 0 and no sanitizer report."""
import fcntl
import glob
import os
import shutil
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import output_one_device as one  # noqa: E402
import output_setups as out  # noqa: E402
import stelvano_e2e as e2e  # noqa: E402

WAITS = 'ALSA output "default" has not answered its open yet'
OPENED = "audio output opened: ALSA: default"
PLAYS = "audio output plays: ALSA: default"
# The open itself has come back (the lines above come when it is asked for).
IS_OPEN = 'ALSA output "default" is open:'
EMPTY = ('output ""', '"" is', 'the output "";')
WAY_OUT = "Space opens it again, and Audio setup chooses it or another"


def held_default(a, check):
    print("== held_default")
    with e2e.Session(a.binary, os.path.join(a.out, "held_default")) as s:
        lock, project = one.prepare(a, s, None)
        with open(lock) as holder:
            fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
            window = s.start([project], timeout=60)
            check(bool(e2e.wait_for(lambda: WAITS in s.log(), one.LISTED_WITHIN)),
                  "the open of \"default\" at start waits for the device in use")
        # The other program has let it go.
        if not one.roots_alone(a.module):
            refused_until_chosen(s, window, check, a.module, at_start=True)
            return
        check(bool(e2e.wait_for(lambda: OPENED in s.log(), 30)), "\"default\" is opened once it is free")
        check(out.wait_box(s, window, timeout=2) is None, "no message at start")
        out.play(s, window, check, timeout=60)
        check("audio output plays: ALSA: default" in s.log(), "Space plays on \"default\"")
        check(out.wait_box(s, window, timeout=2) is None, "no message at Space")
        s.screenshot("playing")
        offered = e2e.wait_for(lambda: out.listed_outputs(s), one.LISTED_WITHIN)
        check(offered is not None and "ALSA: default" in offered, "\"default\" is offered")
        check('ALSA output "default" is listed unchecked: its device is in use' in s.log(),
              "the log says its device was in use at its check")
        log = s.log()
        check(not any(e in log for e in EMPTY), "no line names an empty output")
        s.check_exit(check, s.quit(window))


def in_use_for_good(a, check):
    print("== in_use_for_good")
    with e2e.Session(a.binary, os.path.join(a.out, "in_use_for_good")) as s:
        lock, project = one.prepare(a, s, None)
        with open(lock) as holder:
            fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
            window = s.start([project], timeout=60)
            told = ('audio output "ALSA: default" is not open: ALSA output "default" did not open: its device '
                    "is in use")
            check(bool(e2e.wait_for(lambda: told in s.log(), one.LISTED_WITHIN)),
                  "at start the log names \"ALSA: default\" and says its device is in use")
            check(bool(e2e.wait_for(lambda: WAY_OUT in s.log(), 5)), "and that Space opens it again")
            check(out.wait_box(s, window, timeout=2) is None, "no message at start")
            s.key(window, "space")
            box = out.wait_box(s, window, timeout=30)
            if check(box is not None, "Space shows the audition's numbered message"):
                s.screenshot("told", s.wait_still(s.geometry(box)))
                out.close_box(s, window, box, check, "the message")
            log = s.log()
            check(any(WAY_OUT in line and "its device is in use" in line and "audition" in line
                      for line in log.splitlines()),
                  "at Space the log says again that the device is in use and that Space opens it again")
        # The other program has let it go.
        if not one.roots_alone(a.module):
            refused_until_chosen(s, window, check, a.module, at_start=False)
            return
        out.play(s, window, check, timeout=60)
        check("audio output plays: ALSA: default" in s.log(), "then Space plays on \"default\"")
        log = s.log()
        check(not any(e in log for e in EMPTY), "no line names an empty output")
        s.check_exit(check, s.quit(window))


def refused_until_chosen(s, window, check, module, at_start):
    """With the device free and a module no check vouches for: "default" is
    not opened unasked, and the log names it, the module and Audio setup (at
    start, or at the Space that finds the device free); Space shows the
    numbered message. Chosen in Audio setup, it opens and Space plays."""
    print("the test's module is not root's alone: \"default\" is opened only when chosen")
    why = ('ALSA output "default" did not open: no check vouches for it (opening it loaded "%s", which is not '
           "the system's alone), so it is opened only when chosen in Audio setup" % module)
    when = "at start" if at_start else "at Space"
    if at_start:
        check(bool(e2e.wait_for(lambda: why in s.log(), 60)),
              "at start the log names \"default\", the module and Audio setup")
        check(out.wait_box(s, window, timeout=2) is None, "no message at start")
    s.key(window, "space")
    box = out.wait_box(s, window, timeout=30)
    if check(box is not None, "Space shows the audition's numbered message"):
        s.screenshot("refused", s.wait_still(s.geometry(box)))
        out.close_box(s, window, box, check, "the message")
    check(why in s.log(), "%s the log names \"default\", the module and Audio setup" % when)
    check(IS_OPEN not in s.log(), "\"default\" was not opened unasked")
    # The whole list first: the dialog fills once the listing has ended.
    check(e2e.wait_for(lambda: out.listed_outputs(s), one.LISTED_WITHIN) is not None, "the outputs are listed")
    dialog = out.open_device_dialog(s, window, check)
    if dialog:
        out.press_ok(s, dialog)
        check(bool(e2e.wait_for(lambda: IS_OPEN in s.log(), 30)), "chosen in Audio setup, it opens")
        out.play(s, window, check, timeout=60)
        check(PLAYS in s.log(), "then Space plays on \"default\"")
        s.screenshot("playing")
    log = s.log()
    check(not any(e in log for e in EMPTY), "no line names an empty output")
    s.check_exit(check, s.quit(window))


def plugin_folder(a, check):
    print("== plugin_folder")
    modules = glob.glob("/usr/lib/*/alsa-lib/libasound_module_pcm_jack.so")
    module = modules[0] if modules else None
    if module is None or shutil.which("jackd") is None or not os.path.exists(out.JACK_PCM_CONF):
        print("plugin_folder: skipped, no jackd or no ALSA JACK plugin")
        sys.exit(e2e.SKIP)
    with e2e.Session(a.binary, os.path.join(a.out, "plugin_folder")) as s, out.JackServer(s):
        s.env.update(out.ALSA_ONLY)
        plugins = s.path("alsa-lib")
        os.makedirs(plugins)
        shutil.copy(module, plugins)
        os.chmod(plugins, 0o775)
        os.chmod(os.path.join(plugins, os.path.basename(module)), 0o644)
        check(bool(os.stat(plugins).st_mode & stat.S_IWGRP), "the plugin folder is group-writable")
        s.env["ALSA_PLUGIN_DIR"] = plugins
        out.write_asoundrc(s, 'pcm.!default { type plug; slave.pcm "jack" }\n')
        project = e2e.make_project(a.maker, s.path("project"), 20)["project"]
        window = s.start([project], timeout=60)
        library = os.path.join(plugins, os.path.basename(module))
        why = ('none is stored, and "ALSA: default" is not opened unasked: opening it loaded "%s", which is '
               "not the system's alone; choose it in Audio setup to play on it" % library)
        check(bool(e2e.wait_for(lambda: "audition: no output is opened at start: " + why in s.log(),
                                one.LISTED_WITHIN)),
              "at start the log names \"ALSA: default\", the library and Audio setup")
        check(out.wait_box(s, window, timeout=2) is None, "no message at start")

        s.key(window, "space")
        box = out.wait_box(s, window, timeout=30)
        if check(box is not None, "Space shows the audition's numbered message"):
            s.screenshot("told", s.wait_still(s.geometry(box)))
            out.close_box(s, window, box, check, "the message")
        check("audition: nothing is played: " + why in s.log(), "at Space the log says it again")
        check(OPENED not in s.log(), "\"default\" was not opened unasked")

        dialog = out.open_device_dialog(s, window, check)
        if dialog:
            out.press_ok(s, dialog)
            check(bool(e2e.wait_for(lambda: OPENED in s.log(), 30)), "chosen in Audio setup, it opens")
            check(out.wait_box(s, window, timeout=2) is None, "no message after OK")
            out.play(s, window, check, timeout=60)
            s.screenshot("playing")
        log = s.log()
        check(not any(e in log for e in EMPTY), "no line names an empty output")
        s.check_exit(check, s.quit(window))


PARTS = {"held_default": held_default, "in_use_for_good": in_use_for_good, "plugin_folder": plugin_folder}


def main():
    return e2e.run_parts(PARTS, "--maker", "--module")


if __name__ == "__main__":
    sys.exit(main())
