#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

class NolvarProcessor;

// The saved state as one XML tree: the parameters, the performance controls and keyswitch state,
// the breath source and MPE setting, the tuning's files and the timbre profile. The host's state
// block carries it in JUCE's binary wrapper; a preset file holds exactly its text. Call with the
// processor's state lock held.
class SessionState
{
public:
    static std::unique_ptr<juce::XmlElement> capture (NolvarProcessor& processor);

    // False, and nothing changed, unless the root is the processor's. Anything else restores
    // what it can: a value missing or unusable gives the default (or, for a parameter the design
    // saved from the start, keeps its current value), a tuning or profile that no longer reads
    // gives equal temperament or the instrument's own timbre.
    static bool restore (NolvarProcessor& processor, const juce::XmlElement& xml);

    // A state as text from outside (a preset file): bounded, UTF-8, XML with the right root.
    // Null with the reason otherwise.
    static std::unique_ptr<juce::XmlElement> parseText (const juce::String& text, juce::String& error);

    // A file's bytes as a state's text: bounded and UTF-8 (JUCE's strings assume both). Returns
    // why not, else an empty string.
    static juce::String textFromBytes (const void* data, size_t size, juce::String& text);

    static constexpr size_t largestTextBytes = 4u << 20;

private:
    static void writeRoot (NolvarProcessor& processor, juce::ValueTree& state);
    static void takeRoot (NolvarProcessor& processor, juce::ValueTree& state);
};
