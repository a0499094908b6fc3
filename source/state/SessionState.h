#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

// What the saved state carries beside the parameters, as plain values: the performance controls
// and keyswitch state, the breath source and MPE setting, the preset's name, the tuning's files and
// the timbre profile's text. The defaults are those of a new instance.
struct SessionValues
{
    float modWheel = 0.45f;
    float vibratoAmount = 1.0f;
    float vibratoSpeed = 1.0f;
    float trillSpeed = 1.0f;
    int articulationType = 0;
    bool vibratoOn = true;
    bool vibratoFast = false;
    int trillMode = 0;
    bool trillContinuous = true;
    int breathSource = 0; // the mod wheel, channel pressure, the key's aftertouch
    bool mpeForced = false;
    juce::String presetName;
    juce::String tuningScale, tuningScaleName, tuningMapping, tuningMappingName;
    juce::String timbreProfile; // a profile file's text; empty for the instrument's own timbre
};

// The saved state's format: one XML tree whose children are the parameters and whose root carries
// the session's values. The host's state block holds it in JUCE's binary wrapper; a preset file
// holds exactly its text. Depends on nothing but JUCE's data structures.
class SessionState
{
public:
    static void writeRoot (const SessionValues& values, juce::ValueTree& state);

    // The root's values, each missing or unusable one (an older project, a damaged file) at its
    // default and each number within its range. They are taken off the tree: the live tree holds
    // none of them, and each save writes them afresh.
    static SessionValues takeRoot (juce::ValueTree& state);

    // A state as text from outside (a preset file): bounded, UTF-8, XML with the right root.
    // Null with the reason otherwise.
    static std::unique_ptr<juce::XmlElement> parseText (const juce::String& text, juce::String& error);

    // A file's bytes as a state's text: bounded and UTF-8 (JUCE's strings assume both). Returns
    // why not, else an empty string.
    static juce::String textFromBytes (const void* data, size_t size, juce::String& text);

    static constexpr size_t largestTextBytes = 4u << 20;

    // A preset name a file can carry: trimmed, at most 64 characters, without path separators or
    // control characters. Empty when nothing usable is left.
    static juce::String usablePresetName (const juce::String& name);
};
