#include "editor/Palette.h"
#include "helpers/AllocationCounter.h"
#include "helpers/EditorInspection.h"
#include "helpers/MessagePump.h"
#include "helpers/PerformanceQuality.h"
#include "helpers/ProcessOutput.h"
#include "helpers/ProcessorHarness.h"
#include "helpers/RecordedInstruments.h"
#include "helpers/SignalAnalysis.h"
#include "matching/RecordingPerformance.h"
#include "presets/FactoryPresets.h"
#include "timbre/RecordingAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

// The performance found in a recorded phrase, against the phrase that made it: its notes, and the
// instrument playing it against the recording (level contour and pitch, frame by frame).
namespace
{
using performance_quality::writeWav;

} // namespace

// Phrases no fit was made from (other melodies than the fits'), dry and in sox's room, of the three
// reeds with their factory profiles and of a flute with the instrument's own timbre.
TEST (Perform, FollowsRecordedPhrasesNotesLevelAndPitch)
{
    if (! recorded::canPlayRecordedInstruments())
        GTEST_SKIP() << "needs fluidsynth and fluid-soundfont-gm (scripts/setup installs both)";
    // What each must reach: the oboe what a performance is for (onsets matched within 50 ms and 50
    // cents, level contour within 1.5 dB, pitch within 4 cents median and 12 at the 90th
    // percentile); the others what the performance reaches today, so that it does not slip back.
    struct Case
    {
        const char* name;
        int program, lowest, highest;
        unsigned seed;
        const char* profile;
        const char* room;
        float f1, levelDb, pitch90Cents;
    };
    constexpr int flute = 73;
    const char* hall = "50 50 80 100 20 -4";
    const Case cases[] = {
        { "oboe", recorded::oboe, 60, 79, 11, "oboe.profile", nullptr, 0.95f, 1.5f, 12.0f },
        { "English horn", recorded::englishHorn, 54, 74, 12, "english-horn.profile", nullptr, 0.95f, 1.6f,
          12.0f },
        { "bassoon", recorded::bassoon, 38, 60, 13, "bassoon.profile", nullptr, 0.92f, 1.5f, 13.5f },
        { "flute", flute, 72, 93, 14, nullptr, nullptr, 0.95f, 1.7f, 12.0f },
        { "oboe in a room", recorded::oboe, 60, 79, 11, "oboe.profile", hall, 0.9f, 1.6f, 14.0f },
        // The room's ringing after a note, whose vibrato's dips are not read as strikes, is not
        // played as notes of its own: the instrument, played dry, is silent there.
        { "bassoon in a room", recorded::bassoon, 38, 60, 13, "bassoon.profile", hall, 0.6f, 2.5f, 25.0f },
    };
    const auto folder = juce::File::createTempFile ("perform");
    folder.createDirectory();
    std::printf ("%-18s %9s %6s %8s %19s %25s %19s\n", "phrase", "notes", "F1", "end ms", "level dB (before)",
                 "pitch cents median/90 (before)", "partials dB (before)");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = performance_quality::performPhrase (
            c.program, recorded::melody (c.lowest, c.highest, c.seed), c.profile, c.room, folder);
        std::printf (
            "%-18s %4zu/%-4zu %6.3f %8.0f %8.2f (%6.2f) %10.1f/%-5.1f (%4.1f/%-4.1f) %8.2f (%5.2f)\n", c.name,
            r.found, r.played, (double) r.notes.f1, (double) r.notes.medianEndErrorMs,
            (double) r.after.levelErrorDb, (double) r.before.levelErrorDb, (double) r.after.pitchMedianCents,
            (double) r.after.pitch90Cents, (double) r.before.pitchMedianCents, (double) r.before.pitch90Cents,
            (double) r.after.partialErrorDb, (double) r.before.partialErrorDb);
        EXPECT_GE (r.notes.f1, c.f1);
        EXPECT_LE (r.notes.medianEndErrorMs, 60.0f);
        EXPECT_LE (r.after.levelErrorDb, c.levelDb);
        EXPECT_LE (r.after.pitchMedianCents, 4.0f);
        EXPECT_LE (r.after.pitch90Cents, c.pitch90Cents);
        // The colour frame by frame no more than 0.5 dB further from the recording's than the
        // phrase's own notes played at one breath (the fitted timbre's own limit), dry.
        if (c.room == nullptr)
        {
            EXPECT_LE (r.after.partialErrorDb, r.before.partialErrorDb + 0.5f);
        }
        // Better than the phrase's own notes played at one breath, in level and pitch.
        EXPECT_LT (r.after.levelErrorDb, r.before.levelErrorDb);
        EXPECT_LT (r.after.pitchMedianCents, r.before.pitchMedianCents);
    }
    folder.deleteRecursively();
}

