// Section audio rendering of the project engine: the play range of a
// section is read from the work file, completed to whole bars with
// silence where the section needs it, stretched to the project tempo,
// faded and written as the section's working file.
#include "CKRMcore.h"

#include "BeatGrid.h"
#include "IF_styMngr.h"
#include "IF_timeStretch.h"
#include "SectionAudio.h"
#include "base/AudioFormat.h"
#include "base/IF_audioFileMngr.h"
#include "base/ResultCode.h"
#include "base/SectionNames.h"
#include "base/WavFile.h"

#include <QDataStream>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

using krm::fail;
using krm::kOk;
using krm::kSectionCount;
using krm::nest;

namespace {

// Frames converted per readWavFrames call in readSectionAudio; the float block holds two samples
// for each frame.
constexpr uint32_t kReadBlockFrames = 4096;
// A work file may end this many frames before the play range does (the
// last onset's address is rounded up); the gap is filled with silence.
constexpr uint32_t kToleratedShortfall = 2;

// An index past the section table gives an empty name, so texts and paths stay well formed (the
// path then reads KRM_temp_.wav).
const char* nameOf(uint8_t i)
{
    return i < kSectionCount ? sectionNames[i] : "";
}

// The signed offset is added through unsigned arithmetic, so a negative offset moves the start
// back: address 1000 with offset -200 gives 800.
uint32_t playStart(const SectionRecord& rec)
{
    return rec.startAdrs + static_cast<uint32_t>(rec.startOffset);
}

uint32_t playEnd(const SectionRecord& rec)
{
    return rec.endAdrs + static_cast<uint32_t>(rec.endOffset);
}

// The frame address of the last onset, which the section checks treat as the end of the usable
// audio; 0 when the wave has no onsets.
uint32_t lastOnsetAddress(const WaveInfoRecord& wave)
{
    return wave.onsets.empty() ? 0 : secondsToSamples(wave.onsets.back());
}

// Silence is zero bytes; a zero or negative frame count adds nothing.
void appendSilence(std::vector<uint8_t>& buffer, int64_t frames)
{
    if (frames > 0)
        buffer.insert(buffer.end(), static_cast<size_t>(frames) * krm::audio::kBytesPerFrame, 0);
}

// `name` in the engine's temporary folder; empty without one, so that
// nothing is written to or read from the root folder in its place.
QString workingFile(const QString& tempFolder, const QString& name)
{
    return tempFolder.isEmpty() ? QString() : tempFolder + "/" + name;
}

}  // namespace

// ---------------------------------------------------------------- free routines

double worstStretchRatio(const std::vector<double>& ratios)
{
    // Reports the ratio farthest from 1 in either direction, a ratio and its inverse counting as
    // equally far (0.5 and 2 both score 2). The first ratio other than 1 is taken as is; later
    // ones replace it only when strictly farther. So {1.0, 0.8, 1.2, 0.5} takes 0.8, keeps it
    // against 1.2 (1.2 < 1.25) and ends at 0.5. No ratio, or only 1s, gives 1.
    const auto distance = [](double x) { return std::max(x, 1.0 / x); };
    double worst = 1.0;
    for (double x : ratios) {
        if (worst == 1.0) {
            if (x != 1.0)
                worst = x;
        } else if (distance(x) > distance(worst)) {
            worst = x;
        }
    }
    return worst;
}

uint32_t applyFade(std::vector<uint8_t>& buffer, uint32_t n, uint8_t mask)
{
    // Works on whole 16-bit stereo frames; a fade of 0, or a buffer shorter than the fade, is left
    // unchanged.
    const size_t frames = buffer.size() / krm::audio::kBytesPerFrame;
    if (n == 0 || frames < n)
        return kOk;
    // Decodes each little-endian sample, multiplies it by the gain twice (a squared curve) and
    // writes it back. The cast through int32 to uint16 keeps negative samples in two's complement.
    // With n = 4, frame 2 gets gain 0.5 and so a quarter of its level.
    const auto scaleFrame = [&buffer](size_t frame, double g) {
        for (size_t c = 0; c < 2; ++c) {
            uint8_t* p = buffer.data() + frame * krm::audio::kBytesPerFrame + 2 * c;
            const int16_t v = static_cast<int16_t>(uint16_t(p[0]) | (uint16_t(p[1]) << 8));
            const auto out = static_cast<uint16_t>(static_cast<int32_t>((v * g) * g));
            p[0] = static_cast<uint8_t>(out);
            p[1] = static_cast<uint8_t>(out >> 8);
        }
    };
    // Bit 1 fades in: frame 0 is silenced and the gain rises to (n-1)/n at frame n-1.
    if (mask & 1) {
        for (uint32_t k = 0; k < n; ++k)
            scaleFrame(k, double(k) / double(n));
    }
    // Bit 2 fades out, mirrored from the last frame, which is silenced; mask 3 does both.
    if (mask & 2) {
        for (uint32_t k = 0; k < n; ++k)
            scaleFrame(frames - 1 - k, double(k) / double(n));
    }
    return kOk;
}

