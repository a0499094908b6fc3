/*
 * Measures the room reverb from outside, by feeding it short test signals and examining the two
 * output channels. Helpers build a prepared room, run a mono signal through it in one call and
 * estimate decay time from an impulse response. The tests cover exact pass-through at zero mix,
 * the arrival of the first reflection, decay in low and high bands, and how delay lengths and
 * gains follow from sample rate and settings.
 */
#include "helpers/SignalAnalysis.h"
#include "reverb/RoomReverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace
{
// Prepares first and sets the parameters afterwards, since the delay lengths depend on the sample
// rate. The third value is the pre-delay in milliseconds: 14 ms at 48000 Hz are 672 samples.
RoomReverb makeRoom (double sampleRate, float mix)
{
    RoomReverb room;
    room.prepare (sampleRate);
    room.setParameters ({ 3.5f, 7000.0f, 14.0f, mix });
    return room;
}

struct Stereo
{
    std::vector<float> left, right;
};

// Both outputs get their full size before the call, because the room writes through bare pointers.
// The room is taken by reference and keeps its tail between calls.
Stereo process (RoomReverb& room, const std::vector<float>& input)
{
    Stereo out { std::vector<float> (input.size()), std::vector<float> (input.size()) };
    room.process (input.data(), out.left.data(), out.right.data(), (int) input.size());
    return out;
}

std::vector<float> impulse (size_t length)
{
    // The length must be at least 1, as the first sample is written unconditionally.
    std::vector<float> x (length, 0.0f);
    x[0] = 1.0f;
    return x;
}

// One-pole low-pass run forward, for separating the low end of a response.
std::vector<float> lowPass (const std::vector<float>& x, double cutoff, double sampleRate)
{
    // The share of the old state kept per sample. For 500 Hz at 48000 Hz it is about 0.937; the
    // new input gets the remaining 0.063, so a constant signal passes at gain 1.
    const double a = std::exp (-6.283185307179586 * cutoff / sampleRate);
    std::vector<float> y (x.size());
    double state = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = (float) (state = (1.0 - a) * x[i] + a * state);
    // Twice, for a steeper slope.
    state = 0.0;
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = (float) (state = (1.0 - a) * y[i] + a * state);
    return y;
}

// 60 dB decay time from the Schroeder backward integral, fitted between -5 and -35 dB.
double decayTimeSeconds (const std::vector<float>& response, size_t start, double sampleRate)
{
    // The start must lie before the end of the response; an empty vector has no front to read
    // below.
    std::vector<double> energy (response.size() - start);
    double running = 0.0;
    // Sums from the last sample back to start, so an entry holds the energy still to come from
    // that point. This curve never rises, which makes its level crossings unambiguous. The
    // decrement inside the test keeps the unsigned index from wrapping when start is 0.
    for (size_t i = response.size(); i-- > start;)
        energy[i - start] = (running += (double) response[i] * response[i]);

    // For a silent response this is 0 and the ratios become NaN. No threshold is then met, both
    // times stay at -1 and the result is 0, which fails the decay test.
    const double total = energy.front();
    double t5 = -1.0, t35 = -1.0;
    for (size_t i = 0; i < energy.size(); ++i)
    {
        const double db = 10.0 * std::log10 (energy[i] / total);
        if (t5 < 0.0 && db <= -5.0)
            t5 = (double) i / sampleRate;
        if (t35 < 0.0 && db <= -35.0)
        {
            t35 = (double) i / sampleRate;
            break;
        }
    }
    // The span covers 30 dB and is doubled to give 60 dB: 1.75 s between the two points mean a
    // decay of 3.5 s.
    return (t35 - t5) * 2.0;
}
} // namespace

TEST (RoomReverb, NoRoomPassesTheInputThrough)
{
    auto room = makeRoom (48000.0, 0.0f);
    std::vector<float> input (4800);
    // The single-sample spike on top of the sine would show any smoothing or limiting in the dry
    // path.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = std::sin (0.01f * (float) i) * 0.5f + (i == 2000 ? 1.0f : 0.0f);

    const auto out = process (room, input);
    // Compares for exact equality, so even a rounding difference in one sample fails.
    EXPECT_TRUE (out.left == input);
    EXPECT_TRUE (out.right == input);
}

