#pragma once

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
        for (uint32_t i = 0; i < (uint32_t) count; ++i)
            samples[(position + i) & mask].store (block[i], std::memory_order_relaxed);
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
