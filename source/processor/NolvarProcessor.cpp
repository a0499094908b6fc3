/*
 * Merges the MIDI of the host, the on-screen keyboard, the demo and the reference performance,
 * renders the voice between the events, adds the room and mixes in the reference recording. The
 * rest saves, restores and edits the instrument's state on other threads. Settings reach the audio
 * thread without a lock: parameters as atomics, tunings and timbres through a LatestValue that is
 * published under stateLock and taken near the top of the next block. Until prepareToPlay has
 * accepted a rate and block size, processBlock clears its output and does nothing more. Functions
 * whose names end in Locked expect the caller to hold stateLock.
 */
#include "NolvarProcessor.h"

#include "presets/FactoryPresets.h"
#include "state/SessionState.h"
#include "state/StateBlock.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

namespace
{
// Decay, damping and pre-delay are fixed; the "room" parameter changes just the amount.
// getTailLengthSeconds depends on these values too, so a longer decay here needs a longer tail
// there.
constexpr float roomDecaySeconds = 3.5f;
constexpr float roomDampingHz = 7000.0f;
constexpr float roomPreDelayMs = 14.0f;
// Room for a dense block of host events plus the demo's and the on-screen keyboard's.
constexpr size_t midiBytesPerSample = 16;
// A floor for small blocks: at 16 bytes a sample, 512 samples need exactly 8192 bytes, so larger
// blocks reserve more and smaller ones still get this much.
constexpr size_t minimumMidiBytes = 8192;
// Rates a host may really run at; anything else leaves the processor silent until prepared again.
constexpr double lowestSampleRate = 1000.0, highestSampleRate = 768000.0;

// True when none of the samples is a NaN or an infinity, and for a count of zero. Once a sum is
// NaN it stays NaN, so one comparison at the end is enough and the loops need no branch for each
// sample.
bool allFinite (const float* samples, int count) noexcept
{
    // Zero times a finite sample is zero; times a NaN or an infinity it is NaN. Eight sums side
    // by side, so the loop runs as vector code.
    float sums[8] {};
    int i = 0;
    for (; i + 8 <= count; i += 8)
        for (int j = 0; j < 8; ++j)
            sums[j] += samples[i + j] * 0.0f;
    // Takes up where the loop above stopped: with count 19 that one covers samples 0 to 15 and
    // this one 16 to 18.
    for (; i < count; ++i)
        sums[0] += samples[i] * 0.0f;
    float total = 0.0f;
    for (const float sum : sums)
        total += sum;
    // NaN compares unequal to everything, zero included, while a negative zero from negative
    // samples still equals zero.
    return total == 0.0f;
}
} // namespace

NolvarProcessor::NolvarProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, "Nolvar", createParameterLayout())
{
    // readParameter dereferences these pointers without a check, so each ID must exist in
    // createParameterLayout. They are set before anything that could read them.
    levelParameter = parameters.getRawParameterValue ("level");
    roomParameter = parameters.getRawParameterValue ("room");
    a4Parameter = parameters.getRawParameterValue ("a4");
    refLevelParameter = parameters.getRawParameterValue ("refLevel");
    brightnessParameter = parameters.getRawParameterValue ("brightness");

    // A missing default recording is not an error: the player simply starts with none.
    if (const auto file = defaultReferenceFile(); file.existsAsFile())
        loadReference (file);
    // Taken last, so that a new instance counts as unmodified. No lock is needed while the object
    // is still being constructed.
    presetBaseline = soundingStateLocked();
}

NolvarProcessor::~NolvarProcessor() = default;

juce::File NolvarProcessor::defaultReferenceFolder()
{
#if JUCE_WINDOWS
    return juce::File ("C:\\Dev\\nolvar");
#else
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Dev/nolvar");
#endif
}

juce::File NolvarProcessor::defaultReferenceFile()
{
    return defaultReferenceFolder().getChildFile ("nolvar.wav");
}

