/*
 * Tests the audio file manager from createAudioFileMngr as it checks, copies, reads by range or
 * whole file, and writes files made in a temporary directory. Sources come from writeSndFile,
 * whose 16-bit values the fixture's sample formula reproduces for any frame and channel, and from
 * writeSource, which returns the 16-bit values a correct import must hold. EventTicker counts how
 * often a copy serves posted Qt events, and a probe from allocprobe bounds the memory a read takes
 * when a file's header overstates its length. Each result is compared as a returned code, with the
 * manager's error text and hasError checked alongside.
 */
#include "AllocationProbe.h"
#include "IF_audioFileMngr.h"
#include "LyingFlac.h"
#include "WavFile.h"
#include "WavFixtures.h"
#include "WavSeekerSeq.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QEvent>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// Format flags for a WAV file of 16-bit PCM, used wherever a test needs a plain 16-bit source.
constexpr int kPcm16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

class AudioFileMngrTest : public ::testing::Test {
protected:
    // A new manager for each test, so errorText and hasError start out unset rather than carrying
    // a failure from an earlier test.
    std::unique_ptr<IF_audioFileMngr> m {createAudioFileMngr()};
    // Every file of a test lives here; path gives the QString form used for writing and Qt calls,
    // wpath the wide form the manager takes.
    testutil::TempDir dir;

    // A failed write is recorded without stopping the test, and the path is still returned, so the
    // failure also shows up as a wrong code later.
    std::wstring file(const QString& name, int format, int channels, int rate, sf_count_t frames)
    {
        EXPECT_TRUE(writeSndFile(dir.path(name), format, channels, rate, frames)) << name.toStdString();
        return dir.wpath(name);
    }
    // The 16-bit sample k of frame i that writeSndFile stores.
    static int16_t sample(sf_count_t i, int k) { return int16_t((i * 13 + k * 1000) % 20000); }
};

// Counts the calls that serve posted events while it is armed: each
// delivery posts the next event, which only the following call delivers.
class EventTicker : public QObject {
public:
    // A private event type in the user range, so no event Qt posts is taken for a tick.
    static constexpr QEvent::Type kTick = QEvent::Type(QEvent::User + 17);
    int ticks = 0;
    bool armed = true;
    // Posts a single tick; from then on, delivery keeps one tick pending at a time.
    void start() { QCoreApplication::postEvent(this, new QEvent(kTick)); }
    // Disarms and drops the pending tick, so no servings after the copy returns reach the count.
    void stop()
    {
        armed = false;
        QCoreApplication::removePostedEvents(this, kTick);
    }
    // Ticks are consumed by returning true even when disarmed; other types go on to QObject's
    // handling.
    bool event(QEvent* e) override
    {
        if (e->type() != kTick)
            return QObject::event(e);
        if (armed) {
            ++ticks;
            QCoreApplication::postEvent(this, new QEvent(kTick));
        }
        return true;
    }
};

}  // namespace

