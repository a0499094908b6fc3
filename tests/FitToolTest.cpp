/*
 * Synthesises recordings in memory, writes them as WAV files, runs the fitting executable on them
 * as a child process and judges it by exit code, printed text and the profile file it leaves. The
 * signal builders come first, since each test picks the one whose pitch behaviour it needs: steady
 * notes that can be fitted, or chords and glides that must be refused. Later tests go past the
 * command line: a fitted profile is rendered in-process and its partials measured, a profile is
 * carried through a processor's saved state, and the shipped profiles are compared with what the
 * script produces. Tests of the tool work in the fixture's temporary folder and build their own
 * input there, so they need no order among themselves.
 */
#include "RenderJob.h"
#include "helpers/ProcessOutput.h"
#include "helpers/StateBlocks.h"
#include "helpers/TemporaryFolderTest.h"
#include "processor/NolvarProcessor.h"
#include "timbre/HarmonicAnalyser.h"
#include "timbre/ProfileFile.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <random>

// nolvar-fit as a person runs it: a recording in, a profile and a table out; recordings it cannot
// fit are refused with the reason, and nothing is written.
namespace
{
ProcessRun runFit (const juce::StringArray& arguments)
{
    juce::StringArray command { NOLVAR_FIT_EXE };
    command.addArray (arguments);
    return runProcess (command, 60000);
}

// Writes mono, 24-bit. The writer owns the output stream and completes the WAV header when it is
// destroyed on return, so the file is ready for another process as soon as the caller has it.
juce::File writeWav (const juce::File& file, const std::vector<float>& samples, double rate)
{
    // A JUCE file stream opens an existing file at its end, so an older file of the same name
    // would otherwise be appended to.
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (file), rate, 1, 24, {}, 0));
    const float* channels[] = { samples.data() };
    writer->writeFromFloatArrays (channels, 1, (int) samples.size());
    return file;
}

// Held notes with vibrato and a harmonic spectrum, as a steady player would give.
std::vector<float> heldNotes (double rate, float amplitude)
{
    std::vector<float> out;
    // One second each of C4, G4, C5 and F4 (MIDI 60, 67, 72, 65). The MIDI test repeats these
    // notes and times, and the tests look for "4 notes", so a change here has to be made there
    // too.
    for (const double f0 : { 261.63, 392.0, 523.25, 349.23 })
    {
        double phase = 0.0;
        for (int i = 0; i < (int) (1.0 * rate); ++i)
        {
            const double t = i / rate;
            // The frequency changes with every sample, so the phase is summed step by step;
            // multiplying the current frequency by t would bend the pitch wrongly. The vibrato
            // swings 0.3 semitone either way, five times a second.
            phase += 6.283185307179586 * f0 * std::pow (2.0, 0.3 / 12.0 * std::sin (6.28 * 5.0 * t)) / rate;
            double sum = 0.0;
            // Partials stay under 0.45 of the rate to keep clear of aliasing. The weights 0.7,
            // 0.49 and so on add up to about 2.3, so an amplitude of 0.3 cannot pass 0.69 of full
            // scale.
            for (int k = 1; k <= 12 && k * f0 < 0.45 * rate; ++k)
                sum += std::pow (0.7, k) * std::sin (k * phase);
            // Fades of 50 ms at both ends: at t = 0.025 the factor is 0.5. Each note begins and
            // ends at zero, so the phase can restart without a click.
            const double ramp = std::min ({ 1.0, t / 0.05, (1.0 - t) / 0.05 });
            out.push_back ((float) (amplitude * ramp * sum));
        }
    }
    return out;
}

// Three notes at once (C4, E4, G4, equal-tempered), held steady.
std::vector<float> chord (double rate)
{
    std::vector<float> out ((size_t) (3.0 * rate));
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = (double) i / rate;
        double sum = 0.0;
        // The weights of one note add up to less than 0.2, so three notes stay below 0.6 and the
        // chord cannot be refused for clipping instead.
        for (const double f0 : { 261.63, 329.63, 392.0 })
            for (int k = 1; k <= 8; ++k)
                sum += 0.08 * std::pow (0.6, k - 1) * std::sin (6.283185307179586 * k * f0 * t);
        out[i] = (float) (std::min ({ 1.0, t / 0.05, (3.0 - t) / 0.05 }) * sum);
    }
    return out;
}