const juce::String NolvarProcessor::getName() const
{
    return "Nolvar";
}

// Sizes everything processBlock needs, so that blocks up to the announced size need no allocation
// for the audio buffers. With an unusable rate or a negative block size it returns early, leaving
// the voice, the buffers and the stored rate as they were.
void NolvarProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // A block size of 0 is accepted: processBlock grows the buffers when samples arrive.
    prepared = std::isfinite (sampleRate) && sampleRate >= lowestSampleRate &&
               sampleRate <= highestSampleRate && samplesPerBlock >= 0;
    if (! prepared)
    {
        referencePlayer.prepareToPlay (0.0);
        return;
    }

    // Buffers never shrink: a host that prepares again with a smaller block and then sends a large
    // one (or changes its mind back and forth) makes them grow once, not every time.
    const auto blockSize = std::max ((size_t) samplesPerBlock, voiceBuffer.size());

    currentSampleRate.store (sampleRate, std::memory_order_relaxed);
    voice.prepare (sampleRate);
    reverb.prepare (sampleRate);

    // assign also zeroes what the buffers held, so nothing from before the prepare remains in
    // them.
    voiceBuffer.assign (blockSize, 0.0f);
    roomLeft.assign (blockSize, 0.0f);
    roomRight.assign (blockSize, 0.0f);

    // The last argument keeps the memory already allocated when it is large enough. Old contents
    // are neither kept nor cleared by this call, hence the clear that follows.
    referenceBuffer.setSize (2, (int) blockSize, false, false, true);
    referenceBuffer.clear();

    output.prepare (sampleRate);

    reserveBlockMidi (juce::jmax (minimumMidiBytes, blockSize * midiBytesPerSample));
    referencePlayer.prepareToPlay (sampleRate);
}

// The buffers stay allocated for the next prepare, and prepared keeps its value.
void NolvarProcessor::releaseResources() {}

// For a host that sends a larger block than it announced. This may allocate on the audio thread,
// but the buffers keep the new size, so it happens again only for a still larger block.
void NolvarProcessor::growBlockBuffers (int numSamples)
{
    voiceBuffer.resize ((size_t) numSamples, 0.0f);
    roomLeft.resize ((size_t) numSamples, 0.0f);
    roomRight.resize ((size_t) numSamples, 0.0f);
    referenceBuffer.setSize (2, numSamples, true, true, true);
}

void NolvarProcessor::reserveBlockMidi (size_t bytes)
{
    blockMidi.ensureSize (bytes); // grows only when bytes exceed what it holds
}

