/*
 * Plays MIDI through the synthesizer offline and checks the audio, the live control values and the
 * saved state. The processor tests follow one path: load a tuning or state, prepare, render a list
 * of events stamped in samples, then measure pitch or peak level or compare two renders sample by
 * sample. Exact comparisons and pitch differences need both instances to have the same playing
 * history, because the random pitch wander must be drawn alike in each. The breath noise test
 * skips the processor and drives a voice directly at several sample rates.
 */
#include "helpers/ProcessorHarness.h"
#include "helpers/SignalAnalysis.h"
#include "helpers/StateBlocks.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>

// What players of a professional instrument expect beyond the basics: breath controllers,
// microtuning from Scala files, and a project that reopens as it was left.
namespace
{
constexpr double rate = 48000.0;
// Events need not fall on block boundaries: at (0.1) is sample 4800, which is 18.75 blocks in.
constexpr int blockSize = 256;

// Turns seconds into a sample position at the shared rate, dropping any fraction: at (0.45) is
// 21600. It serves both for event times and for offsets into rendered audio, so it is wrong for
// audio made at another rate.
juce::int64 at (double seconds)
{
    return (juce::int64) (seconds * rate);
}

// The folder is a macro that the build has to define; the name is that of a file directly inside
// it.
juce::File exampleTuning (const char* name)
{
    return juce::File (NOLVAR_TUNINGS_DIR).getChildFile (name);
}

juce::MemoryBlock stateOf (NolvarProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// No inputs and two outputs. The layout and rate are set before prepareToPlay, as a host would do
// it.
void prepare (NolvarProcessor& p)
{
    p.setPlayConfigDetails (0, 2, rate, blockSize);
    p.prepareToPlay (rate, blockSize);
}

// A steady tone per key: a short attack, no vibrato, no room, each note alone.
struct KeyPitch
{
    int key;
    float hertz;
};

std::vector<KeyPitch> measureKeys (NolvarProcessor& p, const std::vector<int>& keys)
{
    setParameter (p, "room", 0.0f);
    prepare (p);
    // Both keyswitches arrive 4800 samples ahead of the first key, so they are in force for every
    // measured note.
    std::vector<ScheduledEvent> events { { 0, noteOn (26) }, { 0, noteOn (29) } }; // Short, vibrato off
    for (size_t i = 0; i < keys.size(); ++i)
    {
        events.push_back ({ at (0.1 + (double) i), noteOn (keys[i]) });
        events.push_back ({ at (0.9 + (double) i), noteOff (keys[i]) });
    }
    const auto out = renderProcessor (p, at (0.1 + (double) keys.size()), blockSize, events);

    std::vector<KeyPitch> measured;
    for (size_t i = 0; i < keys.size(); ++i)
    {
        // The window opens 0.35 s after the key goes down and its 12000 samples last 0.25 s, so it
        // closes at 0.70 + i, before the release at 0.9 + i. For the first key that is samples
        // 21600 to 33600. Changing the slot times or the window length has to keep it inside the
        // held note.
        const auto from = at (0.45 + (double) i);
        measured.push_back (
            { keys[i], measure::detectPitch (out.left.data() + from, 12000, rate, 60.0f, 2000.0f) });
    }
    return measured;
}

} // namespace

//==============================================================================
TEST (Controllers, BreathControllerAndResetAllControllers)
{
    NolvarProcessor p;
    prepare (p);

    // CC2 writes the same breath as CC1; whichever comes last wins.
    struct Step
    {
        std::vector<juce::MidiMessage> messages;
        float modWheel;
    };
    const Step steps[] = {
        { { controller (2, 127) }, 1.0f },
        { { controller (1, 0), controller (2, 64) }, 64.0f / 127.0f },
        { { controller (2, 64), controller (1, 0) }, 0.0f },
    };
    for (const auto& step : steps)
    {
        // The messages of a step all sit on sample 0, so their order in the list alone decides
        // which is last. The processor is kept between steps, so each one starts from the value
        // the step before left.
        std::vector<ScheduledEvent> events;
        for (const auto& message : step.messages)
            events.push_back ({ 0, message });
        renderProcessor (p, blockSize, blockSize, events);
        EXPECT_FLOAT_EQ (p.modWheel.load(), step.modWheel);
    }

    // A host that stops during a bend sends CC121: the wheel centres and the expression is full
    // again, while the breath setting stays.
    renderProcessor (p, blockSize, blockSize,
                     { { 0, controller (1, 90) },
                       { 0, juce::MidiMessage::pitchWheel (1, 16000) },
                       { 0, controller (11, 20) } });
    // Proves that the bend and the expression really moved, or the checks after the reset would
    // pass without testing anything. The wheel's centre is 8192, so 16000 is nearly full up, and
    // 20 / 127 is about 0.16.
    ASSERT_GT (p.getVoice().pitchBend, 1.5f);
    ASSERT_LT (p.getExpression(), 0.2f);
    renderProcessor (p, blockSize, blockSize, { { 0, controller (121, 0) } });
    EXPECT_EQ (p.getVoice().pitchBend, 0.0f);
    EXPECT_EQ (p.getExpression(), 1.0f);
    EXPECT_FLOAT_EQ (p.modWheel.load(), 90.0f / 127.0f);

    // The next note sounds at its own pitch.
    const auto out = renderProcessor (p, at (1.0), blockSize,
                                      { { 0, noteOn (26) }, { 0, noteOn (29) }, { 0, noteOn (69) } });
    // The window starts 0.6 s into the note, past its attack. A bend left over from before, more
    // than 1.5 semitones, would put the pitch over 150 cents off, far beyond the 8 allowed.
    EXPECT_NEAR (
        measure::centsBetween (measure::detectPitch (out.left.data() + at (0.6), 8192, rate), 446.0f), 0.0f,
        8.0f);
}

//==============================================================================
TEST (SessionState, PerformanceControlsComeBackAsTheyWereLeft)
{
    NolvarProcessor source;
    // The values differ from the initial ones the next test expects (0.45, 1, 1, type 0, vibrato
    // on, trill mode 0, continuous), so a control that is not restored shows up instead of
    // matching by chance.
    source.modWheel = 0.8f;
    source.vibratoAmount = 0.6f;
    source.vibratoSpeed = 1.4f;
    source.trillSpeed = 0.7f;
    source.articulationType = 1;
    source.vibratoOn = false;
    source.vibratoFast = true;
    source.trillMode = 2;
    source.trillContinuous = false;
    const auto block = stateOf (source);

    NolvarProcessor target;
    target.setStateInformation (block.getData(), (int) block.getSize());
    // Exact equality on purpose: each float has to come back from the saved state as the very same
    // float, without rounding.
    EXPECT_EQ (target.modWheel.load(), 0.8f);
    EXPECT_EQ (target.vibratoAmount.load(), 0.6f);
    EXPECT_EQ (target.vibratoSpeed.load(), 1.4f);
    EXPECT_EQ (target.trillSpeed.load(), 0.7f);
    EXPECT_EQ (target.articulationType.load(), 1);
    EXPECT_FALSE (target.vibratoOn.load());
    EXPECT_TRUE (target.vibratoFast.load());
    EXPECT_EQ (target.trillMode.load(), 2);
    EXPECT_FALSE (target.trillContinuous.load());

    // The restored Soft articulation and vibrato off are what the next note plays with.
    const auto settings = target.makeVoiceSettings();
    EXPECT_EQ (settings.attackMs, 250.0f);
    // Trill mode 2 reaches the voice as an interval of 2 steps.
    EXPECT_EQ (settings.trillInterval, 2.0f);
}

TEST (SessionState, OlderOrDamagedProjectsGiveTheInitialControls)
{
    struct Case
    {
        const char* name;
        // Spliced straight into the root element's tag, so it is either empty or starts with a
        // space.
        juce::String rootAttributes;
    };
    const Case cases[] = {
        { "saved before the controls were kept", "" },
        { "values that are not numbers", " modWheel=\"nan\" vibratoAmount=\"inf\" vibratoSpeed=\"1e999\"" },
    };
    for (const auto& c : cases)
    {
        NolvarProcessor p;
        // Every control is moved off its initial value first. Loading must therefore actively
        // reset what the state lacks or garbles; leaving the old values in place would fail.
        p.modWheel = 0.1f;
        p.vibratoAmount = 0.2f;
        p.vibratoSpeed = 0.3f;
        p.articulationType = 2;
        p.vibratoOn = false;
        p.trillMode = 1;
        p.trillContinuous = false;
        // The second case damages only three attributes and leaves out the rest, so unreadable and
        // absent values are covered together. 1e999 is a well-formed number, but too large for a
        // double.
        const auto block = blockWithXml ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Nolvar" +
                                         c.rootAttributes + "><PARAM id=\"room\" value=\"0.5\"/></Nolvar>");
        p.setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_EQ (p.modWheel.load(), 0.45f) << c.name;
        EXPECT_EQ (p.vibratoAmount.load(), 1.0f) << c.name;
        EXPECT_EQ (p.vibratoSpeed.load(), 1.0f) << c.name;
        EXPECT_EQ (p.articulationType.load(), 0) << c.name;
        EXPECT_TRUE (p.vibratoOn.load()) << c.name;
        EXPECT_EQ (p.trillMode.load(), 0) << c.name;
        EXPECT_TRUE (p.trillContinuous.load()) << c.name;
        EXPECT_EQ (p.getTuningName(), "12-TET") << c.name;
    }