namespace
{
ProcessRun runPerform (const juce::StringArray& arguments)
{
    juce::StringArray command { NOLVAR_PERFORM_EXE };
    command.addArray (arguments);
    return runProcess (command, 60000);
}

// Notes a synthetic player holds, with a vibrato, a rest between each (the recording's A4 at 440).
std::vector<float> synthesizedPhrase (double rate, const std::vector<int>& notes)
{
    std::vector<float> out;
    for (const int note : notes)
    {
        const double f0 = 440.0 * std::pow (2.0, (note - 69) / 12.0);
        double phase = 0.0;
        for (int i = 0; i < (int) (0.6 * rate); ++i)
        {
            const double t = i / rate;
            phase += 6.283185307179586 * f0 * std::pow (2.0, 0.2 / 12.0 * std::sin (6.28 * 5.0 * t)) / rate;
            double sum = 0.0;
            for (int k = 1; k <= 10; ++k)
                sum += std::pow (0.6, k) * std::sin (k * phase);
            const double ramp = std::min ({ 1.0, t / 0.03, (0.6 - t) / 0.03 });
            out.push_back ((float) (0.2 * ramp * sum));
        }
        out.insert (out.end(), (size_t) (0.25 * rate), 0.0f);
    }
    return out;
}
} // namespace