TEST (RoomReverb, ImpulseGivesDrySampleThenFirstWetSampleAfterPreDelayAndShortestLine)
{
    auto room = makeRoom (48000.0, 0.5f);
    const auto out = process (room, impulse (4000));

    // Pre-delay of 672 samples plus the shortest line of 1031: the first reflection is due at
    // sample 1703.
    const size_t firstWet = 672 + 1031;
    for (const auto* channel : { &out.left, &out.right })
    {
        // The dry impulse keeps its full height at a mix of 0.5, so the mix must not turn the dry
        // signal down.
        EXPECT_EQ ((*channel)[0], 1.0f);
        for (size_t i = 1; i < firstWet; ++i)
            ASSERT_EQ ((*channel)[i], 0.0f) << "sample " << i;
        EXPECT_NE ((*channel)[firstWet], 0.0f);
    }
    EXPECT_TRUE (out.left != out.right);
}

TEST (RoomReverb, LowsDecayIn3Point5SecondsAndHighsFaster)
{
    constexpr double rate = 48000.0;
    auto room = makeRoom (rate, 0.5f);
    // At 60 dB per 3.5 s, six seconds cover about 103 dB. What is cut off at the end is too faint
    // to bend the curve at -35 dB.
    const auto out = process (room, impulse ((size_t) (6.0 * rate)));

    std::vector<float> wet (out.left);
    wet[0] = 0.0f; // the dry impulse is not part of the room
    const auto lows = lowPass (wet, 500.0, rate);
    std::vector<float> highs (wet.size());
    const auto belowHigh = lowPass (wet, 4000.0, rate);
    for (size_t i = 0; i < wet.size(); ++i)
        highs[i] = wet[i] - belowHigh[i];

    // Measures from 0.1 s, well after the first reflection at about 35 ms.
    const double lowDecay = decayTimeSeconds (lows, 4800, rate);
    const double highDecay = decayTimeSeconds (highs, 4800, rate);
    EXPECT_NEAR (lowDecay, 3.5, 0.35);
    EXPECT_LT (highDecay, 0.8 * lowDecay);
}

TEST (RoomReverb, LengthsFollowTheSampleRate)
{
    struct Case
    {
        double rate;
        int preDelay;
        std::array<int, 8> lines;
        std::array<int, 3> allPasses;
    };
    // The other rows are the 48000 Hz row scaled by the rate and cut to whole samples: 1801 *
    // 44100 / 48000 = 1654.7 gives 1654.
    const Case cases[] = {
        { 44100.0, 617, { 947, 1219, 1399, 1654, 1895, 2178, 2470, 2766 }, { 130, 98, 348 } },
        { 48000.0, 672, { 1031, 1327, 1523, 1801, 2063, 2371, 2689, 3011 }, { 142, 107, 379 } },
        { 96000.0, 1344, { 2062, 2654, 3046, 3602, 4126, 4742, 5378, 6022 }, { 284, 214, 758 } },
    };

    for (const auto& c : cases)
    {
        auto room = makeRoom (c.rate, 0.3f);
        EXPECT_EQ (room.getPreDelaySamples(), c.preDelay) << c.rate;
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ (room.getLineLength (k), c.lines[(size_t) k]) << c.rate << " line " << k;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ (room.getAllPassLength (k), c.allPasses[(size_t) k]) << c.rate << " all-pass " << k;
    }

    auto room = makeRoom (48000.0, 0.3f);
    // The value is exp (-2 pi * 7000 / 48000) = 0.4000, from the second parameter.
    EXPECT_NEAR (room.getDampingCoefficient(), 0.4000f, 1.0e-4f);
    // A line's gain makes its loop lose 60 dB in 3.5 s: 10^(-3 * 1031 / (3.5 * 48000)) = 0.9585.
    // The longest line, 3011 samples, goes round less often and so needs the lower gain, 0.8836.
    EXPECT_NEAR (room.getLineGain (0), 0.9585f, 1.0e-4f);
    EXPECT_NEAR (room.getLineGain (7), 0.8836f, 1.0e-4f);

    // Out-of-range settings are limited: a 1 s pre-delay fits the 0.2 s buffer.
    room.setParameters ({ 0.0f, 1.0e6f, 1000.0f, 0.3f });
    EXPECT_EQ (room.getPreDelaySamples(), 9600);
}