    // Out of range, kept in range.
    NolvarProcessor p;
    // Each value lies outside its range on one side: 3 comes down to 1, -2 and -1 come up to 0,
    // and 7 is beyond the last articulation.
    const auto block = blockWithXml ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Nolvar modWheel=\"3\" "
                                     "trillSpeed=\"-2\" articulationType=\"7\" trillMode=\"-1\"/>");
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (p.modWheel.load(), 1.0f);
    EXPECT_EQ (p.trillSpeed.load(), 0.0f);
    // The highest type is "Recorded", which without a profile to play falls back to Swell.
    EXPECT_EQ (p.articulationType.load(), 0);
    EXPECT_EQ (p.trillMode.load(), 0);
}

//==============================================================================
TEST (Tuning, TwelveEqualScaleSoundsExactlyLikeNoTuning)
{
    // createTempFile only picks an unused name, so the directory still has to be made.
    const auto folder = juce::File::createTempFile ("tunings");
    folder.createDirectory();
    const auto scale = folder.getChildFile ("12-tet.scl");
    // The count of 12 covers the eleven steps from 100.0 to 1100.0 and the closing 2/1. The
    // decimal point matters: Scala reads a value with one as cents and a value without one as a
    // ratio.
    juce::String text = "! 12-tet.scl\n12-TET written out\n 12\n";
    for (int step = 1; step <= 11; ++step)
        text << juce::String (step * 100) << ".0\n";
    text << "2/1\n";
    scale.replaceWithText (text);

    // Keys 62 and 67 overlap from 0.5 s to 0.9 s with a trill switched on, so the comparison
    // covers trill notes and the change between held keys as well as plain pitches.
    const std::vector<ScheduledEvent> phrase { { 0, noteOn (62) },
                                               { at (0.4), noteOn (30) }, // trill +1
                                               { at (0.5), noteOn (67) },
                                               { at (0.9), noteOff (62) },
                                               { at (1.2), noteOff (67) } };
    NolvarProcessor plain, tuned;
    ASSERT_EQ (tuned.loadTuningScale (scale), "");
    prepare (plain);
    prepare (tuned);
    const auto a = renderProcessor (plain, at (1.6), blockSize, phrase);
    const auto b = renderProcessor (tuned, at (1.6), blockSize, phrase);
    // Sample for sample, with no tolerance: a pitch that differs by a rounding error between the
    // two tunings is enough to fail.
    EXPECT_TRUE (a.left == b.left);
    EXPECT_TRUE (a.right == b.right);
    folder.deleteRecursively();
}

