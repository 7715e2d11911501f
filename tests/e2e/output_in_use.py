"""The stored output plays at start wherever the configuration defines it:
"good", a plug into a JACK server of the test's own, is stored as the
output in use ("ALSA: good") and sits in the program's ~/.asoundrc

- after 299 PCMs that cannot play (a card the machine does not have),
- after 999 PCMs into ALSA's null plugin,
- before 300 more plugs into the same JACK server, whose checks take more
  than the listing's time.

In each the program comes up without a message, lists "ALSA: good" and
plays on it when Space is pressed; no name was cut before those that cannot
play were dropped. With "good" first and the 300 plugs after it, the
device is opened as soon as "good" is checked and Space plays on it while
the others are still checked: the log shows the open and the play before
the whole list ("audio outputs: [...]"), and the audio setup dialog
opened afterwards lists the whole list. Ctrl+Q and Yes end the program
with status 0 and no sanitizer report."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import output_setups as out  # noqa: E402
import stelvano_e2e as e2e  # noqa: E402

GOOD = 'pcm.good { type plug; slave.pcm "jack"; hint { show on; description "good" } }\n'


def many(template, count):
    return "".join(template % i for i in range(count))


# name, what, the configuration, whether play comes before the whole list
ROWS = [
    ("no_card", "after 299 PCMs of a card the machine does not have",
     many('pcm.hw%d { type hw; card 7; hint { show on; description "no card" } }\n', 299) + GOOD, False),
    ("null", "after 999 PCMs into the null plugin",
     many('pcm.n%d { type plug; slave.pcm "null"; hint { show on; description "null" } }\n', 999) + GOOD,
     False),
    ("same_server", "before 300 more plugs into the same JACK server",
     GOOD + many('pcm.j%d { type plug; slave.pcm "jack"; hint { show on; description "jack" } }\n', 300),
     True),
]
EARLY = "audio output in use, before the whole listing: [ALSA: good]"
OPENED = "audio output opened: ALSA: good"
PLAYS = "audio output plays: ALSA: good"
WHOLE = "audio outputs: ["
# Bounds that only tell a program that plays from one that does not.
LISTED_WITHIN = 60
PLAYS_WITHIN = 90


def at(log, text):
    """Where `text` is first in the log; None when it is not."""
    found = log.find(text)
    return None if found < 0 else found


def plays_before_the_whole_list(s, window, check, name):
    """Space as soon as "good" is opened: play starts on it, and the log
    shows the open and the play before the whole list."""
    check(e2e.wait_for(lambda: OPENED in s.log(), LISTED_WITHIN),
          "%s: the output in use is opened before the whole list" % name)
    out.play(s, window, check, timeout=PLAYS_WITHIN)
    log = s.log()
    early, opened, plays, whole = at(log, EARLY), at(log, OPENED), at(log, PLAYS), at(log, WHOLE)
    check(early is not None and opened is not None and early < opened,
          "%s: the early list holds the output in use alone, and it opens from it" % name)
    check(plays is not None and (whole is None or plays < whole),
          "%s: play starts on good while the others are still checked" % name)


def dialog_lists_all(s, window, check, name, offered):
    """The audio setup dialog, opened once the whole list is there, lists it."""
    dialog = out.open_device_dialog(s, window, check)
    if not dialog:
        return
    said = e2e.wait_for(lambda: re.findall(r'audio setup lists (\d+) outputs, "([^"]*)" selected', s.log()), 15)
    if check(bool(said), "%s: the dialog lists the outputs" % name):
        count, selected = said[-1]
        check(int(count) == len(offered) and len(offered) > 2,
              "%s: the dialog lists all %d outputs, got %s" % (name, len(offered), count))
        check(selected == "ALSA: good", "%s: the output in use is selected in it, got %r" % (name, selected))
    s.key(dialog, "Escape")
    check(e2e.wait_for(lambda: dialog not in s.windows(e2e.TITLE), 10), "%s: Escape cancels the dialog" % name)


def run(a, check, name, what, config, early):
    print("== %s" % what)
    with e2e.Session(a.binary, os.path.join(a.out, name)) as s, out.JackServer(s):
        s.env.update(out.ALSA_ONLY)
        out.write_asoundrc(s, config)
        out.store_device(s, "ALSA: good")
        project = e2e.make_project(a.maker, s.path("project"), 20)["project"]
        window = s.start([project], timeout=30)
        if early:
            plays_before_the_whole_list(s, window, check, name)
        offered = e2e.wait_for(lambda: out.listed_outputs(s), LISTED_WITHIN)
        if check(offered is not None, "%s: the outputs are listed" % name):
            check("ALSA: good" in offered, "%s: the output in use is listed" % name)
        check(out.wait_box(s, window, timeout=2) is None, "%s: no message (the output in use opens)" % name)
        if early:
            log = s.log()
            check(log.rfind(OPENED) < log.find(WHOLE),
                  "%s: the whole list leaves the open device as it is (no open after it)" % name)
            if offered is not None:
                dialog_lists_all(s, window, check, name, offered)
        else:
            out.play(s, window, check, timeout=PLAYS_WITHIN)
        log = s.log()
        check("more PCMs are not" not in log, "%s: no name was cut before the others were read" % name)
        s.screenshot("playing")
        status = s.quit(window)
        s.check_exit(check, status)


if __name__ == "__main__":
    sys.exit(out.run_rows(ROWS, run))
