// The processor's side of the saved state: its parameters, controls, tuning and timbre to and from
// the state's tree. Called with stateLock held.
#include "NolvarProcessor.h"

#include "state/SessionState.h"

#include <cmath>

namespace
{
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

std::unique_ptr<juce::XmlElement> NolvarProcessor::captureStateLocked()
{
    auto state = parameters.copyState();
    SessionState::writeRoot (sessionValuesLocked(), state);
    return state.createXml();
}

bool NolvarProcessor::restoreStateLocked (const juce::XmlElement& xml)
{
    if (xml.getTagName() != parameters.state.getType().toString())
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
                                                       : parameters.getRawParameterValue (spec.id)->load(),
                               nullptr);
            newState.appendChild (child, nullptr);
        }
    }

    applySessionValuesLocked (SessionState::takeRoot (newState));
    parameters.replaceState (newState);
    return true;
}

SessionValues NolvarProcessor::sessionValuesLocked() const
{
    SessionValues v;
    v.modWheel = modWheel.load();
    v.vibratoAmount = vibratoAmount.load();
    v.vibratoSpeed = vibratoSpeed.load();
    v.trillSpeed = trillSpeed.load();
    v.articulationType = articulationType.load();
    v.vibratoOn = vibratoOn.load();
    v.vibratoFast = vibratoFast.load();
    v.trillMode = trillMode.load();
    v.trillContinuous = trillContinuous.load();
    v.breathSource = (int) midi.getBreathSource();
    v.mpeForced = midi.isMpeForced();
    v.presetName = presetName;
    v.tuningScale = juce::String::fromUTF8 (tuning.getScaleText().c_str());
    v.tuningScaleName = juce::String::fromUTF8 (tuning.getScaleName().c_str());
    v.tuningMapping = juce::String::fromUTF8 (tuning.getMappingText().c_str());
    v.tuningMappingName = juce::String::fromUTF8 (tuning.getMappingName().c_str());
    if (timbreFile)
        v.timbreProfile = juce::String::fromUTF8 (timbre::writeProfileFile (*timbreFile).c_str());
    return v;
}

void NolvarProcessor::applySessionValuesLocked (const SessionValues& v)
{
    modWheel = v.modWheel;
    vibratoAmount = v.vibratoAmount;
    vibratoSpeed = v.vibratoSpeed;
    trillSpeed = v.trillSpeed;
    articulationType = v.articulationType;
    vibratoOn = v.vibratoOn;
    vibratoFast = v.vibratoFast;
    trillMode = v.trillMode;
    trillContinuous = v.trillContinuous;
    trillOnceUsed = 0; // a restored one-shot trill is ready for its note, as after its keyswitch
    midi.setBreathSource ((BreathSource) v.breathSource);
    midi.setMpeForced (v.mpeForced);
    presetName = v.presetName;

    // A tuning that no longer parses leaves equal temperament rather than half a tuning.
    scala::Tuning restored;
    const auto error = restored.set (v.tuningScale.toStdString(), v.tuningScaleName.toStdString(),
                                     v.tuningMapping.toStdString(), v.tuningMappingName.toStdString());
    tuning = error.empty() ? restored : scala::Tuning();
    keyPitchesForVoice.publish (tuning.getKeyPitches());

    // Likewise a timbre profile that no longer reads leaves the instrument's own timbre.
    const auto profile = timbre::parseProfileFile (v.timbreProfile.toStdString());
    timbreFile = profile.ok ? std::optional (profile.file) : std::nullopt;
    timbreForVoice.publish (soundProfileOf (timbreFile));
    // "Recorded" only with a profile that has an articulation to play.
    if (articulationType.load() == MidiInterpreter::recordedArticulationType &&
        ! (timbreFile && timbreFile->articulation))
        articulationType = 0;
}