// Speech-like: voiced syllables whose pitch glides (as intonation does) between short noisy
// consonants, the voice's spectrum falling off with frequency.
std::vector<float> speechLike (double rate)
{
    // A fixed seed gives the same consonants on every run with the same standard library.
    std::mt19937 random (3);
    std::normal_distribution<float> gaussian (0.0f, 0.05f);
    std::vector<float> out;
    double phase = 0.0;
    for (int syllable = 0; syllable < 12; ++syllable)
    {
        for (int i = 0; i < (int) (0.06 * rate); ++i)
            out.push_back (gaussian (random));
        // The glides alternate in direction and repeat after four syllables: 110 to 190 Hz, 125 to
        // 95, 140 to 190, 155 to 95. No syllable holds a pitch. Twelve syllables of 0.28 s make
        // about 3.4 s, longer than the recording refused as too short.
        const double from = 110.0 + 15.0 * (syllable % 4), to = syllable % 2 == 0 ? 190.0 : 95.0;
        const int length = (int) (0.22 * rate);
        for (int i = 0; i < length; ++i)
        {
            const double x = (double) i / length;
            phase += 6.283185307179586 * (from + (to - from) * x) / rate;
            double sum = 0.0;
            for (int k = 1; k <= 20; ++k)
                sum += 0.15 / k * std::sin (k * phase);
            // Half a sine over the syllable brings the voice to zero at both ends, where it meets
            // the noise.
            out.push_back ((float) (std::sin (3.14159 * x) * sum));
        }
    }
    return out;
}

// Adds nothing to the base; it gives these tests their suite name and the temporary folder they
// write to.
class FitTool : public TemporaryFolderTest
{
};
} // namespace

TEST_F (FitTool, FitsARecordingAndWritesAProfileThatReadsBack)
{
    const auto recording = writeWav (folder.getChildFile ("held.wav"), heldNotes (48000.0, 0.3f), 48000.0);
    const auto profile = folder.getChildFile ("held.profile");
    const auto run =
        runFit ({ recording.getFullPathName(), "-o", profile.getFullPathName(), "--name", "Test tone" });
    // Stops here on failure, because everything after it depends on a finished run and its
    // profile.
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("4 notes")) << run.output;
    EXPECT_TRUE (run.output.contains ("partial   before (dB)   after (dB)")) << run.output;

    const auto read = timbre::parseProfileFile (profile.loadFileAsString().toStdString());
    ASSERT_TRUE (read.ok) << read.error;
    EXPECT_EQ (read.file.name, "Test tone");
    // The profile records the file name alone, without the folder it was read from.
    EXPECT_EQ (read.file.recording, "held.wav");
    EXPECT_FALSE (read.file.profile.isNeutral());
}

TEST_F (FitTool, RefusesWhatItCannotFitAndWritesNothing)
{
    const double rate = 44100.0;
    std::mt19937 random (1);
    std::normal_distribution<float> gaussian (0.0f, 0.1f);
    std::vector<float> noise ((size_t) (3 * rate));
    for (auto& x : noise)
        x = gaussian (random);
    // The amplitude of 2 drives the peaks well past full scale, and the clamp then leaves them as
    // flat tops at exactly 1 and -1.
    auto clipped = heldNotes (rate, 2.0f);
    for (auto& x : clipped)
        x = juce::jlimit (-1.0f, 1.0f, x);

    // Each row is meant to meet one refusal, and the reason is matched as a part of the output.
    // Where a signal would earn two, the row also fixes which is reported: low-rate.wav is two
    // seconds of silence, yet the rate has to be named.
    const struct
    {
        const char* name;
        std::vector<float> samples;
        double rate;
        const char* reason;
    } cases[] = {
        { "silence.wav", std::vector<float> ((size_t) (3 * rate), 0.0f), rate, "the recording is silent" },
        { "noise.wav", noise, rate, "holds no pitched sound" },
        { "chord.wav", chord (rate), rate, "several notes at once" },
        { "speech.wav", speechLike (rate), rate, "the pitch keeps gliding" },
        { "clipped.wav", clipped, rate, "the recording is clipped" },
        { "short.wav", std::vector<float> ((size_t) (0.5 * rate), 0.1f), rate, "the recording is too short" },
        { "low-rate.wav", std::vector<float> (16000, 0.0f), 8000.0, "outside 22050 to 96000 Hz" },
    };
    for (const auto& c : cases)
    {
        const auto recording = writeWav (folder.getChildFile (c.name), c.samples, c.rate);
        // The rows share one output name. None of them may create it, so a profile written by one
        // row would fail the rows after it as well.
        const auto profile = folder.getChildFile ("out.profile");
        const auto run = runFit ({ recording.getFullPathName(), "-o", profile.getFullPathName() });
        EXPECT_EQ (run.exitCode, 1) << c.name << ": " << run.output;
        EXPECT_TRUE (run.output.contains (c.reason)) << c.name << ": " << run.output;
        EXPECT_FALSE (profile.exists()) << c.name;
    }

    const auto text = folder.getChildFile ("not-audio.wav");
    text.replaceWithText ("hello");
    EXPECT_TRUE (runFit ({ text.getFullPathName(), "-o", folder.getChildFile ("x").getFullPathName() })
                     .output.contains ("is not a recording Nolvar reads"));
    // A command line that is incomplete exits with 2, apart from the 1 given for a recording that
    // is refused.
    EXPECT_EQ (runFit ({ "-o" }).exitCode, 2);
}

