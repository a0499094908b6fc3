/*
 * Turns command-line options and MIDI into rendered audio. parseRenderOptions checks the
 * arguments, readMidiFile or demoPhraseEvents supplies events timed in samples, and renderBlocks
 * plays them block by block through a fresh NolvarProcessor into a sink. renderEvents and
 * renderToFile are two sinks around that one loop, one filling a buffer in memory and the other an
 * audio file. The events must be in ascending order of sample, since the loop walks them once and
 * takes the last one as the end. Failures come back as text in the results, where an empty error
 * means success.
 */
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

// Accepts text that is a finite number from end to end. strtod stops at the first character it
// cannot use, so 48k leaves end at the k and is refused. 1e999 is caught by errno, and inf or nan,
// which strtod accepts, by isfinite. Empty text needs its own test, because strtod would return 0
// with end already at the terminator.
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
    // The parameter lines come from the table, so a new entry appears in the help by itself. The
    // padding lines up the names: an id of 4 letters gets 8 spaces, one of 10 letters gets 2.
    for (const auto& spec : parameterSpecs)
        parameters << "  --" << spec.id << " VALUE"
                   << juce::String::repeatedString (" ", 12 - (int) strlen (spec.id)) << spec.name << ", "
                   << juce::String (spec.minValue, spec.decimals) << " to "
                   << juce::String (spec.maxValue, spec.decimals) << spec.suffix << " (default "
                   << juce::String (spec.defaultValue, spec.decimals) << spec.suffix << ")\n";

    return "Usage: nolvar-render [options] INPUT.mid --output OUTPUT.wav\n"
           "       nolvar-render [options] --demo --output OUTPUT.wav\n"
           "\n"
           "Renders a standard MIDI file (type 0 or 1) through the Nolvar instrument to a stereo audio "
           "file.\n"
           "\n"
           "  -o, --output FILE   file to write (required); its extension names the format:\n"
           "                      .wav, .flac, .ogg (Ogg Vorbis) or .aif/.aiff\n"
           "  --demo              render the built-in demo phrase instead of a MIDI file\n"
           "  --rate HZ           sample rate, 8000 to 384000 (default 48000)\n"
           "  --block N           samples per processing block, 1 to 65536 (default 512)\n"
           "  --bits 24|32        24-bit integer or 32-bit float samples (default 24; WAV only for 32)\n"
           "  --quality N         Ogg Vorbis quality, 0 (about 64 kbps) to 10 (about 500 kbps) (default 6)\n"
           "  --scl FILE          tune to a Scala scale\n"
           "  --kbm FILE          map the keys by a Scala keyboard mapping\n"
           "  --timbre FILE       play with a timbre profile that nolvar-fit wrote\n"
           "  --match-room        set --room to the amount whose reverberant level matches the\n"
           "                      room the profile's recording was made in (its decay stays)\n"
           "  --tail SECONDS      time rendered after the last event, 0 to 60 (default 4)\n" +
           parameters + "  -h, --help          show this text\n";
}

