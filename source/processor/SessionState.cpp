#include "SessionState.h"

#include "presets/PresetLibrary.h"
#include "processor/NolvarProcessor.h"
#include "processor/StateBlock.h"

#include <cmath>

namespace
{
// The performance controls and the tuning travel as properties of the tree's root.
namespace session
{
const juce::Identifier modWheel ("modWheel"), vibratoAmount ("vibratoAmount"), vibratoSpeed ("vibratoSpeed"),
    trillSpeed ("trillSpeed"), articulationType ("articulationType"), vibratoOn ("vibratoOn"),
    vibratoFast ("vibratoFast"), trillMode ("trillMode"), trillContinuous ("trillContinuous"),
    tuningScale ("tuningScale"), tuningScaleName ("tuningScaleName"), tuningMapping ("tuningMapping"),
    tuningMappingName ("tuningMappingName"), timbreProfile ("timbreProfile"), breathSource ("breathSource"),
    mpe ("mpe"), presetName ("presetName");

// The breath source as the state names it.
const char* const breathSourceNames[] = { "wheel", "channelPressure", "polyAftertouch" };
} // namespace session

void sanitizeParameters (juce::ValueTree& newState)
{
    // A value that is not a finite number ("nan", "inf", "1e999") counts as missing: the
    // parameter takes its default, as for a child without a value.
    for (auto child : newState)
    {
        const auto* spec = findParameterSpec (child.getProperty ("id").toString());
        if (spec != nullptr && child.hasProperty ("value") &&
            ! std::isfinite ((float) child.getProperty ("value")))
            child.setProperty ("value", spec->defaultValue, nullptr);
    }
}
} // namespace

std::unique_ptr<juce::XmlElement> SessionState::capture (NolvarProcessor& p)
{
    auto state = p.parameters.copyState();
    writeRoot (p, state);
    return state.createXml();
}

bool SessionState::restore (NolvarProcessor& p, const juce::XmlElement& xml)
{
    if (xml.getTagName() != p.parameters.state.getType().toString())
        return false;

    auto newState = juce::ValueTree::fromXml (xml);
    sanitizeParameters (newState);

    // A parameter missing from the saved tree keeps its current value (the tree on its own
    // would reset it to the default while attaching a fresh child), unless it is newer than the
    // state.
    for (const auto& spec : parameterSpecs)
    {
        if (! newState.getChildWithProperty ("id", spec.id).isValid())
        {
            juce::ValueTree child ("PARAM");
            child.setProperty ("id", spec.id, nullptr);
            child.setProperty ("value",
                               spec.defaultWhenMissing ? spec.defaultValue
                                                       : p.parameters.getRawParameterValue (spec.id)->load(),
                               nullptr);
            newState.appendChild (child, nullptr);
        }
    }

    takeRoot (p, newState);
    p.parameters.replaceState (newState);
    return true;
}

juce::String SessionState::textFromBytes (const void* data, size_t size, juce::String& text)
{
    if (size > largestTextBytes)
        return "it is too large for a saved state";
    if (! isValidUtf8 (static_cast<const unsigned char*> (data), size))
        return "it is not UTF-8 text";
    text = juce::String::fromUTF8 (static_cast<const char*> (data), (int) size);
    return {};
}

std::unique_ptr<juce::XmlElement> SessionState::parseText (const juce::String& text, juce::String& error)
{
    // (A juce::String is valid UTF-8 already; bytes from a file go through textFromBytes first.)
    if (text.getNumBytesAsUTF8() > largestTextBytes)
    {
        error = "it is too large for a saved state";
        return nullptr;
    }
    // JUCE's reader forgives a text cut short; a preset file cut short is damaged.
    const auto trimmed = text.trimEnd();
    if (! trimmed.endsWith ("</Nolvar>") && ! trimmed.endsWith ("/>"))
    {
        error = "it is not a complete Nolvar state";
        return nullptr;
    }
    juce::XmlDocument document (text);
    auto xml = document.getDocumentElement();
    if (xml == nullptr || document.getLastParseError().isNotEmpty() || xml->getTagName() != "Nolvar")
    {
        error = "it is not a Nolvar state";
        return nullptr;
    }
    return xml;
}

