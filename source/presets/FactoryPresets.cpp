/*
 * Holds the factory presets as a table in code and turns one into the XML of a saved state. A
 * preset names its tuning and timbre files; factoryPresetState replaces those names with the
 * files' text, looked up in the data built into the binary, so the state does not depend on files
 * on disk. The preset and timbre lists are built on first use and then shared by reference for the
 * rest of the run.
 */
#include "FactoryPresets.h"

#include "NolvarTimbreData.h"
#include "NolvarTuningData.h"
#include "timbre/ProfileFile.h"

#include <functional>
#include <tuple>

namespace
{
// The vector keeps the order of the add calls, so a preset inserted in the middle shifts the index
// of those after it.
std::vector<FactoryPreset> makeFactoryPresets()
{
    std::vector<FactoryPreset> list;
    // Each preset starts from FactoryPreset's defaults and its edit sets just what differs: "Close
    // Solo" changes the room and keeps, for example, a4 at 446 and modWheel at 0.45. The name and
    // purpose are kept as pointers, so they must be string literals or live as long as the list.
    auto add =
        [&list] (const char* name, const char* purpose, const std::function<void (FactoryPreset&)>& edit)
    {
        FactoryPreset preset;
        preset.name = name;
        preset.purpose = purpose;
        edit (preset);
        list.push_back (preset);
    };

    add ("Close Solo", "dry and close, for exposed solo lines and mixes that add their own room",
         [] (FactoryPreset& p) { p.room = 0.05f; });
    add ("Concert Hall Solo", "a singing solo in a large hall: fuller breath, a little more vibrato",
         [] (FactoryPreset& p)
         {
             p.room = 0.65f;
             p.modWheel = 0.55f;
             p.vibratoAmount = 1.15f;
         });
    add ("Chamber Ensemble", "blends under other instruments: soft attacks, less vibrato, a small room",
         [] (FactoryPreset& p)
         {
             p.level = -3.0f;
             p.room = 0.35f;
             p.articulationType = 1;
             p.vibratoAmount = 0.75f;
         });
    // a4 has to be set here because the default is 446: relative to 440, the mapping's 415 Hz
    // would then come out at 415 * 446 / 440, about 420.7 Hz.
    add ("Baroque A415 Werckmeister III", "period pitch (A = 415 Hz) in a well temperament, plain tone",
         [] (FactoryPreset& p)
         {
             p.a4 = 440.0f; // the mapping's 415 Hz is taken relative to A4 = 440 Hz
             p.room = 0.4f;
             p.articulationType = 1;
             p.vibratoOn = false;
             p.scaleFile = "werckmeister-iii.scl";
             p.mappingFile = "baroque-a415.kbm";
         });
    // There is a scale but no mapping file, so the saved state gets no tuningMapping attributes,
    // and a4 stays at its default.
    add ("Quarter Tones 24-EDO", "each key a quarter tone: maqam inflections and contemporary scores",
         [] (FactoryPreset& p)
         {
             p.room = 0.25f;
             p.scaleFile = "24-edo.scl";
         });
    add ("Wind Controller CC2", "a breath controller on CC2 shapes every note; vibrato is the player's own",
         [] (FactoryPreset& p)
         {
             p.room = 0.22f;
             p.modWheel = 0.3f;
             p.articulationType = 1;
             p.vibratoOn = false;
         });
    // The breathSource string goes into the saved state exactly as spelt here, so it must be a
    // spelling that the state's reader knows.
    add ("Aftertouch Keyboard", "channel pressure is the breath: press into a held key to swell it",
         [] (FactoryPreset& p)
         {
             p.room = 0.28f;
             p.modWheel = 0.3f;
             p.breathSource = "channelPressure";
         });
    add ("Poly Aftertouch Keyboard", "the sounding key's own pressure is the breath",
         [] (FactoryPreset& p)
         {
             p.room = 0.3f;
             p.modWheel = 0.35f;
             p.breathSource = "polyAftertouch";
         });
    add ("MPE Controller", "MPE on: each note's bend, pressure and slide (brightness) under the fingers",
         [] (FactoryPreset& p)
         {
             p.room = 0.32f;
             p.modWheel = 0.35f;
             p.vibratoOn = false;
             p.mpe = true;
         });
    // trillMode counts semitones, so 1 is the half step. The trill is continuous because
    // trillContinuous is true by default.
    add ("Fast Trill Study", "a continuous half-step trill at a quick pace, for practising trill passages",
         [] (FactoryPreset& p)
         {
             p.room = 0.15f;
             p.trillMode = 1;
             p.trillSpeed = 1.6f;
         });
    add ("Staccato Practice", "short, tongued notes with no vibrato, in a small room",
         [] (FactoryPreset& p)
         {
             p.room = 0.2f;
             p.articulationType = 2;
             p.vibratoOn = false;
         });
    add ("Dark and Soft", "a veiled, distant colour for pianissimo lines",
         [] (FactoryPreset& p)
         {
             p.room = 0.45f;
             p.brightness = -0.6f;
             p.modWheel = 0.32f;
             p.articulationType = 1;
         });
    // The recorded double reeds: their fitted timbre and how their notes start, end and sing, at
    // the recordings' own pitch.
    for (const auto& [name, purpose, file, room] :
         { std::tuple { "Recorded Oboe", "the General MIDI oboe's colour, attacks, releases and vibrato",
                        "oboe.profile", 0.3f },
           std::tuple { "Recorded English Horn",
                        "the General MIDI English horn, as recorded, darker and slower",
                        "english-horn.profile", 0.35f },
           std::tuple { "Recorded Bassoon", "the General MIDI bassoon's colour and quick, clean attacks",
                        "bassoon.profile", 0.3f } })
        add (name, purpose,
             [file = file, room = room] (FactoryPreset& p)
             {
                 // The lambda copies file and room through init captures because C++17 does not
                 // let it capture structured bindings directly. Articulation 3 is the timbre
                 // profile's recorded one, so it belongs together with timbreFile.
                 p.a4 = 440.0f;
                 p.room = room;
                 p.articulationType = 3;
                 p.timbreFile = file;
             });
    add ("Bright and Forward", "a reedy tone with fast vibrato that cuts through a band",
         [] (FactoryPreset& p)
         {
             p.room = 0.18f;
             p.brightness = 0.5f;
             p.modWheel = 0.6f;
             p.vibratoFast = true;
         });
    return list;
}
} // namespace

