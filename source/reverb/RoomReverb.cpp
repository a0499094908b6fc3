#include "RoomReverb.h"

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
    const float damping = dampingCoefficient;
    const size_t preDelayLength = preDelayBuffer.size();
    const auto preDelay = (size_t) preDelaySamples;

    // Work in stretches in which no delay index wraps, so the inner loop has no wrap checks.
    for (int done = 0; done < numSamples;)
    {
        size_t stretch = (size_t) (numSamples - done);
        stretch = std::min (stretch, preDelayLength - preDelayWrite);
        for (const auto& allPass : allPasses)
            stretch = std::min (stretch, allPass.buffer.size() - allPass.index);
        for (const auto& line : lines)
            stretch = std::min (stretch, line.buffer.size() - line.index);

        std::array<float*, numAllPasses> allPassAt;
        for (size_t a = 0; a < allPasses.size(); ++a)
            allPassAt[a] = allPasses[a].buffer.data() + allPasses[a].index;
        std::array<float*, numLines> lineAt;
        for (size_t k = 0; k < lines.size(); ++k)
            lineAt[k] = lines[k].buffer.data() + lines[k].index;

        for (size_t i = 0; i < stretch; ++i)
        {
            const float x = input[(size_t) done + i];

            // Pre-delay: read the sample written preDelay samples before this one.
            const size_t written = preDelayWrite + i;
            preDelayBuffer[written] = x;
            const size_t readIndex =
                written >= preDelay ? written - preDelay : written + preDelayLength - preDelay;
            float u = preDelayBuffer[readIndex];

            for (auto* allPass : allPassAt)
            {
                const float delayed = allPass[i];
                const float v = u + allPassCoefficient * delayed;
                allPass[i] = v;
                u = delayed - allPassCoefficient * v;
            }

            std::array<float, numLines> outputs;
            float sum = 0.0f;
            for (size_t k = 0; k < numLines; ++k)
            {
                outputs[k] = lineAt[k][i];
                sum += outputs[k];
            }
            const float mean = 0.25f * sum;

            float accLeft = 0.0f, accRight = 0.0f, accCommon = 0.0f;
            for (size_t k = 0; k < numLines; ++k)
            {
                const float o = outputs[k];
                accLeft += leftSigns[k] * o;
                accRight += rightSigns[k] * o;
                accCommon += commonSigns[k] * o;

                // Householder reflection, per-line decay, then the shared one-pole damping.
                const float feedback = (o - mean) * lineGains[k];
                dampingStates[k] = feedback + damping * (dampingStates[k] - feedback);
                lineAt[k][i] = inputSigns[k] * 0.35f * u + dampingStates[k];
            }

            left[(size_t) done + i] = (0.78f * accLeft + 0.62f * accCommon) * wetGain + x;
            right[(size_t) done + i] = (0.78f * accRight + 0.62f * accCommon) * wetGain + x;
        }

        auto advance = [stretch] (size_t& index, size_t length)
        {
            index += stretch;
            if (index == length)
                index = 0;
        };
        advance (preDelayWrite, preDelayLength);
        for (auto& allPass : allPasses)
            advance (allPass.index, allPass.buffer.size());
        for (auto& line : lines)
            advance (line.index, line.buffer.size());
        done += (int) stretch;
    }
}
