#include "OutputMix.h"

namespace
{
constexpr double gainRampSeconds = 0.03;
// The instrument never goes louder than +12 dBFS, whatever reaches it.
constexpr float instrumentCeiling = 4.0f;

using Vectors = juce::FloatVectorOperations;

// (left + right) / 2 into mono.
void monoMix (const float* left, const float* right, float* mono, int numSamples) noexcept
{
    Vectors::add (mono, right, left, numSamples);
    Vectors::multiply (mono, 0.5f, numSamples);
}
} // namespace

void OutputMix::prepare (double sampleRate) noexcept
{
    instrumentGain.reset (sampleRate, gainRampSeconds);
    referenceGain.reset (sampleRate, gainRampSeconds);
}

void OutputMix::setGains (float newInstrumentGain, float newReferenceGain) noexcept
{
    instrumentGain.setTargetValue (newInstrumentGain);
    referenceGain.setTargetValue (newReferenceGain);
}

void OutputMix::applyGain (Gain& gain, Stereo signal, int numSamples) noexcept
{
    if (! gain.isSmoothing())
    {
        const float value = gain.getTargetValue();
        Vectors::multiply (signal.left, value, numSamples);
        Vectors::multiply (signal.right, value, numSamples);
        return;
    }
    for (int i = 0; i < numSamples; ++i)
    {
        const float value = gain.getNextValue();
        signal.left[i] *= value;
        signal.right[i] *= value;
    }
}

void OutputMix::process (Stereo instrument, Stereo reference, float* out0, float* out1, int numSamples,
                         float* monoScratch, SpectrumTap& instrumentTap, SpectrumTap& referenceTap) noexcept
{
    applyGain (instrumentGain, instrument, numSamples);
    Vectors::clip (instrument.left, instrument.left, -instrumentCeiling, instrumentCeiling, numSamples);
    Vectors::clip (instrument.right, instrument.right, -instrumentCeiling, instrumentCeiling, numSamples);
    applyGain (referenceGain, reference, numSamples);

    monoMix (instrument.left, instrument.right, monoScratch, numSamples);
    instrumentTap.push (monoScratch, numSamples);
    if (out1 != nullptr)
    {
        Vectors::add (out0, reference.left, instrument.left, numSamples);
        Vectors::add (out1, reference.right, instrument.right, numSamples);
    }
    // The reference's mono mix takes the place of its left channel, which is not needed again.
    monoMix (reference.left, reference.right, reference.left, numSamples);
    referenceTap.push (reference.left, numSamples);
    if (out1 == nullptr && out0 != nullptr)
        Vectors::add (out0, reference.left, monoScratch, numSamples);
}