int32_t barSamplesAt(uint8_t beatsPerBar, uint8_t beatUnit, uint32_t tempo)
{
    // A bar is beatsPerBar notes of 1/beatUnit, turned into quarter notes (times 4 / beatUnit) at
    // tempo per minute and rounded up to whole frames. So 4/4 at 120 lasts 4/120 of a minute (2 s)
    // and 6/8 at 120 lasts 3/120 (1.5 s). A zero unit or tempo gives 0 instead of dividing by
    // zero.
    if (beatUnit == 0 || tempo == 0)
        return 0;
    return static_cast<int32_t>(
        std::ceil(double(beatsPerBar) * krm::audio::kSamplesPerMinute * 4.0 / beatUnit / double(tempo)));
}

// ---------------------------------------------------------------- paths

QString CKRMcore::sectionWavePath(uint8_t i) const
{
    // The rendered section file, one per section index; it is empty when the engine has no
    // temporary folder.
    return workingFile(tempFolder, "KRM_temp_" + QString::fromLatin1(nameOf(i)) + ".wav");
}

// ---------------------------------------------------------------- one section

uint32_t CKRMcore::writeTempWave(uint8_t i, bool& skipped)
{
    // Cleared first, so a failure before rendering never reports a skipped section.
    skipped = false;
    SectionRecord* sec = nullptr;
    WaveInfoRecord* wave = nullptr;
    if (const uint32_t r = getSecAndWavInfo(i, &sec, &wave))
        return nest(r, 1);
    if (!sec || !wave)
        return fail(1);
    const std::unique_ptr<IF_audioFileMngr> files(createAudioFileMngr());
    if (!files)
        return fail(2);
    if (tempFolder.isEmpty()) {
        setErrorTextOnce("no temporary folder for the working audio files");
        return fail(2);
    }
    // The source audio is copied to KRM_temp.wav first: readSectionAudio reads the play range from
    // that working copy, so makeSectionAudio must only run after the copy succeeds.
    if (const uint32_t r = files->copyAudioFile(wave->path, workingFile(tempFolder, "KRM_temp.wav"))) {
        // The manager's cause (a file gone, a refused kind, a full disk)
        // outlives the temporary manager.
        setErrorTextOnce(files->errorText());
        return nest(r, 2);
    }
    if (const uint32_t r = makeSectionAudio(i, skipped))
        return nest(r, 3);
    return kOk;
}

uint32_t CKRMcore::renderableSection(uint8_t i, SectionRecord*& sec, WaveInfoRecord*& wave)
{
    // The play range must be non-empty with both ends at or before the last onset, and the section
    // must have bars. For example, start 1000 and end 500000 with the last onset at 480000 fails
    // with 4. Codes 4 and 5 are the ones makeSectionAudio turns into user texts.
    if (const uint32_t r = usedSectionForStyle(i, sec, wave))
        return r;
    const uint32_t last = lastOnsetAddress(*wave);
    const uint32_t s = playStart(*sec);
    const uint32_t e = playEnd(*sec);
    if (e <= s || s > last || e > last)
        return fail(4);
    if (sec->barCount == 0)
        return fail(5);
    return kOk;
}

