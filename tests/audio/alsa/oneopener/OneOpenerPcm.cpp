// An ALSA PCM type that behaves like a card's device: one opener at a time,
// EBUSY to the next, in this process or any other (as hw devices do), and
// playback at the pace of a real-time clock. The machines the tests run on
// have no sound card; a test's configuration defines this type in
// `pcm_type` with the library's path and gives each device a lock file:
//
//   pcm_type.oneopener { lib "<this library>" }
//   pcm.card0 { type oneopener; lock "<a file that exists>" }
//
// The open takes an exclusive flock(2) on the lock file, so a test (or any
// process) that holds the same lock makes the device busy. With
// `crash_at_close true` its close aborts the process, as a library that
// damages its memory as it closes may (libasound's share plugin does).
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/file.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

struct OneOpener {
    snd_pcm_ioplug_t io {};
    bool crashAtClose = false;
    int lock = -1;
    int timer = -1;
    bool running = false;
    timespec startedAt {};
};

OneOpener* self(snd_pcm_ioplug_t* io)
{
    return static_cast<OneOpener*>(io->private_data);
}

void release(OneOpener* d)
{
    if (d->timer >= 0)
        ::close(d->timer);
    if (d->lock >= 0)
        ::close(d->lock);  // lets the lock go
    delete d;
}

int start(snd_pcm_ioplug_t* io)
{
    OneOpener* d = self(io);
    clock_gettime(CLOCK_MONOTONIC, &d->startedAt);
    d->running = true;
    return 0;
}

int stop(snd_pcm_ioplug_t* io)
{
    self(io)->running = false;
    return 0;
}

// Frames played since the start, at the PCM's rate, never past what was
// written.
snd_pcm_sframes_t pointer(snd_pcm_ioplug_t* io)
{
    OneOpener* d = self(io);
    if (!d->running)
        return snd_pcm_sframes_t(io->hw_ptr);
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t ns =
        int64_t(now.tv_sec - d->startedAt.tv_sec) * 1000000000 + (now.tv_nsec - d->startedAt.tv_nsec);
    const auto played = snd_pcm_uframes_t(ns / 1000 * int64_t(io->rate) / 1000000);
    return snd_pcm_sframes_t(played < io->appl_ptr ? played : io->appl_ptr);
}

snd_pcm_sframes_t transfer(snd_pcm_ioplug_t*, const snd_pcm_channel_area_t*, snd_pcm_uframes_t,
                           snd_pcm_uframes_t size)
{
    return snd_pcm_sframes_t(size);  // the samples go nowhere, at the clock's pace
}

int pollRevents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents)
{
    uint64_t ticks = 0;
    if (nfds > 0 && (pfd[0].revents & POLLIN))
        (void)!::read(self(io)->timer, &ticks, sizeof ticks);
    *revents = nfds > 0 && (pfd[0].revents & POLLIN) ? POLLOUT : 0;
    return 0;
}

int closePcm(snd_pcm_ioplug_t* io)
{
    if (self(io)->crashAtClose)
        std::abort();
    release(self(io));
    return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
    snd_pcm_ioplug_callback_t c {};
    c.start = start;
    c.stop = stop;
    c.pointer = pointer;
    c.transfer = transfer;
    c.close = closePcm;
    c.poll_revents = pollRevents;
    return c;
}();

int constrain(snd_pcm_ioplug_t* io)
{
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE};
    int r = 0;
    if ((r = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
        (r = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
        (r = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 2, 2)) < 0 ||
        (r = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 44100, 48000)) < 0 ||
        (r = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 256, 1 << 16)) < 0 ||
        (r = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0)
        return r;
    return 0;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(oneopener)
{
    (void)root;
    const char* lockPath = nullptr;
    int crashAtClose = 0;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        if (!std::strcmp(id, "comment") || !std::strcmp(id, "type") || !std::strcmp(id, "hint"))
            continue;
        if (!std::strcmp(id, "lock") && snd_config_get_string(n, &lockPath) >= 0)
            continue;
        if (!std::strcmp(id, "crash_at_close") && (crashAtClose = snd_config_get_bool(n)) >= 0)
            continue;
        SNDERR("Unknown field %s", id);
        return -EINVAL;
    }
    if (!lockPath || stream != SND_PCM_STREAM_PLAYBACK)
        return -EINVAL;
    auto* d = new (std::nothrow) OneOpener;
    if (!d)
        return -ENOMEM;
    d->crashAtClose = crashAtClose > 0;
    d->lock = ::open(lockPath, O_RDONLY | O_CLOEXEC);
    if (d->lock < 0) {
        const int e = errno;
        release(d);
        return -e;
    }
    if (::flock(d->lock, LOCK_EX | LOCK_NB) < 0) {
        release(d);
        return -EBUSY;  // one opener at a time
    }
    d->timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    const itimerspec every5ms {{0, 5000000}, {0, 5000000}};
    if (d->timer < 0 || ::timerfd_settime(d->timer, 0, &every5ms, nullptr) < 0) {
        release(d);
        return -EIO;
    }
    d->io.version = SND_PCM_IOPLUG_VERSION;
    // ALSA's account of the opened chain shows it as the card's device it
    // stands for: a check knows what such a level is.
    d->io.name = "Hardware PCM card 0 'oneopener' device 0 subdevice 0";
    d->io.callback = &kCallbacks;
    d->io.private_data = d;
    d->io.poll_fd = d->timer;
    d->io.poll_events = POLLIN;
    d->io.mmap_rw = 0;
    d->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
    int r = snd_pcm_ioplug_create(&d->io, name, stream, mode);
    if (r < 0) {
        release(d);
        return r;
    }
    if ((r = constrain(&d->io)) < 0) {
        snd_pcm_ioplug_delete(&d->io);  // closes through the callback
        return r;
    }
    *pcmp = d->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(oneopener)
}