TEST (Tuning, ExampleTuningsGiveEachKeyItsPitch)
{
    // Each key against the same key in equal temperament: the two renders draw the same random
    // pitch wander, so the difference is the tuning's alone.
    struct Example
    {
        const char* file;
        std::vector<int> keys;
        std::function<double (int key)> note; // fractional note number, A4 = 69
    };
    // Cents above degree 0 for the twelve degrees; the octave is not listed but added by the
    // formula below.
    const std::array<double, 12> meantone { 0.0,        76.048999,  193.156857,  310.264715,
                                            386.313714, 503.421572, 579.470571,  696.578428,
                                            772.627428, 889.735285, 1006.843143, 1082.892142 };
    const Example examples[] = {
        { "meantone-quarter-comma.scl",
          { 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72 },
          [&] (int key)
          {
              // Key 60 is degree 0 and key 69 (degree 9) keeps A4.
              const int degree = ((key - 60) % 12 + 12) % 12;
              // Subtracting the degree first makes the division exact, also below key 60. Key 61
              // is degree 1 in octave 0: 69 + (76.049 - 889.735) / 100 = 60.863, or 13.7 cents
              // flat of equal temperament. Key 72 is degree 0 in octave 1 and comes out at 72.103.
              const int octaves = (key - 60 - degree) / 12;
              return 69.0 + (meantone[(size_t) degree] + 1200.0 * octaves - meantone[9]) / 100.0;
          } },
        { "24-edo.scl",
          { 60, 61, 62, 68, 69, 70, 71, 78 },
          [] (int key) { return 69.0 + (key - 69) * 0.5; } },
    };

    for (const auto& example : examples)
    {
        // Fresh instances for each file, given the same keys, so that neither has drawn more
        // random values than the other.
        NolvarProcessor tuned, equal;
        ASSERT_EQ (tuned.loadTuningScale (exampleTuning (example.file)), "");
        const auto measured = measureKeys (tuned, example.keys);
        const auto reference = measureKeys (equal, example.keys);
        std::cout << example.file << ":";
        for (size_t i = 0; i < example.keys.size(); ++i)
        {
            const int key = example.keys[i];
            const auto cents = measure::centsBetween (measured[i].hertz, reference[i].hertz);
            // The distance from the key's own equal-tempered pitch, in cents. In 24-edo key 70
            // sounds at 69.5, so -50 is expected, and key 60 at 64.5, so +450.
            const auto expected = (float) (100.0 * (example.note (key) - key));
            std::cout << " " << key << " " << juce::String (measured[i].hertz, 2) << " Hz ("
                      << juce::String (cents, 2) << " c)";
            EXPECT_NEAR (cents, expected, 1.0f) << example.file << " key " << key;
        }
        std::cout << "\n";
    }
}