const std::vector<FactoryPreset>& factoryPresets()
{
    // A function's static is initialised once, even when several threads make the first call, so
    // the reference and the presets' addresses stay valid until the program ends.
    static const auto presets = makeFactoryPresets();
    return presets;
}

namespace
{
// names and files run in parallel: files[i] is the original file name, and names[i] the identifier
// under which resource finds the same data. The match is exact, including case, and an unknown
// file gives an empty string.
juce::String shippedText (const char* fileName, int count, const char* const* names, const char* const* files,
                          const char* (*resource) (const char*, int&) )
{
    for (int i = 0; i < count; ++i)
        if (juce::String (files[i]) == fileName)
        {
            int size = 0;
            // The call fills in size, which sets the text's length, so the data needs no
            // terminating zero.
            const auto* data = resource (names[i], size);
            return juce::String::fromUTF8 (data, size);
        }
    return {};
}
} // namespace

juce::String shippedTimbreText (const char* fileName)
{
    return shippedText (fileName, NolvarTimbreData::namedResourceListSize,
                        NolvarTimbreData::namedResourceList, NolvarTimbreData::originalFilenames,
                        NolvarTimbreData::getNamedResource);
}

const std::vector<FactoryTimbre>& factoryTimbres()
{
    static const auto timbres = []
    {
        std::vector<FactoryTimbre> list;
        // A new profile must be added here to appear in the list; giving a preset its timbreFile
        // does not do that.
        for (const char* file : { "oboe.profile", "english-horn.profile", "bassoon.profile" })
        {
            const auto text = shippedTimbreText (file);
            const auto read = timbre::parseProfileFile (text.toStdString());
            // A profile that does not parse is left out instead of failing the whole list. The
            // entry's name comes from inside the profile, not from the file name, and its text is
            // the complete file.
            if (read.ok)
                list.push_back ({ juce::String::fromUTF8 (read.file.name.c_str()), text });
        }
        return list;
    }();
    return timbres;
}

