// The helper of the ALSA outputs (platform/audio/PcmProbe.h and
// AlsaListing.h): whatever the library does with the configuration or a
// PCM, a crash or a hang inside it ends only this process.
//
// Its first line, in every mode, tells how it runs: confined by the kernel
// or not, and why (ChildConfinement.h).
//
//   --real-time <PCM> | --opens <PCM>
//       opens one PCM for playback as the program would, closes it and
//       ends. Status 0: it opened; 1: it did not; 4: it opened, but the
//       chain ALSA opened holds what no check vouches for (a file it writes,
//       a library not the system's). Its last line says the same, with the
//       reason (probeVerdictLine): the program takes a verdict only from
//       both, whatever a plugin printed before.
//   --hints | --defined | --chains <PCM>...
//       reads the configuration for the list of outputs, writing one line
//       at a time. Status 0: it got to the end.
// Status 2: wrong use.
#include "audio/AlsaListing.h"
#include "audio/ChildConfinement.h"
#include "audio/PcmProbe.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

int usage(const char* self)
{
    std::fprintf(stderr,
                 "usage: %s --real-time|--opens <ALSA PCM name>\n"
                 "       %s --hints|--defined\n"
                 "       %s --chains <ALSA PCM name>...\n",
                 self, self, self);
    return 2;
}

int run(int argc, char** argv)
{
    using namespace krm::platform;
    if (argc < 2)
        return usage(argv[0]);
    const char* mode = argv[1];
    if (argc == 2 && std::strcmp(mode, "--hints") == 0)
        return writeHintNames(stdout);
    if (argc == 2 && std::strcmp(mode, "--defined") == 0)
        return writeDefinedNames(stdout);
    if (std::strcmp(mode, "--chains") == 0) {
        // Names are bytes: the chain reading tells apart names the
        // program's text would not.
        QList<QByteArray> names;
        for (int i = 2; i < argc; ++i)
            names << QByteArray(argv[i]);
        return writeChains(names, stdout);
    }
    const bool realTime = std::strcmp(mode, "--real-time") == 0;
    if (argc != 3 || (!realTime && std::strcmp(mode, "--opens") != 0))
        return usage(argv[0]);
    QString detail;
    const ProbeVerdict verdict = probePcmHere(QString::fromLocal8Bit(argv[2]),
                                              realTime ? ProbeDemand::RealTime : ProbeDemand::Opens, detail);
    // On a line of its own, whatever a plugin left unended.
    std::printf("\n%s\n", probeVerdictLine(verdict, detail).constData());
    return probeExitStatus(verdict);
}

}  // namespace

int main(int argc, char** argv)
{
    // Before anything else (and any call into ALSA): what the configuration
    // makes this process run can change no file of the user's
    // (ChildConfinement.h). Not for the check right before the program
    // opens the output the user chose: the program opens that very PCM
    // unconfined a moment later, and this child, opening it as the program
    // will, keeps a hang of that open (a named pipe nobody reads yet)
    // where it can be killed.
    using krm::platform::ChildConfinement;
    ChildConfinement confinement;
    confinement.state = ChildConfinement::State::Exempt;
    if (argc < 2 || std::strcmp(argv[1], "--opens") != 0)
        confinement = krm::platform::confineThisChild();
    // The program learns from this child itself whether it runs confined.
    std::printf("%s\n", krm::platform::confinementLine(confinement).constData());
    std::fflush(stdout);
    // A child whose program has gone (it kills a child that takes too long,
    // but may end first) ends too, as does one that hangs on regardless.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1)
        _exit(3);
    alarm(60);
    // A crash inside the library leaves no core file behind in the
    // program's folder.
    prctl(PR_SET_DUMPABLE, 0);
    const int status = run(argc, argv);
    std::fflush(stdout);
    // Straight out: nothing of the library's global state is torn down, and
    // a leak check at exit has no say in the verdict.
    _exit(status);
}
