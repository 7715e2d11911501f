// The project file (".svproj") and the wave-info file (".awi"): byte
// layout, round trips, refusal of damaged files and safe saving.
#include "CKRMcore.h"
#include "FileBytes.h"
#include "ProjectInfo.h"
#include "../ProjectRecords.h"
#include "TestUtil.h"
#include "WaveInfoStore.h"
#include "prjMngr.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>

using filebytes::be16;
using filebytes::be32;
using filebytes::Bytes;
using filebytes::setBe32;

namespace {

// Packs a failure code and the step it came from into one code: the inner code moves up four bits
// and the top bit is set again. For example, nest(0x80000004, 1) is 0x00000040 | 0x80000000 | 1 =
// 0x80000041. The inner code's top four bits shift out, and the step must be below 16 so it does
// not mix with the inner bits.
constexpr uint32_t nest(uint32_t inner, uint32_t step)
{
    return (inner << 4) | 0x80000000u | step;
}

// Builds a wave record on the heap through the records builder. The bar length is always 2.0, and
// the marks are optional. The caller holds the pointer until addWave takes it.
WaveInfoRecord* makeWave(const std::wstring& path, std::vector<float> beats, std::vector<float> onsets,
                         std::vector<SegmentMark> detected = {}, std::vector<SegmentMark> fitted = {})
{
    return records::Wave(path)
        .beats(std::move(beats))
        .onsets(std::move(onsets))
        .barLength(2.0f)
        .marks(std::move(detected), std::move(fitted))
        .make();
}

void addWave(CKRMcore& e, WaveInfoRecord* w)
{
    // The record is deleted only when addWavList refuses it. Otherwise it is not freed here.
    const uint32_t rc = e.addWavList(w);
    if (rc != 0)
        delete w;
    // The assertion comes after the delete, so a refused record is freed before the fatal check
    // returns from this helper.
    ASSERT_EQ(rc, 0u);
}

// Edits a copy of section i and writes it back with updateSecInfo, so the change goes through the
// engine's own update path rather than through the returned pointer. A failed ASSERT returns only
// from this helper, not from the calling test.
void setSection(CKRMcore& e, uint8_t i, const std::function<void(SectionRecord&)>& edit)
{
    SectionRecord* cur = nullptr;
    ASSERT_EQ(e.getSecInfo(i, &cur), 0u);
    SectionRecord s = *cur;
    edit(s);
    ASSERT_EQ(e.updateSecInfo(i, s), 0u);
}

// Returns a copy of the section, or a default record when getSecInfo fails. The EXPECT reports the
// failure and the test goes on.
SectionRecord section(CKRMcore& e, uint8_t i)
{
    SectionRecord* s = nullptr;
    EXPECT_EQ(e.getSecInfo(i, &s), 0u);
    return s ? *s : SectionRecord();
}

// Copies the common info the same way, falling back to a default CommonInfo on failure.
CommonInfo common(CKRMcore& e)
{
    CommonInfo* c = nullptr;
    EXPECT_EQ(e.getProjectInfo()->getCommonInfo(&c), 0u);
    return c ? *c : CommonInfo();
}

// Copies wave w, or a default record if the engine has no such wave.
WaveInfoRecord wave(CKRMcore& e, uint8_t w)
{
    WaveInfoRecord* r = nullptr;
    EXPECT_EQ(e.getWavInfo(w, &r), 0u);
    return r ? *r : WaveInfoRecord();
}

// The project as its file would hold it; saving through a manager of its own
// leaves the engine's undo history alone.
Bytes projectBytes(CKRMcore& e, const testutil::TempDir& dir)
{
    // The manager lives only for this call. The file name is fixed, so each call overwrites the
    // previous snapshot.
    std::unique_ptr<IF_prjMngr> m(createPrjMngr(&e));
    const QString p = dir.path("snapshot.svproj");
    EXPECT_EQ(m->saveProject(p.toStdWString()), 0u);
    return testutil::readFile(p);
}

// Two waves, a section with three bars and a non-default common info.
void fillTwoWaveProject(CKRMcore& e)
{
    // Both waves have the same beats, onsets and marks and differ only in path.
    addWave(e, makeWave(L"/m/a.wav", {0.5f, 1.0f}, {0.25f}, {{0.0f, 2}}, {{0.5f, 3}}));
    addWave(e, makeWave(L"/m/b.wav", {0.5f, 1.0f}, {0.25f}, {{0.0f, 2}}, {{0.5f, 3}}));
    setSection(e, 3, [](SectionRecord& s) {
        s.used = 1;
        s.waveIndex = 1;
        // Three points with two bar points and two offsets. This gives section 3 a directory body
        // longer than the 30 bytes of a cleared section.
        s.setPointCount(3);
        s.barPoints = {1000, 2000};
        s.barPointOffsets = {-1, 1};
        s.toggle = 1;
    });
    CommonInfo c = common(e);
    // Tempo 100 differs from the default 120, so block C differs from the default too.
    c.tempo = 100;
    ASSERT_EQ(e.setCommonInfo(c), 0u);
}

}  // namespace

