// The child of an output check (platform/audio/PcmProbe.h): opens one ALSA
// PCM for playback as the program would, closes it and ends. Status 0: it
// opened; 1: it did not (the reason on standard output); 2: wrong use.
// Any crash inside the library ends only this process.
#include "audio/PcmProbe.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    using krm::platform::ProbeDemand;
    if (argc != 3 || (std::strcmp(argv[1], "--real-time") != 0 && std::strcmp(argv[1], "--opens") != 0)) {
        std::fprintf(stderr, "usage: %s --real-time|--opens <ALSA PCM name>\n", argv[0]);
        return 2;
    }
    // A check whose program has gone (it kills a check that takes too long,
    // but may end first) ends too, as does one that hangs on regardless.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1)
        _exit(3);
    alarm(60);
    const ProbeDemand demand =
        std::strcmp(argv[1], "--real-time") == 0 ? ProbeDemand::RealTime : ProbeDemand::Opens;
    QString error;
    const bool opened = krm::platform::probePcmHere(QString::fromLocal8Bit(argv[2]), demand, error);
    if (!opened)
        std::fputs(error.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    // Straight out: nothing of the library's global state is torn down, and
    // a leak check at exit has no say in the verdict.
    _exit(opened ? 0 : 1);
}
