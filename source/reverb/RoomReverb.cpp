#include "RoomReverb.h"

#include "voice/VoiceKernels.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr std::array<int, RoomReverb::numAllPasses> allPassLengths48k { 142, 107, 379 };
constexpr std::array<int, RoomReverb::numLines> lineLengths48k { 1031, 1327, 1523, 1801,
                                                                 2063, 2371, 2689, 3011 };

// Sign patterns over the eight lines: input spread, left, right and common output taps.
constexpr std::array<float, RoomReverb::numLines> inputSigns { 1, -1, 1, 1, -1, 1, -1, -1 };
constexpr std::array<float, RoomReverb::numLines> leftSigns { 1, -1, 1, -1, 1, -1, 1, -1 };
constexpr std::array<float, RoomReverb::numLines> rightSigns { 1, 1, -1, -1, 1, 1, -1, -1 };
constexpr std::array<float, RoomReverb::numLines> commonSigns { 1, 1, 1, 1, -1, -1, -1, -1 };

constexpr float allPassCoefficient = 0.6f;

// One all-pass over a stretch no longer than its delay, so every sample it reads was written
// before the stretch: u + g delayed goes into the delay, delayed - g times that passes on.
void diffuse (float* __restrict delay, float* __restrict signal, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i)
    {
        const float delayed = delay[i];
        const float v = signal[i] + allPassCoefficient * delayed;
        delay[i] = v;
        signal[i] = delayed - allPassCoefficient * v;
    }
}

void resizeDelay (std::vector<float>& buffer, double ratio, int length48k)
{
    buffer.assign ((size_t) std::max (2, (int) (ratio * length48k)), 0.0f);
}
} // namespace

void RoomReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    preDelaySamples = 0;
    preDelayBuffer.assign (1 + (size_t) (0.2 * sampleRate), 0.0f);
    preDelayWrite = 0;

    const double ratio = sampleRate / 48000.0;
    for (size_t i = 0; i < allPasses.size(); ++i)
    {
        resizeDelay (allPasses[i].buffer, ratio, allPassLengths48k[i]);
        allPasses[i].index = 0;
    }
    for (size_t k = 0; k < lines.size(); ++k)
    {
        resizeDelay (lines[k].buffer, ratio, lineLengths48k[k]);
        lines[k].index = 0;
    }

    derivedForRate = 0.0; // the buffers are new
    setParameters (parameters);
    reset();
}

void RoomReverb::reset() noexcept
{
    std::fill (preDelayBuffer.begin(), preDelayBuffer.end(), 0.0f);
    for (auto& allPass : allPasses)
        std::fill (allPass.buffer.begin(), allPass.buffer.end(), 0.0f);
    for (auto& line : lines)
        std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
    dampingStates.fill (0.0f);
}

void RoomReverb::setParameters (const Parameters& newParameters) noexcept
{
    const bool same = newParameters.decaySeconds == parameters.decaySeconds &&
                      newParameters.dampingHz == parameters.dampingHz &&
                      newParameters.preDelayMs == parameters.preDelayMs &&
                      newParameters.mix == parameters.mix;
    if (same && derivedForRate == sampleRate)
        return; // what follows is the same as it was (a processor sets them every block)
    derivedForRate = sampleRate;
    parameters = newParameters;

    const auto sr = sampleRate;
    const auto srf = (float) sampleRate;

    const int maxPreDelay = std::max (0, (int) preDelayBuffer.size() - 1);
    preDelaySamples = std::min ((int) ((double) parameters.preDelayMs * 0.001 * sr), maxPreDelay);

    dampingCoefficient = std::exp (-6.2831853f * std::min (0.45f * srf, parameters.dampingHz) / srf);

    const float decay = std::max (parameters.decaySeconds, 0.1f);
    for (size_t k = 0; k < lines.size(); ++k)
    {
        const float lengthSeconds = (float) lines[k].buffer.size() / srf;
        lineGains[k] = std::pow (10.0f, -3.0f * lengthSeconds / decay);
    }
}

