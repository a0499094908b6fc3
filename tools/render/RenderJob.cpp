#include "RenderJob.h"

#include "processor/NolvarProcessor.h"
#include "reference/DemoPhrase.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace
{
constexpr juce::int64 defaultTempo = 500000; // microseconds per quarter note (120 bpm)

std::optional<double> parseNumber (const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();
    if (utf8.empty())
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod (utf8.c_str(), &end);
    if (errno != 0 || end == nullptr || *end != '\0' || ! std::isfinite (value))
        return std::nullopt;
    return value;
}
} // namespace

juce::String renderUsage()
{
    juce::String parameters;
    for (const auto& spec : parameterSpecs)
        parameters << "  --" << spec.id << " VALUE"
                   << juce::String::repeatedString (" ", 12 - (int) strlen (spec.id)) << spec.name << ", "
                   << juce::String (spec.minValue, spec.decimals) << " to "
                   << juce::String (spec.maxValue, spec.decimals) << spec.suffix << " (default "
                   << juce::String (spec.defaultValue, spec.decimals) << spec.suffix << ")\n";

    return "Usage: nolvar-render [options] INPUT.mid --output OUTPUT.wav\n"
           "       nolvar-render [options] --demo --output OUTPUT.wav\n"
           "\n"
           "Renders a standard MIDI file (type 0 or 1) through the Nolvar instrument to a stereo WAV file.\n"
           "\n"
           "  -o, --output FILE   WAV file to write (required)\n"
           "  --demo              render the built-in demo phrase instead of a MIDI file\n"
           "  --rate HZ           sample rate, 8000 to 384000 (default 48000)\n"
           "  --block N           samples per processing block, 1 to 65536 (default 512)\n"
           "  --bits 24|32        24-bit integer or 32-bit float samples (default 24)\n"
           "  --tail SECONDS      time rendered after the last event, 0 to 60 (default 4)\n" +
           parameters + "  -h, --help          show this text\n";
}

ParsedOptions parseRenderOptions (const juce::StringArray& arguments)
{
    RenderOptions options;
    auto fail = [] (const juce::String& message) { return ParsedOptions { std::nullopt, message }; };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (argument == "-h" || argument == "--help")
        {
            options.showHelp = true;
            return { options, {} };
        }
        if (argument == "--demo")
        {
            options.useDemoPhrase = true;
            continue;
        }
        if (! argument.startsWith ("-") || argument == "-")
        {
            if (options.midiFile != juce::File())
                return fail ("more than one input file given: " + argument);
            options.midiFile = juce::File::getCurrentWorkingDirectory().getChildFile (argument);
            continue;
        }

        const bool takesValue =
            argument == "-o" || argument == "--output" || argument == "--rate" || argument == "--block" ||
            argument == "--bits" || argument == "--tail" ||
            (argument.startsWith ("--") && findParameterSpec (argument.substring (2)) != nullptr);
        if (! takesValue)
            return fail ("unknown option " + argument);
        if (i + 1 >= arguments.size())
            return fail ("option " + argument + " needs a value");
        const auto& valueText = arguments[++i];

        if (argument == "-o" || argument == "--output")
        {
            options.outputFile = juce::File::getCurrentWorkingDirectory().getChildFile (valueText);
            continue;
        }

        const auto value = parseNumber (valueText);
        if (! value)
            return fail ("option " + argument + " needs a number, not \"" + valueText + "\"");

        auto inRange = [&] (double lo, double hi) { return *value >= lo && *value <= hi; };
        auto rangeError = [&] (const juce::String& range)
        { return fail ("option " + argument + " must be " + range + ", not " + valueText); };

        if (argument == "--rate")
        {
            if (! inRange (8000.0, 384000.0) || *value != std::floor (*value))
                return rangeError ("a whole number of hertz from 8000 to 384000");
            options.sampleRate = *value;
        }
        else if (argument == "--block")
        {
            if (! inRange (1.0, 65536.0) || *value != std::floor (*value))
                return rangeError ("a whole number from 1 to 65536");
            options.blockSize = (int) *value;
        }
        else if (argument == "--bits")
        {
            if (*value != 24.0 && *value != 32.0)
                return rangeError ("24 or 32");
            options.bitsPerSample = (int) *value;
        }
        else if (argument == "--tail")
        {
            if (! inRange (0.0, 60.0))
                return rangeError ("from 0 to 60 seconds");
            options.tailSeconds = *value;
        }
        else if (const auto* spec = findParameterSpec (argument.substring (2)))
        {
            if (! inRange (spec->minValue, spec->maxValue))
                return rangeError ("from " + juce::String (spec->minValue, spec->decimals) + " to " +
                                   juce::String (spec->maxValue, spec->decimals));
            options.parameterValues[spec->id] = (float) *value;
        }
    }

    if (options.useDemoPhrase == (options.midiFile != juce::File()))
        return fail (options.useDemoPhrase ? "give either a MIDI file or --demo, not both"
                                           : "no MIDI file given");
    if (options.outputFile == juce::File())
        return fail ("no output file given (--output FILE)");

    return { options, {} };
}