// Checks the file byte by byte for one wave and default sections, then checks that loading and
// saving it again reproduces every byte.
TEST(ProjectFile, OneWaveProjectHasTheExactLayoutAndSavesIdenticallyAfterLoading)
{
    testutil::TempDir dir;
    CKRMcore engine;
    WaveInfoRecord* w = makeWave(L"C:/a.wav", {0.5f, 1.0f}, {0.25f});
    w->tempo = 97;  // not stored
    addWave(engine, w);
    setSection(engine, 0, [](SectionRecord& s) { s.renderedFrames = 12345; });  // not stored
    ASSERT_EQ(engine.saveProject(dir.wpath("p.svproj")), 0u);

    const Bytes f = testutil::readFile(dir.path("p.svproj"));
    // The sizes add up: a 32-byte header, block A of 55, block B of 571 and block C of 11 give 32
    // + 55 + 571 + 11 = 669. The header below holds each block's start and length in that order
    // (87 = 32 + 55, and 658 = 87 + 571).
    ASSERT_EQ(f.size(), 669u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 8), "KRMPT012");
    const std::vector<uint32_t> header = {be32(f, 8),  be32(f, 12), be32(f, 16),
                                          be32(f, 20), be32(f, 24), be32(f, 28)};
    EXPECT_EQ(header, (std::vector<uint32_t> {32, 55, 87, 571, 658, 11}));

    // Block A: count, directory, then the 46-byte item.
    EXPECT_EQ(f[32], 1);
    // Block A's one directory entry points at byte 9 of the block, after the count byte and the
    // 8-byte entry. The item is 46 bytes: a 4-byte path length, 8 path bytes, six 4-byte values, a
    // 2-byte beat step and two 4-byte mark counts.
    EXPECT_EQ(be32(f, 33), 9u);
    EXPECT_EQ(be32(f, 37), 46u);
    EXPECT_EQ(be32(f, 41), 8u);
    EXPECT_EQ(std::string(f.begin() + 45, f.begin() + 53), "C:/a.wav");
    const std::vector<uint32_t> item = {be32(f, 53), be32(f, 57), be32(f, 61),
                                        be32(f, 65), be32(f, 69), be32(f, 73)};
    // Six values in order: the beat count 2, the two beats 0.5 and 1.0 as big-endian float bits,
    // the onset count 1, the onset 0.25, and the bar length 2.0 given by makeWave.
    EXPECT_EQ(item, (std::vector<uint32_t> {2, 0x3F000000, 0x3F800000, 1, 0x3E800000, 0x40000000}));
    EXPECT_EQ(be16(f, 77), 1u);  // beatStep
    EXPECT_EQ(be32(f, 79), 0u);  // no detected marks
    EXPECT_EQ(be32(f, 83), 0u);  // no fitted marks

    // Block B: 15 directory entries of 30-byte bodies; a cleared body is
    // "unused, no wave" and zeros, with no room for renderedFrames.
    EXPECT_EQ(f[87], 15);
    // Body offsets start at 121 within block B: one count byte plus 15 entries of 8 bytes. Each
    // body follows the last by 30 bytes.
    for (uint32_t i = 0; i < 15; ++i) {
        EXPECT_EQ(be32(f, 88 + 8 * i), 121 + 30 * i) << i;
        EXPECT_EQ(be32(f, 92 + 8 * i), 30u) << i;
    }
    Bytes cleared(30, 0);
    cleared[1] = 255;
    // Bytes 208 to 237 are section 0's body (87 + 121 = 208). Its renderedFrames of 12345 leaves
    // no trace here.
    EXPECT_EQ(Bytes(f.begin() + 208, f.begin() + 238), cleared);

    // Block C: the default common info.
    EXPECT_EQ(Bytes(f.begin() + 658, f.end()), (Bytes {80, 64, 0, 0, 0, 0, 120, 4, 4, 50, 0}));

    CKRMcore loaded;
    // Only a byte-identical second save shows that every field read back has the value it was
    // written with.
    ASSERT_EQ(loaded.loadProject(dir.wpath("p.svproj")), 0u);
    ASSERT_EQ(loaded.saveProject(dir.wpath("again.svproj")), 0u);
    EXPECT_EQ(testutil::readFile(dir.path("again.svproj")), f);
    // The wave tempo of 97 is not restored, because it is not stored.
    EXPECT_EQ(wave(loaded, 0).tempo, 120u);
    EXPECT_EQ(section(loaded, 0).renderedFrames, 0u);
}

TEST(ProjectFile, EveryStoredFieldSurvivesSaveAndLoad)
{
    testutil::TempDir dir;
    CKRMcore engine;
    // The non-ASCII path checks that wide characters survive the file's encoding and decoding.
    addWave(engine, makeWave(L"/tmp/\u00fc/Stra\u00dfe take.wav", {0.1f, 0.6f, 1.1f}, {0.05f, 0.7f},
                             {{0.0f, 2}, {8.5f, 7}}, {{0.125f, 3}}));
    // A wave with no beats or onsets checks counts of zero.
    addWave(engine, makeWave(L"/x/b.wav", {}, {}));
    {
        WaveInfoRecord w0 = wave(engine, 0);
        w0.barLength = 2.5f;
        w0.beatStep = 3;
        ASSERT_EQ(engine.setWave(0, w0), 0u);
    }
    setSection(engine, 3, [](SectionRecord& s) {
        s.used = 1;
        s.waveIndex = 1;
        s.startAdrs = 44100;
        s.startOffset = -300;
        s.endAdrs = 441000;
        s.endOffset = 17;
        s.setPointCount(3);
        s.barPoints = {100000, 200000};
        s.barPointOffsets = {-5, 6};
        s.tempoFromBeats = 1;
        s.manualBars = 1;
        s.fadeOn = 1;
        s.pickupOn = 1;
        s.pickupHalfBeats = 3;
        s.pickupOffset = -99;
        s.toggle = 1;
    });
    setSection(engine, 14, [](SectionRecord& s) {
        s.used = 1;
        s.waveIndex = 0;
        s.setPointCount(2);
        // Values at the far ends of the ranges: a bar point near the unsigned 32-bit limit and the
        // smallest 32-bit offset. The offset is written as -2147483647 - 1 because 2147483648 does
        // not fit in an int literal.
        s.barPoints = {0xFFFFFFF0u};
        s.barPointOffsets = {-2147483647 - 1};
    });
    // Every common-info field differs from the defaults shown in block C of the first test.
    const CommonInfo c {100, 10, 33, 133, 3, 8, 70, 1};
    ASSERT_EQ(engine.setCommonInfo(c), 0u);
    ASSERT_EQ(engine.saveProject(dir.wpath("p.svproj")), 0u);

    CKRMcore loaded;
    ASSERT_EQ(loaded.loadProject(dir.wpath("p.svproj")), 0u);
    ASSERT_EQ(loaded.getProjectInfo()->waveCount(), 2u);
    for (uint8_t w = 0; w < 2; ++w) {
        const WaveInfoRecord a = wave(engine, w), b = wave(loaded, w);
        EXPECT_EQ(a.path, b.path);
        EXPECT_EQ(a.beats, b.beats);
        EXPECT_EQ(a.onsets, b.onsets);
        EXPECT_EQ(a.barLength, b.barLength);
        EXPECT_EQ(a.beatStep, b.beatStep);
        EXPECT_EQ(a.detectedMarks, b.detectedMarks);
        EXPECT_EQ(a.fittedMarks, b.fittedMarks);
    }
    for (uint8_t i = 0; i < 15; ++i)
        EXPECT_TRUE(section(engine, i).equals(section(loaded, i))) << int(i);
    EXPECT_EQ(common(loaded), c);
    // A load starts with an empty undo history.
    EXPECT_FALSE(loaded.canUndo());
}