// nolvar-perform as a person runs it: a recording in, a MIDI file out that nolvar-render plays;
// a recording with no pitched notes is refused with the reason, and nothing is written.
TEST (Perform, ToolWritesAPerformanceOrSaysWhyNot)
{
    const auto folder = juce::File::createTempFile ("perform-tool");
    folder.createDirectory();
    const double rate = 48000.0;
    const std::vector<int> notes { 60, 64, 67, 72 };
    const auto recording = writeWav (folder.getChildFile ("tune.wav"), synthesizedPhrase (rate, notes), rate);
    const auto midi = folder.getChildFile ("tune.mid");

    const auto run =
        runPerform ({ recording.getFullPathName(), "-o", midi.getFullPathName(), "--a4", "440" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("4 notes")) << run.output;
    juce::MidiFile file;
    juce::FileInputStream stream (midi);
    ASSERT_TRUE (file.readFrom (stream));
    std::vector<int> played;
    bool breath = false, bend = false, vibratoOff = false;
    for (const auto* event : *file.getTrack (0))
    {
        const auto& m = event->message;
        if (m.isNoteOn() && m.getNoteNumber() >= 36)
            played.push_back (m.getNoteNumber());
        vibratoOff = vibratoOff || (m.isNoteOn() && m.getNoteNumber() == vibratoOffKeyswitch);
        breath = breath || (m.isController() && m.getControllerNumber() == breathController);
        bend = bend || m.isPitchWheel();
    }
    EXPECT_EQ (played, notes);
    EXPECT_TRUE (breath && bend && vibratoOff);

    // Noise has no notes: refused, with the reason, and no file.
    std::vector<float> noise ((size_t) (2.0 * rate));
    juce::Random random (7);
    for (auto& sample : noise)
        sample = 0.2f * (random.nextFloat() - 0.5f);
    const auto noisy = writeWav (folder.getChildFile ("noise.wav"), noise, rate);
    const auto refused = folder.getChildFile ("noise.mid");
    const auto noiseRun = runPerform ({ noisy.getFullPathName(), "-o", refused.getFullPathName() });
    EXPECT_EQ (noiseRun.exitCode, 1);
    EXPECT_TRUE (noiseRun.output.contains ("no pitched notes")) << noiseRun.output;
    EXPECT_FALSE (refused.exists());

    // Wrong use says how to use it.
    const auto usage = runPerform ({ recording.getFullPathName() });
    EXPECT_EQ (usage.exitCode, 2);
    EXPECT_TRUE (usage.output.contains ("Usage: nolvar-perform")) << usage.output;
    folder.deleteRecursively();
}

// In the window (any build): "Perform a recording..." works in the background with the fit's
// progress and Cancel, saves the performance beside the recording and offers it to drag onto a
// track in the timbre line's place, which comes back with Done; nothing else in the window moves.
TEST (Perform, WindowPerformsARecordingAndOffersItToDrag)
{
    const auto folder = juce::File::createTempFile ("perform-window");
    folder.createDirectory();
    const double rate = 48000.0;
    const auto recording =
        writeWav (folder.getChildFile ("tune.wav"), synthesizedPhrase (rate, { 62, 65, 69 }), rate);
    NolvarProcessor p;
    auto editor = openEditor (p, false);
    auto& e = *editor;
    auto& line = e.getTimbreLine();
    const auto lineBounds = layoutBounds (e, "timbreLine");
    const auto timbreBounds = layoutBounds (e, "timbre");

    ASSERT_TRUE (line.startPerformingRecording (recording));
    e.refresh();
    EXPECT_TRUE (child (e, "matchProgress").isVisible());
    EXPECT_TRUE (child (e, "cancelMatch").isVisible());
    for (int i = 0; i < 3000 && line.isMatching(); ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        e.refresh();
    }
    e.refresh();
    const auto saved = folder.getChildFile ("tune.mid");
    ASSERT_TRUE (saved.existsAsFile());
    EXPECT_EQ (line.getOfferedPerformance(), saved);
    EXPECT_TRUE (child (e, "performance").isVisible());
    EXPECT_FALSE (child (e, "timbre").isVisible());
    EXPECT_TRUE (
        dynamic_cast<juce::Button&> (child (e, "performance")).getButtonText().contains ("tune.mid"));
    EXPECT_EQ (layoutBounds (e, "timbreLine"), lineBounds);
    EXPECT_TRUE (lineBounds.contains (
        layoutBounds (e, "performance").getUnion (layoutBounds (e, "closePerformance"))));
    writeSnapshot (e, "editor-performance-offered");

    // Again: the first file stays, the second goes beside it.
    ASSERT_TRUE (line.startPerformingRecording (recording));
    for (int i = 0; i < 3000 && line.isMatching(); ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        e.refresh();
    }
    e.refresh();
    EXPECT_TRUE (saved.existsAsFile());
    EXPECT_NE (line.getOfferedPerformance(), saved);
    EXPECT_TRUE (line.getOfferedPerformance().existsAsFile());

    click (e, "closePerformance");
    e.refresh();
    EXPECT_TRUE (child (e, "timbre").isVisible());
    EXPECT_FALSE (child (e, "performance").isVisible());
    EXPECT_EQ (layoutBounds (e, "timbre"), timbreBounds);

    // Noise: refused with a box, and no file.
    std::vector<float> noise ((size_t) (2.0 * rate));
    juce::Random random (3);
    for (auto& sample : noise)
        sample = 0.2f * (random.nextFloat() - 0.5f);
    const auto noisy = writeWav (folder.getChildFile ("noise.wav"), noise, rate);
    ASSERT_TRUE (line.startPerformingRecording (noisy));
    for (int i = 0; i < 3000 && line.isMatching(); ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        e.refresh();
    }
    deliverPendingMessages();
    auto* box = juce::ModalComponentManager::getInstance()->getModalComponent (0);
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Nothing performed");
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    deliverPendingMessages();
    EXPECT_FALSE (folder.getChildFile ("noise.mid").exists());
    EXPECT_TRUE (child (e, "timbre").isVisible());
    folder.deleteRecursively();
}

// The reference's performance (developer build) plays in step with the reference player: alone
// through the instrument ("Play"), its notes where the recording's are, taken up mid-note after a
// seek or the A-B loop's wrap; a stop puts the controls back. The audio thread allocates nothing.
TEST (Perform, PlaysBesideTheReferenceInStepWithoutAllocating)
{
    const auto folder = juce::File::createTempFile ("perform-reference");
    folder.createDirectory();
    const double rate = 48000.0;
    const std::vector<int> notes { 62, 65, 69 }; // each 0.6 s, then 0.25 s of rest
    const auto recording =
        writeWav (folder.getChildFile ("phrase.wav"), synthesizedPhrase (rate, notes), rate);
    RecordingPerformance performing (recording, std::nullopt, 446.0f);
    const auto outcome = performing.run();
    ASSERT_EQ (outcome.error, "");

    NolvarProcessor p;
    p.setNonRealtime (true); // the reference waits for its reader, so the test sees every sample
    p.prepareToPlay (rate, 512);
    ASSERT_TRUE (p.loadReference (recording));
    p.setReferencePerformance (outcome.midi);
    const int articulationBefore = p.articulationType.load();

    std::size_t allocations = 0;
    auto render = [&] (double seconds)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        std::vector<float> mono;
        for (int done = 0; done < (int) (seconds * rate); done += 512)
        {
            buffer.clear();
            midi.clear();
            ScopedAllocationCount count;
            p.processBlock (buffer, midi);
            allocations += count.count();
            for (int i = 0; i < 512; ++i)
                mono.push_back (0.5f * (buffer.getSample (0, i) + buffer.getSample (1, i)));
        }
        return mono;
    };
    // The pitch of the output from..to seconds, as a MIDI note on the recording's scale.
    auto pitchOf = [&] (const std::vector<float>& audio, double from, double to)
    {
        const auto first = (size_t) (from * rate);
        const float hz =
            measure::detectPitch (audio.data() + first, (int) ((to - from) * rate), rate, 100.0f, 1000.0f);
        return timbre::midiPitchOf (hz);
    };

    p.performance.mode = 2;
    p.referencePlayer.start();
    const auto alone = render (2.5);
    for (size_t n = 0; n < notes.size(); ++n)
        EXPECT_NEAR (pitchOf (alone, 0.85 * (double) n + 0.15, 0.85 * (double) n + 0.5), (float) notes[n],
                     0.15f)
            << "note " << n;
    EXPECT_EQ (p.articulationType.load(), 2) << "the performance plays with the Short attack";

    // A loop over the second note, entered in its middle: it sounds at once, and again after the wrap.
    p.referencePlayer.stop();
    render (0.1);
    EXPECT_EQ (p.articulationType.load(), articulationBefore) << "a stop puts the controls back";
    p.referencePlayer.setLoopStart (0.8);
    p.referencePlayer.setLoopEnd (1.5);
    p.referencePlayer.setLoopEnabled (true);
    p.referencePlayer.setPosition (1.1);
    p.referencePlayer.start();
    const auto looped = render (1.2);
    EXPECT_NEAR (pitchOf (looped, 0.05, 0.35), 65.0f, 0.15f) << "taken up mid-note";
    EXPECT_NEAR (pitchOf (looped, 0.65, 1.0), 65.0f, 0.15f) << "after the wrap";
    p.referencePlayer.stop();
    render (0.1);
    EXPECT_EQ (allocations, 0u);

    // A new reference drops the old one's performance.
    ASSERT_TRUE (p.loadReference (recording));
    EXPECT_FALSE (p.performance.hasSequence());
    folder.deleteRecursively();
}

