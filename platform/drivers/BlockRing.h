#pragma once
// Blocks of audio handed from one thread that renders them ahead to one
// thread that plays them (a device's real-time callback): a fixed ring of
// `depth` blocks, each `channels` channels of `frames` float samples.
//
// One producer and one consumer, never more: the producer fills the slot
// that `toWrite` gives and then calls `written`; the consumer reads the
// slot that `toRead` gives and then calls `read`. Neither side waits,
// allocates or makes a system call; a full ring or an empty one is only
// reported. The blocks come out in the order they went in.
//
// `allocate` and `clear` are for the owner while neither side runs.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class BlockRing {
public:
    BlockRing() = default;
    BlockRing(const BlockRing&) = delete;
    BlockRing& operator=(const BlockRing&) = delete;

    // Makes room for `depth` blocks (all silence) and empties the ring.
    void allocate(int channels, int frames, int depth)
    {
        m_channels = channels > 0 ? channels : 0;
        m_frames = frames > 0 ? frames : 0;
        m_depth = depth > 0 ? depth : 0;
        m_data.assign(size_t(m_channels) * size_t(m_frames) * size_t(m_depth), 0.0f);
        clear();
    }
    // Frees the memory.
    void release()
    {
        m_data = std::vector<float>();
        m_channels = m_frames = m_depth = 0;
        clear();
    }
    // Drops every block in the ring.
    void clear()
    {
        m_written.store(0, std::memory_order_relaxed);
        m_read.store(0, std::memory_order_relaxed);
    }

    int channels() const { return m_channels; }
    int frames() const { return m_frames; }
    int depth() const { return m_depth; }
    // Blocks written and not read yet (either side may ask).
    int filled() const
    {
        return int(m_written.load(std::memory_order_acquire) - m_read.load(std::memory_order_acquire));
    }

    // Producer: channel `channel` of the next free slot, null when the ring
    // is full.
    float* toWrite(int channel)
    {
        const uint64_t w = m_written.load(std::memory_order_relaxed);
        if (m_depth == 0 || w - m_read.load(std::memory_order_acquire) >= uint64_t(m_depth))
            return nullptr;
        return slot(w, channel);
    }
    // Producer: the slot given by toWrite is filled (all its channels).
    void written()
    {
        m_written.store(m_written.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    // Consumer: channel `channel` of the oldest block, null when the ring is
    // empty.
    const float* toRead(int channel) const
    {
        const uint64_t r = m_read.load(std::memory_order_relaxed);
        if (m_written.load(std::memory_order_acquire) == r)
            return nullptr;
        return slot(r, channel);
    }
    // Consumer: the block given by toRead has been played.
    void read() { m_read.store(m_read.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

private:
    size_t offset(uint64_t position, int channel) const
    {
        const size_t block = size_t(position % uint64_t(m_depth));
        return (block * size_t(m_channels) + size_t(channel)) * size_t(m_frames);
    }
    float* slot(uint64_t position, int channel) { return m_data.data() + offset(position, channel); }
    const float* slot(uint64_t position, int channel) const
    {
        return m_data.data() + offset(position, channel);
    }

    std::vector<float> m_data;
    int m_channels = 0;
    int m_frames = 0;
    int m_depth = 0;
    // Blocks written and read since the ring was emptied; each is written
    // by one side only.
    std::atomic<uint64_t> m_written {0};
    std::atomic<uint64_t> m_read {0};
};
