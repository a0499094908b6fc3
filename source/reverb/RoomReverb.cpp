#include "RoomReverb.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr std::array<int, RoomReverb::numAllPasses> allPassLengths48k{142, 107, 379};
constexpr std::array<int, RoomReverb::numLines> lineLengths48k{1031, 1327, 1523, 1801,
                                                               2063, 2371, 2689, 3011};

// Sign patterns over the eight lines: input spread, left, right and common output taps.
constexpr std::array<float, RoomReverb::numLines> inputSigns{1, -1, 1, 1, -1, 1, -1, -1};
constexpr std::array<float, RoomReverb::numLines> leftSigns{1, -1, 1, -1, 1, -1, 1, -1};
constexpr std::array<float, RoomReverb::numLines> rightSigns{1, 1, -1, -1, 1, 1, -1, -1};
constexpr std::array<float, RoomReverb::numLines> commonSigns{1, 1, 1, 1, -1, -1, -1, -1};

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

    for (int i = 0; i < numSamples; ++i)
    {
        const float x = input[i];

        // Pre-delay: read the sample written preDelay samples before this one.
        const size_t written = preDelayWrite;
        preDelayBuffer[written] = x;
        preDelayWrite = written + 1 == preDelayLength ? 0 : written + 1;
        float u = preDelayBuffer[(written + preDelayLength - preDelay) % preDelayLength];

        for (auto& allPass : allPasses)
        {
            const float delayed = allPass.buffer[allPass.index];
            const float v = u + allPassCoefficient * delayed;
            allPass.buffer[allPass.index] = v;
            if (++allPass.index == allPass.buffer.size())
                allPass.index = 0;
            u = delayed - allPassCoefficient * v;
        }

        std::array<float, numLines> outputs;
        float sum = 0.0f;
        for (size_t k = 0; k < lines.size(); ++k)
        {
            outputs[k] = lines[k].buffer[lines[k].index];
            sum += outputs[k];
        }
        const float mean = 0.25f * sum;

        float accLeft = 0.0f, accRight = 0.0f, accCommon = 0.0f;
        for (size_t k = 0; k < lines.size(); ++k)
        {
            const float o = outputs[k];
            accLeft += leftSigns[k] * o;
            accRight += rightSigns[k] * o;
            accCommon += commonSigns[k] * o;

            // Householder reflection, per-line decay, then the shared one-pole damping.
            const float feedback = (o - mean) * lineGains[k];
            dampingStates[k] = feedback + damping * (dampingStates[k] - feedback);

            auto& line = lines[k];
            line.buffer[line.index] = inputSigns[k] * 0.35f * u + dampingStates[k];
            if (++line.index == line.buffer.size())
                line.index = 0;
        }

        left[i] = (0.78f * accLeft + 0.62f * accCommon) * wetGain + x;
        right[i] = (0.78f * accRight + 0.62f * accCommon) * wetGain + x;
    }
}
