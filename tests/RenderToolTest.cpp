/*
 * Checks the offline renderer at two levels: tick conversion, MIDI reading and the demo phrase are
 * called directly in the test process, while the other tests run the built executable as a child
 * process. Those tests write their MIDI input into the fixture's temporary folder, pass paths and
 * options on the command line, and judge the run by its exit code, its printed text and the files
 * it leaves. Written audio is opened again with JUCE readers and checked for format, length, level
 * or pitch. The Linux part starts the renderer itself, because it needs the kernel's memory figure
 * for a single child.
 */
#include "RenderJob.h"
#include "helpers/AllocationCounter.h"
#include "helpers/ProcessOutput.h"
#include "helpers/SignalAnalysis.h"
#include "helpers/TemporaryFolderTest.h"

#include <gtest/gtest.h>

#include <iostream>

#if JUCE_LINUX
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#endif

namespace
{
// A standard MIDI file written for the test: 480 ticks per quarter note.
juce::File writeMidi (const juce::File& file, const std::vector<std::pair<int, juce::MidiMessage>>& trackZero,
                      const std::vector<std::pair<int, juce::MidiMessage>>& trackOne = {})
{
    // Builds the file in memory, one track per non-empty list, and then writes it in one go. Times
    // stay in ticks from start to finish, so a caller thinks in 480 ticks per quarter note, or 960
    // ticks per second at 120 bpm.
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    for (const auto* events : { &trackZero, &trackOne })
    {
        // Without a second list the file gets one track, not an empty extra one.
        if (events->empty())
            continue;
        juce::MidiMessageSequence sequence;
        for (const auto& [tick, message] : *events)
        {
            // The event lists are const, so the time stamp goes onto a copy.
            auto m = message;
            m.setTimeStamp (tick);
            // The sequence inserts by time and keeps events with equal times in the order they
            // were added. Tests that put several note-ons at tick 0 depend on this.
            sequence.addEvent (m);
        }
        midi.addTrack (sequence);
    }
    // A JUCE file stream opens an existing file at its end, so an old file has to go first or the
    // new data would be appended to it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // Type 1 means that the tracks play together, which lets tempo events sit in one track and
    // notes in another.
    midi.writeTo (out, 1);
    // The returned value is only a path. The stream is closed as the function ends, so the caller
    // finds a complete file.
    return file;
}

juce::MidiMessage tempo (double bpm)
{
    // MIDI stores tempo as whole microseconds per quarter note: 120 bpm becomes 500000 and 60 bpm
    // becomes 1000000. Rounding to nearest avoids an error of one when the division lands just
    // below a whole number.
    return juce::MidiMessage::tempoMetaEvent ((int) std::lround (60000000.0 / bpm));
}

ProcessRun runRenderer (const juce::StringArray& arguments)
{
    // The program path comes first, followed by the arguments as separate entries, so paths with
    // spaces need no quoting here.
    juce::StringArray command { NOLVAR_RENDER_EXE };
    command.addArray (arguments);
    return runProcess (command, 60000);
}

// Adds nothing to its base; it gives these tests a suite name of their own and the inherited
// folder.
class RenderTool : public TemporaryFolderTest
{
};
} // namespace

TEST (RenderTiming, TicksGoThroughTheTempoMapExactly)
{
    // An entry pairs a tick with the microseconds per quarter note that hold from there on. An
    // empty map must behave as 120 bpm.
    const std::vector<std::pair<juce::int64, juce::int64>> none;
    // At 120 bpm and 480 ticks per quarter, a tick is 1/960 s: 4478 ticks are exactly 223900 samples.
    EXPECT_EQ (tickToSample (4478, none, 480, 48000), 223900);
    // One tick is 1/960 s, and 48000 / 960 = 50.
    EXPECT_EQ (tickToSample (1, none, 480, 48000), 50);
    EXPECT_EQ (tickToSample (1, none, 480, 44100), 45); // 45.9375 truncated

    // 60 bpm from tick 960: one second per quarter note after the first two half-second beats.
    const std::vector<std::pair<juce::int64, juce::int64>> slower { { 960, 1000000 } };
    // The change sits at tick 960 itself, so the time up to there still runs at 120 bpm: two
    // quarter notes of half a second, 48000 samples.
    EXPECT_EQ (tickToSample (960, slower, 480, 48000), 48000);
    // The 480 ticks after the change last a full second at 60 bpm and add another 48000 samples.
    EXPECT_EQ (tickToSample (1440, slower, 480, 48000), 96000);
    // At 60 bpm a tick is 1/480 s, or 100 samples, twice its length before the change.
    EXPECT_EQ (tickToSample (1441, slower, 480, 48000), 96100);
}

