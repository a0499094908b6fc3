#pragma once

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Shared by the fuzz targets: an invariant check that aborts (so libFuzzer keeps the input), JUCE
// set up once per process, and a reader that turns the fuzzer's bytes into decisions.

#define FUZZ_CHECK(condition, what)                                                                          \
    do                                                                                                       \
    {                                                                                                        \
        if (! (condition))                                                                                   \
        {                                                                                                    \
            std::fprintf (stderr, "invariant failed: %s (%s:%d)\n", what, __FILE__, __LINE__);               \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

// Kept for the whole process and never torn down: JUCE's shutdown at exit would run after other
// static objects it still refers to are gone.
inline void initialiseJuceOnce()
{
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    (void) juce;
}

// Reads decisions from the input front to back; past the end every read yields zero.
class FuzzInput
{
public:
    FuzzInput (const uint8_t* bytes, size_t size) noexcept
        : data (bytes)
        , remaining (size)
    {
    }

    bool empty() const noexcept { return remaining == 0; }
    size_t size() const noexcept { return remaining; }

    uint8_t byte() noexcept
    {
        if (remaining == 0)
            return 0;
        --remaining;
        return *data++;
    }

    uint32_t bits32() noexcept
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | byte();
        return value;
    }

    // Any float at all: NaN, infinities and denormals included.
    float anyFloat() noexcept
    {
        const uint32_t raw = bits32();
        float value;
        std::memcpy (&value, &raw, sizeof (value));
        return value;
    }

    // An integer in [low, high].
    int inRange (int low, int high) noexcept
    {
        const auto span = (uint32_t) (high - low) + 1u;
        return low + (int) (((uint32_t) byte() << 8 | byte()) % span);
    }

    bool flag() noexcept { return (byte() & 1) != 0; }

private:
    const uint8_t* data;
    size_t remaining;
};

// Largest absolute sample, or infinity when any sample is not finite.
inline float loudestSample (const float* samples, int count) noexcept
{
    float loudest = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        if (! std::isfinite (samples[i]))
            return INFINITY;
        loudest = std::max (loudest, std::abs (samples[i]));
    }
    return loudest;
}
