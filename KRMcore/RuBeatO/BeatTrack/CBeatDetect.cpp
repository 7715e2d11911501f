/*
 * Turns audio into frame-by-frame beat information. addData sums incoming values in pairs into a
 * sliding window of framelen / 2 sums; each time a hop's worth of new sums has arrived,
 * analyseFrame takes the window's magnitude spectrum and pushes it to the offline tracker. infer
 * runs the tracker's decoder, and only after it completes do the getInfoAtFrame overloads, and
 * getBeatFrames through them, map decoded (period, phase) states back to full-rate frames; new
 * data clears that readiness. setInitialState maps a carried period and countdown back into a
 * start state for the decoder.
 */
#include "CBeatDetect.h"

#include "DomainCheck.h"

#include "fft/CFft.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace RuBeatO {

namespace {

constexpr int kBands = 10;
// Longest recording accepted, in seconds.
constexpr float kMaxSeconds = 36000.0f;

void checkFrameAndHop(int framelen, int hopsize)
{
    requireDomain(hopsize >= 1, "hopsize must be positive");
    requireDomain(hopsize <= framelen, "framelen must be greater than or equal to hopsize");
}

bool isPowerOfTwo(int n)
{
    // n >= 2 excludes 0 and 1; n & (n - 1) clears the lowest set bit, leaving 0 only when a single
    // bit is set.
    return n >= 2 && (n & (n - 1)) == 0;
}

}  // namespace

CBeatDetect::CBeatDetect(int framelen, int hopsize, float fs, int decimation, float bpm_min, float bpm_max,
                         bool doubleRate)
    : m_hopsize(0),
      m_framelen(0),
      m_doubleRate(doubleRate ? 1 : 0),
      m_fs(0.0f),
      m_decimation(0),
      m_bpmMin(0.0f),
      m_bpmMax(0.0f)
{
    // The pair is checked as given, before either is stored.
    checkFrameAndHop(framelen, hopsize);
    m_framelen = framelen;
    checkFrameAndHop(m_framelen, hopsize);
    m_hopsize = hopsize;
    requireDomain(fs > 0.0f, "fs must be positive");
    m_fs = fs;
    requireDomain(bpm_min > 30.0f, "bpm_min must be greater than 30");
    requireDomain(bpm_min < bpm_max, "bpm_min must be less than bpm_max");
    m_bpmMin = bpm_min;
    m_bpmMax = bpm_max;
    requireDomain(decimation >= 1, "decimation must be a natural number");
    m_decimation = decimation;
    // The transform runs on framelen / 2 pair sums.
    requireDomain(isPowerOfTwo(framelen / 2), "framelen / 2 must be a power of two");
    reset();
}

CBeatDetect::~CBeatDetect() = default;

void CBeatDetect::reset()
{
    m_window.assign(static_cast<size_t>(m_framelen / 2), 0.0f);
    m_spectrum.assign(static_cast<size_t>(m_framelen), 0.0f);
    initialize();
}

void CBeatDetect::initialize()
{
    m_inferred = 0;
    m_fill = 0;
    m_received = 0;
    const int half = m_framelen / 2;
    // A new transform and tracker on every reset, so frames from earlier data are discarded; the
    // tracker's frame rate is fs / hopsize.
    m_fft = std::make_shared<CFft>(half, 0);
    m_fft->setWindow(static_cast<unsigned>(half), CFft::Hamming);
    m_tracker = std::make_shared<RKBeatTrackOffline>(m_framelen, m_fs, m_fs / static_cast<float>(m_hopsize),
                                                     kBands, m_decimation, m_bpmMin, m_bpmMax);
    std::fill(m_window.begin(), m_window.end(), 0.0f);
    std::fill(m_spectrum.begin(), m_spectrum.end(), 0.0f);
}

