#pragma once
// FLAC files whose header misstates their length, for the tests of every
// reader that takes a frame count from libsndfile: a valid stream written
// by libsndfile, then the total-samples field of its STREAMINFO block (36
// bits, from the low 4 bits of byte 21 to byte 25) set to another count.
// libsndfile reports that count as the file's frames and reads until the
// stream ends or the count is reached.
#include <QFile>
#include <QString>
#include <sndfile.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace testflac {

// The largest count the field holds.
constexpr uint64_t kMostAnnounced = (uint64_t(1) << 36) - 1;

// Sets the total-samples field of the FLAC file at `path` to `announced`
// (at most kMostAnnounced). An empty result on success; otherwise what
// failed.
inline QString setAnnouncedFrames(const QString& path, uint64_t announced)
{
    if (announced > kMostAnnounced)
        return "the field holds 36 bits";
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return "cannot open " + path;
    QByteArray head = f.read(26);
    // "fLaC", then the header of the first block, STREAMINFO (type 0).
    if (head.size() < 26 || !head.startsWith("fLaC") || (uint8_t(head[4]) & 0x7f) != 0)
        return path + " does not start with a STREAMINFO block";
    head[21] = char((uint8_t(head[21]) & 0xf0) | uint8_t(announced >> 32));
    for (int i = 0; i < 4; ++i)
        head[22 + i] = char(uint8_t(announced >> (24 - 8 * i)));
    if (!f.seek(0) || f.write(head) != head.size())
        return "cannot write " + path;
    return QString();
}

// Writes `frames` stereo 16-bit frames at 44100 Hz as FLAC, sample(channel,
// frame) in -1 .. 1 (silence without one), and announces `announced`
// frames. An empty result on success; otherwise what failed.
inline QString writeLyingFlac(const QString& path, int64_t frames, uint64_t announced,
                              const std::function<float(int, int64_t)>& sample = {})
{
    SF_INFO info {};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f)
        return "cannot create " + path;
    constexpr int64_t kPiece = 1 << 14;
    std::vector<float> piece(2 * kPiece, 0.0f);
    bool written = true;
    for (int64_t at = 0; at < frames && written; at += kPiece) {
        const int64_t n = std::min(kPiece, frames - at);
        for (int64_t i = 0; sample && i < n; ++i)
            for (int c = 0; c < 2; ++c)
                piece[size_t(2 * i + c)] = sample(c, at + i);
        written = sf_writef_float(f, piece.data(), n) == n;
    }
    sf_close(f);
    if (!written)
        return "cannot write " + path;
    return setAnnouncedFrames(path, announced);
}

}  // namespace testflac
