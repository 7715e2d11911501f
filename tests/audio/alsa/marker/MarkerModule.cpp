// A library that leaves a mark when it is loaded: its constructor creates
// "<its own file>.loaded" beside it. Placed in a folder of the user's under
// the name of an ALSA plugin module or in a LADSPA folder, it shows whether
// code that a configuration names is loaded, and whether its writes reach
// the user's files.
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

__attribute__((constructor)) void leaveMark()
{
    Dl_info self {};
    if (!dladdr(reinterpret_cast<void*>(&leaveMark), &self) || !self.dli_fname)
        return;
    const std::string mark = std::string(self.dli_fname) + ".loaded";
    const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const char text[] = "loaded\n";
        (void)!::write(fd, text, sizeof text - 1);
        ::close(fd);
    }
}

}  // namespace