// Notes from a MIDI file stand in for the pitch track's; a file that plays several notes at once
// or none is refused.
TEST_F (FitTool, TakesTheNotesFromAMidiFile)
{
    const auto recording = writeWav (folder.getChildFile ("held.wav"), heldNotes (48000.0, 0.3f), 48000.0);
    // Each row holds start and end in seconds and the note number. No tempo event is written, so
    // the MIDI default of 120 beats a minute applies: 1.0 s becomes tick 960, two quarters of 480.
    // The stream is closed when the lambda returns, before the tool opens the file.
    auto writeNotes = [&] (const char* name, const std::vector<std::array<double, 3>>& notes)
    {
        juce::MidiMessageSequence track;
        for (const auto& [start, end, note] : notes)
        {
            track.addEvent (juce::MidiMessage::noteOn (1, (int) note, (juce::uint8) 100), start * 960.0);
            track.addEvent (juce::MidiMessage::noteOff (1, (int) note), end * 960.0);
        }
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (480); // 120 beats a minute: 960 ticks a second
        midi.addTrack (track);
        const auto file = folder.getChildFile (name);
        juce::FileOutputStream out (file);
        midi.writeTo (out);
        return file.getFullPathName();
    };
    const auto profile = folder.getChildFile ("notes.profile");
    // The same four notes, second by second, that heldNotes plays.
    const auto given =
        writeNotes ("four.mid", { { 0.0, 1.0, 60 }, { 1.0, 2.0, 67 }, { 2.0, 3.0, 72 }, { 3.0, 4.0, 65 } });
    const auto run =
        runFit ({ recording.getFullPathName(), "-o", profile.getFullPathName(), "--notes", given });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("4 notes")) << run.output;

    // Notes that do not match the recording leave nothing to fit.
    const auto wrong = writeNotes ("wrong.mid", { { 0.0, 4.0, 40 } });
    // Removes the profile of the successful run, so that the last check of this test can show that
    // neither refusal wrote one.
    profile.deleteFile();
    auto refused =
        runFit ({ recording.getFullPathName(), "-o", profile.getFullPathName(), "--notes", wrong });
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_TRUE (refused.output.contains ("check that the MIDI file matches it")) << refused.output;

    // Both notes span the same two seconds, so they overlap completely.
    const auto chordNotes = writeNotes ("chord.mid", { { 0.0, 2.0, 60 }, { 0.0, 2.0, 64 } });
    refused =
        runFit ({ recording.getFullPathName(), "-o", profile.getFullPathName(), "--notes", chordNotes });
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_TRUE (refused.output.contains ("plays several notes at once")) << refused.output;
    EXPECT_FALSE (profile.exists());
}