uint32_t CKRMcore::makeSectionAudio(uint8_t i, bool& skipped)
{
    skipped = false;
    try {
        const QString name = QString::fromLatin1(nameOf(i));
        SectionRecord* sec = nullptr;
        WaveInfoRecord* wave = nullptr;
        if (const uint32_t r = renderableSection(i, sec, wave)) {
            // Only the two rejections of renderableSection get a text here; any other code keeps
            // whatever text was already set.
            if (r == fail(4))
                m_errorState.setText(QString("section area error! [%1 : %2 - %3]")
                                         .arg(name)
                                         .arg(playStart(*sec))
                                         .arg(playEnd(*sec)));
            else if (r == fail(5))
                m_errorState.setText(QString("section area is too short! [%1]").arg(name));
            return r;
        }

        uint32_t frames = 0;
        uint8_t ratioError = 0;
        // A section whose tempo comes from beats is stretched bar by bar on its bar positions; any
        // other is stretched as one block of its bar count.
        const uint32_t r = sec->tempoFromBeats ? writeSectionWaveByBeats(i, frames, ratioError)
                                               : writeSectionWaveByBars(i, frames, ratioError);
        // The record is changed through a copy handed to updateSecInfo, not through the pointer.
        SectionRecord copy(*sec);
        // Checked before the result code, because renderSection returns kOk for an out-of-range
        // ratio with nothing written.
        if (ratioError) {
            // Out of the engine's range: nothing is written, the caller
            // reports the sections listed in the error text.
            skipped = true;
            copy.renderedFrames = 0;
            if (const uint32_t u = updateSecInfo(i, copy))
                return nest(u, 6);
            // secWavReady is cleared here; it is set to 1 only after a file was written and the
            // record updated.
            secWavReady[i] = 0;
            return kOk;
        }
        if (r != kOk) {
            // A raised error flag picks the memory text. The allocation failures of the rendering
            // steps raise it, and so does a failed block stretch whose stretcher reports an error.
            const char* text = m_errorState.hasError() ? "Memory Full! [%1 : %2]"
                                                       : "Export sty process returns some error! [%1 : %2]";
            // The code is shown in hexadecimal.
            m_errorState.setText(QString(text).arg(name).arg(r, 0, 16));
            return nest(r, 7);
        }
        copy.renderedFrames = frames;
        if (const uint32_t u = updateSecInfo(i, copy))
            return nest(u, 8);
        secWavReady[i] = 1;
        return kOk;
    } catch (...) {
        m_errorState.raiseFlag();
        return fail(9);
    }
}

uint32_t CKRMcore::planSectionStretch(uint8_t i, uint8_t& outOfRange, std::vector<double>& ratios)
{
    // Works out, without reading or writing audio, whether the section would render within the
    // stretcher's range. It builds the same plan as the render and asks planRatios about it. Both
    // outputs are cleared on every failure, so a caller never sees a partial result.
    outOfRange = 0;
    ratios.clear();
    if (!timeStretch)
        return fail(1);
    try {
        SectionRecord* sec = nullptr;
        WaveInfoRecord* wave = nullptr;
        if (const uint32_t r = renderableSection(i, sec, wave))
            return nest(r, 2);
        SectionStretch stretch;
        if (const uint32_t r = sec->tempoFromBeats ? beatStretchOf(i, stretch) : barStretchOf(i, stretch))
            return nest(r, 3);
        if (const uint32_t r = timeStretch->setInfo(stretch.info))
            return nest(r, 3);
        // No ratio means no segment would be cut, so the render would give no output; that counts
        // as a failure here.
        if (timeStretch->planRatios(stretch.inputFrames(), stretch.syncPositions(), outOfRange, ratios) !=
                kOk ||
            ratios.empty()) {
            outOfRange = 0;
            ratios.clear();
            return fail(4);
        }
        return kOk;
    } catch (const std::bad_alloc&) {
        outOfRange = 0;
        ratios.clear();
        return fail(3);
    }
}

uint32_t CKRMcore::writeRenderedSection(uint8_t i, const std::vector<uint8_t>& output)
{
    // Writes the stretched frames as the section's WAV at sectionWavePath.
    return writeWavFile(sectionWavePath(i), output.data(), static_cast<uint32_t>(output.size()));
}

uint32_t CKRMcore::SectionStretch::inputFrames() const
{
    // The frames handed to the stretcher are the lead silence, the read range and the tail
    // silence. A reversed range counts as 0 and the sum is capped at UINT32_MAX. Lead 1000, range
    // 50000..140000 and tail 200 give 91200.
    const uint64_t read = readEnd > readStart ? uint64_t(readEnd - readStart) : 0u;
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t(leadFrames) + read + tailFrames, UINT32_MAX));
}

