#pragma once

#include "spectrum/SpectrumTap.h"

#include <juce_audio_basics/juce_audio_basics.h>

// The last stage of a block: the instrument's stereo room output under the level gain (never
// beyond the ceiling) and the reference player's under its own gain, summed into the host's
// buffer; each spectrum tap takes its signal's mono mix. The gains glide to a new value over a
// short ramp. Whole-block vector operations, except while a gain glides. Audio thread only.
class OutputMix
{
public:
    struct Stereo
    {
        float* left;
        float* right;
    };

    void prepare (double sampleRate) noexcept;
    void setGains (float instrumentGain, float referenceGain) noexcept;

    // Scales instrument and reference in place; out1 may be null for a mono output, and both for
    // none. monoScratch holds numSamples samples.
    void process (Stereo instrument, Stereo reference, float* out0, float* out1, int numSamples,
                  float* monoScratch, SpectrumTap& instrumentTap, SpectrumTap& referenceTap) noexcept;

private:
    using Gain = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    static void applyGain (Gain& gain, Stereo signal, int numSamples) noexcept;
    static void mixAtGains (Stereo instrument, Stereo reference, float* out0, float* out1, int numSamples,
                            float* monoScratch, float instrumentScale, float referenceScale) noexcept;

    Gain instrumentGain, referenceGain;
};
