/*
 * Builds the host's parameters from the table and converts their values. Each row becomes one
 * float parameter whose text callbacks use the two text functions here. Separate helpers find a
 * row by ID and turn a decibel setting into a linear factor.
 */
#include "Parameters.h"

#include "voice/ScalarMath.h"

#include <cmath>

const ParameterSpec* findParameterSpec (juce::StringRef id) noexcept
{
    for (const auto& spec : parameterSpecs)
        if (juce::String (spec.id) == id)
            return &spec;
    return nullptr;
}

juce::String parameterValueToText (const ParameterSpec& spec, float value)
{
    return juce::String (value, spec.decimals) + spec.suffix;
}

float parameterTextToValue (const juce::String& text)
{
    return text.retainCharacters ("0123456789.-").getFloatValue();
}

float levelParameterToGain (float decibels) noexcept
{
    // -48 dB would be a factor of about 0.004, but the bottom of the range mutes. NaN fails the
    // comparison and also gives 0.
    return decibels > -48.0f ? scalar_math::decibelsToGain (decibels) : 0.0f;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& spec : parameterSpecs)
    {
        juce::NormalisableRange<float> range (spec.minValue, spec.maxValue);
        // With the default a quarter of the way up, log 0.5 / log 0.25 = 0.5, and 0.25^0.5 puts it
        // at 0.5.
        if (spec.skew != 1.0f)
            range.skew = std::log (0.5f) /
                         std::log ((spec.defaultValue - spec.minValue) / (spec.maxValue - spec.minValue));

        // The captured row outlives the callback because the table has static storage.
        const auto attributes =
            juce::AudioParameterFloatAttributes()
                .withStringFromValueFunction ([&spec] (float value, int)
                                              { return parameterValueToText (spec, value); })
                .withValueFromStringFunction ([] (const juce::String& text)
                                              { return parameterTextToValue (text); });

        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID (spec.id, 1), spec.name,
                                                                 range, spec.defaultValue, attributes));
    }

    return layout;
}
