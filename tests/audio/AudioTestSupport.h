#pragma once
// Shared by the audio test programs: sound files written and read through
// libsndfile directly, an in-memory reader, the generated 120 BPM song with
// its beat list, and the reference mix a capture is compared with.
#include "CaudioOutStreamDevice.h"
#include "ProjectInfo.h"
#include "WavSeeker_libSndFile.h"

#include "TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <sndfile.h>
#include <utility>
#include <vector>

namespace audiotest {

// A stream output's description under a given name, for the tests' own
// output managers.
class NamedOutputInfo : public Tessaro::CaudioOutStreamDeviceInfo {
public:
    explicit NamedOutputInfo(QString name) : m_name(std::move(name)) { }
    QString name() const override { return m_name; }

private:
    QString m_name;
};

// Chooses the output families the process lists (read when the outputs are
// enumerated): the test programs play on the null output only, the sound
// test on ALSA only. No driver-host output is listed: the driver registry
// is a file that does not exist.
inline bool listOutputs(bool null, bool alsa)
{
    qputenv("STELVANO_AUDIO_NULL", null ? "1" : "0");
    qputenv("STELVANO_AUDIO_ALSA", alsa ? "1" : "0");
    qputenv("STELVANO_DRIVER_REGISTRY", "/nonexistent/stelvano-test/drivers.ini");
    return true;
}

// Interleaved 16-bit samples.
using Samples = std::vector<int16_t>;

inline bool writeSound(const QString& path, const Samples& samples, int channels = 2, int rate = 44100)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f)
        return false;
    const sf_count_t frames = sf_count_t(samples.size()) / channels;
    const bool ok = sf_writef_short(f, samples.data(), frames) == frames;
    sf_close(f);
    return ok;
}

// Stereo samples of a file; empty when it cannot be read or is not stereo.
inline Samples readStereo(const QString& path)
{
    SF_INFO info {};
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!f)
        return {};
    Samples s(size_t(info.frames) * 2);
    const sf_count_t n = info.channels == 2 ? sf_readf_short(f, s.data(), info.frames) : 0;
    sf_close(f);
    s.resize(size_t(n) * 2);
    return s;
}

// A reader over samples in memory (float frames as the file reader gives).
class MemoryReader : public WavSeeker_libSndFile {
public:
    explicit MemoryReader(const Samples& interleaved, int channels = 2) : m_channels(channels)
    {
        for (int16_t v : interleaved)
            m_data.push_back(v / 32768.0f);
    }
    int seek(int frame) override
    {
        if (frame < 0 || frame > length())
            return -1;
        m_pos = frame;
        return frame;
    }
    int read(float* buffer, int frames) override
    {
        const int n = std::max(0, std::min(frames, length() - m_pos));
        std::copy_n(m_data.begin() + size_t(m_pos) * m_channels, size_t(n) * m_channels, buffer);
        m_pos += n;
        return n;
    }
    int length() const override { return int(m_data.size()) / m_channels; }
    int channels() const override { return m_channels; }
    float sampleRate() const override { return 44100.0f; }

private:
    std::vector<float> m_data;
    int m_channels;
    int m_pos = 0;
};

constexpr int kBeatFrames = 22050;  // a beat at 120 BPM
constexpr int kBarFrames = 4 * kBeatFrames;

// A song whose every sample is non-zero, so the first frame it plays is
// found in a capture: left 200..296, right -300..-388.
inline Samples makeSong(int frames)
{
    Samples s(size_t(frames) * 2);
    for (int k = 0; k < frames; ++k) {
        s[2 * size_t(k)] = int16_t(200 + k % 97);
        s[2 * size_t(k) + 1] = int16_t(-300 - k % 89);
    }
    return s;
}

// A wave record at 120 BPM: half-beat pulses every 0.25 s from 0, with
// `step` list entries per half beat.
inline WaveInfoRecord* makeWave(const QString& path, int beats, uint16_t step = 1)
{
    auto* w = new WaveInfoRecord;
    w->path = path.toStdWString();
    w->beatStep = step;
    for (int j = 0; j <= 2 * beats * step; ++j)
        w->beats.push_back(float(j) * 0.25f / float(step));
    return w;
}

