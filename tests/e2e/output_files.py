"""Making the list of outputs never touches a file and never holds up the
window: the program's ~/.asoundrc names a dozen PCMs of ALSA's file plugin
(which creates and empties its file as soon as its PCM is opened): some
write into files that hold text, some into named pipes that nobody reads
(an open of those never returns), some into files that do not exist. Its
default output is a chain plug -> plug -> rate 48000 -> null, whose set-up
aborts inside ALSA. The program's window comes up, the list holds every
file PCM (unchecked: opened only when chosen) and not the default, and
after the start and after the device dialog every file is byte-identical,
every pipe still a pipe and no new file exists; the program keeps about as
many threads as a run without those PCMs. Space plays on the one output
the program may open unasked (the null output), Ctrl+Q and Yes end it with
status 0 and no sanitizer report."""
import os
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
    with e2e.Session(a.binary, os.path.join(a.out, "files")) as s:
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
        rc = CRASHING_DEFAULT + "".join(
            'pcm.%s { type file; file "%s"; format raw; slave.pcm "null"; hint { show on; description "%s" } }\n'
            % (name, os.path.join(targets, target), name) for name, target in pcms)
        out.write_asoundrc(s, rc)
        before = snapshot(targets)

        # The window comes up whatever the outputs do; the generous bound
        # only tells a window that waits on them from one that does not.
        window = s.start([project], timeout=30)
        offered = e2e.wait_for(lambda: out.listed_outputs(s), 60)
        if check(offered is not None, "the outputs are listed"):
            for name, _ in pcms:
                check("ALSA: " + name in offered, "%s is offered (unchecked)" % name)
            check("ALSA: default" not in offered, "the crashing default is not offered, got %r" % offered)
        check(snapshot(targets) == before, "after the start every file and pipe is as it was, nothing new")

        dialog = out.open_device_dialog(s, window, check)
        if dialog:
            s.screenshot("device_dialog", s.wait_still(s.geometry(dialog)))
            s.key(dialog, "Escape")
            check(e2e.wait_for(lambda: dialog not in s.windows(e2e.TITLE), 10), "Escape closes the dialog")
        check(snapshot(targets) == before, "after the device dialog every file and pipe is as it was")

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
