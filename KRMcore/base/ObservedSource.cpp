/*
 * Forwards seeks and reads to the wrapped source, checking the observer's stop request before each
 * read and reporting the position as a whole percent of the source's length, only when that
 * percent changes.
 */
#include "ObservedSource.h"

#include <algorithm>
#include <stdexcept>

ObservedSource::ObservedSource(ISeekable<float>& source, RkMir::IProgress* observer)
    : m_source(source), m_observer(observer)
{ }

int32_t ObservedSource::seek(int32_t position)
{
    const int32_t at = m_source.seek(position);
    m_position = std::max<int64_t>(0, at);
    // Clearing the last report makes the next read report even an unchanged percent.
    m_reported = -1;
    return at;
}

int32_t ObservedSource::read(float* buffer, int32_t frames)
{
    if (m_observer && m_observer->abortRequested())
        throw std::runtime_error("Aborted");
    const int32_t got = m_source.read(buffer, frames);
    m_position += std::max<int32_t>(0, got);
    const int32_t length = m_source.length();
    if (m_observer && length > 0) {
        // For example, 22050 frames of 44100 give 50; reads past the length stay at 100.
        const auto percent = static_cast<int>(std::min<int64_t>(100, 100 * m_position / length));
        if (percent != m_reported) {
            m_reported = percent;
            m_observer->progress(static_cast<unsigned char>(percent));
        }
    }
    return got;
}