std::vector<uint32_t> CKRMcore::SectionStretch::syncPositions() const
{
    // Without bar positions, the whole input is one segment from 0 to its end.
    return perBar ? positions : std::vector<uint32_t> {0, inputFrames()};
}

uint32_t CKRMcore::renderingSection(uint8_t i, SectionRecord*& sec, WaveInfoRecord*& wave)
{
    // Every rendering step needs the stretcher, so its absence fails before any record is looked
    // up.
    if (!timeStretch)
        return fail(1);
    return sectionAndWaveAt(i, sec, wave, 2);
}

uint32_t CKRMcore::barStretchOf(uint8_t i, SectionStretch& out)
{
    out = SectionStretch();
    SectionRecord* sec = nullptr;
    WaveInfoRecord* wave = nullptr;
    if (const uint32_t r = renderingSection(i, sec, wave))
        return r;
    const uint32_t s = playStart(*sec);
    uint32_t e = playEnd(*sec);
    // The length is taken before the end is clamped below.
    const uint32_t length = e - s;
    const uint32_t last = lastOnsetAddress(*wave);
    // An end on the last onset (or one frame past it) stays inside the audio.
    if (last <= e && uint64_t(e) <= uint64_t(last) + 1)
        e = last - 1;
    // Example: with the last onset at 100000, an end of 100000 or 100001 becomes 99999; an end of
    // 100002 stays and fails here as past the audio.
    if (e <= s || e > last)
        return fail(3);
    // A section longer than the audio up to its last onset cannot be read.
    if (length > last)
        return fail(4);
    uint8_t beatsPerBar = 4, beatUnit = 4;
    if (const uint32_t r = projectInfo.getTimeSig(&beatsPerBar, &beatUnit))
        return nest(r, 5);
    // A zero numerator or denominator would leave no bar to stretch to.
    if (beatsPerBar == 0 || beatUnit == 0)
        return fail(5);
    // The range the audio is read from (readSectionAudio, step 0xA).
    if (const uint32_t r = checkPickup(i, out.readStart, out.readEnd))
        return nest(nest(r, 1), 0xA);
    // The block stretch uses the project tempo and the section's own bar count; no silence is
    // planned, so the input is exactly the read range.
    out.info = TimeStretchInfo {projectTempo(), beatsPerBar, beatUnit, sec->barCount};
    return kOk;
}

uint32_t CKRMcore::writeSectionWaveByBars(uint8_t i, uint32_t& frames, uint8_t& ratioError)
{
    frames = 0;
    ratioError = 0;
    SectionStretch plan;
    if (const uint32_t r = barStretchOf(i, plan))
        return r;
    // No silence is added; an empty output and a failed write have codes
    // of their own.
    const RenderSteps steps {0xA, 0xA, 0xA, 6, 7, 8, 9, false};
    return renderSection(i, plan, steps, frames, ratioError);
}

uint32_t CKRMcore::beatStretchOf(uint8_t i, SectionStretch& out)
{
    out = SectionStretch();
    // perBar makes syncPositions return the bar positions built below, and makes stretchSection
    // use stretchRange.
    out.perBar = true;
    SectionRecord* sec = nullptr;
    WaveInfoRecord* wave = nullptr;
    if (const uint32_t r = renderingSection(i, sec, wave))
        return r;
    uint8_t beatsPerBar = 4, beatUnit = 4;
    if (const uint32_t r = projectInfo.getTimeSig(&beatsPerBar, &beatUnit))
        return nest(r, 3);
    if (sec->barCount == 0 || beatsPerBar == 0 || beatUnit == 0)
        return fail(3);
    const uint32_t tempo = projectTempo();
    if (tempo == 0)
        return fail(0xC);  // no bar length exists at 0 beats per minute
    const uint32_t bars = sec->barCount;

    std::vector<uint32_t>& positions = out.positions;
    // Room for the start, the bar lines, the end and a pickup bar.
    positions.reserve(size_t(bars) + 2);
    // The start, the bar lines from the record and the clamped end, as work-file addresses.
    if (const uint32_t r = buildBarPositions(*sec, positions, lastOnsetAddress(*wave)))
        return nest(r, 4);
    // The nominal bar length at the project tempo, used where the section gives no bar to measure.
    const int32_t barSamples = barSamplesAt(beatsPerBar, beatUnit, tempo);

    int32_t leadFrames = 0;
    uint8_t extraBar = 0, leadFlag = 0, tailFlag = 0;
    uint32_t firstBarLength = 0;
    if (const uint32_t r = calcSectionPadding(beatsPerBar, i, *sec, leadFrames, extraBar, barSamples,
                                              firstBarLength, leadFlag, tailFlag, positions))
        return nest(r, 5);
    // A pickup bar is put in front even when its pickup fills it (no
    // silence to add): the stretcher is told of one bar more and must get
    // its position.
    if (leadFlag || extraBar) {
        if (const uint32_t r =
                padSectionStart(bars, leadFrames, extraBar, barSamples, firstBarLength, positions))
            return nest(r, 6);
        out.leadFrames = leadFrames > 0 ? uint32_t(leadFrames) : 0u;
    }
    // The range the audio is read from (readSectionAudio, step 7).
    if (const uint32_t r = checkPickup(i, out.readStart, out.readEnd))
        return nest(nest(r, 1), 7);
    if (tailFlag) {
        if (const uint32_t r = padSectionEnd(bars, barSamples, positions, out.tailFrames))
            return nest(r, 8);
    }
    // A pickup bar adds one bar to what the stretcher is told, matching the extra position.
    out.info = TimeStretchInfo {tempo, beatsPerBar, beatUnit, extraBar ? bars + 1 : bars};
    return kOk;
}