// Returns either the options or a message, and stops at the first argument it must refuse. Checks
// that involve several options wait until after the loop, because the options may come in any
// order. --help returns at once and skips those checks, so it works without an input or output.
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
        if (argument == "--match-room")
        {
            options.matchRoom = true;
            continue;
        }
        // A lone dash counts as a file name here, not as an option.
        if (! argument.startsWith ("-") || argument == "-")
        {
            if (options.midiFile != juce::File())
                return fail ("more than one input file given: " + argument);
            options.midiFile = juce::File::getCurrentWorkingDirectory().getChildFile (argument);
            continue;
        }

        // Settled before the value is fetched, so that a misspelt option at the end of the line is
        // reported as unknown and not as lacking a value. An option added below must be listed
        // here too, or it is refused before its branch is reached.
        const bool takesValue =
            argument == "-o" || argument == "--output" || argument == "--rate" || argument == "--block" ||
            argument == "--bits" || argument == "--tail" || argument == "--quality" || argument == "--scl" ||
            argument == "--kbm" || argument == "--timbre" ||
            (argument.startsWith ("--") && findParameterSpec (argument.substring (2)) != nullptr);
        if (! takesValue)
            return fail ("unknown option " + argument);
        if (i + 1 >= arguments.size())
            return fail ("option " + argument + " needs a value");
        // The value is taken whatever it starts with, so --tail -1 gets as far as the range check
        // and its message, and a parameter can be given a negative number.
        const auto& valueText = arguments[++i];

        if (argument == "-o" || argument == "--output")
        {
            options.outputFile = juce::File::getCurrentWorkingDirectory().getChildFile (valueText);
            continue;
        }
        if (argument == "--timbre")
        {
            options.timbreFile = juce::File::getCurrentWorkingDirectory().getChildFile (valueText);
            continue;
        }
        if (argument == "--scl" || argument == "--kbm")
        {
            (argument == "--scl" ? options.scaleFile : options.mappingFile) =
                juce::File::getCurrentWorkingDirectory().getChildFile (valueText);
            continue;
        }

        // The options that take a path have all continued by now; what is left takes a number.
        const auto value = parseNumber (valueText);
        if (! value)
            return fail ("option " + argument + " needs a number, not \"" + valueText + "\"");

        auto inRange = [&] (double lo, double hi) { return *value >= lo && *value <= hi; };
        auto rangeError = [&] (const juce::String& range)
        { return fail ("option " + argument + " must be " + range + ", not " + valueText); };

        if (argument == "--rate")
        {
            // readMidiStream counts in whole hertz, so a fractional rate such as 44100.5 would put
            // the events out of step with the audio.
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
        else if (argument == "--quality")
        {
            if (! inRange (0.0, 10.0) || *value != std::floor (*value))
                return rangeError ("a whole number from 0 to 10");
            options.oggQuality = (int) *value;
        }
        else if (argument == "--tail")
        {
            if (! inRange (0.0, 60.0))
                return rangeError ("from 0 to 60 seconds");
            options.tailSeconds = *value;
        }
        else if (const auto* spec = findParameterSpec (argument.substring (2)))
        {
            // The range is in the parameter's own units, as the help shows it; renderBlocks
            // converts to the 0 to 1 that the processor expects. A parameter given twice keeps its
            // last value.
            if (! inRange (spec->minValue, spec->maxValue))
                return rangeError ("from " + juce::String (spec->minValue, spec->decimals) + " to " +
                                   juce::String (spec->maxValue, spec->decimals));
            options.parameterValues[spec->id] = (float) *value;
        }
    }

    // Exactly one source is wanted. The two sides are equal when both are given (true and true) or
    // neither is (false and false), and the flag then tells which message fits.
    if (options.useDemoPhrase == (options.midiFile != juce::File()))
        return fail (options.useDemoPhrase ? "give either a MIDI file or --demo, not both"
                                           : "no MIDI file given");
    if (options.outputFile == juce::File())
        return fail ("no output file given (--output FILE)");
    if (options.matchRoom && options.timbreFile == juce::File())
        return fail ("--match-room needs a profile (--timbre FILE)");

    if (options.outputFile.isDirectory())
        return fail ("the output is a folder: " + options.outputFile.getFullPathName());
    const auto format = outputFormatFor (options.outputFile);
    if (! format)
        return fail ("cannot write \"" + options.outputFile.getFileExtension() +
                     "\" files: the output must end in .wav, .flac, .ogg, .aif or .aiff");
    // Tested after the loop because --bits may stand before or after --output.
    if (options.bitsPerSample == 32 && (*format == OutputFormat::flac || *format == OutputFormat::aiff))
        return fail ("FLAC and AIFF hold integer samples: use --bits 24, or a .wav output for 32-bit float");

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
    // The changes must be sorted by tick. Example with 480 ticks per quarter at 48000 Hz: 500000
    // microseconds from the start, 250000 from tick 480. For tick 960 the loop adds 480 x 500000,
    // the line after it 480 x 250000, together 360000000. Times 48000 and divided by 480 x
    // 1000000, that is sample 36000, or 0.75 s.
    for (const auto& [changeTick, changeTempo] : tempoChanges)
    {
        // A change on the tick itself cannot affect the time before it, so it may be left out.
        if (changeTick >= tick)
            break;
        tickMicros += (__int128) (changeTick - segmentStart) * tempo;
        segmentStart = changeTick;
        tempo = changeTempo;
    }
    tickMicros += (__int128) (tick - segmentStart) * tempo;

    // Divided once, at the end, so rounding down costs less than one sample however many tempo
    // changes came before. The product needs 128 bits: a day at 480 ticks per quarter and 384000
    // Hz comes to about 1.6e19, more than a signed 64-bit number holds.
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
    // readMidiStream knows no file name, so its messages start with a space and read on from the
    // path put in front here.
    if (result.error.isNotEmpty())
        result.error = file.getFullPathName() + result.error;
    return result;
}