// The same search as shippedText, made over the tuning data: the original file name is matched
// exactly and its index picks the resource.
juce::String shippedTuningText (const char* fileName)
{
    for (int i = 0; i < NolvarTuningData::namedResourceListSize; ++i)
        if (juce::String (NolvarTuningData::originalFilenames[i]) == fileName)
        {
            int size = 0;
            const auto* data =
                NolvarTuningData::getNamedResource (NolvarTuningData::namedResourceList[i], size);
            return juce::String::fromUTF8 (data, size);
        }
    return {};
}

// The caller owns the returned tree. Performance controls become attributes of the root and host
// parameters become child elements, so a new FactoryPreset field has to be written here as well to
// reach the state.
std::unique_ptr<juce::XmlElement> factoryPresetState (const FactoryPreset& preset)
{
    auto state = std::make_unique<juce::XmlElement> ("Nolvar");
    state->setAttribute ("modWheel", preset.modWheel);
    state->setAttribute ("vibratoAmount", preset.vibratoAmount);
    state->setAttribute ("vibratoSpeed", preset.vibratoSpeed);
    state->setAttribute ("trillSpeed", preset.trillSpeed);
    state->setAttribute ("articulationType", preset.articulationType);
    // Flags are stored as the numbers 1 and 0.
    state->setAttribute ("vibratoOn", preset.vibratoOn ? 1 : 0);
    state->setAttribute ("vibratoFast", preset.vibratoFast ? 1 : 0);
    state->setAttribute ("trillMode", preset.trillMode);
    state->setAttribute ("trillContinuous", preset.trillContinuous ? 1 : 0);
    state->setAttribute ("breathSource", preset.breathSource);
    state->setAttribute ("mpe", preset.mpe ? 1 : 0);
    // Without a scale file neither attribute is written, so the state holds no tuning instead of
    // an empty one. The mapping and the timbre below are treated the same way.
    if (preset.scaleFile != nullptr)
    {
        state->setAttribute ("tuningScale", shippedTuningText (preset.scaleFile));
        state->setAttribute ("tuningScaleName", preset.scaleFile);
    }
    if (preset.mappingFile != nullptr)
    {
        state->setAttribute ("tuningMapping", shippedTuningText (preset.mappingFile));
        state->setAttribute ("tuningMappingName", preset.mappingFile);
    }
    if (preset.timbreFile != nullptr)
        state->setAttribute ("timbreProfile", shippedTimbreText (preset.timbreFile));
    state->setAttribute ("presetName", preset.name);

    // One PARAM child per host parameter, with id and value, the shape in which JUCE's
    // AudioProcessorValueTreeState writes its parameters. The pairs must all have the same type,
    // here a string and a float, for the braced list to compile.
    for (const auto& [id, value] :
         { std::pair { "a4", preset.a4 }, std::pair { "brightness", preset.brightness },
           std::pair { "level", preset.level }, std::pair { "refLevel", preset.refLevel },
           std::pair { "room", preset.room } })
    {
        // The parent element owns the new child, so the raw pointer must not be deleted.
        auto* parameter = state->createNewChildElement ("PARAM");
        parameter->setAttribute ("id", id);
        parameter->setAttribute ("value", value);
    }
    return state;
}