void RoomReverb::process (const float* input, float* left, float* right, int numSamples) noexcept
{
    const float wetGain = 2.0f * parameters.mix;
    const size_t preDelayLength = preDelayBuffer.size();
    const auto preDelay = (size_t) preDelaySamples;

    // The left and right taps each fold in the common one.
    std::array<float, numLines> inputWeights, leftTaps, rightTaps;
    for (size_t k = 0; k < numLines; ++k)
    {
        inputWeights[k] = inputSigns[k] * 0.35f;
        leftTaps[k] = 0.78f * leftSigns[k] + 0.62f * commonSigns[k];
        rightTaps[k] = 0.78f * rightSigns[k] + 0.62f * commonSigns[k];
    }
    size_t shortestLine = lines[0].buffer.size();
    for (const auto& line : lines)
        shortestLine = std::min (shortestLine, line.buffer.size());

    auto advance = [] (size_t& index, size_t length, size_t by)
    {
        index += by;
        if (index == length)
            index = 0;
    };

    // Chunks of up to the lines' stretch limit. Each stage runs across a chunk in stretches in
    // which its own index does not wrap and it reads nothing the stretch writes: the pre-delay,
    // each all-pass, then the feedback lines together.
    constexpr auto mostPerChunk = (size_t) voice_kernels::roomStretchLimit;
    alignas (32) std::array<float, mostPerChunk> diffused, wetLeft, wetRight;
    for (int done = 0; done < numSamples;)
    {
        const auto chunk = std::min ((size_t) (numSamples - done), mostPerChunk);
        const float* x = input + done;

        // Pre-delay: write, then read what was written preDelay samples before each sample (in
        // this stretch when the delay is shorter than it), wrapping at most once.
        for (size_t at = 0; at < chunk;)
        {
            const size_t stretch = std::min (chunk - at, preDelayLength - preDelayWrite);
            std::copy_n (x + at, stretch, preDelayBuffer.begin() + (std::ptrdiff_t) preDelayWrite);
            const size_t readStart = preDelayWrite >= preDelay ? preDelayWrite - preDelay
                                                               : preDelayWrite + preDelayLength - preDelay;
            const size_t beforeWrap = std::min (stretch, preDelayLength - readStart);
            std::copy_n (preDelayBuffer.begin() + (std::ptrdiff_t) readStart, beforeWrap,
                         diffused.begin() + (std::ptrdiff_t) at);
            std::copy_n (preDelayBuffer.begin(), stretch - beforeWrap,
                         diffused.begin() + (std::ptrdiff_t) (at + beforeWrap));
            advance (preDelayWrite, preDelayLength, stretch);
            at += stretch;
        }

        for (auto& allPass : allPasses)
            for (size_t at = 0; at < chunk;)
            {
                const size_t length = allPass.buffer.size();
                const size_t stretch = std::min ({ chunk - at, length, length - allPass.index });
                diffuse (allPass.buffer.data() + allPass.index, diffused.data() + at, stretch);
                advance (allPass.index, length, stretch);
                at += stretch;
            }

        for (size_t at = 0; at < chunk;)
        {
            size_t stretch = std::min (chunk - at, shortestLine);
            for (const auto& line : lines)
                stretch = std::min (stretch, line.buffer.size() - line.index);
            std::array<float*, numLines> lineAt;
            for (size_t k = 0; k < lines.size(); ++k)
                lineAt[k] = lines[k].buffer.data() + lines[k].index;
            voice_kernels::roomLines ({ lineAt.data(), lineGains.data(), inputWeights.data(), leftTaps.data(),
                                        rightTaps.data(), dampingStates.data(), dampingCoefficient },
                                      diffused.data() + at, wetLeft.data() + at, wetRight.data() + at,
                                      (int) stretch);
            for (auto& line : lines)
                advance (line.index, line.buffer.size(), stretch);
            at += stretch;
        }

        for (size_t i = 0; i < chunk; ++i)
        {
            left[(size_t) done + i] = wetLeft[i] * wetGain + x[i];
            right[(size_t) done + i] = wetRight[i] * wetGain + x[i];
        }
        done += (int) chunk;
    }
}
