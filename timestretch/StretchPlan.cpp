/*
 * Turns fed 16-bit stereo frames and a list of sync positions into per-segment stretch ratios,
 * then drives the render. Frames build up in the plan's input vectors and GetInputView exposes
 * them. ComputeSegments derives each segment's ratio from SamplesPerBar and the target tempo.
 * Render passes the view and the segments to StretchSegments, which either copies the run or calls
 * StretchBuffer, then limits and clamps the result. The plan's PlanSamples adopt those C-heap
 * output buffers, and GetOutputSample reads them back as integers.
 */
#include "StretchPlan.h"

#include "OutputLimiter.h"
#include "StretchAlloc.h"
#include "StretchBuffer.h"
#include "StretchMath.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

// A bar holds trunc(3840 / denominator) x numerator ticks, so 4/4 gives 3840 and 6/8 gives 480 x 6
// = 2880.
constexpr double kTicksPerWholeNote = 3840.0;
// Upper clamp bound for every rendered sample; it also caps highLimit's result.
constexpr float kTopSample = 32767.94921875f;
constexpr float kBottomSample = -32768.0f;

// Frames of the run's samples into a new C-heap buffer; null on failure.
float* copySamples(const float* samples, uint32_t frames)
{
    // At least one float is allocated so that zero frames still yield a non-null buffer, leaving
    // null to mean an allocation failure.
    auto* copy = static_cast<float*>(std::malloc(sizeof(float) * std::max<size_t>(frames, 1)));
    stretch::adviseHugePages(copy, sizeof(float) * frames);
    if (copy && frames > 0)
        std::memcpy(copy, samples, sizeof(float) * frames);
    return copy;
}

// Runs after the limiter on the first n samples of one channel: NaN becomes 0, and anything
// outside [kBottomSample, kTopSample] is pinned to the nearer bound.
void clampSamples(float* samples, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        float& v = samples[i];
        if (std::isnan(v))
            v = 0.0f;
        else if (v > kTopSample)
            v = kTopSample;
        else if (v < kBottomSample)
            v = kBottomSample;
    }
}

// The upper limit of the output for a sample size.
double highLimit(uint32_t bits)
{
    // Used for sample sizes outside 8 to 32 bits.
    double high = 32767.0;
    if (bits >= 8 && bits <= 32) {
        const double full = std::ldexp(1.0, static_cast<int>(bits) - 1);
        // Scales the largest positive value of a bits-wide sample into 16-bit units: 16 bits give
        // 32767, 8 bits give 127 x 32768 / 128 = 32512, and 24 bits give about 32767.996, which
        // the min then caps at kTopSample.
        high = (full - 1.0) * 32768.0 / full;
    }
    return std::min(static_cast<double>(kTopSample), high);
}

}  // namespace

void StretchPlan::ClearSamples()
{
    m_inputLeft.clear();
    m_inputRight.clear();
    // Clear frees the held output buffers, so OutputFrames is 0 until the next render.
    m_outputLeft.Clear();
    m_outputRight.Clear();
    // The feed sets the frame count first: room for it is made at once.
    try {
        m_inputLeft.reserve(m_inputFrames);
        m_inputRight.reserve(m_inputFrames);
        stretch::adviseHugePages(m_inputLeft.data(), sizeof(float) * m_inputLeft.capacity());
        stretch::adviseHugePages(m_inputRight.data(), sizeof(float) * m_inputRight.capacity());
    } catch (const std::exception&) {
        // The appends grow the vectors as they go.
    }
}

void StretchPlan::AppendFrame(const uint8_t* frame)
{
    if (!frame)
        return;
    // The two bytes are joined little-endian as unsigned, then read as signed: bytes FF FF give -1
    // and bytes 00 80 give -32768, and the float keeps that value.
    const auto left = static_cast<int16_t>(static_cast<uint16_t>(frame[0] | (frame[1] << 8)));
    const auto right = static_cast<int16_t>(static_cast<uint16_t>(frame[2] | (frame[3] << 8)));
    m_inputLeft.push_back(static_cast<float>(left));
    m_inputRight.push_back(static_cast<float>(right));
}

void StretchPlan::GetInputView(StretchInputView* view) const
{
    if (!view)
        return;
    // Pointers are set only when both channels hold samples, but frames always reports the left
    // count, so readers must check the pointers first.
    const bool both = !m_inputLeft.empty() && !m_inputRight.empty();
    view->left = both ? const_cast<float*>(m_inputLeft.data()) : nullptr;
    view->right = both ? const_cast<float*>(m_inputRight.data()) : nullptr;
    view->frames = static_cast<uint32_t>(m_inputLeft.size());
    view->sampleRate = m_format.samplesPerSecond;
    view->bitsPerSample = m_format.bitsPerSample;
}