TEST(ProjectFile, EmptyBlocksLeaveTheirPartOfTheProjectAlone)
{
    testutil::TempDir dir;
    CKRMcore empty;
    ASSERT_EQ(empty.saveProject(dir.wpath("empty.svproj")), 0u);
    const Bytes emptyFile = testutil::readFile(dir.path("empty.svproj"));
    // With no waves, block A is just its count byte, 0.
    EXPECT_EQ(be32(emptyFile, 12), 1u);  // block A is the count byte alone
    EXPECT_EQ(emptyFile[32], 0);

    CKRMcore source;
    fillTwoWaveProject(source);
    const Bytes full = projectBytes(source, dir);

    // The target differs from the source in every block.
    auto target = [] {
        // Each case gets a fresh target that differs from the source in waves, section 5 and
        // volume. This shows which parts of the target a file replaces.
        auto e = std::make_unique<CKRMcore>();
        addWave(*e, makeWave(L"/t/only.wav", {1.0f}, {}));
        setSection(*e, 5, [](SectionRecord& s) {
            s.used = 1;
            s.waveIndex = 0;
        });
        CommonInfo c = common(*e);
        c.volume = 7;
        EXPECT_EQ(e->setCommonInfo(c), 0u);
        return e;
    };

    {
        // The empty file still replaces everything: the target's wave and section 5 are gone.
        auto e = target();
        std::unique_ptr<IF_prjMngr> m(createPrjMngr(e.get()));
        ASSERT_EQ(m->loadProject(dir.wpath("empty.svproj")), 0u);
        EXPECT_EQ(e->getProjectInfo()->waveCount(), 0u);
        EXPECT_EQ(section(*e, 5).used, 0);
    }
    struct Case {
        const char* name;
        // A member pointer picks which block of the split file to empty.
        Bytes filebytes::Parts::*block;
    };
    for (const Case& k :
         {Case {"no block A", &filebytes::Parts::a}, Case {"no block B", &filebytes::Parts::b},
          Case {"no block C", &filebytes::Parts::c}}) {
        SCOPED_TRACE(k.name);
        // Splitting and joining again keeps the other blocks as saved, so only the chosen block's
        // absence is tested.
        filebytes::Parts parts = filebytes::split(full);
        (parts.*k.block).clear();
        ASSERT_TRUE(testutil::writeFile(dir.path("cut.svproj"), filebytes::join(parts)));
        auto e = target();
        std::unique_ptr<IF_prjMngr> m(createPrjMngr(e.get()));
        ASSERT_EQ(m->loadProject(dir.wpath("cut.svproj")), 0u);
        // A block of length zero leaves that part of the target as it was, while the other two
        // blocks load from the source. The volume of 80 and tempo of 100 come from the source's
        // block C.
        const bool keepsWaves = k.block == &filebytes::Parts::a;
        const bool keepsSections = k.block == &filebytes::Parts::b;
        const bool keepsCommon = k.block == &filebytes::Parts::c;
        EXPECT_EQ(e->getProjectInfo()->waveCount(), keepsWaves ? 1u : 2u);
        EXPECT_EQ(section(*e, 5).used, keepsSections ? 1 : 0);
        EXPECT_EQ(section(*e, 3).used, keepsSections ? 0 : 1);
        EXPECT_EQ(common(*e).volume, keepsCommon ? 7 : 80);
        EXPECT_EQ(common(*e).tempo, keepsCommon ? 120u : 100u);
    }
}

