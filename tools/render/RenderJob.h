#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <map>
#include <optional>

// What one run of the offline renderer does, as read from its command line.
struct RenderOptions
{
    juce::File midiFile; // empty with useDemoPhrase
    bool useDemoPhrase = false;
    juce::File outputFile;
    double sampleRate = 48000.0;
    int blockSize = 512;
    int bitsPerSample = 24; // 24-bit integer or 32-bit float
    double tailSeconds = 4.0;
    std::map<juce::String, float> parameterValues; // by parameter ID, real units
    bool showHelp = false;
};

struct ParsedOptions
{
    std::optional<RenderOptions> options;
    juce::String error; // set when options is empty
};

ParsedOptions parseRenderOptions (const juce::StringArray& arguments);
juce::String renderUsage();

// A MIDI event placed on the output's sample timeline.
struct TimedMidi
{
    juce::int64 sample;
    juce::MidiMessage message;
};

// Reads a type 0 or 1 standard MIDI file and places its channel events on the sample timeline.
// Tick positions go through the tempo map in integer arithmetic and are truncated to a sample.
struct MidiReadResult
{
    std::vector<TimedMidi> events;
    juce::String error;
};
MidiReadResult readMidiFile (const juce::File& file, double sampleRate);
// The same from a stream; an error text here starts after the file's name (" is not ...").
MidiReadResult readMidiStream (juce::InputStream& stream, double sampleRate);

// The longest render the renderer accepts, in seconds.
inline constexpr double maxRenderSeconds = 6.0 * 3600.0;

// Sample position of a tick, given tempo changes as (tick, microseconds per quarter note),
// sorted by tick, and the file's ticks per quarter note.
juce::int64 tickToSample (juce::int64 tick,
                          const std::vector<std::pair<juce::int64, juce::int64>>& tempoChanges,
                          int ticksPerQuarter, juce::int64 sampleRate);

// The instrument part of the built-in demo phrase.
std::vector<TimedMidi> demoPhraseEvents (double sampleRate);

struct RenderResult
{
    juce::AudioBuffer<float> audio;
    float peak = 0.0f;
};

// Renders the events through a fresh processor in full-size blocks (the last one padded with
// silence) and returns the events' span plus the tail.
RenderResult renderEvents (const std::vector<TimedMidi>& events, const RenderOptions& options,
                           const std::function<void (double progress)>& onProgress = {});

// Writes the audio as WAV through a temporary file: on failure no file is left at the target.
bool writeWavFile (const juce::AudioBuffer<float>& audio, const RenderOptions& options, juce::String& error);
