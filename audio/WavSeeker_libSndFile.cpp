/*
 * Keeps one libsndfile handle and the header info read when it was opened. The constructor and
 * reopen both go through closeFile first, so a reader holds at most one open file, and the info is
 * zeroed whenever no file is held.
 */
#include "WavSeeker_libSndFile.h"

#include "SndFileOpen.h"

#include <algorithm>
#include <limits>
#include <utility>

WavSeeker_libSndFile::WavSeeker_libSndFile(const std::wstring& path)
{
    reopen(path);
}

WavSeeker_libSndFile::~WavSeeker_libSndFile()
{
    closeFile();
}

void WavSeeker_libSndFile::closeFile()
{
    if (m_file)
        sf_close(m_file);
    m_file = nullptr;
    // Zeroing the info makes length, channels and sampleRate report 0 after a close.
    m_info = SF_INFO {};
}

bool WavSeeker_libSndFile::reopen(const std::wstring& path)
{
    closeFile();
    // An empty path counts as success and leaves no file.
    if (path.empty())
        return true;
    m_file = platformSfWcharOpen(path.c_str(), SFM_READ, &m_info);
    if (!m_file)
        m_info = SF_INFO {};
    return m_file != nullptr;
}

void WavSeeker_libSndFile::swapFile(WavSeeker_libSndFile& other) noexcept
{
    // The info moves with its handle, so each file keeps its own frame count.
    std::swap(m_file, other.m_file);
    std::swap(m_info, other.m_info);
}

int WavSeeker_libSndFile::seek(int frame)
{
    if (!m_file)
        return -1;
    return int(sf_seek(m_file, frame, SEEK_SET));
}

int WavSeeker_libSndFile::read(float* buffer, int frames)
{
    if (!m_file || !buffer || frames <= 0)
        return 0;
    return int(sf_readf_float(m_file, buffer, frames));
}

int WavSeeker_libSndFile::length() const
{
    // A header announcing 3,000,000,000 frames gives INT_MAX here.
    return int(std::min<int64_t>(frameCount(), std::numeric_limits<int>::max()));
}

int64_t WavSeeker_libSndFile::frameCount() const
{
    // A negative announced count reads as 0.
    return std::max<int64_t>(0, m_info.frames);
}

int WavSeeker_libSndFile::channels() const
{
    return m_info.channels;
}

float WavSeeker_libSndFile::sampleRate() const
{
    return float(m_info.samplerate);
}