//==============================================================================
juce::int64 tickToSample (juce::int64 tick,
                          const std::vector<std::pair<juce::int64, juce::int64>>& tempoChanges,
                          int ticksPerQuarter, juce::int64 sampleRate)
{
    // Sum of ticks x microseconds-per-quarter over the tempo segments before the tick: exact.
    __int128 tickMicros = 0;
    juce::int64 segmentStart = 0;
    juce::int64 tempo = defaultTempo;
    for (const auto& [changeTick, changeTempo] : tempoChanges)
    {
        if (changeTick >= tick)
            break;
        tickMicros += (__int128) (changeTick - segmentStart) * tempo;
        segmentStart = changeTick;
        tempo = changeTempo;
    }
    tickMicros += (__int128) (tick - segmentStart) * tempo;

    return (juce::int64) (tickMicros * sampleRate / ((__int128) ticksPerQuarter * 1000000));
}

MidiReadResult readMidiFile (const juce::File& file, double sampleRate)
{
    MidiReadResult result;
    if (file.isDirectory() || ! file.existsAsFile())
    {
        result.error = "MIDI file not found: " + file.getFullPathName();
        return result;
    }

    juce::FileInputStream stream (file);
    if (! stream.openedOk())
    {
        result.error = "cannot read " + file.getFullPathName() + ": " + stream.getStatus().getErrorMessage();
        return result;
    }

    result = readMidiStream (stream, sampleRate);
    if (result.error.isNotEmpty())
        result.error = file.getFullPathName() + result.error;
    return result;
}

MidiReadResult readMidiStream (juce::InputStream& stream, double sampleRate)
{
    MidiReadResult result;
    juce::MidiFile midi;
    int fileType = 0;
    if (! midi.readFrom (stream, false, &fileType))
    {
        result.error = " is not a standard MIDI file";
        return result;
    }
    if (fileType != 0 && fileType != 1)
    {
        result.error =
            " is a type " + juce::String (fileType) + " MIDI file; only types 0 and 1 can be rendered";
        return result;
    }

    const auto rate = (juce::int64) sampleRate;
    const short timeFormat = midi.getTimeFormat();

    std::vector<std::pair<juce::int64, juce::int64>> tempoChanges;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* holder : *midi.getTrack (t))
        {
            const auto& m = holder->message;
            if (m.isTempoMetaEvent() && m.getMetaEventLength() == 3)
            {
                const auto* d = m.getMetaEventData();
                tempoChanges.emplace_back ((juce::int64) m.getTimeStamp(), (d[0] << 16) | (d[1] << 8) | d[2]);
            }
        }
    std::stable_sort (tempoChanges.begin(), tempoChanges.end(),
                      [] (const auto& a, const auto& b) { return a.first < b.first; });

    auto toSample = [&] (juce::int64 tick) -> juce::int64
    {
        if (timeFormat > 0)
            return tickToSample (tick, tempoChanges, timeFormat, rate);
        // SMPTE time: frames per second times ticks per frame.
        const juce::int64 ticksPerSecond = (juce::int64) (-(timeFormat >> 8)) * (timeFormat & 0xff);
        return ticksPerSecond > 0 ? (juce::int64) ((__int128) tick * rate / ticksPerSecond) : 0;
    };

    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* holder : *midi.getTrack (t))
        {
            const auto& m = holder->message;
            if (m.isMetaEvent() || m.isSysEx())
                continue;
            result.events.push_back ({ toSample ((juce::int64) m.getTimeStamp()), m });
        }

    std::stable_sort (result.events.begin(), result.events.end(),
                      [] (const TimedMidi& a, const TimedMidi& b) { return a.sample < b.sample; });

    // Times in a damaged or hostile file can lie days or years ahead.
    if (! result.events.empty() && (double) result.events.back().sample > maxRenderSeconds * sampleRate)
    {
        const auto hours = (double) result.events.back().sample / sampleRate / 3600.0;
        result.events.clear();
        result.error = " has events " + juce::String (hours, 1) + " hours in; at most " +
                       juce::String ((int) (maxRenderSeconds / 3600.0)) + " hours can be rendered";
    }
    return result;
}