TEST (Tuning, ATrillReachesTheNextScaleStep)
{
    // In quarter tones, trill +1 from A4 goes a quarter tone up, +2 a semitone.
    for (const int interval : { 1, 2 })
    {
        NolvarProcessor p;
        ASSERT_EQ (p.loadTuningScale (exampleTuning ("24-edo.scl")), "");
        setParameter (p, "room", 0.0f);
        prepare (p);
        // The keyswitches come before key 69 on the same sample, so the note starts with the trill
        // already chosen and the vibrato off.
        const auto out = renderProcessor (p, at (2.0), blockSize,
                                          { { 0, noteOn (29) },
                                            { 0, noteOn (interval == 1 ? 30 : 31) },
                                            { 0, noteOn (26) },
                                            { 0, noteOn (69) } });
        const auto track = measure::trackPitch (out.left, rate, 1024, 128, 300.0f, 700.0f);
        // The upper trill note is the highest pitch in the track once the first half second, with
        // the attack, is left out. From 446 Hz, 50 cents up is about 459 Hz and 100 cents about
        // 472.5 Hz. Vibrato would push the peak higher, hence the keyswitch 29.
        float highest = 0.0f;
        for (const auto& point : track)
            if (point.timeSeconds > 0.5)
                highest = std::max (highest, point.frequency);
        EXPECT_NEAR (measure::centsBetween (highest, 446.0f), 50.0f * (float) interval, 6.0f) << interval;
    }
}