int32_t StretchPlan::SamplesPerBar() const
{
    // The negated comparison also rejects a NaN tempo; the upper bound keeps the uint32 cast below
    // defined.
    if (m_numerator < 1 || m_denominator < 1 || !(m_targetTempo >= 1.0) ||
        m_targetTempo > std::numeric_limits<uint32_t>::max())
        return 0;
    // Example: 4/4 at 120 bpm gives 960 x 4 = 3840 ticks, 3840 / (120 x 16) = 2.0 s, and 2.0 x
    // 44100 = 88200 samples. Only here is the tempo truncated to whole beats.
    const uint32_t ticksPerBar = static_cast<uint32_t>(std::trunc(kTicksPerWholeNote / m_denominator)) *
                                 static_cast<uint32_t>(m_numerator);
    const auto wholeTempo = static_cast<uint32_t>(std::trunc(m_targetTempo));
    double seconds = ticksPerBar / (wholeTempo * 16.0);
    // Cut to seven decimals, so that 2.6666666 s give 117600 samples, not 117601.
    seconds = static_cast<double>(static_cast<int64_t>(seconds * 10000000.0)) / 10000000.0;
    const double samples = stretch::ceilNearWhole(seconds * m_format.samplesPerSecond);
    // Negative, NaN or oversized sample counts give 0, which callers treat as an unusable
    // signature.
    if (!(samples >= 0.0) || samples > std::numeric_limits<int32_t>::max())
        return 0;
    return static_cast<int32_t>(samples);
}

void StretchPlan::ComputeSegmentTempo(int32_t start, int32_t end, double* result, int32_t bars) const
{
    if (!result)
        return;
    const int32_t samplesPerBar = SamplesPerBar();
    if (end <= start || samplesPerBar <= 0) {
        *result = 0.0;
        return;
    }
    // Subtracting in 64 bits keeps far-apart positions from overflowing. Example: with 88200
    // samples per bar, a one-bar segment of 80000 frames at target 120 gives 88200 / 80000 x 120 =
    // 132.3 bpm. The ratio is then 1.1025, and the output is ceil(80000 x 1.1025) = 88200 frames,
    // exactly one bar.
    const double frames = static_cast<double>(static_cast<int64_t>(end) - start);
    *result = samplesPerBar / frames * static_cast<double>(static_cast<uint32_t>(bars)) * m_targetTempo;
}

void StretchPlan::SetFeed(uint32_t frames, double tempo)
{
    // Resets the format block to 44100 Hz 16-bit stereo; the numerator, the denominator and all
    // samples keep their values.
    m_format = PcmFormat();
    m_reserved0 = 0;
    m_inputFrames = frames;
    m_framesForRatios = frames;
    m_framesCopy = frames;
    m_sourceTempo = tempo;
    m_targetTempo = tempo;
    for (uint32_t& word : m_reserved)
        word = 0;
}

int32_t StretchPlan::BarsPerSegment(const std::vector<int32_t>& p, int32_t bars) const
{
    const size_t n = p.size();
    // Accepts one position per bar boundary (n = bars + 1) or a single interval spanning every bar
    // (n = 2); with bars = 1 both readings agree.
    if (bars < 1 || n < 2 || (static_cast<int64_t>(n) != static_cast<int64_t>(bars) + 1 && n != 2))
        return 0;
    for (size_t i = 1; i < n; ++i) {
        // Positions must rise strictly, and each offset from p[0] must fit int32 because segment
        // bounds are stored that way.
        if (p[i] <= p[i - 1] || static_cast<int64_t>(p[i]) - p[0] > std::numeric_limits<int32_t>::max())
            return 0;
    }
    if (SamplesPerBar() <= 0)
        return 0;
    // Example: bars 4 with 5 positions gives 1 bar per interval; bars 4 with 2 positions gives 4.
    return static_cast<int64_t>(n) == static_cast<int64_t>(bars) + 1 ? 1 : bars;
}

double StretchPlan::SegmentRatio(int32_t start, int32_t end, int32_t bars, double* segmentTempo) const
{
    double tempo = 0.0;
    ComputeSegmentTempo(start, end, &tempo, bars);
    if (segmentTempo)
        *segmentTempo = tempo;
    // A zero m_framesForRatios makes every ratio 1.0, though the segment tempo is still written.
    const bool withRatios = static_cast<double>(static_cast<int32_t>(m_framesForRatios)) != 0.0;
    return withRatios ? tempo / m_targetTempo : 1.0;
}

bool StretchPlan::IsRatioInRange(double ratio)
{
    // NaN fails both comparisons, so it counts as out of range.
    return ratio >= 0.5 && ratio <= 2.0;
}