TEST_F (RenderTool, ReadsType1FilesWithTempoChanges)
{
    // The tempo events are in the first track and the notes in the second, so the reader has to
    // apply one track's tempo to the other's ticks.
    const auto file =
        writeMidi (folder.getChildFile ("song.mid"), { { 0, tempo (120.0) }, { 960, tempo (60.0) } },
                   { { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
                     { 1440, juce::MidiMessage::noteOff (1, 60) },
                     { 4478, juce::MidiMessage::controllerEvent (1, 1, 64) } });
    const auto read = readMidiFile (file, 48000.0);
    // A failed read ends the test here, before the list is indexed. The size check below protects
    // the indexing in the same way.
    ASSERT_TRUE (read.error.isEmpty()) << read.error;
    // Five events went in; the two tempo changes shape the times but are not returned as events.
    ASSERT_EQ (read.events.size(), 3u);
    EXPECT_EQ (read.events[0].sample, 0);
    EXPECT_EQ (read.events[1].sample, 96000);
    // This gives 48000 + 3518 * 100 = 399800. Had the tempo change been missed, the result would
    // be 223900.
    EXPECT_EQ (read.events[2].sample, 48000 + (4478 - 960) * 100);
    EXPECT_TRUE (read.events[2].message.isController());
}

TEST_F (RenderTool, RendersAWavFileThatReadsBack)
{
    // With no tempo event the default of 120 bpm applies, so the note ends at tick 480, which is
    // 0.5 s.
    const auto midi = writeMidi (folder.getChildFile ("phrase.mid"),
                                 { { 0, juce::MidiMessage::noteOn (1, 67, (juce::uint8) 100) },
                                   { 480, juce::MidiMessage::noteOff (1, 67) } });

    // The values are kept as text because they go straight onto the command line; the checks below
    // turn them back into numbers.
    struct Case
    {
        const char* bits;
        const char* rate;
        const char* block;
    };
    // In neither case does the note-off fall on a multiple of the block size: 24000 / 512 is
    // 46.875 and 22050 / 100 is 220.5.
    for (const auto& c : { Case { "24", "48000", "512" }, Case { "32", "44100", "100" } })
    {
        const auto wav = folder.getChildFile (juce::String ("out-") + c.bits + ".wav");
        const auto run =
            runRenderer ({ midi.getFullPathName(), "--output", wav.getFullPathName(), "--bits", c.bits,
                           "--rate", c.rate, "--block", c.block, "--tail", "1.5", "--room", "0.5" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains ("peak")) << run.output;

        juce::WavAudioFormat format;
        // The release hands the stream to the format. The final true makes the format delete it if
        // no reader can be made; otherwise the reader owns it.
        std::unique_ptr<juce::AudioFormatReader> reader (
            format.createReaderFor (wav.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        const double rate = juce::String (c.rate).getDoubleValue();
        EXPECT_EQ (reader->sampleRate, rate);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ ((int) reader->bitsPerSample, juce::String (c.bits).getIntValue());
        // 32 bits must mean floating point and 24 bits integer samples.
        EXPECT_EQ (reader->usesFloatingPointData, juce::String (c.bits) == "32");
        // The last event at 0.5 s, then the 1.5 s tail.
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) (0.5 * rate) + (juce::int64) (1.5 * rate));

        juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        // A file of the right length could still be silent, so the left channel must reach a level
        // well above zero.
        EXPECT_GT (audio.getMagnitude (0, 0, audio.getNumSamples()), 0.01f);
        EXPECT_TRUE (measure::allFinite (audio.getReadPointer (1), audio.getNumSamples()));
    }
}

TEST_F (RenderTool, BadInputFailsClearlyAndLeavesNoFile)
{
    const auto notMidi = folder.getChildFile ("notes.mid");
    notMidi.replaceWithText ("this is not a MIDI file");
    const auto goodMidi = writeMidi (folder.getChildFile ("ok.mid"),
                                     { { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90) } });
    // The cases share this path and none may create it, so a file left by one case would also fail
    // those after it.
    const auto output = folder.getChildFile ("out.wav");

    struct Case
    {
        // Complete command line after the program name, since some cases leave out the input or
        // the output.
        juce::StringArray arguments;
        const char* message;
    };
    const Case cases[] = {
        { { folder.getChildFile ("missing.mid").getFullPathName(), "-o", output.getFullPathName() },
          "not found" },
        { { notMidi.getFullPathName(), "-o", output.getFullPathName() }, "not a standard MIDI file" },
        { { goodMidi.getFullPathName(), "-o",
            folder.getChildFile ("no/such/folder/out.wav").getFullPathName() },
          "does not exist" },
        { { goodMidi.getFullPathName(), "-o", folder.getFullPathName() }, "folder" },
        { { goodMidi.getFullPathName(), "-o", output.getFullPathName(), "--loud" }, "unknown option --loud" },
        { { goodMidi.getFullPathName(), "-o", output.getFullPathName(), "--room", "1.5" }, "--room must be" },
        { { goodMidi.getFullPathName(), "-o", output.getFullPathName(), "--rate", "fast" },
          "needs a number" },
        { { goodMidi.getFullPathName(), "-o", output.getFullPathName(), "--bits", "16" }, "24 or 32" },
        { { goodMidi.getFullPathName() }, "no output file" },
        { { "-o", output.getFullPathName() }, "no MIDI file" },
    };

    for (const auto& c : cases)
    {
        // A non-zero exit code alone could come from a crash, so the text must also name the
        // cause.
        const auto run = runRenderer (c.arguments);
        EXPECT_NE (run.exitCode, 0) << c.arguments.joinIntoString (" ");
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        EXPECT_FALSE (output.exists()) << c.arguments.joinIntoString (" ");
        // Looks for any WAV file directly in the folder, which also catches output written under
        // another name.
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.wav").size(), 0);
    }
}

TEST (RenderDemo, RendersTheInstrumentPartOfTheBuiltInPhrase)
{
    const auto events = demoPhraseEvents (48000.0);
    // Stops here on a wrong count, because the lines below index into the list.
    ASSERT_EQ (events.size(), 31u);
    EXPECT_TRUE (events[0].message.isControllerOfType (1));
    EXPECT_EQ (events[0].message.getControllerValue(), 76);
    EXPECT_EQ (events[5].sample, (juce::int64) (1.82 * 48000.0));
    EXPECT_EQ (events[5].message.getVelocity(), 114);
    EXPECT_TRUE (events[8].message.isNoteOff());
    // 384000 samples are 8 s at 48000 Hz.
    EXPECT_EQ (events.back().sample, 384000);

    RenderOptions options;
    options.useDemoPhrase = true;
    // The rate is left at its default. The length expected below, one second of tail as 48000
    // samples, holds only if that default is 48000 Hz.
    options.tailSeconds = 1.0;
    const auto result = renderEvents (events, options);
    EXPECT_EQ (result.audio.getNumSamples(), 384000 + 48000);
    // The lower bound rules out silence and the upper one a render that reaches full scale.
    EXPECT_GT (result.peak, 0.05f);
    EXPECT_LT (result.peak, 1.0f);
}

TEST_F (RenderTool, WritesTheFormatItsOutputNames)
{
    // Short attack, no vibrato: a steady A4.
    const auto midi = writeMidi (folder.getChildFile ("phrase.mid"),
                                 { { 0, juce::MidiMessage::noteOn (1, 26, (juce::uint8) 100) },
                                   { 0, juce::MidiMessage::noteOn (1, 29, (juce::uint8) 100) },
                                   { 0, juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100) },
                                   { 480, juce::MidiMessage::noteOff (1, 69) } });
    juce::AudioFormatManager formats;
    // The manager picks a reader by file extension. A reader is made only if the contents fit that
    // format, so a WAV file merely named out.flac would fail.
    formats.registerBasicFormats();

    struct Case
    {
        const char* file;
        const char* formatName;
        std::vector<const char*> extraArguments;
    };
    // The upper-case name checks that the extension is matched without regard to case.
    const Case cases[] = {
        { "out.flac", "FLAC file", {} },
        { "out.ogg", "Ogg-Vorbis file", { "--quality", "3" } },
        { "out.aif", "AIFF file", {} },
        { "OUT.AIFF", "AIFF file", {} },
    };
    for (const auto& c : cases)
    {
        const auto output = folder.getChildFile (c.file);
        // The last event at 0.5 s plus the 1 s tail gives the 1.5 s expected below.
        juce::StringArray arguments { midi.getFullPathName(), "--output", output.getFullPathName(), "--tail",
                                      "1" };
        for (const auto* extra : c.extraArguments)
            arguments.add (extra);
        const auto run = runRenderer (arguments);
        ASSERT_EQ (run.exitCode, 0) << c.file << ": " << run.output;

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (output));
        ASSERT_NE (reader, nullptr) << c.file;
        EXPECT_EQ (reader->getFormatName(), c.formatName);
        EXPECT_EQ (reader->sampleRate, 48000.0);
        EXPECT_EQ (reader->numChannels, 2u);
        // A margin of 2048 samples around 72000 leaves room for an encoder that works in frames to
        // pad or trim the end.
        EXPECT_NEAR ((double) reader->lengthInSamples, 1.5 * 48000.0, 2048.0) << c.file;

        juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        // The window starts at 0.4 s, past the attack, and ends at sample 23296, before the
        // note-off at 24000.
        const auto pitch =
            measure::detectPitch (audio.getReadPointer (0) + 19200, 4096, 48000.0, 200.0f, 1000.0f);
        // The expected A4 is 446 Hz, not 440. Five cents there are about 1.3 Hz.
        EXPECT_NEAR (measure::centsBetween (pitch, 446.0f), 0.0f, 5.0f) << c.file;
    }
}