// Each damaged file is refused with its code by the manager, and the
// engine's own load puts the previous project back with no undo history.
TEST(ProjectFile, DamagedFilesAreRefusedAndTheEngineKeepsItsProject)
{
    testutil::TempDir dir;
    CKRMcore source;
    fillTwoWaveProject(source);
    const Bytes good = projectBytes(source, dir);

    // Positions in the file of the two-wave project.
    const size_t blockA = 32, item0 = blockA + 17;  // directory of 2 entries
    // Offsets inside wave 0's item: the beat count follows the 4-byte length and the 8-byte path,
    // the beat step sits at 36, and the detected-mark count at 38. These match the one-wave layout
    // above.
    const size_t beatCount0 = item0 + 12, beatStep0 = item0 + 36, markCount0 = item0 + 38;
    // Block offsets are derived from the header's lengths, not fixed, because the two-wave layout
    // differs from the one-wave file.
    const size_t blockB = 32 + be32(good, 12), blockC = blockB + be32(good, 20);
    const size_t section3 = blockB + 121 + 3 * 30;
    // The point count of 3, at offset 18 of section 3's body, confirms the computed position
    // before any byte is damaged.
    ASSERT_EQ(be16(good, section3 + 18), 3u);
    ASSERT_EQ(be32(good, blockB + 5 + 8 * 3), 46u);

    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        uint32_t code;
    };
    // Each case changes one field, and its code shows which check catches it. Damage inside a
    // record comes back nested at the step that reads it.
    const std::vector<Case> cases = {
        {"wrong magic", [](Bytes& f) { f[3] ^= 1; }, 0x80000002},
        {"version T013", [](Bytes& f) { f[7] = '3'; }, 0x80000003},
        {"header size 36", [](Bytes& f) { setBe32(f, 8, 36); }, 0x80000005},
        {"file shorter than its blocks", [](Bytes& f) { f.pop_back(); }, 0x8000000c},
        {"block lengths that wrap in 32 bits",
         [](Bytes& f) {
             // Adding 0x80000000 to both block lengths adds 2^32 to their sum, so a 32-bit sum
             // would equal the real total. The load must still refuse the file for being too
             // short.
             setBe32(f, 12, be32(f, 12) + 0x80000000u);
             setBe32(f, 20, be32(f, 20) + 0x80000000u);
         },
         0x8000000c},
        {"second item offset off by one", [](Bytes& f) { setBe32(f, blockA + 9, be32(f, blockA + 9) + 1); },
         0x80000057},
        {"beat count whose bytes wrap in 32 bits", [=](Bytes& f) { setBe32(f, beatCount0, 0x40000000u); },
         nest(nest(0x80000006, 8), 7)},
        {"mark count whose bytes wrap in 32 bits", [=](Bytes& f) { setBe32(f, markCount0, 0x2AAAAAABu); },
         nest(nest(0x8000000f, 8), 7)},
        {"beat step 0", [=](Bytes& f) { f[beatStep0] = f[beatStep0 + 1] = 0; }, nest(nest(0x8000000a, 8), 7)},
        {"section body of the wrong length", [=](Bytes& f) { setBe32(f, blockB + 5 + 8 * 3, 38); },
         0x800001b9},
        {"section body past block B", [=](Bytes& f) { setBe32(f, blockB + 5 + 8 * 14, 0xFFFFFFF0u); },
         nest(0x8000000d, 9)},
        {"toggle 2", [=](Bytes& f) { f[section3 + 45] = 2; }, nest(nest(0x80000002, 0xb), 9)},
        {"tempo 0", [=](Bytes& f) { setBe32(f, blockC + 3, 0); }, nest(0x80000005, 0xb)},
        {"beatsPerBar 0", [=](Bytes& f) { f[blockC + 7] = 0; }, nest(0x80000005, 0xb)},
        {"beatsPerBar 13", [=](Bytes& f) { f[blockC + 7] = 13; }, nest(0x80000005, 0xb)},
        {"beatUnit 3", [=](Bytes& f) { f[blockC + 8] = 3; }, nest(0x80000005, 0xb)},
        {"block C of 10 bytes",
         [=](Bytes& f) {
             // The file loses its last byte and the header's block C length drops to 10 with it.
             // The file stays consistent, and only block C's size is wrong.
             f.pop_back();
             setBe32(f, 28, 10);
         },
         nest(0x80000002, 0xb)},
    };

    // The engine's previous project: one other wave, another tempo.
    CKRMcore engine;
    // The engine holds a different project with unsaved edits, so a refused load can be compared
    // against it.
    addWave(engine, makeWave(L"/old/x.wav", {0.3f}, {}));
    setSection(engine, 0, [](SectionRecord& s) {
        s.used = 1;
        s.waveIndex = 0;
    });
    CommonInfo c = common(engine);
    c.tempo = 97;
    ASSERT_EQ(engine.setCommonInfo(c), 0u);
    const Bytes before = projectBytes(engine, dir);

    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes f = good;
        k.damage(f);
        const QString path = dir.path("bad.svproj");
        ASSERT_TRUE(testutil::writeFile(path, f));

        CKRMcore fresh;
        std::unique_ptr<IF_prjMngr> m(createPrjMngr(&fresh));
        // A fresh engine's manager returns the bare code. hasError stays false, meaning a refusal
        // of the file is not a reported error.
        EXPECT_EQ(m->loadProject(path.toStdWString()), k.code);
        EXPECT_FALSE(m->hasError());

        // The engine's own load wraps the manager's code at step 6.
        EXPECT_EQ(engine.loadProject(path.toStdWString()), nest(k.code, 6));
        // A byte-identical snapshot shows that the waves, sections and common info of the previous
        // project are all back.
        EXPECT_EQ(projectBytes(engine, dir), before);
        // The refused file leaves the edits' history and unsaved mark.
        EXPECT_TRUE(engine.canUndo());
        EXPECT_TRUE(engine.isModified());
    }

    CKRMcore fresh;
    std::unique_ptr<IF_prjMngr> m(createPrjMngr(&fresh));
    // A missing file gives the same code from both loaders.
    EXPECT_EQ(m->loadProject(dir.wpath("missing.svproj")), 0x80000001u);
    EXPECT_EQ(m->loadWaveInfo(dir.wpath("missing.awi"), 0), 0x80000001u);
    ASSERT_TRUE(testutil::writeFile(dir.path("good.svproj"), good));
    // The header's kind is checked, so a valid project file is refused as wave info.
    EXPECT_EQ(m->loadWaveInfo(dir.wpath("good.svproj"), 0),
              0x80000002u);  // a project file is no wave-info file
}

