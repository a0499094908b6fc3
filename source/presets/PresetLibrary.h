#pragma once

#include <juce_core/juce_core.h>

// The player's own presets: one file each in a folder of their own, holding exactly the saved
// state's XML. The files are untrusted: they are read with the same checks as a saved state.
// [message thread]
class PresetLibrary
{
public:
    static constexpr const char* extension = ".nolvarpreset";

    // ~/.local/share/Nolvar/Presets on Linux (or under $XDG_DATA_HOME), %APPDATA%\Nolvar\Presets on
    // Windows.
    static juce::File defaultFolder();

    explicit PresetLibrary (juce::File folder = defaultFolder());

    const juce::File& getFolder() const noexcept { return folder; }

    // The presets' names, sorted without regard to case.
    juce::StringArray names() const;
    juce::File fileFor (const juce::String& name) const;

    // Each returns an empty string when done, else why not (and nothing changed).
    juce::String save (const juce::String& name, const juce::String& stateText) const;
    juce::String read (const juce::String& name, juce::String& stateText) const;
    juce::String rename (const juce::String& name, const juce::String& newName) const;
    juce::String remove (const juce::String& name) const;

    // A name a file can carry: trimmed, at most 64 characters, without path separators or control
    // characters. Empty when nothing usable is left.
    static juce::String usableName (const juce::String& name);

private:
    juce::File folder;
};