TEST_F (RenderTool, RefusesWhatItCannotWriteBeforeRendering)
{
    const auto midi = writeMidi (folder.getChildFile ("phrase.mid"),
                                 { { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90) } });
    const auto badScale = folder.getChildFile ("bad.scl");
    // The header promises three pitches and one follows, which is the mismatch the expected
    // message reports.
    badScale.replaceWithText ("bad\n3\n100.0\n");

    struct Case
    {
        // Ends with the output option so that the loop can append the path as its value. The FLAC
        // case becomes: MIDI path, --bits 32 --output, then the path of out.flac.
        juce::StringArray arguments;
        const char* output;
        const char* message;
    };
    const Case cases[] = {
        { { "--output" }, "out.mp3", "cannot write \".mp3\" files" },
        { { "--output" }, "out", "cannot write" },
        { { "--bits", "32", "--output" }, "out.flac", "use --bits 24" },
        { { "--quality", "11", "--output" }, "out.ogg", "--quality must be" },
        { { "--scl", badScale.getFullPathName(), "--output" }, "out.wav", "lists 1 of its 3 pitches" },
        { { "--kbm", folder.getChildFile ("missing.kbm").getFullPathName(), "--output" },
          "out.wav",
          "does not exist" },
    };
    for (const auto& c : cases)
    {
        // A copy, because the table is const and the paths are known only here.
        auto arguments = c.arguments;
        arguments.insert (0, midi.getFullPathName());
        arguments.add (folder.getChildFile (c.output).getFullPathName());
        const auto run = runRenderer (arguments);
        EXPECT_NE (run.exitCode, 0) << arguments.joinIntoString (" ");
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        // Two cases use out.wav, so a file left by the first would make the second fail as well.
        EXPECT_FALSE (folder.getChildFile (c.output).exists()) << c.output;
    }
}

