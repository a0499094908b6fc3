#pragma once

#include "midi/MidiInterpreter.h"
#include "processor/EditorSessions.h"
#include "processor/LatestValue.h"
#include "processor/OutputMix.h"
#include "processor/Parameters.h"
#include "reference/DemoSequencer.h"
#include "reference/PerformancePlayback.h"
#include "reference/ReferencePlayer.h"
#include "reverb/RoomReverb.h"
#include "spectrum/SpectrumTap.h"
#include "timbre/ProfileFile.h"

#include "tuning/ScalaTuning.h"
#include "voice/WoodwindVoice.h"
#include <optional>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

struct SessionValues;

// The plug-in: owns the parameters, the performance controls, the voice, the room and the
// spectrum taps, and turns each host block of MIDI into the output mix.
class NolvarProcessor : public juce::AudioProcessor,
                        public PresetSession,
                        public TuningSession,
                        public TimbreSession
{
public:
    NolvarProcessor();
    ~NolvarProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // [audio thread] Settings record from the performance controls and "a4".
    VoiceSettings makeVoiceSettings() const noexcept;

    juce::AudioProcessorValueTreeState parameters;
    juce::MidiKeyboardState keyboardState;

    // Performance controls: [audio thread] keyswitches and controllers, [message thread] editor.
    std::atomic<float> modWheel { 0.45f };
    std::atomic<float> vibratoAmount { 1.0f };
    std::atomic<float> vibratoSpeed { 1.0f };
    std::atomic<float> trillSpeed { 1.0f };
    std::atomic<int> articulationType { 0 };
    std::atomic<bool> vibratoOn { true };
    std::atomic<bool> vibratoFast { false };
    std::atomic<bool> trillContinuous { true };
    std::atomic<int> trillOnceUsed { 0 };
    std::atomic<int> trillMode { 0 };

    // MIDI to the voice: notes, keyswitches, breath source, bend and MPE. Its settings (breath
    // source, MPE forced on) may be changed from any thread and are saved with the state.
    PerformanceControls controls { modWheel,  vibratoAmount, vibratoSpeed,    trillSpeed,    articulationType,
                                   vibratoOn, vibratoFast,   trillContinuous, trillOnceUsed, trillMode };
    MidiInterpreter midi { controls };

    // [audio thread] writes, [message thread] spectrum view reads.
    SpectrumTap synthTap;
    SpectrumTap referenceTap;

    // The reference recording, its transport and A-B loop: [message thread] the editor loads,
    // plays and seeks; [audio thread] the output mix reads it and the demo drives it.
    ReferencePlayer referencePlayer;
    // [message thread] requests start and stop; [audio thread] runs it at the top of each block.
    DemoSequencer demo { referencePlayer, controls };
    // [message thread] hands over the reference's performance and plays it; [audio thread] adds
    // its events in step with the reference player.
    PerformancePlayback performance { controls };

    // Written in prepareToPlay, read by the spectrum view on the message thread.
    std::atomic<double> currentSampleRate { 48000.0 };

    // [message thread] Replaces the reference recording. False, and nothing changed, when no
    // registered format reads the file.
    bool loadReference (const juce::File& file)
    {
        const bool loaded = referencePlayer.load (file);
        if (loaded)
            performance.setSequence (nullptr); // it was the old recording's
        return loaded;
    }

    // Where the default reference recording and the file chooser live.
    static juce::File defaultReferenceFolder();
    static juce::File defaultReferenceFile();
    juce::File getReferenceFile() const override { return referencePlayer.getFile(); }
    float getTuneA4() const override;
    void setReferencePerformance (const juce::MidiFile& midi) override
    {
        performance.setSequence (PerformancePlayback::fromMidi (midi));
    }

    // [message thread] The editor's "Spectrum" toggle, kept on the state tree's root as
    // "spectrumVisible" (absent means shown). Safe against a save or restore on a host thread.
    bool isSpectrumVisible() const;
    void setSpectrumVisible (bool shouldShow);
    // [message thread] The window's zoom, kept as "zoom" on the root like the spectrum's choice;
    // 0 when the project has none (or one outside 0.75 to 2).
    float getEditorZoom() const;
    void setEditorZoom (float zoom);

    // [message thread] Microtuning from Scala files. Each returns an empty string when the tuning
    // changed, else why it did not, and the current tuning stays. The new pitches apply from the
    // next note; the files' text is saved with the state.
    juce::String loadTuningScale (const juce::File& file) override;
    juce::String loadTuningMapping (const juce::File& file) override;
    juce::String setTuningScale (const juce::String& text, const juce::String& fileName);
    juce::String setTuningMapping (const juce::String& text, const juce::String& fileName);
    void resetTuning() override;
    // "12-TET" without a scale or mapping, else the files' names.
    juce::String getTuningName() const override;
    bool isTuningEqualTemperament() const override;

    // [message thread] A timbre fitted to a recording (a profile file's text), or the instrument's
    // own. A profile that does not read is refused with the reason and the current timbre stays.
    // It applies from the next block; its values are saved with the state.
    juce::String setTimbreProfile (const juce::String& text) override;
    juce::String loadTimbreProfile (const juce::File& file) override;
    void resetTimbre() override;
    // Whether the profile carries a recorded articulation: the attack type "Recorded" is offered.
    bool hasRecordedArticulation() const override;
    std::optional<timbre::RecordingRoom> getTimbreRoom() const override;
    bool matchReverbToTimbreRoom() override;
    // The profile's name, empty for the instrument's own timbre.
    juce::String getTimbreName() const override;
    // The profile as a file's text, empty for the instrument's own timbre.
    juce::String getTimbreProfileText() const override;

    // [message thread] Presets. A factory preset is a program (setCurrentProgram); a preset file
    // holds exactly the saved state's text. setStateText returns why a text was refused (and then
    // nothing changed), else an empty string; name is the preset's.
    juce::String getStateText() override;
    juce::String setStateText (const juce::String& text, const juce::String& name) override;
    // The preset last loaded or saved (empty when none), and whether anything changed since.
    juce::String getPresetName() const override;
    void setPresetName (const juce::String& name) override;
    bool isPresetModified() override;

    // [audio thread] Expression controller (CC11), 0..1.
    float getExpression() const noexcept { return midi.getExpression(); }
    const WoodwindVoice& getVoice() const noexcept { return voice; }
    // [audio thread] The last block's MIDI as the voice received it: the host's events with the
    // on-screen keyboard's and the demo's added.
    const juce::MidiBuffer& getBlockMidi() const noexcept { return blockMidi; }

private:
    // The saved state (ProcessorState.cpp), with stateLock held.
    std::unique_ptr<juce::XmlElement> captureStateLocked();
    bool restoreStateLocked (const juce::XmlElement& xml);
    SessionValues sessionValuesLocked() const;
    void applySessionValuesLocked (const SessionValues& values);

    void updateBrightness() noexcept;
    juce::String stateTextLocked();
    juce::String soundingStateLocked();
    void growBlockBuffers (int numSamples);
    float readParameter (const std::atomic<float>* parameter, float fallback) const noexcept;
    juce::String changeTuning (const std::function<std::string (scala::Tuning&)>& change);
    void reserveBlockMidi (size_t bytes);

    WoodwindVoice voice;
    RoomReverb reverb;
    std::vector<float> roomLeft, roomRight;
    std::vector<float> voiceBuffer;
    juce::AudioBuffer<float> referenceBuffer;
    OutputMix output;
    // Set by a prepare with a usable rate and block size; until then blocks are silent.
    bool prepared = false;
    // The block's MIDI: the host's events, the on-screen keyboard's and the demo's, merged here so
    // that adding them never grows the host's buffer on the audio thread.
    juce::MidiBuffer blockMidi;

    // Held by the state save and restore and by the editor's writes to the tree's root, which
    // run on different threads. Never taken on the audio thread.
    juce::CriticalSection stateLock;

    // The tuning as loaded (under stateLock) and its key pitches on their way to the voice.
    scala::Tuning tuning;
    LatestValue<KeyPitches> keyPitchesForVoice;

    // The preset in force: its name and the state it restored (under stateLock), to tell a change.
    juce::String presetName, presetBaseline;
    std::atomic<int> currentProgram { 0 };

    // The timbre profile as loaded (under stateLock; none for the instrument's own) and its values
    // on their way to the voice.
    std::optional<timbre::ProfileFile> timbreFile;
    struct SoundProfile
    {
        timbre::TimbreProfile timbre;
        bool hasArticulation = false;
        RecordedArticulation articulation;
    };
    static SoundProfile soundProfileOf (const std::optional<timbre::ProfileFile>& file);
    LatestValue<SoundProfile> timbreForVoice;
    SoundProfile arrivingTimbre; // audio thread

    // Raw parameter values, looked up once: the audio thread reads them without the tree's lock.
    std::atomic<float>* levelParameter = nullptr;
    std::atomic<float>* roomParameter = nullptr;
    std::atomic<float>* a4Parameter = nullptr;
    std::atomic<float>* refLevelParameter = nullptr;
    std::atomic<float>* brightnessParameter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NolvarProcessor)
};
