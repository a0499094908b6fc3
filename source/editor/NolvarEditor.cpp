#include "NolvarEditor.h"

#include "processor/NolvarProcessor.h"

NolvarEditor::NolvarEditor (NolvarProcessor& p)
    : juce::AudioProcessorEditor (p)
    , processor (p)
{
    setSize (1080, 690);
}

NolvarEditor::~NolvarEditor() = default;

void NolvarEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff202225));
}

void NolvarEditor::resized() {}
