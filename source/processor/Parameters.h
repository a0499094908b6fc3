#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

// One row of the host parameter table. The table is the only place where a parameter's ID,
// range, default or unit text is defined; the processor and the editor are both built from it.
struct ParameterSpec
{
    const char* id;
    const char* name;
    const char* section; // editor panel of the parameter's control
    float minValue;
    float maxValue;
    float defaultValue;
    float skew; // 1 = linear; anything else centres the default on the normalised range
    const char* suffix;
    int decimals;
    // Added after projects were already saved without it: a state that lacks it was saved before
    // it existed and restores its default (the others keep their current value).
    bool defaultWhenMissing = false;
};

// New parameters go at the end: hosts address them by index as well as by ID.
inline constexpr std::array<ParameterSpec, 5> parameterSpecs { {
    { "level", "Master", "Sound", -48.0f, 6.0f, 0.0f, 1.0f, " dB", 1 },
    { "room", "Reverb", "Sound", 0.0f, 1.0f, 0.3f, 1.0f, "", 2 },
    { "a4", "Tune A4", "Sound", 420.0f, 460.0f, 446.0f, 1.0f, " Hz", 1 },
    { "refLevel", "Reference", "Sound", -48.0f, 6.0f, -6.0f, 1.0f, " dB", 1 },
    { "brightness", "Brightness", "Expression", -1.0f, 1.0f, 0.0f, 1.0f, "", 2, true },
} };

const ParameterSpec* findParameterSpec (juce::StringRef id) noexcept;

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Value text: the value with the row's decimals, then its unit ("446.0 Hz").
juce::String parameterValueToText (const ParameterSpec& spec, float value);

// Keeps only "0123456789.-" and reads the rest as a number; no digits read as 0.
float parameterTextToValue (const juce::String& text);

// Gain of the level parameters: 10^(dB / 20) above -48 dB, exactly 0 at or below it.
float levelParameterToGain (float decibels) noexcept;
