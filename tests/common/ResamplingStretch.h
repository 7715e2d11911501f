#pragma once
// A quick stand-in for the stretch engine's rendering, for tests that
// export many times: the segments and their ratios come from the engine's
// own plan (so a ratio out of range is refused exactly as in the program),
// and each segment is resampled to its ratio by picking the nearest input
// frame. The output depends on the tempo and the bar lines as the real
// one does, at a small fraction of its cost.
#include "StretchPlan.h"
#include "StretchPlanAccess.h"
#include "timeStretch.h"

#include <cmath>
#include <memory>
#include <vector>

namespace stretchtest {

class ResamplingPlan : public IStretchPlan {
public:
    void setFeed(uint32_t frames, double tempo) override
    {
        m_plan.SetFeed(frames, tempo);
        m_left.clear();
        m_right.clear();
    }
    void ClearSamples() override { m_plan.ClearSamples(); }
    void AppendFrame(const uint8_t* frame) override
    {
        m_left.push_back(int16_t(uint16_t(frame[0] | (frame[1] << 8))));
        m_right.push_back(int16_t(uint16_t(frame[2] | (frame[3] << 8))));
    }
    void setTimeSignature(int32_t numerator, int32_t denominator) override
    {
        m_plan.m_numerator = numerator;
        m_plan.m_denominator = denominator;
    }
    void render(const std::vector<int32_t>& positions, int32_t bars) override
    {
        std::vector<StretchSegment*> segments;
        m_plan.ComputeSegments(&segments, &positions, bars);
        m_outLeft.clear();
        m_outRight.clear();
        for (StretchSegment* s : segments) {
            const int64_t out = std::llround(double(s->length) * s->ratio);
            for (int64_t k = 0; k < out; ++k) {
                const int64_t at = s->start + (out > 0 ? k * s->length / out : 0);
                const size_t i = size_t(std::min<int64_t>(at, int64_t(m_left.size()) - 1));
                m_outLeft.push_back(i < m_left.size() ? m_left[i] : 0);
                m_outRight.push_back(i < m_right.size() ? m_right[i] : 0);
            }
            delete s;
        }
    }
    size_t outputFrames() const override { return m_outLeft.size(); }
    int32_t GetOutputSample(int8_t channel, int32_t index) const override
    {
        const std::vector<int16_t>& v = channel == 0 ? m_outLeft : m_outRight;
        return index >= 0 && size_t(index) < v.size() ? v[size_t(index)] : 0;
    }
    uint32_t GetRatios(uint8_t& outOfRange, std::vector<double>& ratios) override
    {
        return uint32_t(m_plan.GetRatios(&outOfRange, &ratios));
    }

private:
    StretchPlan m_plan;
    std::vector<int16_t> m_left, m_right, m_outLeft, m_outRight;
};

inline IF_timeStretch* makeResamplingStretch()
{
    return new timeStretch(std::make_unique<ResamplingPlan>());
}

}  // namespace stretchtest
