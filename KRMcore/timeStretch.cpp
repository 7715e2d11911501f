/*
 * Time-stretches 16-bit stereo audio given as bytes through the stretch engine's plan. `setInfo`
 * only stores tempo, meter and bar count, and they take effect at the next stretch or ratio query.
 * A stretch feeds every frame to the plan, sets the meter, and renders between sync positions (the
 * whole block for `stretch`). It then writes the plan's output back as interleaved little-endian
 * samples. Ratio queries run on a separate, empty plan and leave the job's plan untouched.
 * `EnginePlan` adapts the engine's plan to the job's interface.
 */
#include "timeStretch.h"

#include "StretchPlan.h"
#include "base/ResultCode.h"

#include <limits>
#include <memory>

namespace {

// Two channels of two bytes each; trailing bytes short of a whole frame are ignored, so 10 bytes
// make 2 frames.
constexpr size_t kFrameBytes = 4;

// The plan works in signed frame positions; a position it could not hold
// makes the whole list unusable, which the plan answers with no segments.
std::vector<int32_t> signedPositions(const std::vector<uint32_t>& positions)
{
    std::vector<int32_t> out;
    out.reserve(positions.size());
    for (uint32_t p : positions) {
        // For example, {0, 3000000000} yields an empty list, since 3000000000 is above 2147483647.
        if (p > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
            return {};
        out.push_back(static_cast<int32_t>(p));
    }
    return out;
}

}  // namespace

uint32_t planRatiosOf(uint32_t frames, double tempo, int32_t numerator, int32_t denominator,
                      const std::vector<int32_t>& positions, int32_t bars, uint8_t& outOfRange,
                      std::vector<double>& ratios)
{
    // A plan of its own, holding no audio: the job's plan keeps its fed
    // audio, its output and its latest ratios.
    StretchPlan plan;
    // The feed gives only the frame count and tempo; no samples are appended, which is enough for
    // the plan to work out ratios.
    plan.SetFeed(frames, tempo);
    plan.m_numerator = numerator;
    plan.m_denominator = denominator;
    return static_cast<uint32_t>(plan.PlanRatios(positions, bars, &outOfRange, &ratios));
}

uint32_t IStretchPlan::planRatios(uint32_t frames, double tempo, int32_t numerator, int32_t denominator,
                                  const std::vector<int32_t>& positions, int32_t bars, uint8_t& outOfRange,
                                  std::vector<double>& ratios) const
{
    return planRatiosOf(frames, tempo, numerator, denominator, positions, bars, outOfRange, ratios);
}

namespace {

// The stretch engine's plan behind the job's interface.
class EnginePlan : public IStretchPlan {
public:
    void setFeed(uint32_t frames, double tempo) override { m_plan.SetFeed(frames, tempo); }
    void ClearSamples() override { m_plan.ClearSamples(); }
    void AppendFrame(const uint8_t* frame) override { m_plan.AppendFrame(frame); }
    void setTimeSignature(int32_t numerator, int32_t denominator) override
    {
        m_plan.m_numerator = numerator;
        m_plan.m_denominator = denominator;
    }
    void render(const std::vector<int32_t>& positions, int32_t bars) override
    {
        StretchInputView view;
        m_plan.GetInputView(&view);
        // The segments are the caller's, also when the engine throws.
        std::vector<StretchSegment*> segments;
        // The destructor deletes every segment the engine put in the list, both on normal exit and
        // when `ComputeSegments` or `Render` throws.
        struct Release {
            std::vector<StretchSegment*>& list;
            ~Release()
            {
                for (StretchSegment* s : list)
                    delete s;
            }
        } release {segments};
        // Segments are computed from the positions and bar count and are then rendered against the
        // input view taken above.
        m_plan.ComputeSegments(&segments, &positions, bars);
        m_plan.Render(view, &segments);
    }
    size_t outputFrames() const override { return static_cast<size_t>(m_plan.OutputFrames()); }
    int32_t GetOutputSample(int8_t channel, int32_t index) const override
    {
        return m_plan.GetOutputSample(channel, index);
    }
    uint32_t GetRatios(uint8_t& outOfRange, std::vector<double>& ratios) override
    {
        return static_cast<uint32_t>(m_plan.GetRatios(&outOfRange, &ratios));
    }

private:
    StretchPlan m_plan;
};

}  // namespace

timeStretch::timeStretch(std::unique_ptr<IStretchPlan> plan) : m_plan(std::move(plan))
{ }

uint32_t timeStretch::setInfo(const TimeStretchInfo& info)
{
    m_tempo = info.tempo;
    m_numerator = info.numerator;
    m_denominator = info.denominator;
    m_barCount = info.barCount;
    return krm::kOk;
}

uint32_t timeStretch::refuse()
{
    m_error.setError("time-stretch manager is not available in this build");
    return krm::fail(1);
}

uint32_t timeStretch::feed(const std::vector<uint8_t>& frames)
{
    // The feed size and tempo are set before the old samples are cleared and the new frames
    // appended. A throw while appending is recorded in the error state.
    const size_t n = frames.size() / kFrameBytes;
    m_plan->setFeed(static_cast<uint32_t>(n), static_cast<double>(m_tempo));
    m_plan->ClearSamples();
    try {
        for (size_t i = 0; i < n; ++i)
            m_plan->AppendFrame(frames.data() + i * kFrameBytes);
    } catch (...) {
        m_error.setError(QString());
        return krm::fail(1);
    }
    return krm::kOk;
}

uint32_t timeStretch::stretchBetween(const std::vector<uint8_t>& frames, std::vector<uint8_t>& out,
                                     const std::vector<uint32_t>& positions)
{
    if (!m_plan)
        return refuse();
    // A feed failure is returned nested under step 1 rather than as feed's bare code.
    if (const uint32_t r = krm::nestOnFail(feed(frames), 1))
        return r;
    // The meter is pushed on every stretch, because `setInfo` only stores it in the job.
    m_plan->setTimeSignature(m_numerator, m_denominator);
    try {
        m_plan->render(signedPositions(positions), static_cast<int32_t>(m_barCount));
    } catch (...) {
        m_error.setError(QString());
        return krm::fail(2);
    }
    const size_t n = m_plan->outputFrames();
    // Nothing rendered: `out` keeps its old contents and no error text is set.
    if (n == 0)
        return krm::fail(3);
    try {
        out.clear();
        out.reserve(n * kFrameBytes);
        // Channel 0 comes before channel 1 within each frame, low byte first. Only the low 16 bits
        // of a sample are kept, so -2 becomes 0xFE, 0xFF.
        for (size_t i = 0; i < n; ++i) {
            for (int8_t channel = 0; channel < 2; ++channel) {
                const int32_t v = m_plan->GetOutputSample(channel, static_cast<int32_t>(i));
                out.push_back(static_cast<uint8_t>(v & 0xFF));
                out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
            }
        }
    } catch (...) {
        // Storing the output failed, so the partly written output is dropped and `out` is left
        // empty.
        out.clear();
        return krm::fail(4);
    }
    return krm::kOk;
}

uint32_t timeStretch::stretch(const std::vector<uint8_t>& frames, std::vector<uint8_t>& out)
{
    // For example, 4800 bytes give 1200 frames and the positions {0, 1200}.
    const uint32_t n = static_cast<uint32_t>(frames.size() / kFrameBytes);
    return stretchBetween(frames, out, {0, n});
}

uint32_t timeStretch::stretchRange(const std::vector<uint8_t>& frames, std::vector<uint8_t>& out,
                                   const std::vector<uint32_t>& syncPositions)
{
    return stretchBetween(frames, out, syncPositions);
}

uint32_t timeStretch::planRatios(uint32_t frames, const std::vector<uint32_t>& positions, uint8_t& outOfRange,
                                 std::vector<double>& ratios)
{
    // The outputs are reset before the plan check, so a refused call still leaves 0 and an empty
    // list. The plan's own return value is not passed on.
    outOfRange = 0;
    ratios.clear();
    if (!m_plan)
        return refuse();
    m_plan->planRatios(frames, static_cast<double>(m_tempo), m_numerator, m_denominator,
                       signedPositions(positions), static_cast<int32_t>(m_barCount), outOfRange, ratios);
    return krm::kOk;
}

uint32_t timeStretch::getEngineOutput(uint8_t& outOfRange, std::vector<double>& ratios)
{
    if (!m_plan)
        return refuse();
    // Returns the ratios the job's plan kept from its latest render.
    return m_plan->GetRatios(outOfRange, ratios);
}

IF_timeStretch* createTimeStretch()
{
    return new timeStretch(std::make_unique<EnginePlan>());
}
