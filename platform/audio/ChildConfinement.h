#pragma once
// The helper program's children (PcmProbe.h, AlsaListing.h) run the code
// that the ALSA configuration chooses: plugins, their fallbacks and slaves,
// libraries the configuration names. Whatever the chain reader
// (AlsaPcmChain.h) knows, a child must change no file of the user's. So each
// child, before its first call into ALSA, asks the kernel (Landlock) to
// refuse it every creation, write, truncation (Landlock 3 and later),
// removal, link and rename of files, except beneath what the sound devices
// and servers need:
//
//   /dev/snd, /dev/shm (JACK's and the servers' shared memory, semaphores
//   and sockets), /dev/null, the OSS devices, $XDG_RUNTIME_DIR/pulse (the
//   sound server's lock beside its socket) and the making of sockets in
//   /tmp (ALSA's dmix server).
//
// None of these is followed where it, or a folder on its way, is a
// symbolic link: a link of the user's would make its target writable. Where
// the kernel offers scopes (Landlock 6 and later), a child also sends no
// signal to a process outside its own confinement and connects to no
// abstract socket made outside it (the X server's, a session bus').
//
// What Landlock cannot refuse stays open to a child: changing the modes,
// owners, times and extended attributes of files, writing to files it had
// open before it was confined (its standard output and error), connecting
// to a server's socket that has a path, and reading files. A file output
// reached by any way fails its open in the child: ALSA's file plugin then
// opens the PCM all the same, without its file, so the check looks at the
// chain ALSA really opened (PcmProbe.h) and vouches for no output with a
// file plugin on it, nor for one whose open loaded code that is not the
// system's. The output the user chooses is opened by the program itself,
// unconfined, and so is it in the one check that comes right before that
// open (the helper's --opens): confining that child would keep nothing
// from the file, only move a hang of the open (a named pipe nobody reads
// yet) out of a child that can be killed into the program.
//
// ALSA's dmix server, which the first opener of a dmix PCM forks, stays in
// the confinement of the check that forked it: it only hands the device to
// the PCM's later openers (the program's own open among them) and needs no
// file for that, but it cannot remove its socket in /tmp when it ends, so
// an empty socket file (/tmp/alsa-dmix-<pid>-...) stays behind.
//
// Where the kernel has no Landlock (or it is disabled), or the child cannot
// be confined (16 Landlock layers on it already, a seccomp profile that
// refuses it), the child runs unconfined, the chain reader's rules alone
// keep it from files (a test's switch to trust every chain is not
// followed), and it tells the program so: each child's first line says how
// it runs (confinementLine), and the program's log says what the children
// told (noteChildConfinement).
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace krm::platform {

// Test switches of the helper's children, read from their environment:
// "1" makes the child act as if the kernel had no Landlock; "1" makes its
// chain reader call every chain one that ends in an output, so that the
// listing checks every PCM in a child and only the kernel keeps the files,
// and lets a check vouch for code its open loaded from anywhere (a test's
// own plugin module; not ALSA's file plugin on the opened chain) (followed
// only in a child that is confined).
constexpr const char* kNoLandlockForTests = "STELVANO_TEST_NO_LANDLOCK";
constexpr const char* kTrustEveryChainForTests = "STELVANO_TEST_TRUST_EVERY_CHAIN";

struct ChildConfinement {
    enum class State {
        Confined,
        Unconfined,  // it should be, but is not (`detail` says why)
        Exempt,      // the check right before the program's own open
    };
    State state = State::Unconfined;
    bool confined() const { return state == State::Confined; }
    int abi = 0;  // the kernel's Landlock version, 0 without one
    // For log lines: "Landlock is not available (...)", the call that
    // failed, what the kernel's version cannot refuse, the test switches
    // followed or not.
    QString detail;
};

// The kernel's Landlock version (1, 2, ...), or 0 with `why` saying why
// there is none. Honours kNoLandlockForTests.
int landlockVersion(QString* why = nullptr);

// The paths beneath which a confined child may write, as far as they exist
// here and no symbolic link is on their way.
QStringList childWritablePaths();

// Confines this process and everything it starts as above, and sets
// no_new_privs. Call first thing in the helper's main, before any ALSA
// call, in every mode but --opens. Follows kTrustEveryChainForTests when
// it is confined. Without Landlock, or when a step fails, the process runs
// on unconfined and the result says why.
ChildConfinement confineThisChild();

// The child's first line, which tells the program how it runs:
// "confinement <confined|unconfined|exempt> <abi>[ <detail, percent-encoded>]".
QByteArray confinementLine(const ChildConfinement& confinement);

// The program's side: whether `line` is such a line, its state and version
// exactly as a child writes them (then `confinement` holds what it says). A
// detail that is not exactly what a child's encoding makes of a text
// (decodeChildText) is not taken: the detail then says it was not
// understood.
bool readConfinementLine(const QByteArray& line, ChildConfinement& confinement);

// For the program: logs (to the debug output) what a child told of its
// confinement, once per different report in a run; a child exempt from it
// is not logged. Safe from any thread, also while statics are torn down.
void noteChildConfinement(const ChildConfinement& confinement);

}  // namespace krm::platform
