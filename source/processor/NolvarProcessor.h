#pragma once

#include "processor/Parameters.h"
#include "reference/ReferenceTransport.h"
#include "reverb/RoomReverb.h"
#include "spectrum/SpectrumTap.h"
#include "voice/WoodwindVoice.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <vector>

// The plug-in: owns the parameters, the performance controls, the voice, the room and the
// spectrum taps, and turns each host block of MIDI into the output mix.
class NolvarProcessor : public juce::AudioProcessor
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
    // [audio thread] Breath and vibrato-depth targets of the voice from the wheel and expression.
    void updateBreathTargets() noexcept;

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

    // Reference loop marks in seconds: [message thread] editor writes, [audio thread] reads.
    std::atomic<bool> loopEnabled { false };
    std::atomic<double> loopStart { 0.0 };
    std::atomic<double> loopEnd { 0.0 };

    // [audio thread] writes, [message thread] spectrum view reads.
    SpectrumTap synthTap;
    SpectrumTap referenceTap;

    // Demo mailbox: [message thread] 1 start, 2 stop; [audio thread] takes it each block.
    std::atomic<int> demoRequest { 0 };
    // [audio thread] writes: 0 idle, 1 reference section, 2 instrument section.
    std::atomic<int> demoState { 0 };

    // Written in prepareToPlay, read by the spectrum view on the message thread.
    std::atomic<double> currentSampleRate { 48000.0 };

    // [message thread] Replaces the reference recording. False, and nothing changed, when no
    // registered format reads the file.
    bool loadReference (const juce::File& file);

    // Where the default reference recording and the file chooser live.
    static juce::File defaultReferenceFolder();
    static juce::File defaultReferenceFile();

    // [audio thread] Expression controller (CC11), 0..1.
    float getExpression() const noexcept { return expression; }
    const WoodwindVoice& getVoice() const noexcept { return voice; }

private:
    void dispatchMidiEvent (const juce::uint8* data, int numBytes);
    void applyKeyswitch (int note) noexcept;
    void applyNoteOn (int note, int velocity);
    void growBlockBuffers (int numSamples);
    void installReference (std::unique_ptr<juce::AudioFormatReader> reader, const juce::File& file);
    void readReference (int numSamples);
    void checkReferenceLoop();

    // Demo sequencer, [audio thread] at the top of each block.
    void takeDemoRequest (juce::MidiBuffer& midi);
    void startDemo();
    void runDemoStep (juce::MidiBuffer& midi, int numSamples);
    void restoreDemoControls() noexcept;

    struct SavedControls
    {
        float modWheel = 0.0f;
        int articulationType = 0;
        bool vibratoOn = true;
        bool vibratoFast = false;
        int trillMode = 0;
        bool trillContinuous = true;
    };
    SavedControls demoSavedControls;
    juce::int64 demoSectionSamples = 0;
    double demoStart = 0.0;
    double demoEnd = 0.0;
    juce::int64 demoPosition = 0;

    WoodwindVoice voice;
    RoomReverb reverb;
    std::vector<float> roomLeft, roomRight;
    float expression = 1.0f;
    std::vector<float> voiceBuffer;
    juce::AudioBuffer<float> referenceBuffer;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> levelGain, referenceGain;
    int refSamples = 0;

    // Raw parameter values, looked up once: the audio thread reads them without the tree's lock.
    std::atomic<float>* levelParameter = nullptr;
    std::atomic<float>* roomParameter = nullptr;
    std::atomic<float>* a4Parameter = nullptr;
    std::atomic<float>* refLevelParameter = nullptr;

    // Reference player. Declared last, in this order, so the transport goes before its source and
    // reader thread (the destructor detaches the source and stops the thread first).
    juce::AudioFormatManager formatManager;
    juce::TimeSliceThread referenceThread { "Reference reader" };
    std::unique_ptr<juce::AudioFormatReaderSource> referenceSource;

public:
    // [message thread] starts, stops, seeks; [audio thread] reads, loops, and the demo drives it.
    ReferenceTransport referenceTransport;
    // [message thread] File name of the loaded reference; empty when none is loaded.
    juce::String referenceName;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NolvarProcessor)
};
