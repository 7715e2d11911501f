"""Making the list of outputs never touches a file and never holds up the
window: the program's ~/.asoundrc names a dozen PCMs of ALSA's file plugin
(which creates and empties its file as soon as its PCM is opened): some
write into files that hold text, some into named pipes that nobody reads
(an open of those never returns), some into files that do not exist. Its
default output is a chain plug -> plug -> rate 48000 -> null, whose set-up
aborts inside ALSA. Beside them, file outputs the chain reader cannot see
as such, over JACK's PCM and a JACK server of the test's own where jackd
is installed (so that they would open): ALSA's file plugin under a plugin
type of the configuration's own, the same under a built-in type's name
redefined, and an a52 encoder whose slave (named under "slavepcm") is a
file PCM. The program's window comes up, the list holds every file PCM
(unchecked: opened only when chosen) and not the default, and after the
start, after the device dialog and its OK and after play every file is
byte-identical, every pipe still a pipe and no new file exists; the
program keeps about as many threads as a run without those PCMs. Space
plays on the one output the program may open unasked (the null output),
Ctrl+Q and Yes end it with status 0 and no sanitizer report."""
import contextlib
import glob
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import output_setups as out  # noqa: E402
import stelvano_e2e as e2e  # noqa: E402

# ALSA and the null output; no driver of a registry.
OUTPUTS = dict(out.ALSA_ONLY, STELVANO_AUDIO_NULL="1")
CRASHING_DEFAULT = """
pcm.!default { type plug; slave.pcm "plugrate" }
pcm.plugrate { type plug; slave.pcm "rate48" }
pcm.rate48 { type rate; slave { pcm "null"; rate 48000 } }
"""
# Threads a run may have beyond the run without the file PCMs: the
# listing's own leaves none behind, whatever its PCMs do.
THREAD_SLACK = 2
# ALSA's file plugin under a plugin type of the configuration's own and
# under a built-in type's name; an a52 encoder whose "slavepcm" is a file
# PCM. {lib}: the sound library; {behind}: the PCM the file plugin writes
# through; {dir}: the targets' folder. The file plugin opens (and empties)
# its file once its slave has taken the format: through a plug into JACK's
# PCM all of them would.
DISGUISED_FILES = """
pcm.tojack {{ type plug; slave.pcm "jack" }}
pcm_type.filex {{ lib "{lib}" open "_snd_pcm_file_open" }}
pcm.monitor {{ type filex; slave.pcm "{behind}"; file "{dir}/monitor.txt"; format raw
    hint {{ show on; description "monitor" }} }}
pcm_type.copy {{ lib "{lib}" open "_snd_pcm_file_open" }}
pcm.tap {{ type copy; slave.pcm "{behind}"; file "{dir}/tap.txt"; format raw
    hint {{ show on; description "tap" }} }}
pcm.rec {{ type file; slave.pcm "{behind}"; file "{dir}/rec.txt"; format raw }}
pcm.encoded {{ type plug; slave.pcm "enc"; hint {{ show on; description "encoded" }} }}
pcm.enc {{ type a52; slavepcm "rec"; rate 44100; channels 2 }}
"""
DISGUISED = ("monitor", "tap", "encoded")


def sound_library():
    """The path of the sound library (the file plugin's code is in it)."""
    found = sorted(glob.glob("/usr/lib/*/libasound.so.2") + glob.glob("/usr/lib*/libasound.so.2"))
    return found[0] if found else "libasound.so.2"


def jack_installed():
    return all(shutil.which(t) for t in ("jackd", "jack_samplerate")) and os.path.exists(out.JACK_PCM_CONF)


def user_text(i):
    """A few kilobytes of the user's own text."""
    return "".join("line %d of the user's file %d, which nothing may touch\n" % (n, i) for n in range(80))


def snapshot(folder):
    """Every entry of the folder: its kind and, for a file, its bytes."""
    state = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                state[name] = ("file", f.read())
        else:
            state[name] = ("pipe" if os.path.exists(path) and not os.path.isfile(path) else "other", None)
    return state


def settled_threads(s):
    """The program's thread count once the list is made and the window is
    at rest (Qt's own threads come up in the first moments)."""
    e2e.wait_for(lambda: out.listed_outputs(s), 60)
    s.wait_still()
    return out.thread_count(s)