void StretchPlan::ComputeSegments(std::vector<StretchSegment*>* segments,
                                  const std::vector<int32_t>* positions, int32_t bars)
{
    // These are reset before the argument checks, so a rejected call leaves no ratios from an
    // earlier plan.
    m_ratios.clear();
    m_outOfRange = 0;
    if (!segments || !positions)
        return;
    const std::vector<int32_t>& p = *positions;
    const int32_t barsPerSegment = BarsPerSegment(p, bars);
    if (barsPerSegment == 0)
        return;
    for (size_t i = 1; i < p.size(); ++i) {
        auto segment = std::make_unique<StretchSegment>();
        // Bounds are relative to p[0], so the first segment starts at frame 0 of the input view.
        segment->start = p[i - 1] - p[0];
        segment->end = p[i] - p[0];
        segment->length = p[i] - p[i - 1];
        segment->ratio = SegmentRatio(segment->start, segment->end, barsPerSegment, &segment->segmentTempo);
        // An out-of-range ratio only raises the flag; the segment is still produced, and the
        // engine refuses it later.
        if (!IsRatioInRange(segment->ratio))
            m_outOfRange = 1;
        segment->wordA = 1;
        segment->wordB = 0;
        segment->wordC = 0;
        // The output length is rounded up and capped at INT32_MAX before the narrowing cast.
        const double output = stretch::ceilNearWhole(
            static_cast<double>(static_cast<uint32_t>(segment->length)) * segment->ratio);
        segment->outputLength =
            static_cast<int32_t>(std::min<double>(output, std::numeric_limits<int32_t>::max()));
        segment->targetTempo = m_targetTempo;
        m_ratios.push_back(segment->ratio);
        // From here the caller's vector owns the record.
        segments->push_back(segment.release());
    }
}

int32_t StretchPlan::PlanRatios(const std::vector<int32_t>& positions, int32_t bars, uint8_t* outOfRange,
                                std::vector<double>* ratios) const
{
    // Uses the same BarsPerSegment and SegmentRatio as ComputeSegments, but on locals, so m_ratios
    // and m_outOfRange stay untouched.
    uint8_t flag = 0;
    std::vector<double> planned;
    const int32_t barsPerSegment = BarsPerSegment(positions, bars);
    if (barsPerSegment != 0) {
        planned.reserve(positions.size() - 1);
        for (size_t i = 1; i < positions.size(); ++i) {
            const double ratio = SegmentRatio(positions[i - 1] - positions[0], positions[i] - positions[0],
                                              barsPerSegment, nullptr);
            if (!IsRatioInRange(ratio))
                flag = 1;
            planned.push_back(ratio);
        }
    }
    const auto count = static_cast<int32_t>(planned.size());
    if (outOfRange)
        *outOfRange = flag;
    if (ratios)
        *ratios = std::move(planned);
    return count;
}

void StretchPlan::Render(StretchInputView view, std::vector<StretchSegment*>* segments)
{
    StretchFormat format;
    // Tag 2 selects the spectral engine inside StretchSegments; with any other tag a changed plan
    // renders nothing.
    format.tag = 2;
    format.mode = 0;
    StretchOutput output;
    try {
        const int result = StretchSegments(&view, segments, &format, &output);
        // Only a positive frame count replaces the output; 0 or a negative code leaves the
        // previous output.
        if (result > 0) {
            m_outputLeft.Adopt(output.left, output.left ? output.frames : 0);
            m_outputRight.Adopt(output.right, output.right ? output.frames : 0);
            // Nulling the adopted pointers stops the FreeStretchOutput below from freeing buffers
            // the PlanSamples now own.
            output.left = output.right = nullptr;
        }
    } catch (...) {
        // On an exception the record's buffers are released before rethrowing, and the plan's
        // output is unchanged.
        FreeStretchOutput(&output);
        throw;
    }
    FreeStretchOutput(&output);
}

void StretchPlan::StoreOutput(const StretchOutput* output)
{
    m_outputLeft.Clear();
    m_outputRight.Clear();
    if (!output)
        return;
    // Assign may throw std::bad_alloc after both channels were cleared, so a failure leaves at
    // most the left channel filled.
    m_outputLeft.Assign(output->left, output->frames);
    m_outputRight.Assign(output->right, output->frames);
}

int32_t StretchPlan::GetOutputSample(int8_t channel, int32_t index) const
{
    const PlanSamples* samples = channel == 0 ? &m_outputLeft : (channel == 1 ? &m_outputRight : nullptr);
    if (!samples || index < 0 || static_cast<size_t>(index) >= samples->size())
        return 0;
    const float v = (*samples)[static_cast<size_t>(index)];
    // The range check comes before the cast because converting an out-of-range or NaN float to
    // int32 is undefined; NaN fails both comparisons and gives 0. Example: -3.7 reads as -3.
    if (!(v > -2147483648.0f && v < 2147483648.0f))
        return 0;
    return static_cast<int32_t>(v);
}

