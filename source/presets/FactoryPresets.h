#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

// The presets the instrument ships with: the host's program list and the window's factory menu.
// Each is a whole saved state, as a preset file holds it.
struct FactoryPreset
{
    const char* name = "";
    const char* purpose = ""; // one line: what it is for

    // Host parameters.
    float level = 0.0f, room = 0.3f, a4 = 446.0f, refLevel = -6.0f, brightness = 0.0f;
    // Performance controls and keyswitch state.
    float modWheel = 0.45f, vibratoAmount = 1.0f, vibratoSpeed = 1.0f, trillSpeed = 1.0f;
    int articulationType = 0; // 0 swell, 1 soft, 2 short, 3 the timbre profile's recorded
    bool vibratoOn = true, vibratoFast = false;
    int trillMode = 0; // 0 off, 1 or 2 semitones
    bool trillContinuous = true;
    const char* breathSource = "wheel";
    bool mpe = false;
    // Tuning files shipped in the tunings folder; none is twelve equal steps.
    const char* scaleFile = nullptr;
    const char* mappingFile = nullptr;
    // A timbre profile shipped in the timbres folder; none is the instrument's own timbre.
    const char* timbreFile = nullptr;
};

const std::vector<FactoryPreset>& factoryPresets();

// The preset as the saved state's XML.
std::unique_ptr<juce::XmlElement> factoryPresetState (const FactoryPreset& preset);

// The text of a tuning file shipped with the instrument; empty if there is none of that name.
juce::String shippedTuningText (const char* fileName);

// The timbre profiles shipped with the instrument (fitted to recorded double reeds), by name, for
// the Timbre menu's "Factory" list.
struct FactoryTimbre
{
    juce::String name, text;
};
const std::vector<FactoryTimbre>& factoryTimbres();
juce::String shippedTimbreText (const char* fileName);
