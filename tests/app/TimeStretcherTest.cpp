// The time-stretch job on a generated project: the failure of each check
// with its code and text, and the beat points handed to the result window.
#include "JobTestSupport.h"
#include "TimeStretcher.h"
#include "WavFile.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <functional>

using jobtest::Project;

namespace {

// What one run of the job gave. The code starts at 0xFFFFFFFF, so a run that never emits done
// cannot pass for a result of code 0.
struct Result {
    unsigned long code = 0xFFFFFFFF;
    QString text;
    int emitted = 0;
};

// Runs the job on this thread and reads what its first done signal carried. On every path, emitted
// or not, the text must equal the job's errorStr. If no signal comes, errorStr has to be empty as
// well.
Result run(TimeStretcher& job)
{
    // The spy is set up before doTimeStretch, because done is emitted from inside that call.
    QSignalSpy spy(&job, &TimeStretcher::done);
    job.doTimeStretch();
    Result r;
    r.emitted = spy.size();
    if (!spy.isEmpty()) {
        // The code comes out as an unsigned 64-bit value and is narrowed into unsigned long. The
        // codes checked here all fit in 32 bits.
        r.code = spy[0][0].toULongLong();
        r.text = spy[0][1].toString();
    }
    EXPECT_EQ(r.text, job.errorStr);
    return r;
}

// The section index these tests use for Main A. In the beat-point cases, index 0 is Intro 1.
constexpr uint8_t kMainA = 3;

}  // namespace

// The job is built with a null engine, and only the index check can run before the job would reach
// it. Index 15 is the first index past the range the test's name allows.
TEST(TimeStretcher, SectionIndexAboveFourteenFailsBeforeAnyEngineCall)
{
    // Null engine and player: touching either would crash.
    TimeStretcher job(nullptr, "unused.wav", 15, 0);
    const Result r = run(job);
    EXPECT_EQ(r.emitted, 1);
    EXPECT_EQ(r.code, 0x80000001u);
    EXPECT_EQ(r.text, "no section is specified!");
}

TEST(TimeStretcher, EachCheckFailsWithItsCodeAndText)
{
    struct Case {
        const char* name;
        uint8_t section;
        std::function<void(Project&)> setUp;
        unsigned long code;
        QString text;  // a prefix of the text
    };
    const Case cases[] = {
        {"unused section", 1, [](Project&) {}, 0x80000003, "trimming on is required!"},
        {"equal positions", kMainA,
         [](Project& p) { p.editSection(kMainA, [](SectionRecord& s) { s.endAdrs = s.startAdrs; }); },
         0x80000004, "Selected range of waveform is too short."},
        // The range played is the positions with their offsets.
        {"offsets that close the range", kMainA,
         [](Project& p) {
             // The played range is the positions plus their offsets. Moving the start forward by
             // the whole length leaves it empty, even though the positions differ.
             p.editSection(kMainA,
                           [](SectionRecord& s) { s.startOffset = int32_t(s.endAdrs - s.startAdrs); });
         },
         0x80000004, "Selected range of waveform is too short."},
        {"20 s for 4 bars at 120", kMainA,
         [](Project& p) {
             // 20 × 44100 frames is 20 s at 44.1 kHz. That is far longer than the case's 4 bars at
             // 120 (16 beats of 0.5 s, so 8 s), which gives a ratio the job rejects.
             p.editSection(kMainA, [](SectionRecord& s) { s.endAdrs = s.startAdrs + 20 * 44100; });
         },
         0x80000005, "stretch ratio error!"},
        {"working audio fails", kMainA, [](Project& p) { p.stretch->failWith = 0x80000003; }, 0x80000006,
         "stretch erro "},
        {"working audio warns", kMainA, [](Project& p) { p.stretch->outOfRange = 1; }, 0x80000007,
         "stretch ratio error!"},
    };
    // The project is built anew in each iteration, so one case's edit cannot carry over to the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project p(20.0);
        c.setUp(p);
        // The fourth argument ends up in job.waveIndex, as the beat-point test checks with 7.
        TimeStretcher job(&p.core, p.core.sectionWavePath(c.section), c.section, 0);
        const Result r = run(job);
        EXPECT_EQ(r.emitted, 1);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.text.startsWith(c.text)) << r.text.toStdString();
        // A failed run must leave no beat points for the result window.
        EXPECT_TRUE(job.beatPoints.empty());
    }
}