TEST_F (RenderTool, PlaysInAScalaTuning)
{
    // In quarter tones, key 70 lies a quarter tone above A4.
    const auto midi = writeMidi (folder.getChildFile ("quarter.mid"),
                                 { { 0, juce::MidiMessage::noteOn (1, 26, (juce::uint8) 100) },
                                   { 0, juce::MidiMessage::noteOn (1, 29, (juce::uint8) 100) },
                                   { 0, juce::MidiMessage::noteOn (1, 70, (juce::uint8) 100) },
                                   { 960, juce::MidiMessage::noteOff (1, 70) } });
    // The scale divides the octave into 24 steps of 50 cents. Key 70 is one step above key 69,
    // while ordinary semitones would put it 100 cents above.
    const auto wav = folder.getChildFile ("quarter.wav");
    const auto run = runRenderer ({ midi.getFullPathName(), "--output", wav.getFullPathName(), "--scl",
                                    juce::String (NOLVAR_TUNINGS_DIR) + "/24-edo.scl", "--room", "0" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (wav.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> audio (1, 8192);
    // Reads only the left channel, from 0.75 s to sample 44192. The note-off at tick 960 is sample
    // 48000, so the window holds nothing but the sounding note.
    reader->read (&audio, 0, 8192, 36000, true, false);
    EXPECT_NEAR (
        measure::centsBetween (measure::detectPitch (audio.getReadPointer (0), 8192, 48000.0), 446.0f), 50.0f,
        2.0f);
}

#if JUCE_LINUX
// Has to stand at global scope to name the C library's variable; inside the unnamed namespace it
// would declare a different one.
extern char** environ;

namespace
{
// The renderer's peak resident memory in kilobytes, from the kernel's account of that one child.
long peakMemoryOfRender (const juce::StringArray& arguments)
{
    // Owns the text that argv points into. It is filled completely before any pointer is taken,
    // because a growing vector moves its strings and would leave earlier pointers dangling.
    std::vector<std::string> words { NOLVAR_RENDER_EXE };
    for (const auto& argument : arguments)
        words.push_back (argument.toStdString());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    // The argument list must end with a null pointer; that is how the new program finds its end.
    argv.push_back (nullptr);

    pid_t child = 0;
    // Returns an error number rather than -1, so anything but zero is a failure. The path is used
    // as given, with no search through PATH.
    if (posix_spawn (&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    rusage usage {};
    // wait4 reports on this child alone. The total for all children keeps the largest value so
    // far, so an earlier, bigger child would hide a smaller one. A render that fails or is killed
    // gives -1, not a misleadingly small figure.
    if (wait4 (child, &status, 0, &usage) != child || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return -1;
    return usage.ru_maxrss;
}
} // namespace

TEST_F (RenderTool, MemoryStaysFlatWhateverTheLength)
{
#if NOLVAR_SANITIZER_ALLOCATOR
    GTEST_SKIP() << "a sanitizer's allocator holds freed memory back";
#endif
    // Ten minutes need no more memory than twenty seconds (a low rate keeps the test quick).
    auto heldFor = [&] (int seconds)
    {
        return writeMidi (folder.getChildFile (juce::String (seconds) + ".mid"),
                          { { 0, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90) },
                            { seconds * 960, juce::MidiMessage::noteOff (1, 64) } });
    };
    // Both renders use this path, so the second must also succeed with the first one's output
    // already there.
    const auto output = folder.getChildFile ("long.wav").getFullPathName();
    const long shortRender =
        peakMemoryOfRender ({ heldFor (20).getFullPathName(), "-o", output, "--rate", "8000" });
    const long longRender =
        peakMemoryOfRender ({ heldFor (600).getFullPathName(), "-o", output, "--rate", "8000" });
    // The failure value -1 has to be caught here: a failed long render would otherwise look like a
    // saving and pass the comparison below.
    ASSERT_GT (shortRender, 0);
    ASSERT_GT (longRender, 0);
    std::cout << "peak memory: 20 s render " << shortRender / 1024 << " MB, 10 min render "
              << longRender / 1024 << " MB\n";
    // The whole ten minutes held in memory would be 38 MB more.
    EXPECT_LT (longRender - shortRender, 8 * 1024);
}
#endif