uint32_t CKRMcore::writeSectionWaveByBeats(uint8_t i, uint32_t& frames, uint8_t& ratioError)
{
    frames = 0;
    ratioError = 0;
    SectionStretch plan;
    if (const uint32_t r = beatStretchOf(i, plan))
        return r;
    // emptyOutput 0 skips the empty-output check, since stretchSection already fails a bar-by-bar
    // stretch with no output; write failures are nested under step 0xB.
    const RenderSteps steps {6, 7, 8, 9, 0xA, 0, 0xB, true};
    return renderSection(i, plan, steps, frames, ratioError);
}

uint32_t CKRMcore::renderSection(uint8_t i, const SectionStretch& plan, const RenderSteps& steps,
                                 uint32_t& frames, uint8_t& ratioError)
{
    SectionRecord* sec = nullptr;
    WaveInfoRecord* wave = nullptr;
    if (const uint32_t r = renderingSection(i, sec, wave))
        return r;

    std::vector<uint8_t> input;
    try {
        // The input is reserved once for the lead silence, the audio and the tail; appending them
        // in this order is what lines the input up with the positions.
        input.reserve(size_t(plan.inputFrames()) * krm::audio::kBytesPerFrame);
        appendSilence(input, plan.leadFrames);
    } catch (const std::bad_alloc&) {
        m_errorState.raiseFlag();
        return nest(fail(1), steps.silenceBefore);
    }
    // readSectionAudio appends after the lead silence.
    if (const uint32_t r = readSectionAudio(i, input))
        return nest(r, steps.read);
    try {
        appendSilence(input, plan.tailFrames);
    } catch (const std::bad_alloc&) {
        m_errorState.raiseFlag();
        return nest(fail(2), steps.silenceAfter);
    }

    std::vector<uint8_t> output;
    const uint32_t r = stretchSection(i, plan, input, output, ratioError);
    // An out-of-range ratio is no error here: nothing is written, and makeSectionAudio marks the
    // section skipped.
    if (ratioError)
        return kOk;
    if (r != kOk)
        return nest(r, steps.stretch);
    // The input is released before fading and writing, so only the output stays in memory.
    input = std::vector<uint8_t>();
    if (sec->fadeOn) {
        // Mask 3 fades both ends by fadeLength frames.
        if (const uint32_t f = applyFade(output, fadeLength, 3))
            return nest(f, steps.fade);
    }
    if (steps.emptyOutput != 0 && output.empty())
        return fail(steps.emptyOutput);
    if (const uint32_t w = writeRenderedSection(i, output))
        return steps.writeNested ? nest(w, steps.write) : fail(steps.write);
    // Counts whole stereo frames.
    frames = static_cast<uint32_t>(output.size() / krm::audio::kBytesPerFrame);
    return kOk;
}

// ---------------------------------------------------------------- reading the play range