int32_t StretchPlan::GetRatios(uint8_t* outOfRange, std::vector<double>* ratios) const
{
    if (outOfRange)
        *outOfRange = m_outOfRange;
    // The list is copied, so a later ComputeSegments does not change what the caller received.
    if (ratios)
        *ratios = m_ratios;
    return static_cast<int32_t>(m_ratios.size());
}

void BuildStretchInput(std::vector<StretchSegment*> segments, const StretchInputView* view,
                       StretchInputView* run, uint8_t* changed)
{
    if (!run)
        return;
    *run = StretchInputView();
    if (changed)
        *changed = 0;
    if (!view || segments.empty())
        return;
    // Lengths are summed in 64 bits, and run->frames is then clamped to [0, UINT32_MAX].
    int64_t frames = 0;
    for (const StretchSegment* s : segments) {
        frames += s->length;
        if (changed && s->outputLength != s->length)
            *changed = 1;
    }
    run->sampleRate = view->sampleRate;
    run->bitsPerSample = view->bitsPerSample;
    run->frames = static_cast<uint32_t>(std::max<int64_t>(0, std::min<int64_t>(frames, UINT32_MAX)));
    // The run lies inside the view or is not read at all.
    const int64_t first = segments.front()->start;
    // When the run does not fit, the channels stay null while frames, rate and bits are still
    // filled in.
    if (first < 0 || frames < 0 || first + frames > view->frames)
        return;
    run->left = view->left ? view->left + first : nullptr;
    run->right = view->right ? view->right + first : nullptr;
}

int CopyChannelBuffers(const StretchInputView* run, StretchOutput* output)
{
    // Zero frames or no left channel means nothing to copy; a missing right channel is allowed and
    // leaves output->right null.
    if (!run || !output || !run->left || run->frames == 0)
        return 0;
    float* left = copySamples(run->left, run->frames);
    if (!left)
        return -1;
    float* right = nullptr;
    if (run->right) {
        right = copySamples(run->right, run->frames);
        if (!right) {
            // The left copy is freed, so a failure never leaves a half-filled record.
            std::free(left);
            return -1;
        }
    }
    output->left = left;
    output->right = right;
    output->frames = run->frames;
    // The frame count is clamped to fit the int return.
    return static_cast<int>(std::min<uint32_t>(run->frames, INT32_MAX));
}

void FreeStretchOutput(StretchOutput* output)
{
    if (!output)
        return;
    // Nulling after free lets the record be freed again without effect.
    std::free(output->left);
    std::free(output->right);
    output->left = nullptr;
    output->right = nullptr;
    output->frames = 0;
}

int StretchSegments(const StretchInputView* view, std::vector<StretchSegment*>* segments,
                    StretchFormat* format, StretchOutput* output)
{
    if (!view || !segments || !format || !output || segments->empty())
        return 0;
    const uint16_t tag = format->tag;
    StretchInputView run;
    uint8_t changed = 0;
    BuildStretchInput(*segments, view, &run, &changed);
    // A run reaching past the fed frames (a short read) is refused.
    const int64_t first = segments->front()->start;
    // Checked only when there is input; without a left channel the copy path below returns 0.
    if (view->left && (first < 0 || first + static_cast<int64_t>(run.frames) > view->frames))
        return -2;
    if (!changed)
        return CopyChannelBuffers(&run, output);

    // The segments are copied and rebased so the first starts at 0, matching run.left, which
    // already points at frame first; the caller's records stay unchanged.
    std::vector<StretchSegment> copies;
    std::vector<StretchSegment*> list;
    try {
        copies.reserve(segments->size());
        list.reserve(segments->size());
        for (const StretchSegment* s : *segments) {
            // The reserve above keeps copies from reallocating, so the pointers pushed into list
            // stay valid.
            copies.push_back(*s);
            copies.back().start -= static_cast<int32_t>(first);
            copies.back().end -= static_cast<int32_t>(first);
            list.push_back(&copies.back());
        }
    } catch (...) {
        return -1;
    }
    format->mode = 0;
    // Mode and reserved words are reset before each engine call.
    std::fill(std::begin(format->reserved), std::end(format->reserved), 0u);

    int result = 0;
    try {
        if (tag == 2)
            result = StretchBuffer(&run, list, format, output);
    } catch (int) {
        return -1;
    }
    // Zero and negative codes pass through unchanged, with no limiting.
    if (result <= 0)
        return result;
    // The ceiling depends on the run's sample size, e.g. 32767 for 16-bit input.
    const double high = highLimit(run.bitsPerSample);
    LimitPeaks(output->left, 0, result, high, kBottomSample);
    if (output->right)
        LimitPeaks(output->right, 0, result, high, kBottomSample);
    // The clamp follows the limiter, so any NaN or overshoot left over is still caught.
    clampSamples(output->left, result);
    if (output->right)
        clampSamples(output->right, result);
    return result;
}
