"""The harness's X server: one that ends as the session makes its first
connection (a fatal error after it listens, which a busy machine has given
Xvfb) does not end the test. An X server of this test's own comes first on
PATH: it takes the display's lock, listens, answers the harness's probe,
and at the first client that speaks prints a fatal error and exits without
reading it, so the client's connection is reset.

- It fails once: the session starts on the next server, says which server
  failed and shows its output, keeps every server's output in the test's
  folder, and the program shows its window there and ends with status 0.
- It fails every time: the session gives up after a few servers with an
  error that says so, and leaves no server running and no folder behind."""
import contextlib
import io
import os
import shutil
import stat
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stelvano_e2e as e2e  # noqa: E402

FATAL = "Fatal server error: the test's server ends at its first client"

FAILING_SERVER = r'''#!/usr/bin/python3
import os, socket, sys
here = os.path.dirname(os.path.abspath(__file__))
once = os.path.join(here, "failed-once")
if os.path.exists(os.path.join(here, "fail-once")) and os.path.exists(once):
    real = os.path.join(os.path.dirname(here), "real-xvfb")
    os.execv(open(real).read(), [open(real).read()] + sys.argv[1:])
with open(os.path.join(here, "pids"), "a") as f:
    f.write("%d\n" % os.getpid())
number = int(sys.argv[1][1:])
lock = "/tmp/.X%d-lock" % number
path = "/tmp/.X11-unix/X%d" % number
# A display another server took first (another test's, beside this one)
# ends this start as a real server's would, before it counts as the
# failure: the harness tries the next display, and the server that fails
# is the one on a display of the session's own.
try:
    fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
except FileExistsError:
    sys.exit(1)
os.write(fd, b"%10d\n" % os.getpid())
os.close(fd)
os.makedirs("/tmp/.X11-unix", exist_ok=True)
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
try:
    server.bind(path)
except OSError:
    os.unlink(lock)
    sys.exit(1)
server.listen(8)
open(once, "w").close()
while True:
    client, _ = server.accept()
    if client.recv(1, socket.MSG_PEEK):
        break
    client.close()
print("%s" % FATAL_TEXT, file=sys.stderr, flush=True)
os.unlink(path)
os.unlink(lock)
os._exit(1)
'''


def failing_server(folder, once):
    """A folder holding the failing server as `Xvfb`, to go first on PATH."""
    bin_dir = os.path.join(folder, "bin")
    os.makedirs(bin_dir)
    with open(os.path.join(folder, "real-xvfb"), "w") as f:
        f.write(shutil.which("Xvfb"))
    script = os.path.join(bin_dir, "Xvfb")
    with open(script, "w") as f:
        f.write(FAILING_SERVER.replace("FATAL_TEXT", repr(FATAL)))
    os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
    if once:
        open(os.path.join(bin_dir, "fail-once"), "w").close()
    return bin_dir


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def fails_once(a, check, folder):
    out = os.path.join(a.out, "fails_once")
    said = io.StringIO()
    with contextlib.redirect_stdout(said):
        s = e2e.Session(a.binary, out)
        with s:
            window = s.start()
            s.check_exit(check, s.quit(window))
    print(said.getvalue())
    check("did not take the session's connection" in said.getvalue() and FATAL in said.getvalue(),
          "the session says which server failed, with its output")
    with open(os.path.join(out, "xvfb.log"), errors="replace") as f:
        log = f.read()
    check(FATAL in log and log.count("== Xvfb :") >= 2, "every server's output is kept in the test's folder")


def fails_always(a, check, folder):
    said = io.StringIO()
    s = e2e.Session(a.binary, os.path.join(a.out, "fails_always"))
    try:
        with contextlib.redirect_stdout(said):
            with s:
                pass
        check(False, "a session without a server that takes a connection fails")
    except RuntimeError as e:
        print(said.getvalue())
        check("no X server took a connection" in str(e), "the failure says so, got %r" % str(e))
    check(said.getvalue().count("did not take the session's connection") == e2e.Session.SERVER_STARTS,
          "each server that failed is told")
    with open(os.path.join(folder, "bin", "pids")) as f:
        pids = [int(line) for line in f]
    check(not any(alive(pid) for pid in pids), "no server is left running")
    check(not os.path.exists(s.root), "the session's folder is removed")


def main():
    a = e2e.arguments()
    check = e2e.Checks()
    path = os.environ.get("PATH", "/usr/bin:/bin")
    for case, once in ((fails_once, True), (fails_always, False)):
        print("== " + case.__name__)
        with tempfile.TemporaryDirectory(prefix="stelvano-e2e-server-") as folder:
            os.environ["PATH"] = failing_server(folder, once) + os.pathsep + path
            try:
                case(a, check, folder)
            finally:
                os.environ["PATH"] = path
    print("%d failed check(s)" % len(check.failures))
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
