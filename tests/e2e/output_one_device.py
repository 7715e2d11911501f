"""Outputs on one device: "card0" is a PCM of the test's own type that takes
one opener at a time and answers EBUSY to the next (as a card's device
does; the machines have no card), "plugcard0" and "front0" are plugs over
it, "default" is a plug over it too, and 400 PCMs of a card the machine
does not have lie between them. Its lock file stands for the device.

- "ALSA: card0" stored, three starts: all three are offered every time, the
  same list every time, and "card0" is opened and plays.
- Nothing stored: the same for "default".
- Another program holds the device when the program starts: the outputs
  are offered, the log says the device is in use, and "card0" is opened
  once the other program lets it go; Space plays on it.

Ctrl+Q and Yes end the program with status 0 and no sanitizer report."""
import fcntl
import os
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import output_setups as out  # noqa: E402
import stelvano_e2e as e2e  # noqa: E402

BETWEEN = 200
ON_THE_DEVICE = ["ALSA: card0", "ALSA: plugcard0", "ALSA: front0"]
STARTS = 3
LISTED_WITHIN = 90
BUSY = "its device is in use"
WAITS = 'ALSA output "card0" has not answered its open yet'


def hint():
    return 'hint { show on; description "on card0" }'


def config(module, lock):
    def between(template):
        return "".join(template % (i, hint()) for i in range(BETWEEN))

    return ('pcm_type.oneopener { lib "%s" }\n' % module +
            'pcm.!default { type plug; slave.pcm "card0" }\n' +
            'pcm.plugcard0 { type plug; slave.pcm "card0"; %s }\n' % hint() +
            between('pcm.dead%d { type hw; card 9; %s }\n') +
            'pcm.card0 { type oneopener; lock "%s"; %s }\n' % (lock, hint()) +
            between('pcm.tonull%d { type plug; slave.pcm "null"; %s }\n') +
            'pcm.front0 { type plug; slave.pcm "card0"; %s }\n' % hint())


def roots_alone(path):
    """Whether nobody but root can have put the file at `path`: it and every
    folder above it root's, none that others may write in but for a sticky
    one above a name of root's. Only then does a check vouch for code an
    open loads from there (so not for the test's module in a normal user's
    own checkout)."""
    at = os.path.realpath(path)
    is_file = True
    while True:
        st = os.stat(at)
        others_write = st.st_mode & (stat.S_IWGRP | stat.S_IWOTH)
        if st.st_uid != 0 or (others_write and (is_file or not stat.S_ISDIR(st.st_mode) or
                                                not st.st_mode & stat.S_ISVTX)):
            return False
        if at == "/":
            return True
        is_file = False
        at = os.path.dirname(at)


def prepare(a, s, stored):
    """The program's environment and configuration; the project it opens."""
    s.env.update(out.ALSA_ONLY)
    # The chain reader does not know the test's PCM type: without this it
    # would list it unchecked and never open it in a check.
    s.env["STELVANO_TEST_TRUST_EVERY_CHAIN"] = "1"
    lock = s.path("card0.lock")
    open(lock, "w").close()
    out.write_asoundrc(s, config(os.path.abspath(a.module), lock))
    if stored:
        out.store_device(s, stored)
    return lock, e2e.make_project(a.maker, s.path("project"), 20)["project"]


def starts(a, check, name, stored, opened):
    print("== %s" % name)
    first = None
    for start in range(STARTS):
        what = "%s, start %d" % (name, start + 1)
        with e2e.Session(a.binary, os.path.join(a.out, "%s_%d" % (name, start))) as s:
            _, project = prepare(a, s, stored)
            window = s.start([project], timeout=60)
            offered = e2e.wait_for(lambda: out.listed_outputs(s), LISTED_WITHIN)
            if check(offered is not None, "%s: the outputs are listed" % what):
                for pcm in ON_THE_DEVICE:
                    check(pcm in offered, "%s: %s is offered" % (what, pcm))
                if first is None:
                    first = offered
                check(offered == first, "%s: the same list as at the first start" % what)
            check(bool(e2e.wait_for(lambda: "audio output opened: " + opened in s.log(), 30)),
                  "%s: %s is opened" % (what, opened))
            check(out.wait_box(s, window, timeout=2) is None, "%s: no message" % what)
            out.play(s, window, check, timeout=60)
            s.screenshot("playing")
            s.check_exit(check, s.quit(window))


def held_by_another_program(a, check):
    print("== another program holds the device at start")
    with e2e.Session(a.binary, os.path.join(a.out, "held")) as s:
        lock, project = prepare(a, s, "ALSA: card0")
        with open(lock) as holder:
            fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
            window = s.start([project], timeout=60)
            check(bool(e2e.wait_for(lambda: WAITS in s.log(), LISTED_WITHIN)),
                  "the early open of card0 waits for the device")
        # The other program has let it go.
        offered = e2e.wait_for(lambda: out.listed_outputs(s), LISTED_WITHIN)
        check(BUSY in s.log(), "the log says the device was in use")
        if check(offered is not None, "the outputs are listed"):
            for pcm in ON_THE_DEVICE:
                check(pcm in offered, "%s is offered though the device was in use" % pcm)
        out.play(s, window, check, timeout=60)
        check("audio output opened: ALSA: card0" in s.log(), "card0 is opened once it is free")
        check(out.wait_box(s, window, timeout=2) is None, "no message")
        s.screenshot("playing")
        s.check_exit(check, s.quit(window))


def main():
    a = e2e.arguments("--maker", "--module")
    check = e2e.Checks()
    starts(a, check, "stored", "ALSA: card0", "ALSA: card0")
    starts(a, check, "none_stored", None, "ALSA: default")
    held_by_another_program(a, check)
    print("screenshots in %s; %d failed check(s)" % (a.out, len(check.failures)))
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