// Goes through the tracks twice: a type 1 file may keep its tempo changes in one track and the
// notes in others, so the whole tempo map must be known before any event can be timed. The error
// text is meant to follow a file name.
MidiReadResult readMidiStream (juce::InputStream& stream, double sampleRate)
{
    MidiReadResult result;
    juce::MidiFile midi;
    int fileType = 0;
    // With false, JUCE does not match note-offs to note-ons or add missing ones, so the instrument
    // gets the notes as the file has them.
    if (! midi.readFrom (stream, false, &fileType))
    {
        result.error = " is not a standard MIDI file";
        return result;
    }
    // The tracks of a type 2 file are independent sequences with no common timeline to merge them
    // on.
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
            // The length test guards the three bytes read below.
            if (m.isTempoMetaEvent() && m.getMetaEventLength() == 3)
            {
                const auto* d = m.getMetaEventData();
                // The tempo is a 24-bit number with its highest byte first: bytes 07 A1 20 give
                // 500000 microseconds per quarter note, or 120 bpm.
                tempoChanges.emplace_back ((juce::int64) m.getTimeStamp(), (d[0] << 16) | (d[1] << 8) | d[2]);
            }
        }
    // tickToSample needs this order. Stable sorting keeps changes on the same tick in the order
    // they were read; the earlier one then spans zero ticks, and the last one read sets the tempo.
    std::stable_sort (tempoChanges.begin(), tempoChanges.end(),
                      [] (const auto& a, const auto& b) { return a.first < b.first; });

    auto toSample = [&] (juce::int64 tick) -> juce::int64
    {
        // A positive time format is the number of ticks per quarter note; a negative one is SMPTE
        // time, where the tempo plays no part.
        if (timeFormat > 0)
            return tickToSample (tick, tempoChanges, timeFormat, rate);
        // SMPTE time: frames per second times ticks per frame.
        const juce::int64 ticksPerSecond = (juce::int64) (-(timeFormat >> 8)) * (timeFormat & 0xff);
        // The high byte holds the frame rate as a negative number, the low byte the ticks per
        // frame. With -25 and 40 there are 1000 ticks per second, so tick 500 falls on sample
        // 24000 at 48000 Hz. A low byte of 0 would divide by zero; the events then all go to
        // sample 0.
        return ticksPerSecond > 0 ? (juce::int64) ((__int128) tick * rate / ticksPerSecond) : 0;
    };

    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* holder : *midi.getTrack (t))
        {
            const auto& m = holder->message;
            // Tempo events have done their work in the first pass, and the other meta events and
            // SysEx are not passed to the instrument.
            if (m.isMetaEvent() || m.isSysEx())
                continue;
            result.events.push_back ({ toSample ((juce::int64) m.getTimeStamp()), m });
        }

    // The tracks were appended one after another, so their events must be merged by time. Stable
    // sorting keeps events on the same sample in the order they were read, so a controller set
    // just before a note in its track still comes first.
    std::stable_sort (result.events.begin(), result.events.end(),
                      [] (const TimedMidi& a, const TimedMidi& b) { return a.sample < b.sample; });

    // Times in a damaged or hostile file can lie days or years ahead.
    if (! result.events.empty() && (double) result.events.back().sample > maxRenderSeconds * sampleRate)
    {
        const auto hours = (double) result.events.back().sample / sampleRate / 3600.0;
        // An error leaves no events behind, so a caller cannot start on the overlong render by
        // mistake.
        result.events.clear();
        result.error = " has events " + juce::String (hours, 1) + " hours in; at most " +
                       juce::String ((int) (maxRenderSeconds / 3600.0)) + " hours can be rendered";
    }
    return result;
}

// Gives the built-in phrase in the same form as a file read by readMidiFile. The rows are not
// sorted here, so the table itself must run in ascending time. Row times are in seconds and round
// down to a sample; zero or negative times land on sample 0.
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
std::optional<OutputFormat> outputFormatFor (const juce::File& file)
{
    // Lower case first, so that TAKE.WAV is accepted as well.
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".wav")
        return OutputFormat::wav;
    if (extension == ".flac")
        return OutputFormat::flac;
    if (extension == ".ogg")
        return OutputFormat::ogg;
    if (extension == ".aif" || extension == ".aiff")
        return OutputFormat::aiff;
    return std::nullopt;
}

