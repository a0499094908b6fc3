#pragma once

#include "editor/ParameterKnob.h"

#include <memory>
#include <vector>

// The Sound panel: a knob for each of the Sound section's host parameters (Master, Reverb,
// Tune A4), attached to its parameter. [message thread]
class SoundKnobs : public juce::Component
{
public:
    explicit SoundKnobs (juce::AudioProcessorValueTreeState& parameters);

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    std::vector<std::unique_ptr<ParameterKnob>> knobs;
};