uint32_t CKRMcore::readSectionAudio(uint8_t i, std::vector<uint8_t>& buffer)
{
    // checkPickup supplies the range to read, in work-file frames.
    int32_t start = 0, end = 0;
    if (const uint32_t r = checkPickup(i, start, end))
        return nest(r, 1);
    try {
        QFile file(workingFile(tempFolder, "KRM_temp.wav"));
        QDataStream stream;
        uint32_t fileFrames = 0;
        // A work file that is missing or not ours would otherwise read as
        // an empty range and render silence.
        if (openWavStream(&file, stream, &fileFrames) != kOk)
            return fail(4);
        // A negative start reads from frame 0; a start past the end of the file fails.
        const uint32_t first = static_cast<uint32_t>(std::max(start, 0));
        if (first > fileFrames)
            return fail(2);
        // The frames before the range are skipped, not converted.
        for (qint64 skip = qint64(first) * krm::audio::kBytesPerFrame; skip > 0;) {
            // skipRawData takes an int, so the skip goes in pieces of at most 2^30 bytes.
            const int n = int(std::min<qint64>(skip, 1 << 30));
            if (stream.skipRawData(n) != n)
                return fail(2);
            skip -= n;
        }
        uint32_t framesLeft = fileFrames - first;

        // The frames still to read; an empty or reversed range reads nothing.
        uint32_t wanted = end > start ? static_cast<uint32_t>(end - start) : 0;
        buffer.reserve(buffer.size() + size_t(wanted) * krm::audio::kBytesPerFrame);
        std::vector<float> block(2 * size_t(kReadBlockFrames));
        std::vector<char> work;
        while (wanted > 0) {
            const uint32_t n = std::min(kReadBlockFrames, wanted);
            uint32_t got = 0;
            bool outOfMemory = false;
            // A read failure other than memory ends the loop, and the shortfall check below then
            // decides.
            if (readWavFrames(stream, n, block.data(), &got, &outOfMemory, &framesLeft, work) != kOk) {
                if (outOfMemory)
                    throw std::bad_alloc();
                break;
            }
            for (size_t k = 0; k < 2 * size_t(got); ++k) {
                // Each float sample is scaled by kFloatToShort and stored as a little-endian
                // 16-bit value, left then right.
                const auto v =
                    static_cast<uint16_t>(static_cast<int32_t>(block[k] * krm::audio::kFloatToShort));
                buffer.push_back(static_cast<uint8_t>(v));
                buffer.push_back(static_cast<uint8_t>(v >> 8));
            }
            wanted -= got;
            // A short block means the file has ended.
            if (got < n)
                break;
        }
        // Up to two missing frames become silence: wanting 10000 frames and getting 9998 appends 2
        // silent frames, while getting 9997 fails.
        if (wanted > kToleratedShortfall)
            return fail(5);
        appendSilence(buffer, wanted);
        return kOk;
    } catch (const std::bad_alloc&) {
        m_errorState.raiseFlag();
        return fail(3);
    }
}

// ---------------------------------------------------------------- bar positions and silence

uint32_t CKRMcore::buildBarPositions(const SectionRecord& rec, std::vector<uint32_t>& positions,
                                     uint32_t last)
{
    // Appends bars+1 rising work-file addresses: the play start, the start of each later bar from
    // barPoints plus its offset, and the play end. For example, 3 bars from 1000 with bar points
    // 5000 and 9000 and an end at 13000 give {1000, 5000, 9000, 13000}.
    const uint32_t bars = rec.barCount;
    // Names the stage reported if an allocation fails.
    uint32_t step = 1;
    try {
        positions.push_back(playStart(rec));
        step = 3;
        // The loop stops early when the bar-point lists are shorter than the bar count; the size
        // check at the end then fails with 7.
        for (uint32_t k = 1; k < bars && k - 1 < rec.barPoints.size() && k - 1 < rec.barPointOffsets.size();
             ++k) {
            const uint32_t p = rec.barPoints[k - 1] + static_cast<uint32_t>(rec.barPointOffsets[k - 1]);
            // Bar lines must rise strictly, or a bar would have no length.
            if (p <= positions.back())
                return fail(2);
            positions.push_back(p);
        }
        step = 6;
        uint32_t e = playEnd(rec);
        // An end up to two frames past the last onset is pulled back to one frame before it. An
        // end further past is an error, and so is a last onset at 0.
        if (last <= e && uint64_t(e) <= uint64_t(last) + 2) {
            if (last == 0)
                return fail(4);
            e = last - 1;
        } else if (uint64_t(e) > uint64_t(last) + 2) {
            return fail(4);
        }
        if (e <= positions.back())
            return fail(5);
        positions.push_back(e);
    } catch (const std::bad_alloc&) {
        m_errorState.raiseFlag();
        return fail(step);
    }
    return positions.size() == size_t(bars) + 1 ? kOk : fail(7);
}

