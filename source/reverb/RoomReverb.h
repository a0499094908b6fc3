#pragma once

#include <array>
#include <cstddef>
#include <vector>

// Mono-in, stereo-out room: pre-delay, three all-pass diffusers and an eight-line feedback delay
// network (Householder feedback, one-pole damping in the loop). The dry input is added to both
// outputs; the wet part is scaled by 2 * mix. Audio thread only.
class RoomReverb
{
public:
    struct Parameters
    {
        float decaySeconds = 3.5f; // 60 dB decay
        float dampingHz = 7000.0f; // corner of the in-loop low-pass
        float preDelayMs = 14.0f;
        float mix = 0.5f; // wet amount 0..1
    };

    static constexpr int numLines = 8;
    static constexpr int numAllPasses = 3;

    // Sizes every buffer for the rate, applies the stored parameters and clears. Allocates.
    void prepare (double newSampleRate);

    // Clears the delay buffers and damping states. Allocates nothing.
    void reset() noexcept;

    // Derives the pre-delay, damping and feedback gains. Allocates nothing.
    void setParameters (const Parameters& newParameters) noexcept;

    // Renders numSamples stereo samples from as many mono ones; outputs are overwritten.
    void process (const float* input, float* left, float* right, int numSamples) noexcept;

    const Parameters& getParameters() const noexcept { return parameters; }
    int getPreDelaySamples() const noexcept { return preDelaySamples; }
    int getLineLength (int line) const noexcept { return (int) lines[(size_t) line].buffer.size(); }
    int getAllPassLength (int index) const noexcept { return (int) allPasses[(size_t) index].buffer.size(); }
    float getLineGain (int line) const noexcept { return lineGains[(size_t) line]; }
    float getDampingCoefficient() const noexcept { return dampingCoefficient; }

private:
    struct Delay
    {
        std::vector<float> buffer;
        size_t index = 0;
    };

    double sampleRate = 48000.0;
    Parameters parameters;

    std::vector<float> preDelayBuffer;
    size_t preDelayWrite = 0;
    int preDelaySamples = 0;

    std::array<Delay, numAllPasses> allPasses;
    std::array<Delay, numLines> lines;
    std::array<float, numLines> lineGains {};
    std::array<float, numLines> dampingStates {};
    float dampingCoefficient = 0.0f;
    double derivedForRate = 0.0; // the rate the values above were derived for (0: none yet)
};