void SessionState::writeRoot (NolvarProcessor& p, juce::ValueTree& state)
{
    state.setProperty (session::modWheel, p.modWheel.load(), nullptr);
    state.setProperty (session::vibratoAmount, p.vibratoAmount.load(), nullptr);
    state.setProperty (session::vibratoSpeed, p.vibratoSpeed.load(), nullptr);
    state.setProperty (session::trillSpeed, p.trillSpeed.load(), nullptr);
    state.setProperty (session::articulationType, p.articulationType.load(), nullptr);
    state.setProperty (session::vibratoOn, p.vibratoOn.load(), nullptr);
    state.setProperty (session::vibratoFast, p.vibratoFast.load(), nullptr);
    state.setProperty (session::trillMode, p.trillMode.load(), nullptr);
    state.setProperty (session::trillContinuous, p.trillContinuous.load(), nullptr);
    state.setProperty (session::breathSource, session::breathSourceNames[(int) p.midi.getBreathSource()],
                       nullptr);
    state.setProperty (session::mpe, p.midi.isMpeForced() ? 1 : 0, nullptr);
    if (p.presetName.isNotEmpty())
        state.setProperty (session::presetName, p.presetName, nullptr);

    if (! p.tuning.getScaleText().empty())
    {
        state.setProperty (session::tuningScale, juce::String::fromUTF8 (p.tuning.getScaleText().c_str()),
                           nullptr);
        state.setProperty (session::tuningScaleName, juce::String::fromUTF8 (p.tuning.getScaleName().c_str()),
                           nullptr);
    }
    if (p.timbreFile)
        state.setProperty (session::timbreProfile,
                           juce::String::fromUTF8 (timbre::writeProfileFile (*p.timbreFile).c_str()),
                           nullptr);
    if (! p.tuning.getMappingText().empty())
    {
        state.setProperty (session::tuningMapping, juce::String::fromUTF8 (p.tuning.getMappingText().c_str()),
                           nullptr);
        state.setProperty (session::tuningMappingName,
                           juce::String::fromUTF8 (p.tuning.getMappingName().c_str()), nullptr);
    }
}

void SessionState::takeRoot (NolvarProcessor& p, juce::ValueTree& state)
{
    // A property that is missing, or not a usable number, gives the control its initial value,
    // so a project saved before these were kept opens with the defaults.
    auto number = [&state] (const juce::Identifier& id, double fallback, double lowest, double highest)
    {
        if (! state.hasProperty (id))
            return fallback;
        const auto value = (double) state.getProperty (id);
        return std::isfinite (value) ? juce::jlimit (lowest, highest, value) : fallback;
    };
    auto flag = [&state] (const juce::Identifier& id, bool fallback)
    { return state.hasProperty (id) ? (bool) state.getProperty (id) : fallback; };

    p.modWheel = (float) number (session::modWheel, 0.45, 0.0, 1.0);
    p.vibratoAmount = (float) number (session::vibratoAmount, 1.0, 0.0, 16.0);
    p.vibratoSpeed = (float) number (session::vibratoSpeed, 1.0, 0.0, 16.0);
    p.trillSpeed = (float) number (session::trillSpeed, 1.0, 0.0, 16.0);
    p.articulationType = (int) number (session::articulationType, 0.0, 0.0, 2.0);
    p.vibratoOn = flag (session::vibratoOn, true);
    p.vibratoFast = flag (session::vibratoFast, false);
    p.trillMode = (int) number (session::trillMode, 0.0, 0.0, 2.0);
    p.trillContinuous = flag (session::trillContinuous, true);
    p.trillOnceUsed = 0; // a restored one-shot trill is ready for its note, as after its keyswitch

    // Absent or unknown: the mod wheel, and MPE only when a controller configures it.
    const auto source = state.getProperty (session::breathSource).toString();
    p.midi.setBreathSource (BreathSource::wheel);
    for (int i = 0; i < 3; ++i)
        if (source == session::breathSourceNames[i])
            p.midi.setBreathSource ((BreathSource) i);
    p.midi.setMpeForced (state.getProperty (session::mpe).toString() == "1");
    p.presetName = PresetLibrary::usableName (state.getProperty (session::presetName).toString());

    // A tuning that no longer parses leaves equal temperament rather than half a tuning.
    scala::Tuning restored;
    const auto error = restored.set (state.getProperty (session::tuningScale).toString().toStdString(),
                                     state.getProperty (session::tuningScaleName).toString().toStdString(),
                                     state.getProperty (session::tuningMapping).toString().toStdString(),
                                     state.getProperty (session::tuningMappingName).toString().toStdString());
    p.tuning = error.empty() ? restored : scala::Tuning();
    p.keyPitchesForVoice.publish (p.tuning.getKeyPitches());

    // Likewise a timbre profile that no longer reads leaves the instrument's own timbre.
    const auto profile =
        timbre::parseProfileFile (state.getProperty (session::timbreProfile).toString().toStdString());
    p.timbreFile = profile.ok ? std::optional (profile.file) : std::nullopt;
    p.timbreForVoice.publish (p.timbreFile ? p.timbreFile->profile : timbre::TimbreProfile {});

    // The live tree holds none of this: each save writes the current values afresh.
    for (const auto* id :
         { &session::modWheel, &session::vibratoAmount, &session::vibratoSpeed, &session::trillSpeed,
           &session::articulationType, &session::vibratoOn, &session::vibratoFast, &session::trillMode,
           &session::trillContinuous, &session::tuningScale, &session::tuningScaleName,
           &session::tuningMapping, &session::tuningMappingName, &session::timbreProfile,
           &session::breathSource, &session::mpe, &session::presetName })
        state.removeProperty (*id, nullptr);
}
