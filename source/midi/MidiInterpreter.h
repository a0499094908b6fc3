#pragma once

#include "midi/PerformanceControls.h"
#include "voice/WoodwindVoice.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

// Where the breath comes from.
enum class BreathSource
{
    wheel,           // the mod wheel (CC1) and a breath controller (CC2)
    channelPressure, // channel aftertouch
    polyAftertouch   // the sounding key's polyphonic aftertouch
};

// Turns MIDI into what the monophonic voice plays: notes and legato, the keyswitches below C2 and
// the voice settings they select, the breath from the chosen source, expression, pitch bend, and
// MPE (zones from the configuration message or forced on; the sounding note's member channel
// bends it, blows it and sets its brightness). [audio thread] unless marked.
class MidiInterpreter
{
public:
    static constexpr int lowestPlayedNote = 36;   // below are keyswitches
    static constexpr float pitchBendRange = 2.0f; // semitones, without MPE

    explicit MidiInterpreter (PerformanceControls controls);

    // [any thread] Settings, saved with the state.
    void setBreathSource (BreathSource source) noexcept { breathSource.store ((int) source); }
    BreathSource getBreathSource() const noexcept { return (BreathSource) breathSource.load(); }
    // MPE on even without a configuration message: a lower zone of 15 member channels.
    void setMpeForced (bool forced) noexcept { mpeForced.store (forced); }
    bool isMpeForced() const noexcept { return mpeForced.load(); }
    // [any thread] MPE is on: forced, or a configuration message set up a zone.
    bool isMpeOn() const noexcept { return mpeForced.load() || mpeConfigured.load(); }

    // The voice's settings from the performance controls, with A4 at a4Hz.
    VoiceSettings makeVoiceSettings (float a4Hz) const noexcept;
    // The voice's settings, breath and vibrato depth from the controls (a block's start, a
    // changed control).
    void updateVoice (WoodwindVoice& voice, float a4Hz) const noexcept;

    // One MIDI event, applied to the voice.
    void handle (const juce::uint8* data, int numBytes, WoodwindVoice& voice, float a4Hz);

    // Expression (CC11), 0..1.
    float getExpression() const noexcept { return expression; }
    // Brightness from the sounding note's CC74 under MPE, -1..1 (64 is 0); 0 without MPE.
    float getBrightness() const noexcept;

    // Channels, zones and held notes as after loading: no bends, no pressure, nothing held.
    void reset();

    // The timbre profile's recorded articulation, played by the attack type "Recorded" (3), or none
    // (null): that type then plays as Swell and its keyswitch does nothing. Copied.
    void setRecordedArticulation (const RecordedArticulation* articulation) noexcept;
    bool hasRecordedArticulation() const noexcept { return recordedAvailable; }

    static constexpr int recordedArticulationType = 3;

private:
    struct ChannelState
    {
        float bend = 0.0f;      // -1..1
        float pressure = -1.0f; // 0..1, -1 until the channel sends one
        float timbre = -1.0f;   // CC74 0..1, -1 until the channel sends one
    };

    void applyKeyswitch (int note) noexcept;
    void noteOn (int channel, int note, int velocity, WoodwindVoice& voice, float a4Hz);
    void forgetKey (int note) noexcept;
    void setBreath (float value, WoodwindVoice& voice, float a4Hz) noexcept;
    void followSoundingNote (WoodwindVoice& voice, float a4Hz) noexcept;
    bool isMemberChannel (int channel) const noexcept;
    juce::MPEZone activeZone() const noexcept;
    int soundingChannel() const noexcept;
    int soundingNote() const noexcept;

    PerformanceControls controls;
    RecordedArticulation recorded;
    bool recordedAvailable = false;
    int lastNote = 60; // the recorded attack's register follows the note played
    std::atomic<int> breathSource { (int) BreathSource::wheel };
    std::atomic<bool> mpeForced { false }, mpeConfigured { false };

    juce::MPEZoneLayout zones;
    std::array<ChannelState, 17> channels {}; // 1..16
    float expression = 1.0f;

    // The keys held, oldest first, with their channels: the newest sounds (the voice keeps the
    // same order). Fixed storage: at most one entry per key.
    std::array<std::pair<int, int>, 128> held {};
    int heldCount = 0;
};
