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
    int bitsPerSample = 24;            // 24-bit integer or 32-bit float
    int oggQuality = 6;                // Ogg Vorbis quality 0 (about 64 kbps) to 10 (about 500 kbps)
    juce::File scaleFile, mappingFile; // a Scala tuning, when given
    juce::File timbreFile;             // a timbre profile (nolvar-fit's), when given
    bool matchRoom = false;            // set "room" to the amount that matches the profile's room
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

// The file formats the renderer writes, named by the output's extension.
enum class OutputFormat
{
    wav,
    flac,
    ogg,
    aiff
};
std::optional<OutputFormat> outputFormatFor (const juce::File& file);
juce::String describeOutput (const RenderOptions& options); // "24-bit WAV", "Ogg Vorbis quality 6", ...

// What a render produced: its length (the events' span plus the tail) and loudest sample.
struct RenderSummary
{
    juce::int64 length = 0;
    float peak = 0.0f;
    juce::String error; // set when the render did not happen or did not complete
};

// Samples a render of these events gives: the events' span plus the tail.
juce::int64 renderLength (const std::vector<TimedMidi>& events, const RenderOptions& options);

// Renders the events through a fresh processor in full-size blocks (the last one padded with
// silence), handing each block's samples to the sink as they are made; a sink that returns false
// stops the render.
using BlockSink = std::function<bool (const juce::AudioBuffer<float>& block, int numSamples)>;
RenderSummary renderBlocks (const std::vector<TimedMidi>& events, const RenderOptions& options,
                            const BlockSink& sink,
                            const std::function<void (double progress)>& onProgress = {});

// The same, kept in memory.
struct RenderResult
{
    juce::AudioBuffer<float> audio;
    float peak = 0.0f;
    juce::String error;
};
RenderResult renderEvents (const std::vector<TimedMidi>& events, const RenderOptions& options,
                           const std::function<void (double progress)>& onProgress = {});

// Renders straight into the output file in the format its extension names, so memory stays the
// same whatever the length. The output is checked before rendering starts, and the file is
// written beside the target and moved there only when complete: on failure none is left.
RenderSummary renderToFile (const std::vector<TimedMidi>& events, const RenderOptions& options,
                            const std::function<void (double progress)>& onProgress = {});