// For a person to look at: the developer window playing the oboe's performance beside its
// recording (both spectra), and the performance's breath and bend drawn over the recording's level
// and pitch.
TEST (Perform, SnapshotsOfAPerformanceBesideItsReference)
{
    if (! recorded::canPlayRecordedInstruments())
        GTEST_SKIP() << "needs fluidsynth and fluid-soundfont-gm (scripts/setup installs both)";
    const auto folder = juce::File::createTempFile ("perform-snapshot");
    folder.createDirectory();
    double rate = 0.0;
    const auto recording = recorded::recordedPhrase (recorded::oboe, recorded::melody (60, 79, 11), rate);
    ASSERT_FALSE (recording.empty());
    const auto file = writeWav (folder.getChildFile ("oboe-phrase.wav"), recording, rate);
    const auto profileText = shippedTimbreText ("oboe.profile");
    RecordingPerformance performing (file, timbre::parseProfileFile (profileText.toStdString()).file, 446.0f);
    const auto outcome = performing.run();
    ASSERT_EQ (outcome.error, "");

    NolvarProcessor p;
    ASSERT_EQ (p.setTimbreProfile (profileText), "");
    setParameter (p, "room", 0.0f);
    p.setNonRealtime (true);
    p.prepareToPlay (rate, 512);
    ASSERT_TRUE (p.loadReference (file));
    p.setReferencePerformance (outcome.midi);
    p.performance.mode = 1;
    p.referencePlayer.setPosition (16.9); // inside a long held note
    p.referencePlayer.start();
    renderProcessor (p, (juce::int64) (0.8 * rate), 512);
    auto editor = openEditor (p, true);
    settleSpectra (*editor);
    writeSnapshot (*editor, "performance-beside-reference");
    p.referencePlayer.stop();

    // The curves: 30 s across, level and breath above, pitch and key plus bend below.
    const auto analysis = timbre::analyseRecording (recording, rate);
    const int width = 1500, half = 300;
    juce::Image plot (juce::Image::RGB, width, 2 * half, true);
    juce::Graphics g (plot);
    g.fillAll (juce::Colour (0xff17181a));
    const double seconds = analysis.frames.back().timeSeconds;
    auto x = [&] (double t) { return (float) (t / seconds * width); };
    juce::Path pitch, bend;
    std::vector<juce::Point<float>> level, breath;
    for (const auto& frame : analysis.frames)
    {
        const float y =
            half - (float) juce::jlimit (0.0, 1.0, (frame.loudnessDb + 70.0) / 60.0) * (half - 20);
        level.push_back ({ x (frame.timeSeconds), y });
        if (frame.fundamentalHz > 0.0f && frame.loudnessDb > analysis.loudestDb - 40.0f)
        {
            const float note = timbre::midiPitchOf (frame.fundamentalHz);
            pitch.addRectangle (x (frame.timeSeconds), 2.0f * half - (note - 56.0f) / 28.0f * half, 2.0f,
                                2.0f);
        }
    }
    const auto& performance = outcome.performance;
    for (const auto& point : performance.breath)
    {
        const float y = half - point.value * (half - 20);
        breath.push_back ({ x (point.seconds), y });
    }
    const float shift = 12.0f * std::log2 (446.0f / 440.0f); // the performance's keys on the 440 scale
    size_t n = 0;
    for (const auto& point : performance.bendSemitones)
    {
        while (n + 1 < performance.notes.size() && performance.notes[n + 1].startSeconds <= point.seconds)
            ++n;
        const float note = (float) performance.notes[n].key + point.value + shift;
        bend.addRectangle (x (point.seconds), 2.0f * half - (note - 56.0f) / 28.0f * half, 1.0f, 1.0f);
    }
    g.setColour (juce::Colour (referenceColour));
    auto drawCurve = [&g] (const std::vector<juce::Point<float>>& points)
    {
        for (size_t i = 1; i < points.size(); ++i)
            g.drawLine ({ points[i - 1], points[i] }, 1.5f);
    };
    drawCurve (level);
    g.fillPath (pitch);
    g.setColour (juce::Colour (accentColour));
    drawCurve (breath);
    g.fillPath (bend);
    g.setColour (juce::Colours::lightgrey);
    g.setFont (makeFont (14.0f));
    g.drawText ("recording's level (dB, blue) and the breath controller (orange)", 10, 4, 600, 18,
                juce::Justification::left);
    g.drawText ("recording's pitch (blue) and key + bend (orange), notes 56 to 84", 10, half + 4, 600, 18,
                juce::Justification::left);
    const auto out = juce::File (NOLVAR_TEST_OUTPUT_DIR).getChildFile ("performance-curves.png");
    out.deleteFile();
    juce::FileOutputStream stream (out);
    juce::PNGImageFormat().writeImageToStream (plot, stream);
    folder.deleteRecursively();
}
