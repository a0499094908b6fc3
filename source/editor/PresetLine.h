#pragma once

#include "presets/PresetLibrary.h"
#include "processor/EditorSessions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The preset line of the title panel: the preset's name (with "(modified)" after a change),
// previous and next, and its menu. Factory presets come first, then the player's own from the
// library; the menu saves, renames and deletes the player's own. [message thread]
class PresetLine : public juce::Component
{
public:
    explicit PresetLine (PresetSession& session);

    void setLibrary (const PresetLibrary& library) { presets = library; }
    juce::TextButton& getNameButton() noexcept { return presetButton; }

    void stepPreset (int direction);
    // Each returns why it failed (a box says so too), else an empty string.
    juce::String saveUserPreset (const juce::String& name);
    juce::String loadUserPreset (const juce::String& name);

    void refresh();
    void resized() override;

private:
    void showMenu();
    void askForName (const juce::String& title, const juce::String& initial,
                     std::function<void (const juce::String&)> use);
    void showProblem (const juce::String& problem);

    PresetSession& session;
    juce::TextButton previousPresetButton { "<" }, nextPresetButton { ">" }, presetButton;
    PresetLibrary presets;
    juce::String userPresetName; // the player's preset in force, empty for a factory one
    std::unique_ptr<juce::AlertWindow> nameDialog;
};
