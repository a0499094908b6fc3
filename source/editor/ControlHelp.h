#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// What each control of the window does, in a player's words, and how to reach it from a keyboard
// or controller. Every tooltip text of the window is here, keyed by the control's component ID;
// the player's guide draws its keyswitch chart from the same table. [message thread]
namespace control_help
{
// A keyswitch note: its action and, where the window has one, the button that does the same.
struct Keyswitch
{
    int note;
    const char* group;    // the keyswitch column's heading: "Type", "Vibrato" or "Trills"
    const char* buttonId; // nullptr: the note has no button
    const char* name;
    const char* action;
};

// The keyswitch notes from C1 (24) to B1 (35), in order.
const std::array<Keyswitch, 12>& keyswitches();

// "C1", "C#1"...: the octave numbering the window's keyboard and its keyswitch column use.
juce::String noteName (int note);

// The tooltip of the control with this component ID; empty when it has none.
juce::String tooltipFor (const juce::String& componentId);

// Gives every control under the root that has a text here its tooltip.
void applyTooltips (juce::Component& root);
} // namespace control_help