// Adds `sound` at frame `at` of `mix` (stereo), where it fits.
inline void addAt(Samples& mix, const Samples& sound, int64_t at)
{
    for (size_t i = 0; i < sound.size(); ++i) {
        const int64_t j = at * 2 + int64_t(i);
        if (j >= 0 && j < int64_t(mix.size()))
            mix[size_t(j)] = int16_t(mix[size_t(j)] + sound[i]);
    }
}

// Frames [from, from + frames) of `song` with `first` added at each offset
// of `at1` and `second` at each of `at2` (offsets from `from`).
inline Samples referenceMix(const Samples& song, int from, int frames, const Samples& first,
                            const std::vector<int>& at1, const Samples& second, const std::vector<int>& at2)
{
    Samples mix(song.begin() + 2 * from, song.begin() + 2 * (from + frames));
    for (int a : at1)
        addAt(mix, first, a);
    for (int a : at2)
        addAt(mix, second, a);
    return mix;
}

// The frame where play began in a capture: its first non-silent frame.
inline int firstSoundingFrame(const Samples& capture)
{
    for (size_t i = 0; i < capture.size(); ++i) {
        if (capture[i] != 0)
            return int(i / 2);
    }
    return -1;
}

// Index of the first differing sample, -1 when equal.
inline int64_t firstDifference(const Samples& a, const Samples& b)
{
    const auto m = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (m.first == a.end() && m.second == b.end())
        return -1;
    return int64_t(m.first - a.begin());
}

// A jackd with the dummy backend at a given rate with a period of 256
// frames, under the server name in JACK_DEFAULT_SERVER (the test's own).
class JackServer {
public:
    ~JackServer()
    {
        stop();
        // Clients whose server went away under them leave its semaphores.
        const QDir shm("/dev/shm");
        for (const QString& left :
             shm.entryList({QString("jack_sem.*_%1_*").arg(qEnvironmentVariable("JACK_DEFAULT_SERVER"))}))
            QFile::remove(shm.filePath(left));
    }

    static bool installed()
    {
        return !QStandardPaths::findExecutable("jackd").isEmpty() &&
               !QStandardPaths::findExecutable("jack_samplerate").isEmpty();
    }

    // A machine runs eight JACK servers at most: a server that ends at once
    // (the others are taken, by tests run beside this one) is started again
    // until one is free. `realtime`: the server and its clients' process
    // threads run with real-time priority where the user may have it (root,
    // a real-time limit), so that a busy machine costs the graph no cycle;
    // elsewhere the server runs without, as it does by default.
    bool start(int rate, bool realtime = false)
    {
        m_rate = rate;
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList mode = realtime ? QStringList({"-R", "-P", "70"}) : QStringList({"--no-realtime"});
        return testutil::waitUntil(
            [&] {
                if (m_process.state() == QProcess::NotRunning)
                    m_process.start("jackd", mode + QStringList({"-d", "dummy", "-r", QString::number(rate),
                                                                 "-p", "256"}));
                return m_process.waitForStarted(5000) && serves();
            },
            120000);
    }
    // Always by SIGTERM: a server ended so leaves JACK's registry of servers,
    // one ended by SIGKILL stays in it, and JACK refuses a ninth server.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        resume();
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // How many times the server's output so far holds `text` (kept from
    // the server's start, e.g. its report of a client that made it late).
    int saidTimes(const QByteArray& text)
    {
        do
            m_output += m_process.readAll();
        while (m_process.waitForReadyRead(0));
        return m_output.count(text);
    }
    // The server goes away under its clients (they hear it shut down).
    void kill() { stop(); }
    // Stops the server answering (as a hung one would), and lets it go on.
    void pause() { signal(SIGSTOP); }
    void resume() { signal(SIGCONT); }

private:
    // Only to a server that runs: without one the process id is 0, and a
    // signal to 0 would stop the test's whole process group.
    void signal(int number)
    {
        if (const qint64 pid = m_process.processId(); pid > 0)
            ::kill(pid_t(pid), number);
    }
    // The server answers with its rate.
    bool serves()
    {
        QProcess probe;
        probe.start("jack_samplerate", QStringList());
        return probe.waitForFinished(5000) && probe.exitCode() == 0 &&
               probe.readAllStandardOutput().trimmed() == QByteArray::number(m_rate);
    }

    QProcess m_process;
    QByteArray m_output;
    int m_rate = 0;
};

}  // namespace audiotest