// The frame count starts at 5, so each case shows it overwritten: 777 on success, 0 on every
// refusal.
TEST_F(AudioFileMngrTest, CheckAudioFileAcceptsOnlyTheWorkingShape)
{
    struct Case {
        const char* name;
        int format, channels, rate;
        uint32_t code;
    };
    const std::vector<Case> cases = {
        {"ok16.wav", kPcm16, 2, 44100, 0},
        {"ok24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100, 0},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 0},
        {"ok16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100, 0},
        {"mono.wav", kPcm16, 1, 44100, 0x80000004},
        {"six.wav", kPcm16, 6, 44100, 0x80000004},
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 44100, 0x80000005},
        {"s8.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 2, 44100, 0x80000005},
        {"int32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 44100, 0x80000005},
        {"48k.wav", kPcm16, 2, 48000, 0x80000006},
        // The kind decides, not one bit of the sample format's code: these
        // share bit 0x0002 with 16-bit PCM.
        {"s16.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 2, 44100, 0},
        {"ima.aiff", SF_FORMAT_AIFF | SF_FORMAT_IMA_ADPCM, 2, 44100, 0x80000005},
        {"layer3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 44100, 0x80000005},
    };
    for (const Case& c : cases) {
        // Each source holds 777 frames, a count the preset 5 cannot be mistaken for.
        const std::wstring p = file(c.name, c.format, c.channels, c.rate, 777);
        uint32_t frames = 5;
        EXPECT_EQ(m->checkAudioFile(p, &frames), c.code) << c.name;
        EXPECT_EQ(frames, c.code == 0 ? 777u : 0u) << c.name;
    }
    // A file that does not exist gives its own code and also zeroes the count.
    uint32_t frames = 5;
    EXPECT_EQ(m->checkAudioFile(dir.wpath("missing.wav"), &frames), 0x80000003u);
    EXPECT_EQ(frames, 0u);
    // None of the refusals above leaves error text or sets hasError, so a check alone never
    // records a failure.
    EXPECT_FALSE(m->hasError());
    EXPECT_TRUE(m->errorText().isEmpty());
}

// The 24-bit source must come out as 16-bit stereo behind a 44-byte canonical header: 44 + 3000 ×
// 4 = 12044 bytes.
TEST_F(AudioFileMngrTest, CopyOf24BitGivesACanonical16BitWorkingFile)
{
    const std::wstring src = file("in24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100, 3000);
    uint32_t frames = 0;
    ASSERT_EQ(m->checkAudioFile(src, &frames), 0u);
    const QString dst = dir.path("KRM_temp.wav");
    ASSERT_EQ(m->copyAudioFile(src, dst), 0u);

    const std::vector<uint8_t> bytes = testutil::readFile(dst);
    ASSERT_EQ(bytes.size(), 44u + 3000u * 4u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 44), canonicalHeader(3000 * 4));
    QFile f(dst);
    uint32_t headerFrames = 0;
    // Reading the written header back through a QFile must give the same 3000 frames.
    EXPECT_EQ(readWavHeaderFromDevice(&f, &headerFrames), 0u);
    EXPECT_EQ(headerFrames, 3000u);
    // Samples are little-endian, low byte first; frame 1500, channel 1 sits at 44 + 6000 + 2 =
    // 6046 and holds (19500 + 1000) % 20000 = 500.
    for (sf_count_t i : {0, 1, 1500, 2999})
        for (int k = 0; k < 2; ++k) {
            const size_t at = 44 + size_t(i) * 4 + size_t(k) * 2;
            EXPECT_EQ(int16_t(bytes[at] | bytes[at + 1] << 8), sample(i, k)) << i << "/" << k;
        }
}

TEST_F(AudioFileMngrTest, CopyWorksInBlocksOf1024FramesServingEventsBetween)
{
    // 2500 frames: blocks of 1024, 1024 and 452, events served twice.
    const std::vector<std::pair<sf_count_t, int>> cases = {
        {0, 0}, {1024, 0}, {1025, 1}, {2500, 2}, {4096, 3}};
    // Events are served only between blocks: 1024 frames fill one block and serve none, 1025 need
    // two and serve once, 4096 make four and serve three times.
    for (auto [frames, calls] : cases) {
        const QString name = QString("c%1.wav").arg(frames);
        const std::wstring src = file(name, kPcm16, 2, 44100, frames);
        // A fresh ticker per case, started before the copy so a tick is already pending at the
        // copy's first serving.
        EventTicker ticker;
        ticker.start();
        const uint32_t r = m->copyAudioFile(src, dir.path("out_" + name));
        // Stopped straight after the copy, so the count covers the copy's servings alone.
        ticker.stop();
        ASSERT_EQ(r, 0u) << frames;
        EXPECT_EQ(ticker.ticks, calls) << frames;
        const std::vector<uint8_t> in = testutil::readFile(dir.path(name));
        const std::vector<uint8_t> out = testutil::readFile(dir.path("out_" + name));
        EXPECT_EQ(out, in) << "a canonical 16-bit source copies byte for byte";
    }
}

TEST_F(AudioFileMngrTest, CopyFailuresCloseAndRemoveTheWorkingFile)
{
    // A compressed file cut short announces more frames than it delivers.
    const std::wstring cut = file("cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, 50000);
    const QString cutPath = dir.path("cut.flac");
    // Cutting the file to a third leaves its header announcing 50000 frames that the data no
    // longer holds.
    QFile::resize(cutPath, QFile(cutPath).size() / 3);
    const std::wstring six = file("six.wav", kPcm16, 6, 44100, 3000);
    const std::wstring ok = file("ok.wav", kPcm16, 2, 44100, 10);

    struct Case {
        std::wstring src;
        QString dst;
        uint32_t code;
        QString because;  // part of the error text
    };
    // Two cases share the cut source and code, each checking another piece of the error text;
    // reusing the output path works because every failure must remove it.
    const std::vector<Case> cases = {
        {dir.wpath("missing.wav"), dir.path("o1.wav"), 0x80000001,
         "copyAudioFile: cannot read " + dir.path("missing.wav")},
        {ok, dir.path("no/such/dir/o2.wav"), 0x80000002,
         "copyAudioFile: cannot create " + dir.path("no/such/dir/o2.wav")},
        {cut, dir.path("o3.wav"), 0x80000005, cutPath + " ended after "},
        {cut, dir.path("o3.wav"), 0x80000005, " of the 50000 frames it announces"},
        {six, dir.path("o4.wav"), 0x80000006, dir.path("six.wav") + " has 6 channels, not 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dst.toStdString());
        EXPECT_EQ(m->copyAudioFile(c.src, c.dst), c.code);
        // No working file may survive any failure, whether created or not.
        EXPECT_FALSE(QFile::exists(c.dst));
        EXPECT_TRUE(m->errorText().contains(c.because)) << m->errorText().toStdString();
        EXPECT_FALSE(m->hasError()) << "a bad file is no lack of memory";
    }
    // Run after the failures, so the cleared text shows that a success resets it.
    ASSERT_EQ(m->copyAudioFile(ok, dir.path("o5.wav")), 0u);
    EXPECT_TRUE(m->errorText().isEmpty()) << "a copy that succeeds clears the last failure's text";
}

// The caller's stop is asked between the blocks, with the share copied; a
// yes abandons the copy and removes what was written, and no stop asked
// lets it finish.
TEST_F(AudioFileMngrTest, CopyAsksWhetherToStopBetweenTheBlocks)
{
    // 10 × 1024 frames, ten blocks of 1024.
    const std::wstring src = file("long.wav", kPcm16, 2, 44100, 10 * 1024);
    const QString dst = dir.path("KRM_temp.wav");
    std::vector<double> shares;
    // The callback gets the share of frames copied so far; returning false lets the copy continue.
    ASSERT_EQ(m->copyAudioFile(src, dst,
                               [&](double copied) {
                                   shares.push_back(copied);
                                   return false;
                               }),
              0u);
    // Between each two of the ten blocks.
    EXPECT_EQ(shares, (std::vector<double> {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}));
    EXPECT_TRUE(QFile::exists(dst));

    int asked = 0;
    // The third ask answers yes, after three of the ten blocks; the copy must ask no more and
    // remove the file, even though the earlier full copy had left one at this path.
    EXPECT_EQ(m->copyAudioFile(src, dst, [&](double) { return ++asked == 3; }), 0x80000007u);
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(QFile::exists(dst));
    EXPECT_EQ(m->errorText(), "copyAudioFile: stopped");
    EXPECT_FALSE(m->hasError());
}

// Ranges are start and end frame, end exclusive, giving 4 bytes per stereo frame.
TEST_F(AudioFileMngrTest, ReadFramesAsBytesTakesAClampedRange)
{
    const std::wstring p = file("r.wav", kPcm16, 2, 44100, 20);
    std::vector<uint8_t> out = {1, 2, 3};
    // Start 10, end 10 is an empty range, refused without touching the file.
    EXPECT_EQ(m->readFramesAsBytes(dir.wpath("missing.wav"), out, 10, 10), 0x80000001u)
        << "an empty range fails before the file is opened";
    // The same missing file with a non-empty range gives another code, so the file is opened only
    // after the range passes.
    EXPECT_EQ(m->readFramesAsBytes(dir.wpath("missing.wav"), out, 0, 10), 0x80000004u);

    // Frames 3 to 6 are four frames, 16 bytes; bytes 14 and 15 hold frame 6, channel 1.
    ASSERT_EQ(m->readFramesAsBytes(p, out, 3, 7), 0u);
    ASSERT_EQ(out.size(), 16u);
    EXPECT_EQ(int16_t(out[0] | out[1] << 8), sample(3, 0));
    EXPECT_EQ(int16_t(out[14] | out[15] << 8), sample(6, 1));

    // An end at or past the frame count stops one frame short of it.
    for (uint32_t end : {20u, 21u, 0xffffffffu}) {
        // The end is clamped to 20 − 1 = 19, so start 15 reads frames 15 to 18, four frames; a
        // huge end must not wrap.
        ASSERT_EQ(m->readFramesAsBytes(p, out, 15, end), 0u) << end;
        ASSERT_EQ(out.size(), 16u) << end;
        EXPECT_EQ(int16_t(out[14] | out[15] << 8), sample(18, 1));
    }

    const std::wstring empty = file("empty.wav", kPcm16, 2, 44100, 0);
    const std::wstring one = file("one.wav", kPcm16, 2, 44100, 1);
    const std::wstring mono = file("mono.wav", kPcm16, 1, 44100, 20);
    // A one-frame file clamps the end to 0, and start 19 meets the clamped end of 19: both ranges
    // become empty, like starting past the end at 30.
    EXPECT_EQ(m->readFramesAsBytes(empty, out, 0, 5), 0x80000001u);
    EXPECT_EQ(m->readFramesAsBytes(one, out, 0, 5), 0x80000001u);
    EXPECT_EQ(m->readFramesAsBytes(p, out, 19, 25), 0x80000001u);
    EXPECT_EQ(m->readFramesAsBytes(p, out, 30, 40), 0x80000001u);
    EXPECT_EQ(m->readFramesAsBytes(mono, out, 0, 5), 0x80000005u);
    // After these failures the vector is left empty, not holding the earlier 16 bytes.
    EXPECT_TRUE(out.empty());
}

// Float reads append: 30 and 10 stereo frames give 80 values, with f[59] frame 29 right of a and
// f[60] frame 0 left of b, each divided by 32768.
TEST_F(AudioFileMngrTest, WholeFileReadsAppendStereoFrames)
{
    const std::wstring a = file("a.wav", kPcm16, 2, 44100, 30);
    const std::wstring b = file("b.wav", kPcm16, 2, 44100, 10);
    std::vector<float> f;
    ASSERT_EQ(m->readFramesFloat(a, f), 0u);
    ASSERT_EQ(m->readFramesFloat(b, f), 0u);
    ASSERT_EQ(f.size(), 80u);
    EXPECT_EQ(f[59], float(sample(29, 1)) / 32768.0f);
    EXPECT_EQ(f[60], float(sample(0, 0)) / 32768.0f) << "the second file follows the first";

    // The 16-bit bytes are those of a canonical data chunk.
    std::vector<uint8_t> bytes;
    // The 16-bit read gives exactly the file's bytes after its 44-byte header.
    ASSERT_EQ(m->readFramesShort(a, bytes), 0u);
    const std::vector<uint8_t> onDisk = testutil::readFile(dir.path("a.wav"));
    EXPECT_EQ(bytes, std::vector<uint8_t>(onDisk.begin() + 44, onDisk.end()));

    std::unique_ptr<float[]> all;
    uint32_t count = 0;
    // The loader allocates its own buffer and counts samples, not frames: 30 frames give 60.
    ASSERT_EQ(m->loadInterleavedFloat(a, all, &count), 0u);
    ASSERT_EQ(count, 60u);
    EXPECT_TRUE(std::equal(all.get(), all.get() + 60, f.begin()));
}

TEST_F(AudioFileMngrTest, WholeFileReadsRefuseOtherShapes)
{
    const std::wstring six = file("six.wav", kPcm16, 6, 44100, 4000);
    const std::wstring mono = file("mono.wav", kPcm16, 1, 44100, 4000);
    const std::wstring cut = file("cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, 50000);
    QFile::resize(dir.path("cut.flac"), QFile(dir.path("cut.flac")).size() / 3);
    const std::wstring missing = dir.wpath("missing.wav");

    // Six channels and one are both refused, and neither read puts anything in its output.
    for (const std::wstring& p : {six, mono}) {
        std::vector<float> f;
        std::vector<uint8_t> b;
        EXPECT_EQ(m->readFramesFloat(p, f), 0x80000007u);
        EXPECT_EQ(m->readFramesShort(p, b), 0x80000007u);
        EXPECT_TRUE(f.empty());
        EXPECT_TRUE(b.empty());
    }
    std::vector<float> f;
    std::vector<uint8_t> b;
    EXPECT_EQ(m->readFramesFloat(missing, f), 0x80000003u);
    EXPECT_EQ(m->readFramesShort(missing, b), 0x80000003u);
    EXPECT_EQ(m->readFramesFloat(cut, f), 0x80000005u);

    std::unique_ptr<float[]> all;
    // Preset to 9 so the test sees every failure zero it; the buffer stays null throughout.
    uint32_t count = 9;
    EXPECT_EQ(m->loadInterleavedFloat(missing, all, &count), 0x80000003u);
    EXPECT_EQ(m->loadInterleavedFloat(six, all, &count), 0x80000004u);
    EXPECT_EQ(m->loadInterleavedFloat(cut, all, &count), 0x80000006u);
    EXPECT_EQ(all, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(m->hasError());
}

TEST_F(AudioFileMngrTest, WriteFramesFloatWritesSixteenBitStereo)
{
    // Bytes FF FF are -1/32768, which comes back as the same 16-bit value.
    const std::vector<uint8_t> frames = {0xff, 0xff, 0x00, 0x80, 0xff, 0x7f, 0x34, 0x12};
    // Eight bytes are two stereo frames of 4 bytes, hence n == 2 below.
    const std::wstring p = dir.wpath("w.wav");
    ASSERT_EQ(m->writeFramesFloat(p, frames), 0u);
    uint32_t n = 0;
    ASSERT_EQ(m->checkAudioFile(p, &n), 0u);
    EXPECT_EQ(n, 2u);
    std::vector<uint8_t> back;
    ASSERT_EQ(m->readFramesShort(p, back), 0u);
    ASSERT_EQ(back.size(), frames.size());
    auto at = [](const std::vector<uint8_t>& b, size_t i) { return int16_t(b[2 * i] | b[2 * i + 1] << 8); };
    EXPECT_EQ(at(back, 0), -1);
    EXPECT_EQ(at(back, 3), 0x1234);
    // Full scale passes through libsndfile's float scaling within one step.
    EXPECT_NEAR(at(back, 1), -32768, 1);
    EXPECT_NEAR(at(back, 2), 32767, 1);
    std::vector<float> f;
    ASSERT_EQ(m->readFramesFloat(p, f), 0u);
    // The float read divides the stored 16-bit value by 32768.
    EXPECT_EQ(f[0], -1.0f / 32768.0f);

    const std::wstring e = dir.wpath("e.wav");
    // Empty input still writes a valid file of zero frames.
    ASSERT_EQ(m->writeFramesFloat(e, {}), 0u);
    ASSERT_EQ(m->checkAudioFile(e, &n), 0u);
    EXPECT_EQ(n, 0u);
    // A directory that does not exist fails the write with a code of its own.
    EXPECT_EQ(m->writeFramesFloat(dir.wpath("no/such/dir/x.wav"), frames), 0x80000004u);
}

namespace {

// Writes interleaved stereo samples given at full precision (1.0 = full
// scale) in `format`: floating-point files take them as they are, integer
// files of `bits` bits their rounded, clipped values. Returns the 16-bit
// value each sample must have in the working copy: a float times 32768,
// rounded and clipped; an integer sample cut to its top 16 bits.
std::vector<int16_t> writeSource(const QString& path, int format, int bits, const std::vector<double>& x)
{
    // Zeroed so the fields left unset are zero when libsndfile opens for writing.
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = 44100;
    info.channels = 2;
    info.format = format;
    SNDFILE* f = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << path.toStdString();
    if (f == nullptr)
        return {};
    const sf_count_t frames = sf_count_t(x.size() / 2);
    std::vector<int16_t> expect(x.size());
    // For float files the expected value is float(v) × 32768 rounded and clipped: 0.5 gives 16384,
    // 1.5 gives 49152, clipped to 32767.
    if (bits == 0) {
        EXPECT_EQ(sf_writef_double(f, x.data(), frames), frames);
        std::transform(x.begin(), x.end(), expect.begin(), [](double v) {
            return int16_t(std::clamp(std::lrint(float(v) * 32768.0f), -32768L, 32767L));
        });
    } else {
        // top is 2^(bits − 1), 8388608 for 24 bits; the sample is rounded and clamped to [−top,
        // top − 1].
        const long top = 1L << (bits - 1);
        std::vector<int> stored(x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            const long v = std::clamp(std::lrint(x[i] * double(top)), -top, top - 1);
            // sf_writef_int takes samples scaled to the full 32-bit range, hence the shift to the
            // top; going through uint32_t keeps negative values from being shifted as signed.
            stored[i] = int(uint32_t(v) << (32 - bits));
            // Keeping the top 16 bits: 24-bit 0.5 is 4194304, shifted right by 8 to 16384; 16-bit
            // samples are not shifted at all.
            expect[i] = int16_t(v >> (bits - 16));
        }
        EXPECT_EQ(sf_writef_int(f, stored.data(), frames), frames);
    }
    sf_close(f);
    return expect;
}

}  // namespace

TEST_F(AudioFileMngrTest, ImportKeepsTheLevelOfEverySampleFormat)
{
    // Left a 0.5 sine, right a 1.5 sine that runs past full scale.
    constexpr int kFrames = 3000;
    // 441 Hz at 44100 Hz makes 100 samples a period, so sample 25 is exactly 0.5 and the left peak
    // is 16384.
    const double kTwoPi = 6.283185307179586;
    std::vector<double> x(2 * kFrames);
    for (int i = 0; i < kFrames; ++i) {
        x[2 * size_t(i)] = 0.5 * std::sin(kTwoPi * 441.0 * i / 44100.0);
        x[2 * size_t(i) + 1] = 1.5 * std::sin(kTwoPi * 110.0 * i / 44100.0 + 0.3);
    }
    struct Case {
        const char* name;
        int format;
        int bits;  // 0: floating point
    };
    const std::vector<Case> cases = {
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0},
        {"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 0},
        {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24},
        {"s16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 16},
        {"s24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24},
        {"s16.wav", kPcm16, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> expect = writeSource(dir.path(c.name), c.format, c.bits, x);
        const std::wstring src = dir.wpath(c.name);
        uint32_t frames = 0;
        ASSERT_EQ(m->checkAudioFile(src, &frames), 0u);
        const QString copy = dir.path(QString("copy_%1.wav").arg(c.name));
        ASSERT_EQ(m->copyAudioFile(src, copy), 0u);
        // The copy's samples after its 44-byte header must match the expected values exactly for
        // every format.
        const std::vector<int16_t> got = samplesOf(testutil::readFile(copy), 44);
        ASSERT_EQ(got, expect);

        int peak = 0;
        // Even indices only: the left channel, whose sine stays within full scale.
        for (size_t i = 0; i < got.size(); i += 2)
            peak = std::max(peak, std::abs(int(got[i])));
        EXPECT_NEAR(peak, 16384, 2) << "the level of the 0.5 sine";
        EXPECT_EQ(*std::max_element(got.begin(), got.end()), 32767) << "clipped at full scale";
        EXPECT_EQ(*std::min_element(got.begin(), got.end()), -32768);

        std::vector<uint8_t> bytes;
        ASSERT_EQ(m->readFramesShort(src, bytes), 0u);
        EXPECT_EQ(samplesOf(bytes, 0), expect) << "the whole-file read agrees with the copy";
        // Frames 100 to 199 are samples 200 to 399 of the interleaved expected values.
        ASSERT_EQ(m->readFramesAsBytes(src, bytes, 100, 200), 0u);
        EXPECT_EQ(samplesOf(bytes, 0), std::vector<int16_t>(expect.begin() + 200, expect.begin() + 400));
    }
}

TEST_F(AudioFileMngrTest, AnAnnouncedFrameCountIsNotTrustedWithMemory)
{
    // A compressed file of 2000 frames whose stream header announces far
    // more. The check takes a count that its 32 bits hold and refuses a
    // larger one rather than cutting it (2^32 + 1000 would pass for 1000
    // frames); no read sizes its memory by the count, whatever it is.
    struct Case {
        const char* what;
        uint64_t announced;
        uint32_t check, frames;
    };
    // 2^32 − 1 still fits the 32-bit count and is passed through; every larger or unknown count is
    // refused.
    const Case cases[] = {
        {"2^32 - 1", 0xffffffffu, 0, 0xffffffffu},
        {"2^32", uint64_t(1) << 32, 0x80000009, 0},
        {"2^32 + 1000", (uint64_t(1) << 32) + 1000, 0x80000009, 0},
        {"2^36 - 1", testflac::kMostAnnounced, 0x80000009, 0},
        // Unknown: libsndfile reports the largest count, and a copy could
        // never reach it.
        {"0, unknown", 0, 0x80000009, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString p = dir.path("liar.flac");
        // The file is rewritten each case, so each announced count patches a fresh header.
        file("liar.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, 2000);
        ASSERT_EQ(testflac::setAnnouncedFrames(p, c.announced), QString());
        const std::wstring liar = p.toStdWString();
        uint32_t frames = 5;
        EXPECT_EQ(m->checkAudioFile(liar, &frames), c.check);
        EXPECT_EQ(frames, c.frames);

        // The real 2000 stereo frames as floats need 16000 bytes; 4 MiB is far below any size the
        // announced counts would ask for.
        const size_t kSmall = 4u << 20;
        std::vector<float> f;
        std::vector<uint8_t> bytes;
        std::unique_ptr<float[]> all;
        uint32_t count = 0;
        struct Read {
            const char* what;
            std::function<uint32_t()> call;
            uint32_t code;
        };
        const std::vector<Read> reads = {
            {"readFramesFloat", [&] { return m->readFramesFloat(liar, f); }, 0x80000005},
            {"readFramesShort", [&] { return m->readFramesShort(liar, bytes); }, 0x80000005},
            {"readFramesAsBytes", [&] { return m->readFramesAsBytes(liar, bytes, 0, 100); }, 0x80000008},
            {"loadInterleavedFloat", [&] { return m->loadInterleavedFloat(liar, all, &count); }, 0x80000006},
            {"copyAudioFile", [&] { return m->copyAudioFile(liar, dir.path("KRM_temp.wav")); }, 0x80000005},
        };
        for (const Read& r : reads) {
            // The probe's bytes() must stay below kSmall, so no read may size its memory by the
            // announced count.
            allocprobe::LargestAllocation probe;
            EXPECT_EQ(r.call(), r.code) << r.what;
            EXPECT_LT(probe.bytes(), kSmall) << r.what;
            EXPECT_FALSE(m->hasError()) << r.what;
        }
    }
}

// Every reader is given a named pipe with no writer; any that opened it for a blocking read would
// wait, which releasedReaders would show.
TEST(ReadingAPipe, IsRefusedAtOnceByEveryReader)
{
    testutil::TempDir dir;
    const QString path = dir.path("pipe.wav");
    testutil::NamedPipe pipe(path);
    ASSERT_TRUE(pipe.made());
    std::unique_ptr<IF_audioFileMngr> m(createAudioFileMngr());
    uint32_t frames = 7;
    EXPECT_EQ(m->checkAudioFile(path.toStdWString(), &frames), 0x80000003u);
    std::unique_ptr<uint8_t[]> data;
    uint32_t bytes = 0;
    bool oom = false;
    EXPECT_EQ(loadWavFile(path, data, &bytes, &oom), 0x80000001u);
    QFile device(path);
    // The device is handed over unopened; the header reader must refuse the pipe with its own
    // code.
    EXPECT_EQ(readWavHeaderFromDevice(&device, &frames), 0x80000011u);
    WavSeekerSeq source(path);
    // A seeker over the pipe reports a length of 0.
    EXPECT_EQ(source.length(), 0);
    EXPECT_EQ(pipe.releasedReaders(), 0) << "no reader waited for a writer";
}