// With the engine failing, the job's text is the fixed prefix followed by whatever error text the
// engine core holds afterwards.
TEST(TimeStretcher, EngineTextFollowsTheWorkingAudioFailure)
{
    Project p;
    p.stretch->failWith = 0x80000003;
    TimeStretcher job(&p.core, p.core.sectionWavePath(kMainA), kMainA, 0);
    const Result r = run(job);
    ASSERT_EQ(r.code, 0x80000006u);
    EXPECT_FALSE(p.core.errorText().isEmpty());
    // The trailing space in the prefix separates it from the engine's text.
    EXPECT_EQ(r.text, "stretch erro " + p.core.errorText());
}

// The points split the frames evenly: beats + 1 of them, the last pulled back to the final frame.
TEST(TimeStretcher, EvenBeatPoints)
{
    // Here 176400 / 8 = 22050 frames per beat, giving points 0 … 154350, and the ninth point is
    // 176399 rather than 176400.
    EXPECT_EQ(TimeStretcher::evenBeatPoints(176400, 8),
              (std::vector<uint32_t> {0, 22050, 44100, 66150, 88200, 110250, 132300, 154350, 176399}));
    // Here 10 / 3 rounds down to a step of 3, giving 0, 3 and 6, and the closing point is frame 9.
    EXPECT_EQ(TimeStretcher::evenBeatPoints(10, 3), (std::vector<uint32_t> {0, 3, 6, 9}));
    // No beats means no points at all, not even the start.
    EXPECT_TRUE(TimeStretcher::evenBeatPoints(176400, 0).empty());
}

// The job's own points: one per beat of the section's bars over the file it
// wrote; an intro's blank pickup adds a bar, a main section's does not.
TEST(TimeStretcher, BeatPointsCoverTheSectionsBars)
{
    struct Case {
        const char* name;
        uint8_t section;
        bool pickup;
        uint32_t beats;
    };
    // Main A has 4 bars of 4 beats, with or without a pickup. Intro 1 has 8 beats alone. With Main
    // A's record and a pickup, an intro gets one extra bar: 16 + 4 = 20.
    const Case cases[] = {
        {"Main A", kMainA, false, 16},
        {"Main A with blank pickup", kMainA, true, 16},
        {"Intro 1", 0, false, 8},
        // Over Main A's bars, so that the pickup lies on the audio.
        {"Intro 1 with blank pickup", 0, true, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        // The intro takes Main A's whole record, so that the blank pickup lies over audio that is
        // there.
        if (c.pickup && c.section == 0) {
            SectionRecord* mainA = nullptr;
            // getSecInfo returns 0 on success and points mainA at the core's own record.
            ASSERT_EQ(p.core.getSecInfo(kMainA, &mainA), 0u);
            // The lambda assigns this copy, rather than reading through mainA while section 0 is
            // being written.
            const SectionRecord copy(*mainA);
            p.editSection(0, [&copy](SectionRecord& s) { s = copy; });
        }
        if (c.pickup)
            p.editSection(c.section, [](SectionRecord& s) {
                s.pickupOn = 1;
                s.pickupHalfBeats = 2;
            });
        const QString path = p.core.sectionWavePath(c.section);
        // Both the output path and the index 7 must come back unchanged on the job.
        TimeStretcher job(&p.core, path, c.section, 7);
        const Result r = run(job);
        ASSERT_EQ(r.code, 0u) << r.text.toStdString() << " " << p.core.errorText().toStdString();
        EXPECT_TRUE(r.text.isEmpty());
        QFile file(path);
        uint32_t frames = 0;
        // The frame count is taken from the header of the file the job wrote, so frameCount and
        // the points are checked against the audio actually written.
        ASSERT_EQ(readWavHeaderFromDevice(&file, &frames), 0u);
        EXPECT_EQ(job.frameCount, frames);
        EXPECT_EQ(job.beatPoints, TimeStretcher::evenBeatPoints(frames, c.beats));
        EXPECT_EQ(job.waveIndex, 7u);
        EXPECT_EQ(job.outputPath(), path);
    }
}
