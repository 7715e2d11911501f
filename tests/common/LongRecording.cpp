#include "LongRecording.h"

#include "TestBytes.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace testsig {

BandSong lengthened(const BandSong& spec, double seconds)
{
    if (spec.parts.size() < 3)
        return spec;
    const double beatSeconds = 60.0 / spec.bpm;
    const double around = spec.leadInSeconds + spec.holdSeconds + spec.pickupBeats * beatSeconds;
    const int bars =
        std::max(1, static_cast<int>(std::lround((seconds - around) / (spec.beatsPerBar * beatSeconds))));
    const BandPart& last = spec.parts.back();
    BandSong out = spec;
    out.parts.assign(1, spec.parts.front());
    int at = spec.parts.front().bars;
    for (size_t i = 0; at + last.bars < bars; ++i) {
        BandPart p = spec.parts[1 + i % (spec.parts.size() - 2)];
        p.bars = std::min(p.bars, bars - last.bars - at);
        at += p.bars;
        out.parts.push_back(p);
    }
    out.parts.push_back(last);
    return out;
}

namespace {

testbytes::Bytes wavHeader(uint32_t frames)
{
    const uint32_t data = frames * 4;
    testbytes::Bytes b(44);
    std::memcpy(b.data(), "RIFF", 4);
    testbytes::setLe32(b, 4, 36 + data);
    std::memcpy(b.data() + 8, "WAVEfmt ", 8);
    testbytes::setLe32(b, 16, 16);
    testbytes::setLe16(b, 20, 1);
    testbytes::setLe16(b, 22, 2);
    testbytes::setLe32(b, 24, 44100);
    testbytes::setLe32(b, 28, 44100 * 4);
    testbytes::setLe16(b, 32, 4);
    testbytes::setLe16(b, 34, 16);
    std::memcpy(b.data() + 36, "data", 4);
    testbytes::setLe32(b, 40, data);
    return b;
}

int16_t pcm16(float v)
{
    return static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
}

}  // namespace

bool writeLongRecording(const QString& path, const BandSong& spec, double seconds, double chapterSeconds)
{
    const auto frames = static_cast<uint32_t>(std::lround(std::max(0.0, seconds) * 44100.0));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const testbytes::Bytes header = wavHeader(frames);
    if (file.write(reinterpret_cast<const char*>(header.data()), qint64(header.size())) !=
        qint64(header.size()))
        return false;
    uint32_t written = 0;
    std::vector<char> block;
    for (unsigned chapter = 0; written < frames; ++chapter) {
        BandSong take = lengthened(spec, std::min(chapterSeconds, (frames - written) / 44100.0 + 4.0));
        take.seed = spec.seed + 7919u * chapter;
        take.bpm = spec.bpm * (1.0 + 0.01 * static_cast<double>(static_cast<int>(chapter % 5) - 2));
        const Song song = makeBandSong(take);
        const uint32_t n = std::min<uint32_t>(frames - written, static_cast<uint32_t>(song.left.size()));
        if (n == 0)
            return false;
        block.resize(4 * size_t(n));
        for (uint32_t i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c) {
                const auto v = static_cast<uint16_t>(pcm16(c == 0 ? song.left[i] : song.right[i]));
                block[4 * size_t(i) + 2 * size_t(c)] = static_cast<char>(v & 0xFF);
                block[4 * size_t(i) + 2 * size_t(c) + 1] = static_cast<char>(v >> 8);
            }
        const auto bytes = static_cast<qint64>(block.size());
        if (file.write(block.data(), bytes) != bytes)
            return false;
        written += n;
    }
    return file.flush();
}

}  // namespace testsig