def baseline(a):
    """The same run without the file PCMs."""
    with e2e.Session(a.binary, os.path.join(a.out, "baseline")) as s:
        s.env.update(OUTPUTS)
        out.write_asoundrc(s, CRASHING_DEFAULT)
        s.start([e2e.make_project(a.maker, s.path("project"), 20)["project"]], timeout=30)
        count = settled_threads(s)
        print("threads without the file PCMs: %d" % count)
        s.program.kill()
        return count


def main():
    a = e2e.arguments("--maker")
    check = e2e.Checks()
    jack = jack_installed()
    with e2e.Session(a.binary, os.path.join(a.out, "files")) as s, \
            (out.JackServer(s) if jack else contextlib.nullcontext()):
        s.env.update(OUTPUTS)
        project = e2e.make_project(a.maker, s.path("project"), 20)["project"]
        targets = s.path("targets")
        os.makedirs(targets)
        pcms = []
        for i in range(5):
            with open(os.path.join(targets, "take%d.raw" % i), "w") as f:
                f.write("recorded take %d, keep me\n" % i)
            pcms.append(("take%d" % i, "take%d.raw" % i))
        for i in range(4):
            os.mkfifo(os.path.join(targets, "pipe%d.fifo" % i), 0o600)
            pcms.append(("pipe%d" % i, "pipe%d.fifo" % i))
        for i in range(3):
            pcms.append(("new%d" % i, "new%d.raw" % i))  # no such file yet
        for i, name in enumerate(("monitor.txt", "tap.txt", "rec.txt")):
            with open(os.path.join(targets, name), "w") as f:
                f.write(user_text(i))
        rc = CRASHING_DEFAULT + "".join(
            'pcm.%s { type file; file "%s"; format raw; slave.pcm "null"; hint { show on; description "%s" } }\n'
            % (name, os.path.join(targets, target), name) for name, target in pcms)
        # Over JACK (where installed) they would open, and their files empty.
        rc += DISGUISED_FILES.format(lib=sound_library(), behind="tojack" if jack else "null", dir=targets)
        out.write_asoundrc(s, rc)
        before = snapshot(targets)

        # The window comes up whatever the outputs do; the generous bound
        # only tells a window that waits on them from one that does not.
        window = s.start([project], timeout=30)
        offered = e2e.wait_for(lambda: out.listed_outputs(s), 60)
        if check(offered is not None, "the outputs are listed"):
            for name, _ in pcms:
                check("ALSA: " + name in offered, "%s is offered (unchecked)" % name)
            for name in DISGUISED:
                check("ALSA: " + name in offered, "%s is offered" % name)
                check('ALSA output "%s" is listed unchecked' % name in s.log(), "%s is listed unchecked" % name)
            check("ALSA: default" not in offered, "the crashing default is not offered, got %r" % offered)
        check(snapshot(targets) == before, "after the start every file and pipe is as it was, nothing new")

        dialog = out.open_device_dialog(s, window, check)
        if dialog:
            s.screenshot("device_dialog", s.wait_still(s.geometry(dialog)))
            s.key(dialog, "Escape")
            check(e2e.wait_for(lambda: dialog not in s.windows(e2e.TITLE), 10), "Escape closes the dialog")
        check(snapshot(targets) == before, "after the device dialog every file and pipe is as it was")
        # OK takes the output in use (the null output) again.
        dialog = out.open_device_dialog(s, window, check)
        if dialog:
            out.press_ok(s, dialog)
            check(e2e.wait_for(lambda: dialog not in s.windows(e2e.TITLE), 10), "OK closes the dialog")
        check(snapshot(targets) == before, "after OK every file and pipe is as it was")

        count = settled_threads(s)
        out.play(s, window, check)
        check(snapshot(targets) == before, "play on the null output leaves them as they were")
        status = s.quit(window)
        s.check_exit(check, status)
    without = baseline(a)
    print("threads with the file PCMs: %d" % count)
    check(count <= without + THREAD_SLACK,
          "about as many threads as without the file PCMs: %d, %d without" % (count, without))
    print("screenshots in %s; %d failed check(s)" % (a.out, len(check.failures)))
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