void CBeatDetect::addData(const float* data, int lenData)
{
    // Any new data invalidates the previous decoding until infer runs again.
    m_inferred = 0;
    if (lenData % 2 != 0)
        throw std::invalid_argument("lenData must be even");
    // A negative length is refused before it is counted, so the count of
    // values received never goes down.
    if (lenData < 0)
        throw std::invalid_argument("lenData must be positive");
    m_received += lenData;
    // The limit compares the count of values received, not of pairs, with fs * 36000.
    if (static_cast<float>(m_received) >= m_fs * kMaxSeconds)
        throw std::out_of_range("Input audio exceeds max. allowed duration");
    if (!data || lenData == 0)
        return;

    std::fill(m_spectrum.begin(), m_spectrum.end(), 0.0f);
    // An odd hop cannot be split into pairs exactly; it still moves the
    // window by at least one pair sum per frame.
    const int hopPairs = std::max(1, m_hopsize / 2);
    // New sums fill the last hopPairs slots: framelen 2048 and hop 441 give 1024 sums, hopPairs
    // 220 and slots 804 .. 1023. hop <= framelen keeps hopPairs within the window.
    const int newest = static_cast<int>(m_window.size()) - hopPairs;
    for (int i = 0; i + 1 < lenData; i += 2) {
        m_window[static_cast<size_t>(newest + m_fill)] = data[i] + data[i + 1];
        if (++m_fill == hopPairs)
            analyseFrame();
    }
}

void CBeatDetect::analyseFrame()
{
    const int half = m_framelen / 2;
    m_fft->magnitude(m_spectrum.data(), m_window.data(), half, -1, true, 1);
    m_tracker->pushData(m_spectrum.data(), half);
    const size_t hopPairs = static_cast<size_t>(m_fill);
    // Moves the window left by one hop, dropping the oldest sums and freeing the tail for the next
    // hop.
    std::copy(m_window.begin() + static_cast<std::ptrdiff_t>(hopPairs), m_window.end(), m_window.begin());
    m_fill = 0;
}

void CBeatDetect::infer(const std::function<void(double done)>& poll)
{
    // Cleared first, so a poll that throws leaves the results unreadable.
    m_inferred = 0;
    m_tracker->infer(poll);
    m_inferred = 1;
}

void CBeatDetect::checkFrame(int frame) const
{
    if (frame >= getNumFrames())
        throw std::domain_error("frame index must be less than the number of times addData was called");
    if (frame < 0)
        throw std::domain_error("frame index must be positive");
}

void CBeatDetect::decodedAt(int frame, int& P, int& j) const
{
    checkFrame(frame);
    if (!m_inferred)
        throw std::logic_error("getInfoAtFrame wa scalled before calling infer()");
    // The tracker keeps one result per decimated frame, so frame f reads result f / D.
    const int state = m_tracker->getFrameResult(frame / m_decimation);
    m_tracker->decoder().decodeState(state, P, j);
}

void CBeatDetect::carriedState(int frame, int P, int j, int D, bool doubleRate, int& period, int& countdown)
{
    const int r = frame % D;
    // Countdown in full-rate frames to the next beat: (j + 1) decimated frames minus the position
    // r inside the current one. D = 4, frame 10, j = 2, P = 20 give r = 2, countdown 10, period
    // 80.
    countdown = (j + 1) * D - r;
    period = P * D;
    // Double rate halves the period, rounding down, and folds the countdown into it. D = 3, P = 7,
    // j = 6, frame 4 give countdown 20, period 10, 20 % 10 = 0; r is 1, so the countdown becomes
    // 1.
    if (doubleRate) {
        period /= 2;
        if (period > 0)
            countdown %= period;
    }
    if (countdown == 0 && r != 0)
        countdown = 1;
}

int CBeatDetect::listedPhase(int frame, int P, int j, int D, bool doubleRate)
{
    if (doubleRate) {
        // The second half of the decoded beat is renumbered from zero, so the half beat lists as
        // phase 0. With P = 20 and D = 2, halfBeat is 5: j = 5 becomes 0, j = 7 becomes 2.
        const int halfBeat = P / (2 * D);
        if (j >= halfBeat)
            j -= halfBeat;
    }
    // Only the first full-rate frame of a decimated frame keeps phase 0; the others list as phase
    // 1, so each beat is listed once.
    if (j == 0 && frame % D != 0)
        j = 1;
    return j;
}