TEST (Tuning, UnmappedKeysAreSilent)
{
    const auto folder = juce::File::createTempFile ("tunings");
    folder.createDirectory();
    const auto mapping = folder.getChildFile ("white-keys.kbm");
    // The pattern of 12 entries starts at key 60 and repeats over keys 0 to 127; an x leaves a key
    // unmapped. Key 61 is the second entry, an x, while key 69 is the tenth, degree 9, and the
    // reference at 440.0 Hz.
    mapping.replaceWithText ("! white keys only\n12\n0\n127\n60\n69\n440.0\n12\n"
                             "0\nx\n2\nx\n4\n5\nx\n7\nx\n9\nx\n11\n");

    NolvarProcessor p;
    ASSERT_EQ (p.loadTuningMapping (mapping), "");
    // With only a mapping loaded, the scale part of the name stays that of equal temperament.
    EXPECT_EQ (p.getTuningName(), "12-TET / white-keys");
    prepare (p);
    const auto black = renderProcessor (p, at (0.5), blockSize, { { 0, noteOn (61) } });
    // Exactly zero, not just quiet: an unmapped key must not start a note at all.
    EXPECT_EQ (measure::peak (black.left.data(), (int) black.left.size()), 0.0f);

    // A white key sounds, at the mapping's 440 Hz scaled by "a4" / 440.
    const auto white = renderProcessor (
        p, at (1.0), blockSize,
        { { at (0.5), noteOn (26) }, { at (0.5), noteOn (29) }, { at (0.5), noteOn (69) } }, at (0.5));
    EXPECT_NEAR (
        measure::centsBetween (measure::detectPitch (white.left.data() + at (0.6), 8192, rate), 446.0f), 0.0f,
        8.0f);

    // A key held while the tuning changes to one that leaves it unmapped still releases.
    NolvarProcessor held;
    // Without the room there is no reverb tail to blur the silence checked at the end.
    setParameter (held, "room", 0.0f);
    prepare (held);
    renderProcessor (held, at (0.5), blockSize, { { 0, noteOn (61) } });
    // The mapping changes between two renders while key 61 is down, so the note off that follows
    // is for a key that no longer has a pitch.
    ASSERT_EQ (held.loadTuningMapping (mapping), "");
    const auto released =
        renderProcessor (held, at (2.0), blockSize, { { at (0.5), noteOff (61) } }, at (0.5));
    // Sound in the first half second shows the note was still playing when its key came up. Then
    // the gate must be off, and the last half second of the two nearly silent; a note off dropped
    // as unmapped would leave the note hanging.
    EXPECT_GT (measure::peak (released.left.data(), (int) at (0.5)), 0.01f);
    EXPECT_FALSE (held.getVoice().isGateOn());
    EXPECT_LT (measure::peak (released.left.data() + at (1.5), (int) at (0.5)), 1.0e-3f);
    folder.deleteRecursively();
}

