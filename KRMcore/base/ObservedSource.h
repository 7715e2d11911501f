#pragma once
// A sample source read under an observer's eye, for an analysis that only
// reads its source from start to end and knows nothing of progress or
// stopping: before each read it asks the observer whether to stop, and
// after it reports how far the reading has got.
#include "IProgress.h"
#include "ISeekable.h"

#include <cstdint>

class ObservedSource : public ISeekable<float> {
public:
    // `source` and `observer` are not owned and must outlive this object;
    // without an observer it only passes the calls on.
    ObservedSource(ISeekable<float>& source, RkMir::IProgress* observer);

    // From the source. A seek starts the reported progress afresh from
    // the position sought.
    int32_t seek(int32_t position) override;
    // Throws std::runtime_error "Aborted", before reading, when the
    // observer asks to stop; otherwise reads from the source and reports
    // the frames read since the last seek as a percent of the source's
    // length (0 to 100, each value once, none when the length is unknown).
    // Ask for blocks of a few thousand frames: the question comes once per
    // read.
    int32_t read(float* buffer, int32_t frames) override;
    int32_t length() const override { return m_source.length(); }
    float sampleRate() const override { return m_source.sampleRate(); }
    int32_t channels() const override { return m_source.channels(); }

private:
    ISeekable<float>& m_source;
    RkMir::IProgress* m_observer;
    int64_t m_position = 0;
    int m_reported = -1;
};