// The order matters: the MIDI is complete before the voice renders, new timbre and tuning are in
// place before the first event, and the voice is checked before it enters the reverb, whose memory
// would carry a NaN on into later blocks.
void NolvarProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    if (! prepared)
    {
        buffer.clear();
        return;
    }

    // The on-screen keyboard sees the host's notes and adds its own; the demo adds its phrase.
    // A raw copy keeps every event, those before or after the block included, in linear time.
    reserveBlockMidi ((size_t) midiMessages.data.size() + (size_t) numSamples * midiBytesPerSample);
    // Empties the buffer but keeps its memory, so the space just reserved is still there for the
    // copy.
    blockMidi.data.clearQuick();
    blockMidi.data.addArray (midiMessages.data.begin(), midiMessages.data.size());
    keyboardState.processNextMidiBuffer (blockMidi, 0, numSamples, true);

    const double rate = currentSampleRate.load (std::memory_order_relaxed);
    // The demo runs before the reference is rendered, as it drives the player. It returns how many
    // samples of this block the reference may sound, which is applied further down.
    const int refSamples = demo.process (blockMidi, numSamples, rate);
    // Asked for after the demo has run, so that the player's state and position are those the demo
    // left. The performance counts as playing only while the player runs and demo.state is 0.
    performance.process (blockMidi, numSamples, rate, referencePlayer.isPlaying() && demo.state.load() == 0,
                         referencePlayer.getCurrentPosition());

    if ((int) voiceBuffer.size() < numSamples)
        growBlockBuffers (numSamples);

    // True once for each arrival, so an unchanged timbre costs one atomic read. A profile
    // published during this block waits for the next.
    if (timbreForVoice.take (arrivingTimbre))
    {
        voice.setTimbre (arrivingTimbre.timbre);
        // The pointer leads into a member, not a local, so it remains valid after this block. The
        // articulation behind it changes only with the next take, which passes the pointer on
        // again.
        midi.setRecordedArticulation (arrivingTimbre.hasArticulation ? &arrivingTimbre.articulation
                                                                     : nullptr);
    }
    const float a4 = readParameter (a4Parameter, 446.0f);
    midi.updateVoice (voice, a4);
    updateBrightness();
    // Leaves the voice's pitches as they are when no new tuning has arrived.
    keyPitchesForVoice.take (voice.keyPitches);

    // Render the voice up to each event, then apply the event.
    int renderedUpTo = 0;
    // In a block of 512 with events at 100, 100 and 300, the voice renders 0 to 100, takes two
    // events, renders 100 to 300, takes the third, and the code after the loop renders 300 to 512.
    for (const auto metadata : blockMidi)
    {
        // The raw copy may hold events outside the block. One at -5 applies before the first
        // sample, and one at 600 in a block of 512 after the last; without the limit the render
        // would run past the buffer.
        const int position = juce::jlimit (0, numSamples, metadata.samplePosition);
        if (position > renderedUpTo)
        {
            voice.render (voiceBuffer.data() + renderedUpTo, position - renderedUpTo);
            renderedUpTo = position;
        }
        midi.handle (metadata.data, metadata.numBytes, voice, a4);
        // The event may have changed the controller's share of the brightness, which must apply
        // from this sample on and not from the next block.
        updateBrightness();
    }
    // With no events at all, this renders the whole block.
    if (renderedUpTo < numSamples)
        voice.render (voiceBuffer.data() + renderedUpTo, numSamples - renderedUpTo);

    // Should a non-finite value ever get into the voice, this block is silent and the voice starts
    // afresh; the same for the room below.
    if (! allFinite (voiceBuffer.data(), numSamples))
    {
        // Clears just this block's samples, as the buffer may be longer than the block.
        std::fill (voiceBuffer.begin(), voiceBuffer.begin() + numSamples, 0.0f);
        voice.restart();
    }

    // Dry gain keeps the total power constant as the wet amount rises.
    const float room = readParameter (roomParameter, 0.3f);
    reverb.setParameters ({ roomDecaySeconds, roomDampingHz, roomPreDelayMs, room });
    const float wet = 2.0f * room;
    // Solves gain² × (1 + 5.31 × wet²) = 6.31. At room 0 the gain is about 2.51, at 0.3 (wet 0.6)
    // about 1.47, at 0.5 (wet 1) exactly 1 and at 1 (wet 2) about 0.53. It is applied before the
    // reverb, so the wet part is scaled with it.
    const float dryGain = std::sqrt (6.31f / (1.0f + 5.31f * wet * wet));
    juce::FloatVectorOperations::multiply (voiceBuffer.data(), dryGain, numSamples);
    reverb.process (voiceBuffer.data(), roomLeft.data(), roomRight.data(), numSamples);
    if (! allFinite (roomLeft.data(), numSamples) || ! allFinite (roomRight.data(), numSamples))
    {
        std::fill (roomLeft.begin(), roomLeft.begin() + numSamples, 0.0f);
        std::fill (roomRight.begin(), roomRight.begin() + numSamples, 0.0f);
        // Clearing the block is not enough: the reverb's own memory would feed the bad value back
        // into the next one.
        reverb.reset();
    }

    referencePlayer.renderNextBlock (referenceBuffer, numSamples, isNonRealtime());
    // The demo may grant the reference only the start of this block.
    if (refSamples < numSamples)
        referenceBuffer.clear (refSamples, numSamples - refSamples);
    if (performance.silencesReference())
        referenceBuffer.clear();

    const int numChannels = buffer.getNumChannels();
    output.setGains (levelParameterToGain (readParameter (levelParameter, 0.0f)),
                     levelParameterToGain (readParameter (refLevelParameter, -6.0f)));
    // A mono host gets a null right channel and a buffer without channels two nulls, so OutputMix
    // must accept both.
    output.process ({ roomLeft.data(), roomRight.data() },
                    { referenceBuffer.getWritePointer (0), referenceBuffer.getWritePointer (1) },
                    numChannels > 0 ? buffer.getWritePointer (0) : nullptr,
                    numChannels > 1 ? buffer.getWritePointer (1) : nullptr, numSamples, voiceBuffer.data(),
                    synthTap, referenceTap);

    // The mix fills at most two channels; others would keep whatever the host left in them.
    for (int channel = 2; channel < numChannels; ++channel)
        buffer.clear (channel, 0, numSamples);
}

