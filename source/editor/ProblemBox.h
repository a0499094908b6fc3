#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in window a part sits in (the part itself before it has one): boxes and dialogs are
// centred on the window, not on the part that opened them.
inline juce::Component& windowOf (juce::Component& part)
{
    if (auto* editor = part.findParentComponentOfClass<juce::AudioProcessorEditor>())
        return *editor;
    return part;
}

// A warning box on the window, closed with OK: why something the player asked for was not done.
inline void showProblemBox (juce::Component& part, const juce::String& title, const juce::String& problem)
{
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle (title)
                                      .withMessage (problem)
                                      .withButton ("OK")
                                      .withAssociatedComponent (&windowOf (part)),
                                  nullptr);
}
