#include "SoundKnobs.h"

SoundKnobs::SoundKnobs (juce::AudioProcessorValueTreeState& parameters)
{
    // Unclipped, the panel's face is drawn exactly as the title panel's: a face clipped to its own
    // bounds comes out a shade darker in its last column.
    setPaintingIsUnclipped (true);
    for (const auto& spec : parameterSpecs)
    {
        // The reference level has its own slider; brightness comes from the player (CC74 or the host).
        if (juce::String (spec.id) == "refLevel" || juce::String (spec.section) != "Sound")
            continue;

        auto& knob = *knobs.emplace_back (std::make_unique<ParameterKnob> (
            parameters, spec, spec.name,
            [&spec] (ParameterKnob& k)
            {
                k.slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
                k.slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 16);
                k.slider.setNumDecimalPlacesToDisplay (spec.decimals);
                k.label.setJustificationType (juce::Justification::centred);
            }));
        addAndMakeVisible (knob.slider);
        addAndMakeVisible (knob.label);
    }
}

void SoundKnobs::resized()
{
    auto area = getLocalBounds().withTrimmedTop (24).reduced (6, 0);
    for (auto& knob : knobs)
    {
        auto column = area.removeFromLeft (78);
        knob->label.setBounds (column.removeFromTop (16));
        knob->slider.setBounds (column);
    }
}

void SoundKnobs::paint (juce::Graphics& g)
{
    paintPanel (g, getLocalBounds(), "Sound");
}
