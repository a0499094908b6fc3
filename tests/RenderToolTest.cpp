#include "RenderJob.h"
#include "helpers/SignalAnalysis.h"
#include "helpers/TemporaryFolderTest.h"

#include <gtest/gtest.h>

namespace
{
// A standard MIDI file written for the test: 480 ticks per quarter note.
juce::File writeMidi (const juce::File& file, const std::vector<std::pair<int, juce::MidiMessage>>& trackZero,
                      const std::vector<std::pair<int, juce::MidiMessage>>& trackOne = {})
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    for (const auto* events : { &trackZero, &trackOne })
    {
        if (events->empty())
            continue;
        juce::MidiMessageSequence sequence;
        for (const auto& [tick, message] : *events)
        {
            auto m = message;
            m.setTimeStamp (tick);
            sequence.addEvent (m);
        }
        midi.addTrack (sequence);
    }
    file.deleteFile();
    juce::FileOutputStream out (file);
    midi.writeTo (out, 1);
    return file;
}

juce::MidiMessage tempo (double bpm)
{
    return juce::MidiMessage::tempoMetaEvent ((int) std::lround (60000000.0 / bpm));
}

struct RunResult
{
    int exitCode;
    juce::String output;
};

RunResult runRenderer (const juce::StringArray& arguments)
{
    juce::ChildProcess process;
    juce::StringArray command { NOLVAR_RENDER_EXE };
    command.addArray (arguments);
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start" };
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return { (int) process.getExitCode(), output };
}

class RenderTool : public TemporaryFolderTest
{
};
} // namespace

TEST (RenderTiming, TicksGoThroughTheTempoMapExactly)
{
    const std::vector<std::pair<juce::int64, juce::int64>> none;
    // At 120 bpm and 480 ticks per quarter, a tick is 1/960 s: 4478 ticks are exactly 223900 samples.
    EXPECT_EQ (tickToSample (4478, none, 480, 48000), 223900);
    EXPECT_EQ (tickToSample (1, none, 480, 48000), 50);
    EXPECT_EQ (tickToSample (1, none, 480, 44100), 45); // 45.9375 truncated

    // 60 bpm from tick 960: one second per quarter note after the first two half-second beats.
    const std::vector<std::pair<juce::int64, juce::int64>> slower { { 960, 1000000 } };
    EXPECT_EQ (tickToSample (960, slower, 480, 48000), 48000);
    EXPECT_EQ (tickToSample (1440, slower, 480, 48000), 96000);
    EXPECT_EQ (tickToSample (1441, slower, 480, 48000), 96100);
}

TEST_F (RenderTool, ReadsType1FilesWithTempoChanges)
{
    const auto file =
        writeMidi (folder.getChildFile ("song.mid"), { { 0, tempo (120.0) }, { 960, tempo (60.0) } },
                   { { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
                     { 1440, juce::MidiMessage::noteOff (1, 60) },
                     { 4478, juce::MidiMessage::controllerEvent (1, 1, 64) } });
    const auto read = readMidiFile (file, 48000.0);
    ASSERT_TRUE (read.error.isEmpty()) << read.error;
    ASSERT_EQ (read.events.size(), 3u);
    EXPECT_EQ (read.events[0].sample, 0);
    EXPECT_EQ (read.events[1].sample, 96000);
    EXPECT_EQ (read.events[2].sample, 48000 + (4478 - 960) * 100);
    EXPECT_TRUE (read.events[2].message.isController());
}

TEST_F (RenderTool, RendersAWavFileThatReadsBack)
{
    const auto midi = writeMidi (folder.getChildFile ("phrase.mid"),
                                 { { 0, juce::MidiMessage::noteOn (1, 67, (juce::uint8) 100) },
                                   { 480, juce::MidiMessage::noteOff (1, 67) } });

    struct Case
    {
        const char* bits;
        const char* rate;
        const char* block;
    };
    for (const auto& c : { Case { "24", "48000", "512" }, Case { "32", "44100", "100" } })
    {
        const auto wav = folder.getChildFile (juce::String ("out-") + c.bits + ".wav");
        const auto run =
            runRenderer ({ midi.getFullPathName(), "--output", wav.getFullPathName(), "--bits", c.bits,
                           "--rate", c.rate, "--block", c.block, "--tail", "1.5", "--room", "0.5" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains ("peak")) << run.output;

        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader (
            format.createReaderFor (wav.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        const double rate = juce::String (c.rate).getDoubleValue();
        EXPECT_EQ (reader->sampleRate, rate);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ ((int) reader->bitsPerSample, juce::String (c.bits).getIntValue());
        EXPECT_EQ (reader->usesFloatingPointData, juce::String (c.bits) == "32");
        // The last event at 0.5 s, then the 1.5 s tail.
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) (0.5 * rate) + (juce::int64) (1.5 * rate));

        juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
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
    const auto output = folder.getChildFile ("out.wav");

    struct Case
    {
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
        const auto run = runRenderer (c.arguments);
        EXPECT_NE (run.exitCode, 0) << c.arguments.joinIntoString (" ");
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        EXPECT_FALSE (output.exists()) << c.arguments.joinIntoString (" ");
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.wav").size(), 0);
    }
}

TEST (RenderDemo, RendersTheInstrumentPartOfTheBuiltInPhrase)
{
    const auto events = demoPhraseEvents (48000.0);
    ASSERT_EQ (events.size(), 31u);
    EXPECT_TRUE (events[0].message.isControllerOfType (1));
    EXPECT_EQ (events[0].message.getControllerValue(), 76);
    EXPECT_EQ (events[5].sample, (juce::int64) (1.82 * 48000.0));
    EXPECT_EQ (events[5].message.getVelocity(), 114);
    EXPECT_TRUE (events[8].message.isNoteOff());
    EXPECT_EQ (events.back().sample, 384000);

    RenderOptions options;
    options.useDemoPhrase = true;
    options.tailSeconds = 1.0;
    const auto result = renderEvents (events, options);
    EXPECT_EQ (result.audio.getNumSamples(), 384000 + 48000);
    EXPECT_GT (result.peak, 0.05f);
    EXPECT_LT (result.peak, 1.0f);
}
