"""ALSA configurations that make ALSA's own code crash or take long never
end the program or keep its sound from it: each of them sits in the
program's ~/.asoundrc beside a plug into a JACK server of the test's own,
and the program comes up, lists that working output and plays on it.

- A PCM name of 124 characters with a hint: ALSA's hint listing overflows
  a fixed buffer with it and aborts (in the program, at every start).
- A slip in a configuration function (`strings` given as a string where a
  list belongs): evaluating that definition trips an assertion of ALSA.
- A `multi` of 12 slaves that all name itself: following it again at
  every level took many seconds before play started.

Space is pressed as soon as the window is up; play starts once the outputs
are listed (waited for with a generous bound: this is no timing test; the
time it took is printed). Ctrl+Q and Yes end the program with status 0 and
no sanitizer report."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import output_setups as out  # noqa: E402
import stelvano_e2e as e2e  # noqa: E402

LONG_NAME = "l" * 124
SLIP = '{ @func concat strings "capture" }'
SELF_NAMING = ("pcm.sm { type multi; "
               + " ".join('slaves.s%d.pcm "sm"; slaves.s%d.channels 2;' % (i, i) for i in range(12))
               + ' bindings.0.slave s0; bindings.0.channel 0; hint { show on; description "self" } }\n')

# name, what, the configuration beside the working output, what the log says
ROWS = [
    ("long_name", "a PCM name of 124 characters",
     'pcm.%s { type plug; slave.pcm "jack"; hint { show on; description "long" } }\n' % LONG_NAME,
     ["listing the ALSA outputs: the hint listing "]),
    ("function_slip", "a slip in a configuration function, with and without a hint",
     "pcm.viafunc { type plug; slave.pcm %s }\n"
     'pcm.viahint { type plug; slave.pcm %s; hint { show on; description "slip" } }\n' % (SLIP, SLIP),
     ["listing the ALSA outputs: the hint listing ",
      'ALSA output "viahint" is not offered: reading its definition crashed']),
    ("self_naming_multi", "a multi of 12 slaves that all name itself", SELF_NAMING, []),
]
# Bounds that only tell a program that plays from one that does not.
LISTED_WITHIN = 60
PLAYS_WITHIN = 90


def run(a, check, name, what, config, said):
    print("== %s" % what)
    with e2e.Session(a.binary, os.path.join(a.out, name)) as s, out.JackServer(s):
        s.env.update(out.ALSA_ONLY)
        out.write_asoundrc(s, out.PLUG_TO_JACK + config)
        project = e2e.make_project(a.maker, s.path("project"), 20)["project"]
        window = s.start([project], timeout=30)
        # Space at once: play starts when the outputs are listed.
        asked = time.time()
        played = out.play(s, window, check, timeout=PLAYS_WITHIN)
        if played:
            print("play started %.1f s after Space at the first window" % (time.time() - asked))
        offered = e2e.wait_for(lambda: out.listed_outputs(s), LISTED_WITHIN)
        if check(offered is not None, "%s: the outputs are listed" % name):
            check("ALSA: tojack" in offered, "%s: the working output is listed, got %r" % (name, offered))
        log = s.log()
        for line in said:
            check(line in log, "%s: the log says %r" % (name, line))
        if name == "long_name" and offered:
            check("ALSA: " + LONG_NAME in offered, "the PCM with the long name is listed too")
        if name == "self_naming_multi":
            check('ALSA output "sm" is listed unchecked: it cannot be followed in the configuration '
                  '(the chain loops back to "sm")' in log,
                  "the self-naming multi is known as a loop at once and not opened unasked")
        s.screenshot("playing")
        status = s.quit(window)
        s.check_exit(check, status)


if __name__ == "__main__":
    sys.exit(out.run_rows(ROWS, run))