//==============================================================================
float NolvarProcessor::readParameter (const std::atomic<float>* parameter, float fallback) const noexcept
{
    // A host may send any normalised value, NaN included, and the parameter passes it on.
    const float value = parameter->load (std::memory_order_relaxed);
    return std::isfinite (value) ? value : fallback;
}

VoiceSettings NolvarProcessor::makeVoiceSettings() const noexcept
{
    return midi.makeVoiceSettings (readParameter (a4Parameter, 446.0f));
}

// Adds the parameter and the MIDI controller's part, then limits the sum: 0.8 and 0.5 give 1, not
// 1.3. Called once a block and again after each event.
void NolvarProcessor::updateBrightness() noexcept
{
    voice.brightness =
        juce::jlimit (-1.0f, 1.0f, readParameter (brightnessParameter, 0.0f) + midi.getBrightness());
}

//==============================================================================
double NolvarProcessor::getTailLengthSeconds() const
{
    // Longer than the room's 3.5 s decay and 14 ms pre-delay together, so that a host does not cut
    // off the last note's reverberation.
    return 4.0;
}

bool NolvarProcessor::acceptsMidi() const
{
    return true;
}

bool NolvarProcessor::producesMidi() const
{
    return false;
}

bool NolvarProcessor::hasEditor() const
{
    return true;
}

int NolvarProcessor::getNumPrograms()
{
    return (int) factoryPresets().size();
}

int NolvarProcessor::getCurrentProgram()
{
    return currentProgram.load();
}

// An index out of range is ignored. The program number and the baseline move only when the restore
// succeeds, so a refused preset does not show as the current one.
void NolvarProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;
    const auto& preset = factoryPresets()[(size_t) index];
    const juce::ScopedLock lock (stateLock);
    if (restoreStateLocked (*factoryPresetState (preset)))
    {
        currentProgram = index;
        presetBaseline = soundingStateLocked();
    }
}

const juce::String NolvarProcessor::getProgramName (int index)
{
    return index >= 0 && index < getNumPrograms() ? juce::String (factoryPresets()[(size_t) index].name)
                                                  : juce::String();
}

void NolvarProcessor::changeProgramName (int, const juce::String&) {}

juce::String NolvarProcessor::getStateText()
{
    const juce::ScopedLock lock (stateLock);
    return stateTextLocked();
}

juce::String NolvarProcessor::stateTextLocked()
{
    const auto xml = captureStateLocked();
    return xml != nullptr ? xml->toString() : juce::String();
}

// The state as text, to be compared with presetBaseline. Without the removed attributes, zooming
// the window, hiding the spectrum or renaming the preset would count as a modification.
juce::String NolvarProcessor::soundingStateLocked()
{
    // The window's own settings are not the preset's.
    const auto xml = captureStateLocked();
    if (xml == nullptr)
        return {};
    for (const auto* attribute : { "spectrumVisible", "zoom", "presetName" })
        xml->removeAttribute (attribute);
    return xml->toString();
}

