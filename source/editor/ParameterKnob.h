#pragma once

#include "editor/PanelPainting.h"
#include "processor/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

// A host parameter's slider with its caption, attached to the parameter.
struct ParameterKnob
{
    juce::Slider slider;
    juce::Label label;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    // Styled, then attached last, so that the parameter sets the slider's range and value texts.
    ParameterKnob (juce::AudioProcessorValueTreeState& parameters, const ParameterSpec& spec,
                   const juce::String& caption, const std::function<void (ParameterKnob&)>& style)
    {
        slider.setComponentID (juce::String ("knob.") + spec.id);
        slider.setDoubleClickReturnValue (true, spec.defaultValue, juce::ModifierKeys::altModifier);
        label.setComponentID (juce::String ("knobLabel.") + spec.id);
        label.setText (caption, juce::dontSendNotification);
        label.setFont (makeFont (labelFontHeight));
        style (*this);
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters,
                                                                                             spec.id, slider);
    }
};