void CBeatDetect::getInfoAtFrame(int frame, int& period, int& countdown) const
{
    int P = 0;
    int j = 0;
    decodedAt(frame, P, j);
    carriedState(frame, P, j, m_decimation, m_doubleRate != 0, period, countdown);
}

CBeatDetect::BeatFrameInfo CBeatDetect::getInfoAtFrame(int frame) const
{
    BeatFrameInfo info;
    int j = 0;
    decodedAt(frame, info.period, j);
    info.phase = listedPhase(frame, info.period, j, m_decimation, m_doubleRate != 0);
    info.beat = info.phase == 0;
    // A listed beat at a non-zero decoded phase can only come from the
    // double-rate fold: the decoder's half beat.
    info.halfBeat = info.beat && j != 0;
    return info;
}

float CBeatDetect::onsetNear(int frame) const
{
    checkFrame(frame);
    const std::vector<float>& observations = m_tracker->decoder().observations();
    const int at = frame / m_decimation;
    // Observations are per decimated frame: the frame's own and one on each side, clipped to the
    // list; the result is never below 0.
    const int first = std::max(0, at - 1);
    const int end = std::min(static_cast<int>(observations.size()), at + 2);
    float strongest = 0.0f;
    for (int i = first; i < end; ++i)
        strongest = std::max(strongest, observations[static_cast<size_t>(i)]);
    return strongest;
}

float CBeatDetect::bassOnsetNear(int frame) const
{
    checkFrame(frame);
    const std::vector<float>& bass = m_tracker->bassOnsets();
    // Bass onsets are per full-rate frame, searched within D frames on each side.
    const int first = std::max(0, frame - m_decimation);
    const int end = std::min(static_cast<int>(bass.size()), frame + m_decimation + 1);
    float strongest = 0.0f;
    for (int i = first; i < end; ++i)
        strongest = std::max(strongest, bass[static_cast<size_t>(i)]);
    return strongest;
}

void CBeatDetect::setInitialState(int period, int countdown)
{
    // With doubleRate the carried period is P * D halved, rounded down; P
    // is the one whole number of decimated periods in {2h, 2h + 1}, so it
    // is taken back rounding up, which keeps the tempo from dropping a
    // step at every pass when P * D is odd.
    const int64_t D = m_decimation;
    const int64_t whole = m_doubleRate ? 2 * static_cast<int64_t>(period) : period;
    // Ceiling division for a non-negative count: D = 3, P = 7 carry 21 / 2 = 10, and whole = 20
    // gives (20 + 2) / 3 = 7 where truncation would give 6. The tracker then clamps the period and
    // wraps countdown / D.
    const int64_t P = whole >= 0 ? (whole + D - 1) / D : whole / D;
    const int64_t limit = std::numeric_limits<int>::max();
    m_tracker->setStartState(static_cast<int>(std::max(-limit, std::min(P, limit))),
                             countdown / m_decimation);
}

void CBeatDetect::getBeatFrames(std::vector<int>& list, int every, int offset) const
{
    if (every < 1)
        throw std::invalid_argument("every must be positive");
    list.clear();
    // Beat k (counting from 0) is listed when k ≡ offset mod every: every 4 and offset 1 start the
    // counter at 3 and list beats 1, 5, 9.
    int64_t counter = -static_cast<int64_t>(offset) % every;
    if (counter < 0)
        counter += every;
    const int frames = getNumFrames();
    for (int f = 0; f < frames; ++f) {
        // Reads through getInfoAtFrame, so with any frames present this throws std::logic_error
        // unless infer has completed.
        if (!getInfoAtFrame(f).beat)
            continue;
        if (counter == 0)
            list.push_back(f);
        counter = (counter + 1) % every;
    }
}

int CBeatDetect::getNumFrames() const
{
    return m_tracker->getNumFrames();
}

const float* CBeatDetect::getBandEnergies(int& count) const
{
    count = m_tracker->bandCount();
    return m_tracker->bandEnergies();
}

}  // namespace RuBeatO