TEST(WaveInfoFile, WaveTwoOfThreeIsStoredAloneAndLoadsBesideTheAwiFile)
{
    testutil::TempDir dir;
    CKRMcore engine;
    addWave(engine, makeWave(L"/data/one.wav", {0.1f}, {}));
    addWave(engine, makeWave(L"/data/two.wav", {0.2f}, {}));
    addWave(engine, makeWave(L"/data/sub/three.wav", {0.5f, 1.0f, 1.5f}, {0.4f}, {{0.0f, 1}}, {{0.0f, 4}}));
    setSection(engine, 0, [](SectionRecord& s) {
        s.used = 1;
        s.waveIndex = 2;
    });
    setSection(engine, 1, [](SectionRecord& s) {
        s.used = 1;
        s.waveIndex = 1;
    });
    CommonInfo c = common(engine);
    c.tempo = 140;
    ASSERT_EQ(engine.setCommonInfo(c), 0u);

    QDir(dir.path("")).mkpath("store");
    const QString awi = dir.path("store/three.awi");
    // Saves only wave 2, together with the sections and common info. This is what the later load
    // checks.
    ASSERT_EQ(engine.saveAwi(awi.toStdWString(), 2), 0u);
    // The wave-info save records nothing in the undo history and does not clear the unsaved mark.
    EXPECT_TRUE(engine.canUndo());  // unlike a project save, the history stays
    EXPECT_TRUE(engine.isModified());

    const Bytes f = testutil::readFile(awi);
    ASSERT_GE(f.size(), 32u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 8), "AWI T012");
    EXPECT_EQ(f[32], 3);          // waves of the project
    EXPECT_EQ(be32(f, 33), 25u);  // 8 x 3 + 1, though the item is at byte 9
    // The item takes up the rest of block A, so its length is the block length minus its 9-byte
    // offset.
    EXPECT_EQ(be32(f, 37), be32(f, 12) - 9);
    EXPECT_EQ(be32(f, 41), 9u);  // the file name alone
    EXPECT_EQ(std::string(f.begin() + 45, f.begin() + 54), "three.wav");
    const size_t blockB = 32 + be32(f, 12);
    // Sections 0 and 1 pointed to waves 2 and 1. In the file, both point to the one stored wave,
    // index 0. Section 2 was unused and keeps 255.
    EXPECT_EQ(f[blockB + 121 + 1], 0);    // was wave 2
    EXPECT_EQ(f[blockB + 151 + 1], 0);    // was wave 1
    EXPECT_EQ(f[blockB + 181 + 1], 255);  // no wave

    CKRMcore target;
    addWave(target, makeWave(L"/elsewhere/old.wav", {}, {}));
    std::unique_ptr<IF_prjMngr> m(createPrjMngr(&target));
    // Loading into slot 0 replaces that slot's wave. The path is rebuilt from the awi file's
    // folder and the stored name, and the sections and common tempo come from the file.
    ASSERT_EQ(m->loadWaveInfo(awi.toStdWString(), 0), 0u);
    const WaveInfoRecord w = wave(target, 0);
    EXPECT_EQ(QString::fromStdWString(w.path), dir.path("store/three.wav"));
    EXPECT_EQ(w.beats, wave(engine, 2).beats);
    EXPECT_EQ(w.fittedMarks, wave(engine, 2).fittedMarks);
    EXPECT_EQ(section(target, 0).waveIndex, 0);
    EXPECT_EQ(section(target, 1).waveIndex, 0);
    // The tempo of 140 comes from the file's common info, not from the target's default.
    EXPECT_EQ(common(target).tempo, 140u);

    // The wave must exist in the engine that reads the file.
    EXPECT_EQ(m->loadWaveInfo(awi.toStdWString(), 1), nest(nest(0x80000001, 9), 7));
}

TEST(WaveInfoFile, StoredPathsAreRebasedOntoTheAwiFolder)
{
    testutil::TempDir dir;
    CKRMcore engine;
    addWave(engine, makeWave(L"E:\\old\\song.wav", {0.5f}, {}));
    const QString awi = dir.path("song.awi");
    ASSERT_EQ(engine.saveAwi(awi.toStdWString(), 0), 0u);
    const Bytes saved = testutil::readFile(awi);
    // Saved as the plain file name: a backslash is part of a name here.
    const uint32_t nameLength = be32(saved, 41);
    // The full 15-character string is stored unchanged, since on this platform a backslash is not
    // a folder separator.
    ASSERT_EQ(nameLength, 15u);
    EXPECT_EQ(std::string(saved.begin() + 45, saved.begin() + 60), "E:\\old\\song.wav");

    // Rewrite the stored path as other builds and versions left it.
    for (const std::string stored :
         {"E:\\old\\song.wav", "E:/old/song.wav", "/home/u/song.wav", "song.wav"}) {
        // Block A is rebuilt for each stored form. The count byte and the first directory offset
        // (the first 5 bytes) are kept, and a new item length and item follow. The bytes after the
        // old name are copied unchanged.
        SCOPED_TRACE(stored);
        filebytes::Parts parts = filebytes::split(saved);
        Bytes item;
        filebytes::appendBe32(item, uint32_t(stored.size()));
        item.insert(item.end(), stored.begin(), stored.end());
        item.insert(item.end(), parts.a.begin() + 9 + 4 + nameLength, parts.a.end());
        parts.a.resize(5);
        filebytes::appendBe32(parts.a, uint32_t(item.size()));
        parts.a.insert(parts.a.end(), item.begin(), item.end());
        ASSERT_TRUE(testutil::writeFile(awi, filebytes::join(parts)));

        CKRMcore target;
        addWave(target, makeWave(L"/x.wav", {}, {}));
        std::unique_ptr<IF_prjMngr> m(createPrjMngr(&target));
        ASSERT_EQ(m->loadWaveInfo(awi.toStdWString(), 0), 0u);
        // Whatever folder form was stored, only the last name is kept and placed in the awi file's
        // folder.
        EXPECT_EQ(QString::fromStdWString(wave(target, 0).path), dir.path("song.wav"));
        EXPECT_EQ(wave(target, 0).beats, std::vector<float> {0.5f});
    }
}

TEST(WaveInfoFile, AFileNameWithABackslashIsFoundAgain)
{
    testutil::TempDir dir;
    const QString audio = dir.path("take\\1.wav");
    // A real file whose name contains a backslash lets the loader find that name as a whole.
    ASSERT_TRUE(testutil::writeFile(audio, {1}));
    CKRMcore engine;
    addWave(engine, makeWave(audio.toStdWString(), {0.5f}, {}));
    const QString awi = dir.path("take.awi");
    ASSERT_EQ(engine.saveAwi(awi.toStdWString(), 0), 0u);
    const Bytes saved = testutil::readFile(awi);
    // The full name, backslash included, is stored: 10 bytes.
    ASSERT_EQ(be32(saved, 41), 10u);
    EXPECT_EQ(std::string(saved.begin() + 45, saved.begin() + 55), "take\\1.wav");

    CKRMcore target;
    addWave(target, makeWave(L"/x.wav", {}, {}));
    std::unique_ptr<IF_prjMngr> m(createPrjMngr(&target));
    ASSERT_EQ(m->loadWaveInfo(awi.toStdWString(), 0), 0u);
    // The file exists under that name, so the load keeps the backslash instead of splitting at it.
    EXPECT_EQ(QString::fromStdWString(wave(target, 0).path), audio);
}

