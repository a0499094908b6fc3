#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

// Lock-free ring of the newest samples of one signal. The audio thread writes a sample, then
// publishes it by advancing the counter; a reader on another thread loads the counter once and
// reads the samples behind it. Unsigned arithmetic keeps the index valid when the counter wraps.
class SpectrumTap
{
public:
    static constexpr uint32_t size = 32768;
    static constexpr uint32_t mask = size - 1;

    // [audio thread]
    void push (float sample) noexcept
    {
        const uint32_t position = writePosition.load (std::memory_order_relaxed);
        samples[position & mask].store (sample, std::memory_order_relaxed);
        writePosition.store (position + 1, std::memory_order_release);
    }

    // [audio thread] A block of samples, published together.
    void push (const float* block, int count) noexcept
    {
        const uint32_t position = writePosition.load (std::memory_order_relaxed);
        // At most two runs: up to the ring's end, then from its start.
        for (uint32_t done = 0; done < (uint32_t) count;)
        {
            const uint32_t at = (position + done) & mask;
            const uint32_t run = std::min ((uint32_t) count - done, size - at);
            for (uint32_t i = 0; i < run; ++i)
                samples[at + i].store (block[done + i], std::memory_order_relaxed);
            done += run;
        }
        writePosition.store (position + (uint32_t) count, std::memory_order_release);
    }

    // [any thread] Number of samples written so far, modulo 2^32.
    uint32_t getWritePosition() const noexcept { return writePosition.load (std::memory_order_acquire); }

    // [any thread] Sample number `position` of the stream (only its value modulo the size counts).
    float getSample (uint32_t position) const noexcept
    {
        return samples[position & mask].load (std::memory_order_relaxed);
    }

private:
    std::array<std::atomic<float>, size> samples {};
    std::atomic<uint32_t> writePosition { 0 };
};
