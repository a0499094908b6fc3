#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class NolvarProcessor;

// The plug-in window.
class NolvarEditor : public juce::AudioProcessorEditor
{
public:
    explicit NolvarEditor (NolvarProcessor&);
    ~NolvarEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    NolvarProcessor& processor;
};
