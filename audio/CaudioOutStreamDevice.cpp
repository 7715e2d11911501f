/*
 * Drives a platform PCM stream as a CaudioOutDeviceIF. open asks the subclass's makePlayback for a
 * stream and settles the block size with it. It then sizes one buffer per channel and starts the
 * stream with a pull callback. On the stream's thread, each pull runs fillBlock, which has the
 * client render into the two buffers and interleaves them into the stream's block. The client is
 * held weakly: each call promotes it first and is skipped once it has gone, so a render then gives
 * silence.
 */
#include "CaudioOutStreamDevice.h"

#include "audio/PcmPlayback.h"

#include <algorithm>
#include <utility>

namespace Tessaro {

// Example: frames 3, rendered 2, leftSlot 1 and rightSlot 0 give out = R0 L0 R1 L1 0 0, so
// swapping the slots swaps the channels. With equal slots the right buffer overwrites the left,
// because it is written second.
void fillInterleavedBlock(int16_t* out, int frames, const int16_t* left, const int16_t* right, int rendered,
                          int leftSlot, int rightSlot)
{
    if (frames <= 0)
        return;
    std::fill_n(out, size_t(frames) * 2, int16_t(0));
    const int n = std::clamp(rendered, 0, frames);
    const auto put = [&](const int16_t* channel, int slot) {
        if (slot < 0 || slot > 1)
            return;
        for (int i = 0; i < n; ++i)
            out[2 * i + slot] = channel[i];
    };
    put(left, leftSlot);
    put(right, rightSlot);
}

namespace {

// Stalled and OpenFailed keep their own codes; WriteFailed, and any value not listed, become
// kOutputWriteFailed.
uint32_t failureCode(krm::platform::PlaybackFailure failure)
{
    switch (failure) {
    case krm::platform::PlaybackFailure::Stalled:
        return kOutputStalled;
    case krm::platform::PlaybackFailure::OpenFailed:
        return kOutputOpenFailed;
    case krm::platform::PlaybackFailure::WriteFailed:
        break;
    }
    return kOutputWriteFailed;
}

}  // namespace

CaudioOutStreamDevice::CaudioOutStreamDevice(QWeakPointer<CaudioOutCallbackIF> callback)
    : m_client(std::move(callback))
{ }

CaudioOutStreamDevice::~CaudioOutStreamDevice()
{
    CaudioOutStreamDevice::close();
}

bool CaudioOutStreamDevice::open(int leftChannel, int rightChannel, int frames, double sampleRate)
{
    // A second open while a stream exists fails, so the caller must close first.
    if (m_stream || frames <= 0 || frames > maxFrames)
        return false;
    std::unique_ptr<krm::platform::PcmPlayback> stream = makePlayback();
    // Holds the frames asked for; the stream's open may change it to the size it grants.
    int granted = frames;
    if (!stream || !stream->open(granted, sampleRate))
        return false;
    if (granted <= 0 || granted > maxFrames)
        return false;
    if (granted != frames) {
        if (const QSharedPointer<CaudioOutCallbackIF> client = m_client.toStrongRef())
            client->notify(granted);
    }
    // Read before start so that the first fillBlock can tell the client the output has answered.
    m_lateOpen = stream->opening();
    m_left.assign(size_t(granted), 0);
    m_right.assign(size_t(granted), 0);
    m_leftSlot = leftChannel;
    m_rightSlot = rightChannel;
    const auto pull = [this](int16_t* block, int n) { fillBlock(block, n); };
    const auto failed = [this](krm::platform::PlaybackFailure failure, const QString& detail) {
        if (const QSharedPointer<CaudioOutCallbackIF> client = m_client.toStrongRef())
            client->failed(failureCode(failure), detail);
    };
    // m_stream is set only once start succeeds. After any failed step, close and isOpening see no
    // stream, and the unstarted one is destroyed on return.
    if (!stream->start(pull, failed))
        return false;
    m_stream = std::move(stream);
    return true;
}

bool CaudioOutStreamDevice::isOpening() const
{
    return m_stream && m_stream->opening();
}

bool CaudioOutStreamDevice::close()
{
    if (!m_stream)
        return false;
    m_stream->close();
    m_stream.reset();
    return true;
}

void CaudioOutStreamDevice::fillBlock(int16_t* interleaved, int frames)
{
    // exchange makes this fire on the first block only.
    if (std::exchange(m_lateOpen, false)) {
        if (const QSharedPointer<CaudioOutCallbackIF> client = m_client.toStrongRef())
            client->openedLate();
    }
    // An output that answered its open late may grant another block size
    // than the one asked for: the client hears it before that render.
    if (frames > 0 && frames <= maxFrames && size_t(frames) != m_left.size()) {
        m_left.assign(size_t(frames), 0);
        m_right.assign(size_t(frames), 0);
        if (const QSharedPointer<CaudioOutCallbackIF> client = m_client.toStrongRef())
            client->notify(frames);
    }
    // A block over maxFrames keeps the current buffers, and only as many frames as they hold are
    // rendered.
    frames = std::min(frames, int(m_left.size()));
    int rendered = 0;
    // Holding the client for the whole render keeps it alive meanwhile.
    if (const QSharedPointer<CaudioOutCallbackIF> client = m_client.toStrongRef())
        rendered = client->render(m_left.data(), m_right.data(), frames);
    fillInterleavedBlock(interleaved, frames, m_left.data(), m_right.data(), rendered, m_leftSlot,
                         m_rightSlot);
}

}  // namespace Tessaro
