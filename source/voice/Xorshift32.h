#pragma once

#include <cstdint>

// The voice's random source: one xorshift32 stream. fillGaussians() takes 208 values at once as
// thirteen side-by-side chains of sixteen (started by precomputed jumps), so the work is not one
// long chain of dependent shifts.
class Xorshift32
{
public:
    explicit Xorshift32 (uint32_t seed) noexcept
        : state (seed)
    {
    }

    uint32_t next() noexcept
    {
        uint32_t x = state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        state = x;
        return x;
    }

    // Draws the next 208 values and turns each four in order into a gaussian (their uniforms in
    // [-1, 1) summed and scaled to unit variance): 52 gaussians, the same as from next(), written
    // to an array of gaussianSlots (the rest is scratch).
    // The next drawsAhead values after those 208 are written to ahead without being drawn: a
    // value of this generator is also its state, so setState (ahead[k]) draws the first k + 1.
    static constexpr int gaussianBatch = 52;
    static constexpr int gaussianSlots = 64;
    static constexpr int drawsAhead = 8;
    void fillGaussians (float* gaussians, uint32_t* ahead) noexcept;

    uint32_t getState() const noexcept { return state; }
    void setState (uint32_t newState) noexcept { state = newState; }

private:
    uint32_t state;
};