TEST (Tuning, SavedWithTheProjectAndMalformedFilesChangeNothing)
{
    const auto folder = juce::File::createTempFile ("tunings");
    folder.createDirectory();
    const auto baroque = folder.getChildFile ("baroque pitch.kbm");
    // A map size of 0 means no pattern: keys follow the scale's degrees one by one from key 60,
    // with key 69 fixed at 415 Hz.
    baroque.replaceWithText ("0\n0\n127\n60\n69\n415.0\n0\n");

    NolvarProcessor source;
    ASSERT_EQ (source.loadTuningScale (exampleTuning ("werckmeister-iii.scl")), "");
    ASSERT_EQ (source.loadTuningMapping (baroque), "");
    const auto block = stateOf (source);
    // The files' text travels, not their paths: the project opens on another machine.
    folder.deleteRecursively();

    NolvarProcessor target;
    target.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (target.getTuningName(), "werckmeister-iii / baroque pitch");
    // It plays exactly as the instance it was saved from; A4 at 415 Hz, fine-tuned by "a4".
    const std::vector<ScheduledEvent> phrase { { 0, noteOn (60) },
                                               { at (0.5), noteOn (64) },
                                               { at (0.9), noteOff (64) } };
    prepare (source);
    prepare (target);
    EXPECT_TRUE (renderProcessor (source, at (1.0), blockSize, phrase).left ==
                 renderProcessor (target, at (1.0), blockSize, phrase).left);
    // A new pair, because the target has already played: both of these start unplayed and so share
    // the same wander.
    NolvarProcessor restored, equal;
    restored.setStateInformation (block.getData(), (int) block.getSize());
    const auto measured = measureKeys (restored, { 69, 60 });
    const auto reference = measureKeys (equal, { 69, 60 });
    // 415 against 440 is about -101.3 cents. The "a4" setting acts on both instances alike and
    // drops out of the difference.
    EXPECT_NEAR (measure::centsBetween (measured[0].hertz, reference[0].hertz),
                 1200.0f * std::log2 (415.0f / 440.0f), 1.0f);
    // In this scale A lies 888.27 cents above C instead of 900. With A as the fixed point, C ends
    // up 11.73 cents higher than in equal temperament, so about -89.5 cents in all.
    EXPECT_NEAR (measure::centsBetween (measured[1].hertz, reference[1].hertz),
                 1200.0f * std::log2 (415.0f / 440.0f) + 900.0f - 888.27f, 1.0f);

    // Malformed or missing files leave the tuning as it is, and say why.
    const auto broken = juce::File::createTempFile (".scl");
    // Declares five notes but lists two.
    broken.replaceWithText ("Broken\n5\n100.0\n200.0\n");
    for (const auto& file : { broken, juce::File ("/no/such/file.scl") })
    {
        const auto problem = target.loadTuningScale (file);
        EXPECT_TRUE (problem.isNotEmpty());
        EXPECT_EQ (target.getTuningName(), "werckmeister-iii / baroque pitch") << problem;
    }
    broken.deleteFile();

    // Windows line endings, a tab and a Latin-1 description (an older archive's file, not UTF-8)
    // survive the trip through the project.
    const auto latin1 = juce::File::createTempFile ("pyth.scl");
    // The escape \xe4 ends at the i, which is not a hex digit; a following letter from a to f
    // would be taken into it.
    const char pythagorean[] = "Pythagor\xe4isch\r\n 3\r\n\t9/8\r\n81/64\r\n2/1\r\n";
    // Written as raw bytes, since writing it as text would re-encode the Latin-1 letter. The - 1
    // leaves out the literal's terminating zero.
    latin1.replaceWithData (pythagorean, sizeof (pythagorean) - 1);
    NolvarProcessor crlf, crlfRestored;
    ASSERT_EQ (crlf.loadTuningScale (latin1), "");
    // Deleted before the state is taken, so the saved text has to come from the processor's
    // memory. The File object still gives the name for the check below.
    latin1.deleteFile();
    const auto crlfBlock = stateOf (crlf);
    crlfRestored.setStateInformation (crlfBlock.getData(), (int) crlfBlock.getSize());
    EXPECT_EQ (crlfRestored.getTuningName(), latin1.getFileNameWithoutExtension());
    const std::vector<ScheduledEvent> steps { { 0, noteOn (61) }, { at (0.3), noteOn (62) } };
    prepare (crlf);
    prepare (crlfRestored);
    EXPECT_TRUE (renderProcessor (crlf, at (0.6), blockSize, steps).left ==
                 renderProcessor (crlfRestored, at (0.6), blockSize, steps).left);

    // Back to equal temperament, and a state without a tuning restores 12-TET.
    target.resetTuning();
    EXPECT_EQ (target.getTuningName(), "12-TET");
    EXPECT_TRUE (target.isTuningEqualTemperament());
    const auto equalBlock = stateOf (target);
    // The source still has its own scale and mapping, so this shows that loading an equal-tempered
    // state clears a tuning already in place.
    source.setStateInformation (equalBlock.getData(), (int) equalBlock.getSize());
    EXPECT_EQ (source.getTuningName(), "12-TET");
}