TEST(WaveInfoFile, PathOfTheAwiFileFollowsTheAudioFile)
{
    // The folder and the name up to its last suffix are kept.
    const std::vector<std::pair<QString, QString>> cases = {
        {"/music/take.one.wav", "/music/take.one.awi"},
        {"/music/song.aiff", "/music/song.awi"},
        {"/music.v2/noext", "/music.v2/noext.awi"},
    };
    // Only the last suffix is replaced. A dot in a folder name is left alone, and a name without a
    // suffix just gets ".awi" appended.
    for (const auto& k : cases)
        EXPECT_EQ(waveInfoPathOf(k.first), k.second);
}

TEST(SavingFiles, FailuresAreReportedAndKeepTheOldFile)
{
    testutil::TempDir dir;
    CKRMcore engine;
    addWave(engine, makeWave(L"/m/a.wav", {0.5f}, {}));
    std::unique_ptr<IF_prjMngr> m(createPrjMngr(&engine));

    // A missing folder fails with different codes for the two savers. Both name the file in the
    // error text.
    EXPECT_EQ(m->saveProject(dir.wpath("no/such/folder/p.svproj")), 0x80000001u);
    EXPECT_TRUE(m->errorText().contains("p.svproj")) << m->errorText().toStdString();
    EXPECT_EQ(m->saveWaveInfo(dir.wpath("no/such/folder/a.awi"), 0), 0x80000002u);
    EXPECT_TRUE(m->errorText().contains("a.awi")) << m->errorText().toStdString();
    // Wave 1 does not exist, so saving it fails at step 1 with code 0x80000041 and no file is
    // created.
    EXPECT_EQ(m->saveWaveInfo(dir.wpath("a.awi"), 1), nest(0x80000004, 1));
    EXPECT_FALSE(QFile::exists(dir.path("a.awi")));

    // A file-size limit below the new file's size makes the writes fail.
    const Bytes old = {'o', 'l', 'd'};
    // Old contents are planted at both names so a failed save can be checked for leaving them
    // alone.
    ASSERT_TRUE(testutil::writeFile(dir.path("p.svproj"), old));
    ASSERT_TRUE(testutil::writeFile(dir.path("a.awi"), old));
    uint32_t projectRc = 0, awiRc = 0;
    // With writes limited to 100 bytes, both new files fail partway through. The old files must
    // survive, which they can only do if a save never writes over them directly.
    testutil::withFileSizeLimit(100, [&] {
        projectRc = m->saveProject(dir.wpath("p.svproj"));
        awiRc = m->saveWaveInfo(dir.wpath("a.awi"), 0);
    });

    EXPECT_EQ(projectRc, 0x80000003u);
    EXPECT_EQ(awiRc, 0x80000003u);
    EXPECT_TRUE(m->errorText().contains("a.awi")) << m->errorText().toStdString();
    EXPECT_EQ(testutil::readFile(dir.path("p.svproj")), old);
    EXPECT_EQ(testutil::readFile(dir.path("a.awi")), old);
    // Only the two old files remain, so no partial copies are left behind.
    EXPECT_EQ(QDir(dir.path("")).entryList(QDir::Files | QDir::Hidden).size(), 2);  // no leftovers

    EXPECT_EQ(m->saveProject(dir.wpath("p.svproj")), 0u);
    EXPECT_EQ(m->saveWaveInfo(dir.wpath("a.awi"), 0), 0u);
    // Once the limit is lifted, the same manager saves normally and the header's first field is 32
    // again.
    EXPECT_EQ(be32(testutil::readFile(dir.path("p.svproj")), 8), 32u);
}