// Parses before taking the lock, so a refused text changes nothing and a long one does not hold up
// other threads.
juce::String NolvarProcessor::setStateText (const juce::String& text, const juce::String& name)
{
    juce::String error;
    const auto xml = SessionState::parseText (text, error);
    if (xml == nullptr)
        return error;
    const juce::ScopedLock lock (stateLock);
    // Replaces whatever name the text carried, so that the preset goes by the caller's name and
    // not one stored in the file.
    xml->setAttribute ("presetName", SessionState::usablePresetName (name));
    restoreStateLocked (*xml);
    presetBaseline = soundingStateLocked();
    return {};
}

juce::String NolvarProcessor::getPresetName() const
{
    const juce::ScopedLock lock (stateLock);
    return presetName;
}

// Also takes the present state as the new baseline: after this call the preset counts as
// unmodified, as it should once saved under that name.
void NolvarProcessor::setPresetName (const juce::String& name)
{
    const juce::ScopedLock lock (stateLock);
    presetName = SessionState::usablePresetName (name);
    presetBaseline = soundingStateLocked();
}

// Captures and serialises the whole state on each call, so it is too costly for tight loops.
bool NolvarProcessor::isPresetModified()
{
    const juce::ScopedLock lock (stateLock);
    return soundingStateLocked() != presetBaseline;
}

bool NolvarProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::stereo() || output == juce::AudioChannelSet::mono();
}

//==============================================================================
bool NolvarProcessor::isSpectrumVisible() const
{
    const juce::ScopedLock lock (stateLock);
    return (bool) parameters.state.getProperty ("spectrumVisible", true);
}

void NolvarProcessor::setSpectrumVisible (bool shouldShow)
{
    const juce::ScopedLock lock (stateLock);
    parameters.state.setProperty ("spectrumVisible", shouldShow, nullptr);
}

float NolvarProcessor::getEditorZoom() const
{
    const juce::ScopedLock lock (stateLock);
    const auto zoom = (float) (double) parameters.state.getProperty ("zoom", 0.0);
    // The range is checked on reading, because the value may come from a saved state and
    // setEditorZoom stores what it is given: 1.5 is returned as it is, 3 becomes 0.
    return std::isfinite (zoom) && zoom >= 0.75f && zoom <= 2.0f ? zoom : 0.0f;
}

void NolvarProcessor::setEditorZoom (float zoom)
{
    const juce::ScopedLock lock (stateLock);
    // The null undo manager keeps window settings out of any undo history.
    parameters.state.setProperty ("zoom", zoom, nullptr);
}

namespace
{
// A Scala file's bytes as text: UTF-8 when they are, else Latin-1 (older tuning archives), so the
// text always fits in a saved state. Files of another kind are refused.
std::optional<juce::String> readTuningFile (const juce::File& file, juce::String& error)
{
    constexpr juce::int64 largestTuningFile = 1 << 20;
    if (! file.existsAsFile())
    {
        error = file.getFullPathName() + " does not exist";
        return std::nullopt;
    }
    // Checked before loading, so that a huge file chosen by mistake is never read into memory.
    if (file.getSize() > largestTuningFile)
    {
        error = file.getFileName() + " is too large for a tuning file";
        return std::nullopt;
    }
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
    {
        error = "cannot read " + file.getFullPathName();
        return std::nullopt;
    }
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    // A zero byte is valid UTF-8, so the check below would let binary files through. An empty file
    // passes here; setTuningScale and setTuningMapping refuse it.
    if (std::find (data, data + bytes.getSize(), (unsigned char) 0) != data + bytes.getSize())
    {
        error = file.getFileName() + " is not a text file";
        return std::nullopt;
    }
    if (isValidUtf8 (data, bytes.getSize()))
        return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
    // Latin-1 to UTF-8: bytes from 0x80 up become two bytes each.
    std::string utf8;
    utf8.reserve (bytes.getSize() * 2);
    for (size_t i = 0; i < bytes.getSize(); ++i)
    {
        const auto byte = data[i];
        if (byte < 0x80)
        {
            utf8 += (char) byte;
        }
        else
        {
            // For example 0xE9 (é): its top two bits give 0xC3 and its low six give 0xA9, the
            // UTF-8 pair for the same character.
            utf8 += (char) (0xc0 | (byte >> 6));
            utf8 += (char) (0x80 | (byte & 0x3f));
        }
    }
    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}
} // namespace

void NolvarProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock lock (stateLock);
    if (const auto xml = captureStateLocked())
        copyXmlToBinary (*xml, destData);
}

// The block is checked before JUCE decodes it, and decoding happens outside the lock. Data that
// fails at either step leaves the current state alone.
void NolvarProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! isReadableStateBlock (data, sizeInBytes))
        return;
    if (const auto xml = getXmlFromBinary (data, sizeInBytes))
    {
        const juce::ScopedLock lock (stateLock);
        if (restoreStateLocked (*xml))
            presetBaseline = soundingStateLocked();
    }
}

// Applies the change to a copy and commits it only when no error came back, so a half-applied
// scale never replaces the working tuning.
juce::String NolvarProcessor::changeTuning (const std::function<std::string (scala::Tuning&)>& change)
{
    const juce::ScopedLock lock (stateLock);
    auto changed = tuning;
    const auto error = change (changed);
    if (! error.empty())
        return juce::String::fromUTF8 (error.c_str());
    tuning = std::move (changed);
    // Published with the lock held because LatestValue allows one publisher at a time, and tunings
    // can change from more than one thread.
    keyPitchesForVoice.publish (tuning.getKeyPitches());
    return {};
}

juce::String NolvarProcessor::setTuningScale (const juce::String& text, const juce::String& fileName)
{
    if (text.trim().isEmpty())
        return "Scale " + fileName + ": the file is empty";
    return changeTuning ([&] (scala::Tuning& t)
                         { return t.setScale (text.toStdString(), fileName.toStdString()); });
}

juce::String NolvarProcessor::setTuningMapping (const juce::String& text, const juce::String& fileName)
{
    if (text.trim().isEmpty())
        return "Keyboard mapping " + fileName + ": the file is empty";
    return changeTuning ([&] (scala::Tuning& t)
                         { return t.setMapping (text.toStdString(), fileName.toStdString()); });
}

// Parses first, so a refused text leaves both the current timbre and the articulation type
// untouched.
juce::String NolvarProcessor::setTimbreProfile (const juce::String& text)
{
    const auto read = timbre::parseProfileFile (text.toStdString());
    if (! read.ok)
        return "Timbre profile: " + juce::String::fromUTF8 (read.error.c_str());
    const juce::ScopedLock lock (stateLock);
    timbreFile = read.file;
    // Under the lock for the same reason as the key pitches: publishing must not overlap with
    // another thread's.
    timbreForVoice.publish (soundProfileOf (timbreFile));
    // A recorded articulation is played as soon as it is loaded; without one, "Recorded" has
    // nothing to play.
    if (read.file.articulation)
        articulationType = MidiInterpreter::recordedArticulationType;
    else if (articulationType.load() == MidiInterpreter::recordedArticulationType)
        articulationType = 0;
    return {};
}

// Flattens the optional parts into plain values and a flag for the audio thread. Without a file
// the result is the default SoundProfile, the same value resetTimbre publishes.
NolvarProcessor::SoundProfile NolvarProcessor::soundProfileOf (const std::optional<timbre::ProfileFile>& file)
{
    SoundProfile sound;
    if (file)
    {
        sound.timbre = file->profile;
        sound.hasArticulation = file->articulation.has_value();
        if (file->articulation)
            sound.articulation = *file->articulation;
    }
    return sound;
}