std::vector<TimedMidi> demoPhraseEvents (double sampleRate)
{
    std::vector<TimedMidi> events;
    for (const auto& row : demoPhrase)
    {
        const auto bytes = demoEventBytes (row);
        const auto sample = row.time > 0.0 ? (juce::int64) (row.time * sampleRate) : 0;
        events.push_back ({ sample, juce::MidiMessage (bytes.status, bytes.data1, bytes.data2) });
    }
    return events;
}

//==============================================================================
RenderResult renderEvents (const std::vector<TimedMidi>& events, const RenderOptions& options,
                           const std::function<void (double)>& onProgress)
{
    NolvarProcessor processor;
    for (const auto& [id, value] : options.parameterValues)
        if (auto* parameter = processor.parameters.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));

    const int blockSize = options.blockSize;
    processor.setNonRealtime (true);
    processor.setPlayConfigDetails (0, 2, options.sampleRate, blockSize);
    processor.prepareToPlay (options.sampleRate, blockSize);

    const juce::int64 lastEvent = events.empty() ? 0 : events.back().sample;
    const juce::int64 length =
        lastEvent + (juce::int64) std::llround (options.tailSeconds * options.sampleRate);
    const juce::int64 covered = std::max (length, lastEvent + 1); // every event reaches the processor

    RenderResult result;
    result.audio.setSize (2, (int) length);
    result.audio.clear();

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    size_t nextEvent = 0;

    for (juce::int64 start = 0; start < covered; start += blockSize)
    {
        block.clear();
        midi.clear();
        while (nextEvent < events.size() && events[nextEvent].sample < start + blockSize)
        {
            midi.addEvent (events[nextEvent].message, (int) (events[nextEvent].sample - start));
            ++nextEvent;
        }

        processor.processBlock (block, midi);

        const auto keep = (int) std::min<juce::int64> (blockSize, length - start);
        for (int channel = 0; channel < 2 && keep > 0; ++channel)
            result.audio.copyFrom (channel, (int) start, block, channel, 0, keep);

        if (onProgress)
            onProgress ((double) (start + blockSize) / (double) covered);
    }

    for (int channel = 0; channel < 2; ++channel)
        result.peak =
            std::max (result.peak, result.audio.getMagnitude (channel, 0, result.audio.getNumSamples()));
    return result;
}

bool writeWavFile (const juce::AudioBuffer<float>& audio, const RenderOptions& options, juce::String& error)
{
    const auto& target = options.outputFile;
    if (target.isDirectory())
    {
        error = "the output is a folder: " + target.getFullPathName();
        return false;
    }
    if (! target.getParentDirectory().isDirectory())
    {
        error = "the output folder does not exist: " + target.getParentDirectory().getFullPathName();
        return false;
    }

    juce::TemporaryFile temporary (target);
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
        if (! stream->openedOk())
        {
            error = "cannot write to " + target.getParentDirectory().getFullPathName() + ": " +
                    stream->getStatus().getErrorMessage();
            return false;
        }

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), options.sampleRate, (unsigned int) audio.getNumChannels(),
                                 options.bitsPerSample, {}, 0));
        if (writer == nullptr)
        {
            error = "cannot create a WAV writer";
            return false;
        }
        stream.release(); // the writer owns the stream now

        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) || ! writer->flush())
        {
            error = "writing " + target.getFullPathName() + " failed";
            return false;
        }
    }

    if (! temporary.overwriteTargetFileWithTemporary())
    {
        error = "cannot move the rendered file to " + target.getFullPathName();
        return false;
    }
    return true;
}