// The engine's save of a project keeps working up to the longest name the
// file system takes, and a failed one leaves its text for the window.
TEST(SavingFiles, TheEngineSavesLongNamesAndExplainsAFailure)
{
    testutil::TempDir dir;
    // Each name is bytes minus 7 'p' characters plus ".svproj", so its total length is exactly
    // bytes (up to 255). Saving twice also covers replacing an existing file under a name that
    // long.
    for (int bytes : {234, 235, 250, 255}) {
        SCOPED_TRACE(bytes);
        CKRMcore engine;
        addWave(engine, makeWave(L"/m/a.wav", {0.5f}, {}));
        const QString name = QString(bytes - 7, QLatin1Char('p')) + ".svproj";
        ASSERT_EQ(engine.saveProject((dir.path("") + "/" + name).toStdWString()), 0u);
        ASSERT_EQ(engine.saveProject((dir.path("") + "/" + name).toStdWString()), 0u);
        CKRMcore loaded;
        EXPECT_EQ(loaded.loadProject((dir.path("") + "/" + name).toStdWString()), 0u);
        EXPECT_TRUE(QFile::remove(dir.path("") + "/" + name));
        // After removing the project, the empty folder shows that neither save left another file.
        EXPECT_TRUE(QDir(dir.path("")).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
    CKRMcore engine;
    EXPECT_NE(engine.saveProject(dir.wpath("missing/p.svproj")), 0u);
    // The engine keeps the failure's text, and the text names the file.
    EXPECT_TRUE(engine.errorText().contains("p.svproj")) << engine.errorText().toStdString();
}

// The engine's wave-info save writes a file of the program's own: a link at
// its name (to a file, to a folder, dangling, in a loop), a folder or
// another user's file refuses it, names the cause, and is left as it was
// with whatever it names; a project saved through a link replaces the file
// behind the link, which stays a link.
TEST(SavingFiles, TheWaveInfoSaveNeverWritesThroughALinkOrOverAnotherFile)
{
    testutil::TempDir dir;
    CKRMcore engine;
    addWave(engine, makeWave(L"/m/a.wav", {0.5f}, {}));
    const Bytes mine = {'m', 'i', 'n', 'e'};
    ASSERT_TRUE(testutil::writeFile(dir.path("precious.txt"), mine));
    ASSERT_TRUE(QDir().mkpath(dir.path("folder")));
    // QFile::link creates a symbolic link at the given name in the temp folder.
    const auto link = [&](const QString& target, const QString& name) {
        return QFile::link(target, dir.path(name));
    };
    struct Row {
        const char* name;
        std::function<bool()> plant;
        const char* cause;
    } const rows[] = {
        {"link to a file", [&] { return link(dir.path("precious.txt"), "file.awi"); }, "symbolic link"},
        {"dangling link", [&] { return link(dir.path("created.txt"), "dangling.awi"); }, "symbolic link"},
        {"link to a folder", [&] { return link(dir.path("folder"), "folder.awi"); }, "symbolic link"},
        {"link loop", [&] { return link(dir.path("loop.awi"), "loop.awi"); }, "symbolic link"},
        {"folder", [&] { return QDir().mkpath(dir.path("dir.awi")); }, "is a folder"},
        {"another user's file",
         [&] {
             // Hands the file to user and group 65534, which only succeeds when running as root.
             return testutil::writeFile(dir.path("foreign.awi"), mine) &&
                    ::chown(QFile::encodeName(dir.path("foreign.awi")).constData(), 65534, 65534) == 0;
         },
         "another user"},
    };
    const QString names[] = {"file.awi", "dangling.awi", "folder.awi", "loop.awi", "dir.awi", "foreign.awi"};
    int planted = 0;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        // Without root the row is skipped and not counted, so the final entry count stays right.
        if (std::string(r.name) == "another user's file" && ::geteuid() != 0)
            continue;  // only root hands a file to another user
        ASSERT_TRUE(r.plant());
        ++planted;
        const QString at = dir.path(names[i]);
        const QFileInfo before(at);
        QString why;
        // The reason comes back through the out parameter and must name both the path and the
        // cause.
        EXPECT_NE(engine.saveAwi(at.toStdWString(), 0, &why), 0u);
        EXPECT_TRUE(why.contains(names[i]) && why.contains(r.cause)) << why.toStdString();
        // A link stays a link and a folder stays a folder, so nothing was removed or replaced at
        // that name.
        EXPECT_EQ(QFileInfo(at).isSymLink(), before.isSymLink());
        EXPECT_EQ(QFileInfo(at).isDir(), before.isDir());
    }
    // The file a link pointed to is unchanged, and the dangling link's target was never created.
    EXPECT_EQ(testutil::readFile(dir.path("precious.txt")), mine);
    EXPECT_FALSE(QFile::exists(dir.path("created.txt")));
    EXPECT_TRUE(QDir(dir.path("folder")).isEmpty());
    // Nothing was added beside them: precious.txt, folder and the rows'.
    EXPECT_EQ(QDir(dir.path(""))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                  .size(),
              2 + planted);

    // A project goes where the user said, through the link.
    ASSERT_TRUE(link(dir.path("real.svproj"), "chosen.svproj"));
    // Unlike the wave-info save, the project save writes through the link to the file it names.
    ASSERT_EQ(engine.saveProject(dir.wpath("chosen.svproj")), 0u);
    EXPECT_TRUE(QFileInfo(dir.path("chosen.svproj")).isSymLink());
    EXPECT_EQ(be32(testutil::readFile(dir.path("real.svproj")), 8), 32u);
}

// A save killed before its rename leaves its finished copy under a name of
// the safe save's own; the next save of that file removes it, and only it.
TEST(SavingFiles, ASaveRemovesTheCopiesThatKilledSavesOfThatFileLeft)
{
    testutil::TempDir dir;
    CKRMcore engine;
    addWave(engine, makeWave(L"/m/a.wav", {0.5f}, {}));
    std::unique_ptr<IF_prjMngr> m(createPrjMngr(&engine));
    // First saves create both files, so the planted copies sit beside real ones.
    ASSERT_EQ(m->saveProject(dir.wpath("p.svproj")), 0u);
    ASSERT_EQ(m->saveWaveInfo(dir.wpath("a.awi"), 0), 0u);
    const Bytes project = testutil::readFile(dir.path("p.svproj"));
    // Leftover copies as a killed save would leave them. The one for q.svproj belongs to a file
    // that is not saved here.
    const QStringList left {".p.svproj.k1LLed.stelvano-tmp", ".a.awi.k1LLed.stelvano-tmp",
                            ".q.svproj.k1LLed.stelvano-tmp"};
    for (const QString& name : left)
        ASSERT_TRUE(testutil::writeFile(dir.path(name), project));

    EXPECT_EQ(m->saveProject(dir.wpath("p.svproj")), 0u);
    EXPECT_EQ(m->saveWaveInfo(dir.wpath("a.awi"), 0), 0u);
    const QStringList expected {".q.svproj.k1LLed.stelvano-tmp", "a.awi", "p.svproj"};
    // Only the copies for the files just saved are gone, and q.svproj's copy stays.
    EXPECT_EQ(QDir(dir.path("")).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}

namespace {

// Byte positions whose damage must make the file invalid: the header except
// the two offset fields that readers skip, and the given ranges.
std::set<size_t> structuralBytes(std::initializer_list<std::pair<size_t, size_t>> ranges)
{
    std::set<size_t> s;
    // Header bytes 16 to 19 and 24 to 27 are the offsets of blocks B and C (87 and 658 in the
    // one-wave file). A reader that skips them still loads, so their damage need not fail.
    for (size_t i = 0; i < 32; ++i)
        if (!(i >= 16 && i < 20) && !(i >= 24 && i < 28))
            s.insert(i);
    for (const auto& r : ranges)
        for (size_t i = r.first; i < r.second; ++i)
            s.insert(i);
    return s;
}

// True when every byte in which the copy differs from the original is
// structural; a truncated copy always is.
bool mustFail(const Bytes& copy, const Bytes& original, const std::set<size_t>& structural)
{
    // A size change always counts, since the tests' truncated copies make the file shorter than
    // its header claims.
    if (copy.size() != original.size())
        return true;
    bool any = false;
    for (size_t i = 0; i < copy.size(); ++i) {
        if (copy[i] != original[i]) {
            // One changed byte outside the structure makes the result unpredictable, so the copy
            // is not counted. An identical copy returns false through any.
            if (!structural.count(i))
                return false;
            any = true;
        }
    }
    return any;
}

}  // namespace

TEST(LoadingFiles, DamagedCopiesNeverCrashAndStructuralDamageIsRefused)
{
    testutil::TempDir dir;
    CKRMcore source;
    fillTwoWaveProject(source);
    ASSERT_EQ(source.saveProject(dir.wpath("p.svproj")), 0u);
    ASSERT_EQ(source.saveAwi(dir.wpath("b.awi"), 1), 0u);
    const Bytes project = testutil::readFile(dir.path("p.svproj"));
    const Bytes awi = testutil::readFile(dir.path("b.awi"));

    const size_t projectB = 32 + be32(project, 12), awiB = 32 + be32(awi, 12);
    // Project: block A's directory after its count byte and block B's count
    // and directory. Wave-info: the item length and block B's directory.
    const auto projectStructure = structuralBytes({{33, 33 + 16}, {projectB, projectB + 121}});
    // For the project, bytes 33 to 48 are the two 8-byte directory entries of block A. For wave
    // info, bytes 37 to 40 are the item length. In both, the first 121 bytes of block B are its
    // count and directory.
    const auto awiStructure = structuralBytes({{37, 41}, {awiB, awiB + 121}});

    struct Kind {
        const char* name;
        const Bytes* bytes;
        const std::set<size_t>* structure;
        bool waveInfo;
    };
    // The project goes through the engine's load and the wave info through a manager. Both must
    // refuse structural damage.
    for (const Kind& k : {Kind {"project", &project, &projectStructure, false},
                          Kind {"wave-info", &awi, &awiStructure, true}}) {
        SCOPED_TRACE(k.name);
        int refused = 0, structural = 0;
        // Each copy is written, loaded into a target holding one wave, and then saved again.
        const auto copies = testutil::damagedCopies(*k.bytes, 7, 400);
        for (size_t n = 0; n < copies.size(); ++n) {
            const QString path = dir.path(k.waveInfo ? "fuzz.awi" : "fuzz.svproj");
            ASSERT_TRUE(testutil::writeFile(path, copies[n]));
            CKRMcore target;
            addWave(target, makeWave(L"/t/w.wav", {}, {}));
            uint32_t rc;
            if (k.waveInfo) {
                std::unique_ptr<IF_prjMngr> m(createPrjMngr(&target));
                rc = m->loadWaveInfo(path.toStdWString(), 0);
            } else {
                rc = target.loadProject(path.toStdWString());
            }
            // Refusals are counted for every copy, including copies with harmless changes.
            refused += rc != 0;
            if (mustFail(copies[n], *k.bytes, *k.structure)) {
                ++structural;
                EXPECT_NE(rc, 0u) << "copy " << n;
            }
            // Whatever was loaded can be saved again.
            std::unique_ptr<IF_prjMngr> m(createPrjMngr(&target));
            // Whatever a damaged load leaves behind, whether the old state or a partial load, must
            // still be saveable.
            EXPECT_EQ(m->saveProject(dir.wpath("resave.svproj")), 0u) << "copy " << n;
        }
        const auto truncated = std::count_if(copies.begin(), copies.end(),
                                             [&](const Bytes& c) { return c.size() != k.bytes->size(); });
        // There must be more structural copies than truncations, so at least one byte change hit
        // the structure.
        EXPECT_GT(structural, int(truncated));  // every truncation and some flips
        EXPECT_GE(refused, structural);
    }
}

// Loading keeps one read buffer for all its blocks and files: a smaller
// project after a larger one gets none of the larger one's bytes, and a
// damaged file after them leaves the last good project in place.
TEST(LoadingFiles, OneEngineLoadsLargerAndSmallerProjectsInTurn)
{
    testutil::TempDir dir;
    CKRMcore large;
    // Forty waves with 3000 beats and 1000 onsets each make a file far larger than the two-wave
    // one. A buffer kept from it would still hold bytes past the small file's end.
    for (int w = 0; w < 40; ++w) {
        std::vector<float> beats(3000), onsets(1000);
        for (size_t k = 0; k < beats.size(); ++k)
            beats[k] = 0.25f * float(k) + 0.001f * float(w);
        for (size_t k = 0; k < onsets.size(); ++k)
            onsets[k] = 0.75f * float(k) + 0.002f * float(w);
        addWave(large, makeWave(L"/m/take " + std::to_wstring(w) + L".wav", beats, onsets, {{1.0f, 2}}));
    }
    setSection(large, 5, [](SectionRecord& s) {
        s.used = 1;
        s.waveIndex = 39;
        s.setPointCount(9);
    });
    CKRMcore small;
    fillTwoWaveProject(small);
    ASSERT_EQ(large.saveProject(dir.wpath("large.svproj")), 0u);
    ASSERT_EQ(small.saveProject(dir.wpath("small.svproj")), 0u);
    const Bytes largeBytes = testutil::readFile(dir.path("large.svproj"));
    const Bytes smallBytes = testutil::readFile(dir.path("small.svproj"));
    Bytes cut = smallBytes;
    // Dropping 20 bytes makes the file shorter than its blocks, so its load must fail.
    cut.resize(cut.size() - 20);
    ASSERT_TRUE(testutil::writeFile(dir.path("cut.svproj"), cut));

    CKRMcore engine;
    struct Step {
        const char* file;
        bool loads;
        const Bytes* expected;
    };
    const Step steps[] = {{"large.svproj", true, &largeBytes},
                          {"small.svproj", true, &smallBytes},
                          {"large.svproj", true, &largeBytes},
                          {"small.svproj", true, &smallBytes},
                          {"cut.svproj", false, &smallBytes}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.file);
        // Each step loads and then compares a fresh snapshot. After the failed cut file, the small
        // project must still be there.
        EXPECT_EQ(engine.loadProject(dir.wpath(step.file)) == 0, step.loads);
        EXPECT_EQ(projectBytes(engine, dir), *step.expected);
    }
}