bool NolvarProcessor::hasRecordedArticulation() const
{
    const juce::ScopedLock lock (stateLock);
    return timbreFile && timbreFile->articulation;
}

float NolvarProcessor::getTuneA4() const
{
    return readParameter (a4Parameter, 446.0f);
}

std::optional<timbre::RecordingRoom> NolvarProcessor::getTimbreRoom() const
{
    const juce::ScopedLock lock (stateLock);
    // Empty in two cases: no profile is loaded, or the profile has no room.
    return timbreFile ? timbreFile->room : std::nullopt;
}

// getTimbreRoom releases stateLock before the parameter is set, so the lock is not held by this
// function while the host is notified.
bool NolvarProcessor::matchReverbToTimbreRoom()
{
    const auto room = getTimbreRoom();
    auto* reverb = parameters.getParameter ("room");
    if (! room || ! room->found() || reverb == nullptr)
        return false;
    // The local reverb is the "room" parameter and hides the RoomReverb member. Hosts work with
    // normalised values, hence the conversion from the parameter's own range.
    reverb->setValueNotifyingHost (reverb->convertTo0to1 (room->matchingReverb));
    return true;
}

juce::String NolvarProcessor::loadTimbreProfile (const juce::File& file)
{
    // The size limit applies before reading; whether the contents are a profile is left to
    // setTimbreProfile.
    if (! file.existsAsFile() || file.getSize() > (juce::int64) timbre::largestProfileFileBytes)
        return file.getFileName() + " is not a timbre profile";
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return "cannot read " + file.getFullPathName();
    return setTimbreProfile (
        juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()));
}

void NolvarProcessor::resetTimbre()
{
    const juce::ScopedLock lock (stateLock);
    timbreFile.reset();
    // The default value has hasArticulation false, so the next block also takes the recorded
    // articulation away from the interpreter.
    timbreForVoice.publish ({});
    // The recorded type would have nothing left to play; other types stay as chosen.
    if (articulationType.load() == MidiInterpreter::recordedArticulationType)
        articulationType = 0;
}

juce::String NolvarProcessor::getTimbreName() const
{
    const juce::ScopedLock lock (stateLock);
    return timbreFile ? juce::String::fromUTF8 (timbreFile->name.c_str()) : juce::String();
}

juce::String NolvarProcessor::getTimbreProfileText() const
{
    const juce::ScopedLock lock (stateLock);
    // Written afresh from the parsed profile, so it need not match the loaded file character for
    // character.
    return timbreFile ? juce::String::fromUTF8 (timbre::writeProfileFile (*timbreFile).c_str())
                      : juce::String();
}

juce::String NolvarProcessor::loadTuningScale (const juce::File& file)
{
    juce::String error;
    const auto text = readTuningFile (file, error);
    return text ? setTuningScale (*text, file.getFileName()) : error;
}

juce::String NolvarProcessor::loadTuningMapping (const juce::File& file)
{
    juce::String error;
    const auto text = readTuningFile (file, error);
    return text ? setTuningMapping (*text, file.getFileName()) : error;
}

// Goes through changeTuning for its lock and publishing; the empty string means no error, so the
// change is always committed.
void NolvarProcessor::resetTuning()
{
    changeTuning (
        [] (scala::Tuning& t)
        {
            t.setEqualTemperament();
            return std::string();
        });
}

bool NolvarProcessor::isTuningEqualTemperament() const
{
    const juce::ScopedLock lock (stateLock);
    return tuning.isEqualTemperament();
}

juce::String NolvarProcessor::getTuningName() const
{
    const juce::ScopedLock lock (stateLock);
    // Names may hold characters beyond ASCII, which String's plain char constructor does not
    // accept.
    return juce::String::fromUTF8 (tuning.getName().c_str());
}