uint32_t CKRMcore::calcSectionPadding(uint8_t beatsPerBar, uint8_t i, const SectionRecord& rec,
                                      int32_t& leadFrames, uint8_t& extraBar, int32_t barLength,
                                      uint32_t& firstBarLength, uint8_t& leadFlag, uint8_t& tailFlag,
                                      const std::vector<uint32_t>& positions)
{
    leadFrames = 0;
    leadFlag = 0;
    tailFlag = 0;
    extraBar = 0;
    uint32_t sb = 0, eb = 0;
    // The start and end addresses, without offsets, are mapped to beat indexes. Their difference
    // modulo the meter is how many beats the section runs past whole bars. A span of 14 beats in
    // 4/4 gives rem 2, and a span of -2 also gives 2.
    if (const uint32_t r = beatIndexAtAddress(rec.waveIndex, rec.toggle, rec.startAdrs, sb))
        return nest(r, 1);
    if (const uint32_t r = beatIndexAtAddress(rec.waveIndex, rec.toggle, rec.endAdrs, eb))
        return nest(r, 2);
    if (beatsPerBar == 0)
        return fail(4);
    const int64_t span = int64_t(eb) - int64_t(sb);
    const int64_t rem = ((span % beatsPerBar) + beatsPerBar) % beatsPerBar;
    // Only the pickup sections of an intro or an ending are padded.
    if (!rec.pickupOn)
        return kOk;
    const bool intro = krm::isIntro(i);
    if (krm::isEnding(i)) {
        // An ending that is not whole bars gets silence after its last bar, from padSectionEnd.
        tailFlag = rem != 0 ? 1 : 0;
        return kOk;
    }
    if (!intro)
        return kOk;

    int64_t lead = 0;
    // With a pickup, an extra bar goes in front. Its silence is the first bar's length less the
    // pickup's length, which is negative when the pickup is longer than that bar.
    if (rec.pickupHalfBeats > 0) {
        extraBar = 1;
        int32_t pickupStart = 0, end = 0;
        if (const uint32_t r = checkPickup(i, pickupStart, end))
            return nest(r, 3);
        firstBarLength = positions.size() >= 2 ? positions[1] - positions[0] : 0;
        lead = int64_t(firstBarLength) - (int64_t(playStart(rec)) - pickupStart);
    } else if (rem != 0) {
        // Without a pickup, the short first bar is filled with its missing beats, measured on the
        // second bar (or the nominal bar length for a single bar). A bar of 88000 frames in 4/4
        // with rem 3 gives 22000 frames of lead.
        const int64_t w = rec.barCount < 2 || positions.size() < 3 ? int64_t(barLength)
                                                                   : int64_t(positions[2]) - positions[1];
        lead = w * (beatsPerBar - rem) / beatsPerBar;
    }
    // Clamped into the int32 range before the cast.
    leadFrames = static_cast<int32_t>(
        std::clamp<int64_t>(lead, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    leadFlag = leadFrames > 0 ? 1 : 0;
    return kOk;
}

uint32_t CKRMcore::padSectionStart(uint32_t bars, int32_t leadFrames, uint8_t extraBar, int32_t /*barLength*/,
                                   uint32_t firstBarLength, std::vector<uint32_t>& positions)
{
    // The positions must already hold the bars+1 entries from buildBarPositions.
    if (positions.size() < size_t(bars) + 1)
        return fail(2);
    try {
        const uint32_t origin = positions[0];
        if (extraBar) {
            // The pickup bar (silence and pickup audio) goes in front of
            // the section's first bar as one bar of the first bar's length;
            // a pickup longer than that bar makes the pickup bar as long as
            // the pickup, so that the section's bars keep their audio.
            const uint32_t pickupBar = firstBarLength + (leadFrames < 0 ? uint32_t(-int64_t(leadFrames)) : 0);
            // One slot more for the pickup bar. The copy runs from the top down, so each entry
            // reads its lower neighbour before that is overwritten. Origin 1000, positions {1000,
            // 5000, 9000}, firstBarLength 4000 and a lead of -500 give a pickup bar of 4500 and
            // positions {0, 4500, 8500, 12500}.
            positions.resize(size_t(bars) + 2);
            for (size_t j = size_t(bars) + 1; j >= 1; --j)
                positions[j] = positions[j - 1] - origin + pickupBar;
        } else {
            // Without a pickup bar, the lead silence lengthens the first bar: {1000, 5000, 9000}
            // with 300 frames of lead become {0, 4300, 8300}.
            for (size_t j = bars; j >= 1; --j)
                positions[j] = positions[j] - origin + static_cast<uint32_t>(leadFrames);
        }
        // The first position is the input's first frame in both cases.
        positions[0] = 0;
    } catch (const std::bad_alloc&) {
        m_errorState.raiseFlag();
        return fail(1);
    }
    return kOk;
}

uint32_t CKRMcore::padSectionEnd(uint32_t bars, int32_t barLength, std::vector<uint32_t>& positions,
                                 uint32_t& silenceFrames)
{
    silenceFrames = 0;
    // Needs at least one bar and its bars+1 positions.
    if (bars == 0 || positions.size() < size_t(bars) + 1)
        return fail(3);
    int64_t pad = 0;
    // With several bars, the last bar is filled up to the length of the one before it: 88000
    // before and 60000 last give 28000 silent frames and move the end 28000 later. A last bar as
    // long or longer gets no silence.
    if (bars > 1) {
        const uint32_t before = positions[bars - 1] - positions[bars - 2];
        const uint32_t lastBar = positions[bars] - positions[bars - 1];
        if (before == 0)
            return fail(1);
        pad = before > lastBar ? int64_t(before - lastBar) : 0;
    } else {
        // A single bar is filled to the nominal bar length.
        pad = int64_t(barLength) - int64_t(positions[1] - positions[0]);
    }
    // A negative pad ends the one bar at the bar length; the input keeps
    // its audio, the stretch reads only up to the last position.
    silenceFrames = pad > 0 ? static_cast<uint32_t>(pad) : 0u;
    positions[bars] = static_cast<uint32_t>(int64_t(positions[bars]) + pad);
    return kOk;
}

// ---------------------------------------------------------------- stretching

uint8_t CKRMcore::noteStretchRatios(uint8_t i)
{
    // Reads what the last stretch reported. An out-of-range stretch appends a line with the
    // section name and its worst ratio, to six significant digits, to the error text, so lines for
    // several skipped sections build up there.
    uint8_t outOfRange = 0;
    std::vector<double> ratios;
    timeStretch->getEngineOutput(outOfRange, ratios);
    if (outOfRange) {
        m_errorState.setText(m_errorState.errorText() + QString("Stretch ratio error! [%1 : %2]\r\n")
                                                            .arg(QString::fromLatin1(nameOf(i)))
                                                            .arg(worstStretchRatio(ratios), 0, 'g', 6));
    }
    // The ratios are kept per section, replacing the previous render's; an index past the table
    // keeps none.
    if (i < kSectionCount)
        stretchRatios[i] = std::move(ratios);
    return outOfRange ? 1 : 0;
}

uint32_t CKRMcore::stretchSection(uint8_t i, const SectionStretch& plan, const std::vector<uint8_t>& input,
                                  std::vector<uint8_t>& output, uint8_t& ratioError)
{
    // setInfo comes first, because the stretch works from the stored tempo, meter and bar count.
    if (const uint32_t r = timeStretch->setInfo(plan.info))
        return nest(r, 1);
    const uint32_t r = plan.perBar ? timeStretch->stretchRange(input, output, plan.positions)
                                   : timeStretch->stretch(input, output);
    // The ratios are noted even when the stretch fails, so an out-of-range result wins over its
    // error code.
    ratioError = noteStretchRatios(i);
    // The bar-by-bar stretch does not consult the stretcher's error flag.
    if (!plan.perBar && r != kOk && timeStretch->hasError())
        m_errorState.raiseFlag();
    if (ratioError)
        return kOk;
    // A bar-by-bar stretch that gives no output counts as a failure even with a zero code.
    if (r != kOk || (plan.perBar && output.empty()))
        return nest(r, 2);
    return kOk;
}
