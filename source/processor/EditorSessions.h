#pragma once

#include "timbre/RecordingRoom.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

// What the window's parts ask of the instrument, each part only its own share. The processor
// implements them all. [message thread]

// Factory presets (the host's programs), the preset in force and the state a preset file holds.
class PresetSession
{
public:
    virtual ~PresetSession() = default;
    virtual int getNumPrograms() = 0;
    virtual int getCurrentProgram() = 0;
    virtual void setCurrentProgram (int index) = 0;
    virtual const juce::String getProgramName (int index) = 0;
    virtual juce::String getPresetName() const = 0;
    virtual void setPresetName (const juce::String& name) = 0;
    virtual bool isPresetModified() = 0;
    virtual juce::String getStateText() = 0;
    // Why the text was refused (nothing changed then), else an empty string.
    virtual juce::String setStateText (const juce::String& text, const juce::String& name) = 0;
};

// Microtuning from Scala files; each load returns why it failed, else an empty string.
class TuningSession
{
public:
    virtual ~TuningSession() = default;
    virtual juce::String getTuningName() const = 0;
    virtual bool isTuningEqualTemperament() const = 0;
    virtual juce::String loadTuningScale (const juce::File& file) = 0;
    virtual juce::String loadTuningMapping (const juce::File& file) = 0;
    virtual void resetTuning() = 0;
};

// A timbre fitted to a recording, or the instrument's own; the recording it may be fitted to.
class TimbreSession
{
public:
    virtual ~TimbreSession() = default;
    virtual juce::String getTimbreName() const = 0;
    virtual juce::String getTimbreProfileText() const = 0;
    virtual bool hasRecordedArticulation() const = 0;
    // The room the profile's recording was made in, when its fit looked for one.
    virtual std::optional<timbre::RecordingRoom> getTimbreRoom() const = 0;
    // Sets "Reverb" to the amount that matches the profile's room; false when it has none.
    virtual bool matchReverbToTimbreRoom() = 0;
    virtual juce::String setTimbreProfile (const juce::String& text) = 0;
    virtual juce::String loadTimbreProfile (const juce::File& file) = 0;
    virtual void resetTimbre() = 0;
    virtual juce::File getReferenceFile() const = 0;
    // The instrument's "Tune A4", Hz.
    virtual float getTuneA4() const = 0;
    // The reference's performance (a MIDI file on its clock), for the reference player's "Play"
    // and "Ref + synth".
    virtual void setReferencePerformance (const juce::MidiFile& midi) = 0;
};
