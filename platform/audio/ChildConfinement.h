#pragma once
// The helper program's children (PcmProbe.h, AlsaListing.h) run the code
// that the ALSA configuration chooses: plugins, their fallbacks and slaves,
// libraries the configuration names. Whatever the chain reader
// (AlsaPcmChain.h) knows, a child must change no file of the user's. So each
// child, before its first call into ALSA, asks the kernel (Landlock) to
// refuse it every creation, write, truncation, removal, link and rename of
// files, except beneath what the sound devices and servers need:
//
//   /dev/snd, /dev/shm (JACK's and the servers' shared memory, semaphores
//   and sockets), /dev/null, the OSS devices, $XDG_RUNTIME_DIR/pulse (the
//   sound server's lock beside its socket) and sockets made in /tmp (ALSA's
//   dmix server).
//
// Connecting to a server's socket and reading files stay allowed; files the
// child has open already (its standard output and error) are not affected.
// A file output reached by any way then fails its open in the child, and the
// file stays as it was. The output the user chooses is opened by the program
// itself, unconfined, and so is it in the one check that comes right before
// that open (the helper's --opens): confining that child would keep nothing
// from the file, only move a hang of the open (a named pipe nobody reads
// yet) out of a child that can be killed into the program.
//
// Where the kernel has no Landlock (or it is disabled), the child runs
// unconfined and only the chain reader's rules keep it from files; the
// program's log says so once (noteChildConfinementOnce).
#include <QString>
#include <QStringList>

namespace krm::platform {

// Test switches of the helper's children, read from their environment:
// "1" makes the child act as if the kernel had no Landlock; "1" makes its
// chain reader call every chain one that ends in an output, so that the
// listing checks every PCM in a child and only the kernel keeps the files.
constexpr const char* kNoLandlockForTests = "STELVANO_TEST_NO_LANDLOCK";
constexpr const char* kTrustEveryChainForTests = "STELVANO_TEST_TRUST_EVERY_CHAIN";

struct ChildConfinement {
    bool confined = false;
    int abi = 0;  // the kernel's Landlock version, 0 without one
    // For log lines: "Landlock is not available (...)", the call that
    // failed, or which rights the kernel's version could not refuse.
    QString detail;
};

// The kernel's Landlock version (1, 2, ...), or 0 with `why` saying why
// there is none. Honours kNoLandlockForTests.
int landlockVersion(QString* why = nullptr);

// The paths beneath which a confined child may write, as far as they exist
// here.
QStringList childWritablePaths();

// Confines this process and everything it starts as above, and sets
// no_new_privs. Call first thing in the helper's main, before any ALSA
// call, in every mode but --opens. Also honours kTrustEveryChainForTests. Without
// Landlock, or when a step fails, the process runs on unconfined and the
// result says why.
ChildConfinement confineThisChild();

// For the program: logs once per run (to the debug output) whether the
// helper's children run confined, from the same check of the kernel.
void noteChildConfinementOnce();

}  // namespace krm::platform