juce::String describeOutput (const RenderOptions& options)
{
    const auto bits = options.bitsPerSample == 32 ? juce::String ("32-bit float") : juce::String ("24-bit");
    // An extension that is not known falls back to WAV, as it does in renderToFile, so the
    // description agrees with what is written.
    switch (outputFormatFor (options.outputFile).value_or (OutputFormat::wav))
    {
        case OutputFormat::flac:
            return "24-bit FLAC";
        case OutputFormat::ogg:
            return "Ogg Vorbis quality " + juce::String (options.oggQuality);
        case OutputFormat::aiff:
            return "24-bit AIFF";
        case OutputFormat::wav:
            break;
    }
    return bits + " WAV";
}

// The length of the audio kept, in samples: the last event's position plus the tail. An event at
// 96000 with a 4 s tail at 48000 Hz gives 96000 + 192000 = 288000. Without events only the tail
// remains.
juce::int64 renderLength (const std::vector<TimedMidi>& events, const RenderOptions& options)
{
    const juce::int64 lastEvent = events.empty() ? 0 : events.back().sample;
    return lastEvent + (juce::int64) std::llround (options.tailSeconds * options.sampleRate);
}

// Renders the events and hands the audio to the sink in order, without gaps. The sink gets the
// whole block buffer but may use only the first samples, as many as its second argument says;
// returning false ends the render with an error. A setup failure returns before the sink has been
// called.
RenderSummary renderBlocks (const std::vector<TimedMidi>& events, const RenderOptions& options,
                            const BlockSink& sink, const std::function<void (double)>& onProgress)
{
    RenderSummary summary;
    NolvarProcessor processor;
    // Ids that the processor does not know are skipped. setValueNotifyingHost takes a value from 0
    // to 1, hence the conversion from the parameter's own units.
    for (const auto& [id, value] : options.parameterValues)
        if (auto* parameter = processor.parameters.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));

    // Each load runs only while there is no error, so the first failure is the one reported.
    if (options.scaleFile != juce::File())
        summary.error = processor.loadTuningScale (options.scaleFile);
    if (summary.error.isEmpty() && options.mappingFile != juce::File())
        summary.error = processor.loadTuningMapping (options.mappingFile);
    if (summary.error.isEmpty() && options.timbreFile != juce::File())
        summary.error = processor.loadTimbreProfile (options.timbreFile);
    // Comes after the profile is loaded, since the room belongs to it, and after the parameters
    // are set, so the matched amount takes the place of a --room value. On failure getTimbreRoom
    // tells a profile without room data from one whose recording showed no room.
    if (summary.error.isEmpty() && options.matchRoom && ! processor.matchReverbToTimbreRoom())
    {
        summary.error =
            processor.getTimbreRoom()
                ? "the profile's recording has no room to match (room: none)"
                : "the profile was fitted before rooms were measured: fit it again to match its room";
    }
    if (summary.error.isNotEmpty())
        return summary;

    const int blockSize = options.blockSize;
    // The mode, the layout of no inputs and two outputs, and the rate are set before
    // prepareToPlay, so the processor prepares for the values it will run with.
    processor.setNonRealtime (true);
    processor.setPlayConfigDetails (0, 2, options.sampleRate, blockSize);
    processor.prepareToPlay (options.sampleRate, blockSize);

    const juce::int64 lastEvent = events.empty() ? 0 : events.back().sample;
    summary.length = renderLength (events, options);
    // With a tail of 0 the length ends just before the last event. For an event at 512 and blocks
    // of 512, the length is 512 and covered 513, so a second block runs to deliver the event
    // although none of its audio is kept.
    const juce::int64 covered = std::max (summary.length, lastEvent + 1); // every event reaches the processor

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    size_t nextEvent = 0;

    for (juce::int64 start = 0; start < covered; start += blockSize)
    {
        block.clear();
        midi.clear();
        // Takes the events that fall inside this block. As they are sorted and earlier ones have
        // been used up, the offset below lies from 0 to blockSize - 1.
        while (nextEvent < events.size() && events[nextEvent].sample < start + blockSize)
        {
            midi.addEvent (events[nextEvent].message, (int) (events[nextEvent].sample - start));
            ++nextEvent;
        }

        processor.processBlock (block, midi);

        // The processor always gets full blocks; the surplus of the last one is cut here. A length
        // of 1000 in blocks of 512 keeps 512 and then 488 samples. Zero or less means the block
        // ran only to deliver an event.
        const auto keep = (int) std::min<juce::int64> (blockSize, summary.length - start);
        if (keep > 0)
        {
            // Measured on the kept samples alone, so the peak describes the audio that the sink
            // receives.
            for (int channel = 0; channel < 2; ++channel)
                summary.peak = std::max (summary.peak, block.getMagnitude (channel, 0, keep));
            if (! sink (block, keep))
            {
                summary.error = "writing the output failed";
                return summary;
            }
        }

        if (onProgress)
            onProgress ((double) (start + blockSize) / (double) covered);
    }
    return summary;
}