//==============================================================================
TEST (BreathNoise, FloorBetweenPartialsIsTheSameAtEveryRate)
{
    // The breath noise between the partials of a held A4, in bands of fixed width in hertz.
    auto noiseFloorDb = [] (double sampleRate)
    {
        WoodwindVoice voice;
        voice.prepare (sampleRate);
        // Vibrato would sweep the partials sideways and spill their energy into the bands measured
        // between them.
        voice.vibratoDepthTarget = 0.0f;
        voice.noteOn (69, 0.8f);
        std::vector<float> audio ((size_t) (7.0 * sampleRate));
        for (size_t done = 0; done < audio.size(); done += 512)
            voice.render (audio.data() + done, (int) std::min<size_t> (512, audio.size() - done));

        // The frame length follows the rate, so a bin stays nearly equally wide: 48000 / 6 = 8000
        // rounds to order 13, 8192 samples or 5.86 Hz a bin. 96000 and 192000 give orders 14 and
        // 15 with the same width, and 44100 gives 5.38 Hz.
        const int order = (int) std::round (std::log2 (sampleRate / 6.0)); // about 0.17 s a frame
        const int size = 1 << order;
        juce::dsp::FFT fft (order);
        // The frame is twice the transform size because JUCE's real transforms work in place and
        // need the extra room.
        std::vector<float> window ((size_t) size), frame ((size_t) size * 2);
        double windowPower = 0.0;
        for (int i = 0; i < size; ++i)
        {
            window[(size_t) i] =
                0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) i / (float) size);
            windowPower += window[(size_t) i] * window[(size_t) i];
        }

        double bandPower = 0.0;
        int frames = 0;
        const double f0 = 446.0, binHz = sampleRate / size;
        // Skips the first two seconds, where the note is still settling, then advances by half a
        // frame and stops when a whole frame no longer fits.
        for (size_t start = (size_t) (2.0 * sampleRate); start + (size_t) size <= audio.size();
             start += (size_t) size / 2)
        {
            // The transform leaves its results in the buffer, and the loop below refills only the
            // first half, so the rest has to be cleared for each frame.
            std::fill (frame.begin(), frame.end(), 0.0f);
            for (int i = 0; i < size; ++i)
                frame[(size_t) i] = audio[start + (size_t) i] * window[(size_t) i];
            fft.performFrequencyOnlyForwardTransform (frame.data(), true);
            for (int k = 1; k <= 8; ++k)
            {
                // Halfway between partials k and k + 1. For k = 1 that is 669 Hz, and the band
                // from 589 to 749 Hz stays 143 Hz clear of the partials at 446 and 892 Hz. The
                // highest band ends at 3871 Hz, well within the spectrum at every rate tested.
                const double centre = (k + 0.5) * f0;
                // Sums the bins whose frequency falls in the band. The factor 2 stands in for the
                // mirrored negative frequencies, and dividing by size times window power turns
                // squared magnitudes into signal power, so frames of different sizes give
                // comparable figures.
                for (auto bin = (int) std::ceil ((centre - 80.0) / binHz); bin * binHz <= centre + 80.0;
                     ++bin)
                    bandPower +=
                        2.0 * (double) frame[(size_t) bin] * frame[(size_t) bin] / (size * windowPower);
            }
            ++frames;
        }
        return 10.0 * std::log10 (bandPower / frames);
    };

    const double reference = noiseFloorDb (48000.0);
    std::cout << "noise floor between partials: 48000 Hz " << reference << " dB";
    for (const double sampleRate : { 44100.0, 96000.0, 192000.0 })
    {
        const double floorDb = noiseFloorDb (sampleRate);
        std::cout << ", " << sampleRate << " Hz " << (floorDb - reference) << " dB";
        // 0.3 dB is about 7 % in power. Noise whose density changed with the sample rate would
        // miss by far more: halving it is already 3 dB.
        EXPECT_NEAR (floorDb, reference, 0.3) << sampleRate;
    }
    std::cout << "\n";
}
