/*
 * Scales the instrument and reference signals by two smoothed gains, mixes them into the output
 * and feeds the mono mixes to the spectrum taps. While both gains are settled, process hands them
 * to the mixing kernel as plain factors. As soon as either glides, both signals are scaled in
 * place first and the kernel gets factors of 1. The ramp length comes from prepare, so it must run
 * before setGains for changes to glide.
 */
#include "OutputMix.h"

#include "voice/VoiceKernels.h"

namespace
{
constexpr double gainRampSeconds = 0.03;
// The instrument never goes louder than +12 dBFS, whatever reaches it.
constexpr float instrumentCeiling = 4.0f;

using Vectors = juce::FloatVectorOperations;

} // namespace

void OutputMix::prepare (double sampleRate) noexcept
{
    // Resetting also ends a running glide at its target. At 48 kHz the ramp lasts 1440 samples.
    instrumentGain.reset (sampleRate, gainRampSeconds);
    referenceGain.reset (sampleRate, gainRampSeconds);
}

void OutputMix::setGains (float newInstrumentGain, float newReferenceGain) noexcept
{
    // A target equal to the present one leaves a running ramp alone, so repeating the same gains
    // does not restart it.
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
        // One step per frame, shared by both channels: a step per channel would halve the ramp
        // time.
        const float value = gain.getNextValue();
        signal.left[i] *= value;
        signal.right[i] *= value;
    }
}

void OutputMix::process (Stereo instrument, Stereo reference, float* out0, float* out1, int numSamples,
                         float* monoScratch, SpectrumTap& instrumentTap, SpectrumTap& referenceTap) noexcept
{
    if (instrumentGain.isSmoothing() || referenceGain.isSmoothing())
    {
        applyGain (instrumentGain, instrument, numSamples);
        applyGain (referenceGain, reference, numSamples);
        mixAtGains (instrument, reference, out0, out1, numSamples, monoScratch, 1.0f, 1.0f);
    }
    else
    {
        mixAtGains (instrument, reference, out0, out1, numSamples, monoScratch,
                    instrumentGain.getTargetValue(), referenceGain.getTargetValue());
    }
    instrumentTap.push (monoScratch, numSamples);
    referenceTap.push (reference.left, numSamples);
}

void OutputMix::mixAtGains (Stereo instrument, Stereo reference, float* out0, float* out1, int numSamples,
                            float* monoScratch, float instrumentScale, float referenceScale) noexcept
{
    // The reference's mono mix takes the place of its left channel, which is not needed again.
    voice_kernels::mixOutput ({ instrument.left, instrument.right, reference.left, reference.right,
                                monoScratch, out0, out1, instrumentScale, referenceScale, instrumentCeiling },
                              numSamples);
}