// Renders into memory. The sink here accepts everything, so an error can come only from the setup
// in renderBlocks; the buffer then has its full size but holds no rendered audio, so check the
// error first.
RenderResult renderEvents (const std::vector<TimedMidi>& events, const RenderOptions& options,
                           const std::function<void (double)>& onProgress)
{
    RenderResult result;
    // Sized by the same renderLength that renderBlocks uses, so the kept blocks fill the buffer
    // exactly.
    result.audio.setSize (2, (int) renderLength (events, options));
    int written = 0;
    const auto summary = renderBlocks (
        events, options,
        [&] (const juce::AudioBuffer<float>& block, int numSamples)
        {
            for (int channel = 0; channel < 2; ++channel)
                result.audio.copyFrom (channel, written, block, channel, 0, numSamples);
            written += numSamples;
            return true;
        },
        onProgress);
    result.peak = summary.peak;
    result.error = summary.error;
    return result;
}

// Renders into a temporary file beside the target and replaces the target at the very end, so a
// failure on the way leaves an existing file as it was.
RenderSummary renderToFile (const std::vector<TimedMidi>& events, const RenderOptions& options,
                            const std::function<void (double)>& onProgress)
{
    RenderSummary failed;
    const auto& target = options.outputFile;
    if (target.isDirectory())
    {
        failed.error = "the output is a folder: " + target.getFullPathName();
        return failed;
    }
    if (! target.getParentDirectory().isDirectory())
    {
        failed.error = "the output folder does not exist: " + target.getParentDirectory().getFullPathName();
        return failed;
    }

    std::unique_ptr<juce::AudioFormat> format;
    switch (outputFormatFor (target).value_or (OutputFormat::wav))
    {
        case OutputFormat::wav:
            format = std::make_unique<juce::WavAudioFormat>();
            break;
        case OutputFormat::flac:
            format = std::make_unique<juce::FlacAudioFormat>();
            break;
        case OutputFormat::ogg:
            format = std::make_unique<juce::OggVorbisAudioFormat>();
            break;
        case OutputFormat::aiff:
            format = std::make_unique<juce::AiffAudioFormat>();
            break;
    }

    // Declared before the writer and so destroyed after it: on an early return the writer closes
    // its stream first, and then the temporary file can be deleted.
    juce::TemporaryFile temporary (target);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::FileOutputStream* output = nullptr; // owned by the writer
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
        if (! stream->openedOk())
        {
            failed.error = "cannot write to " + target.getParentDirectory().getFullPathName() + ": " +
                           stream->getStatus().getErrorMessage();
            return failed;
        }
        // JUCE takes over the stream only if it returns a writer. Until that is known the
        // unique_ptr keeps it, so a refused format or rate still closes the file.
        writer.reset (format->createWriterFor (stream.get(), options.sampleRate, 2u, options.bitsPerSample,
                                               {}, options.oggQuality));
        if (writer == nullptr)
        {
            failed.error = "cannot write " + describeOutput (options) + " at " +
                           juce::String ((int) options.sampleRate) + " Hz";
            return failed;
        }
        output = stream.release(); // the writer owns the stream now
    }

    auto summary = renderBlocks (
        events, options,
        [&writer] (const juce::AudioBuffer<float>& block, int numSamples)
        { return writer->writeFromAudioSampleBuffer (block, 0, numSamples); },
        onProgress);
    if (summary.error.isNotEmpty())
        return summary;

    // The writer finishes its headers as it closes; a WAV writer can also say so beforehand.
    const bool isWav = outputFormatFor (target) == OutputFormat::wav;
    // Must run before the reset below, which deletes the stream that output points to. JUCE's
    // basic flush returns false for writers that do not support it, so only WAV is asked and the
    // other formats rely on the stream's status.
    const bool written = (! isWav || writer->flush()) && output->getStatus().wasOk();
    // Closing the writer puts the last data and headers into the file, so it comes before the size
    // test and the move.
    writer.reset();
    if (! written || temporary.getFile().getSize() == 0)
    {
        summary.error = "writing " + target.getFullPathName() + " failed";
        return summary;
    }
    // If the move fails, the rendered audio goes with the temporary file, which is deleted on
    // return.
    if (! temporary.overwriteTargetFileWithTemporary())
        summary.error = "cannot move the rendered file to " + target.getFullPathName();
    return summary;
}