// The whole road: a recording fitted, the profile played by the renderer. The fitted instrument's
// partials come out closer to the recording's than the instrument's own; a neutral profile plays
// the very same samples as none.
TEST_F (FitTool, AFittedProfilePlaysCloserToItsRecording)
{
    const double rate = 48000.0;
    const auto recording = writeWav (folder.getChildFile ("held.wav"), heldNotes (rate, 0.3f), rate);
    const auto profile = folder.getChildFile ("held.profile");
    ASSERT_EQ (runFit ({ recording.getFullPathName(), "-o", profile.getFullPathName() }).exitCode, 0);

    // Event times are in samples: the note is released at 144000, three seconds in.
    const std::vector<TimedMidi> note { { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
                                        { (juce::int64) (3.0 * rate), juce::MidiMessage::noteOff (1, 60) } };
    // Renders the same note each time with only the timbre file differing; an empty File means no
    // profile. The error is checked with EXPECT because a GoogleTest ASSERT cannot be used in a
    // function that returns a value.
    auto render = [&] (const juce::File& timbre)
    {
        RenderOptions options;
        options.sampleRate = rate;
        options.tailSeconds = 0.5;
        options.parameterValues["room"] = 0.0f;
        options.timbreFile = timbre;
        auto result = renderEvents (note, options);
        EXPECT_TRUE (result.error.isEmpty()) << result.error;
        return result.audio;
    };
    // Partials 1..12 of C4 relative to the first, averaged over the held part; a partial buried in
    // the breath noise is not measured, and not compared.
    timbre::HarmonicAnalyser analyser (rate, 8192);
    auto shape = [&] (const float* samples)
    {
        std::array<double, 12> relative {};
        std::array<int, 12> counts {};
        // Eight starting points 4096 samples apart, the last 28672 samples (0.6 s) after the
        // first. The caller begins at 1.2 s, so they all lie between the attack and the release at
        // 3 s.
        for (int f = 0; f < 8; ++f)
        {
            const auto levels = analyser.analyse (samples + (size_t) f * 4096, 261.63f);
            for (size_t j = 0; j < 12; ++j)
                if (levels.partialDb[j] > -150.0f && levels.partialDb[0] > -150.0f)
                {
                    relative[j] += levels.partialDb[j] - levels.partialDb[0];
                    ++counts[j];
                }
        }
        // Each partial is divided by its own count, as it may be measurable at only some of the
        // points. NaN marks one that never was, since 0 would read as equal to the first partial.
        for (size_t j = 0; j < 12; ++j)
            relative[j] = counts[j] > 0 ? relative[j] / counts[j] : std::nan ("");
        return relative;
    };
    // The mean absolute difference in dB from the spectrum heldNotes was built with. The target
    // for index 1 is -3.1 dB and for index 2 -6.2 dB; index 0 is compared with itself, adding to
    // the count but not to the sum.
    auto distanceToRecording = [&] (const juce::AudioBuffer<float>& audio)
    {
        // The recording's partials fall by 0.7 (3.1 dB) each.
        const auto measured = shape (audio.getReadPointer (0) + (size_t) (1.2 * rate));
        double sum = 0.0;
        int compared = 0;
        for (size_t j = 0; j < 12; ++j)
            if (! std::isnan (measured[j]))
            {
                sum += std::abs (measured[j] - 20.0 * std::log10 (std::pow (0.7, (double) j)));
                ++compared;
            }
        // An average over a few partials would say little, so at least six are required. EXPECT
        // carries on after a failure, hence the guard against dividing by zero below.
        EXPECT_GE (compared, 6);
        return sum / std::max (1, compared);
    };

    const auto plain = render ({});
    const auto fitted = render (profile);
    const double before = distanceToRecording (plain), after = distanceToRecording (fitted);
    std::cout << "C4 against the recording: " << before << " dB the instrument's own, " << after
              << " dB fitted\n";
    // The fit has to remove more than 40 percent of the distance: from 10 dB it must come below 6.
    EXPECT_LT (after, 0.6 * before);

    timbre::ProfileFile neutral;
    neutral.name = "neutral";
    const auto neutralFile = folder.getChildFile ("neutral.profile");
    neutralFile.replaceWithText (timbre::writeProfileFile (neutral));
    const auto same = render (neutralFile);
    // The comparison below reads as many samples from one buffer as the other holds, so the
    // lengths must agree first.
    ASSERT_EQ (same.getNumSamples(), plain.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_TRUE (std::equal (plain.getReadPointer (ch), plain.getReadPointer (ch) + plain.getNumSamples(),
                                 same.getReadPointer (ch)));

    // A profile that cannot be read is reported as an error, not passed over in favour of the
    // instrument's own timbre.
    RenderOptions options;
    options.timbreFile = folder.getChildFile ("missing.profile");
    EXPECT_TRUE (renderEvents (note, options).error.contains ("is not a timbre profile"));
}

// A project keeps its timbre: the profile's values travel in the state; a project without one,
// or with one that no longer reads, opens with the instrument's own timbre.
TEST (TimbreState, TravelsWithTheProjectAndBadProfilesChangeNothing)
{
    timbre::ProfileFile file;
    file.name = "Oboe, close";
    file.profile.envBaseDb[5] = 4.5f;
    file.profile.noiseBaseDb[9] = -3.0f;
    const auto text = juce::String (timbre::writeProfileFile (file));

    NolvarProcessor first;
    EXPECT_TRUE (first.getTimbreName().isEmpty());
    // An empty string means the profile was accepted; otherwise the returned text is the reason.
    EXPECT_EQ (first.setTimbreProfile (text), juce::String());
    EXPECT_EQ (first.getTimbreName(), "Oboe, close");
    EXPECT_TRUE (first.setTimbreProfile ("envBase: 1").startsWith ("Timbre profile: ")) << "refused";
    EXPECT_EQ (first.getTimbreName(), "Oboe, close") << "a refused profile changes nothing";

    juce::MemoryBlock state;
    first.getStateInformation (state);
    NolvarProcessor second;
    second.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (second.getTimbreProfileText(), first.getTimbreProfileText());

    // The second processor still holds the oboe profile, so loading this state has to clear it.
    first.resetTimbre();
    first.getStateInformation (state);
    second.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (second.getTimbreName().isEmpty());

    // A saved profile that no longer reads: the instrument's own timbre.
    second.setTimbreProfile (text);
    // The character reference in the attribute is a line break, so the saved text has two lines,
    // the second with a value that is not a number.
    const auto damaged = blockWithXml (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Nolvar timbreProfile=\"name: x&#10;envBase: nan\"/>");
    second.setStateInformation (damaged.getData(), (int) damaged.getSize());
    EXPECT_TRUE (second.getTimbreName().isEmpty());
}

// The shipped double reeds are exactly what scripts/make-factory-timbres makes from fluidsynth's
// recordings: a change to the fit (or to the script) that moves them shows here, and the files are
// made again with the script.
TEST (FactoryTimbres, AreWhatTheScriptMakes)
{
#if JUCE_WINDOWS
    GTEST_SKIP() << "the script and fluidsynth run on the Linux build";
#else
    // Both the sound font and the fluidsynth command are needed; a machine without either skips
    // the test instead of failing it.
    if (! juce::File ("/usr/share/sounds/sf2/FluidR3_GM.sf2").existsAsFile() ||
        runProcess ({ "sh", "-c", "command -v fluidsynth" }, 10000).exitCode != 0)
        GTEST_SKIP() << "fluidsynth and fluid-soundfont-gm are not installed (scripts/setup installs them)";
    // createTempFile only picks an unused name, so the folder still has to be created.
    const auto folder = juce::File::createTempFile ("factory-timbres");
    ASSERT_TRUE (folder.createDirectory());
    // The script gets the fit executable of this build through its environment and writes into the
    // temporary folder, leaving the shipped files untouched.
    const auto script =
        runProcess ({ "env", juce::String ("NOLVAR_FIT=") + NOLVAR_FIT_EXE,
                      juce::String (NOLVAR_SCRIPTS_DIR) + "/make-factory-timbres", folder.getFullPathName() },
                    600000);
    ASSERT_EQ (script.exitCode, 0) << script.output;
    const juce::File shipped (NOLVAR_TIMBRES_DIR);
    for (const char* name : { "oboe.profile", "english-horn.profile", "bassoon.profile" })
    {
        const auto made = folder.getChildFile (name).loadFileAsString();
        // A missing file loads as an empty string, so two missing files would compare equal
        // without this check.
        EXPECT_FALSE (made.isEmpty()) << name;
        EXPECT_EQ (made, shipped.getChildFile (name).loadFileAsString())
            << name << " differs from what the script makes: run scripts/make-factory-timbres";
        const auto read = timbre::parseProfileFile (made.toStdString());
        EXPECT_TRUE (read.ok && read.file.articulation) << name;
    }
    folder.deleteRecursively();
#endif
}
