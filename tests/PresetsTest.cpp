/*
 * Checks that choosing, saving and reloading a preset brings back the processor's state and sound.
 * Restorable takes a snapshot of that state, and tests compare snapshots from before and after a
 * trip through host state or preset text. The factory tests pick programs by index, then read the
 * state back or render audio to measure pitch, loudness and difference. The player's presets pass
 * through PresetLibrary as plain text, which getStateText produces and setStateText accepts, so
 * the library never touches a processor.
 */
#include "helpers/ProcessorHarness.h"
#include "helpers/SignalAnalysis.h"
#include "helpers/TemporaryFolderTest.h"
#include "presets/FactoryPresets.h"
#include "presets/PresetLibrary.h"
#include "timbre/ProfileFile.h"

#include <gtest/gtest.h>

#include <set>

// Factory presets as the host's programs, the player's own presets in their folder, and preset
// files as the untrusted input they are.
namespace
{
// What a preset must bring back, read from the processor.
struct Restorable
{
    std::vector<float> parameters;
    float modWheel, vibratoAmount, vibratoSpeed, trillSpeed;
    int articulationType, trillMode;
    bool vibratoOn, vibratoFast, trillContinuous;
    BreathSource breathSource;
    bool mpe;
    juce::String tuning, timbre;

    // Parameters are read in the order of parameterSpecs, so two snapshots line up index by index
    // and a parameter added to that table is covered at once. State held outside the table has to
    // be added both here and in operator==, or a lost value goes unnoticed.
    static Restorable of (NolvarProcessor& p)
    {
        Restorable r;
        for (const auto& spec : parameterSpecs)
            r.parameters.push_back (p.parameters.getRawParameterValue (spec.id)->load());
        r.modWheel = p.modWheel;
        r.vibratoAmount = p.vibratoAmount;
        r.vibratoSpeed = p.vibratoSpeed;
        r.trillSpeed = p.trillSpeed;
        r.articulationType = p.articulationType;
        r.trillMode = p.trillMode;
        r.vibratoOn = p.vibratoOn;
        r.vibratoFast = p.vibratoFast;
        r.trillContinuous = p.trillContinuous;
        r.breathSource = p.midi.getBreathSource();
        r.mpe = p.midi.isMpeForced();
        r.tuning = p.getTuningName();
        r.timbre = p.getTimbreProfileText();
        return r;
    }
    // Floats are compared exactly, so a value must survive being saved and parsed without any
    // rounding. A NaN would make a snapshot unequal even to itself.
    bool operator== (const Restorable& o) const
    {
        return parameters == o.parameters && modWheel == o.modWheel && vibratoAmount == o.vibratoAmount &&
               vibratoSpeed == o.vibratoSpeed && trillSpeed == o.trillSpeed &&
               articulationType == o.articulationType && trillMode == o.trillMode &&
               vibratoOn == o.vibratoOn && vibratoFast == o.vibratoFast &&
               trillContinuous == o.trillContinuous && breathSource == o.breathSource && mpe == o.mpe &&
               tuning == o.tuning && timbre == o.timbre;
    }
};

class UserPresets : public TemporaryFolderTest
{
};
} // namespace

TEST (FactoryPresets, AreTheHostsProgramsAndRoundTrip)
{
    NolvarProcessor p;
    const auto& presets = factoryPresets();
    ASSERT_GE (presets.size(), 10u);
    // The loops below index presets with program numbers, so a mismatch in count has to stop the
    // test here.
    ASSERT_EQ (p.getNumPrograms(), (int) presets.size());

    std::set<juce::String> names;
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        SCOPED_TRACE (presets[(size_t) i].name);
        EXPECT_TRUE (names.insert (p.getProgramName (i)).second) << "names are unique";
        EXPECT_EQ (p.getProgramName (i), presets[(size_t) i].name);

        p.modWheel = 0.99f; // something the preset must overwrite
        p.setCurrentProgram (i);
        EXPECT_EQ (p.getCurrentProgram(), i);
        EXPECT_EQ (p.getPresetName(), presets[(size_t) i].name);
        EXPECT_FALSE (p.isPresetModified());
        EXPECT_FLOAT_EQ (p.modWheel.load(), presets[(size_t) i].modWheel);
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("room")->load(), presets[(size_t) i].room);

        // Saved and restored by the host, the preset's state comes back whole.
        const auto before = Restorable::of (p);
        juce::MemoryBlock state;
        p.getStateInformation (state);
        // A fresh processor has never seen program i, so a match must come from the saved block
        // and not from anything left over in p.
        NolvarProcessor other;
        other.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_TRUE (Restorable::of (other) == before);
        EXPECT_EQ (other.getPresetName(), presets[(size_t) i].name);

        // Writing the field directly, with no call to announce the edit, must be enough to mark
        // the preset as modified.
        p.vibratoAmount = 0.3f;
        EXPECT_TRUE (p.isPresetModified());
    }
    // Indexes just outside the range on both sides. With 10 programs the loop ends on 9, and 9
    // must still be current after asking for -1 and then 10.
    p.setCurrentProgram (-1);
    p.setCurrentProgram (p.getNumPrograms());
    EXPECT_EQ (p.getCurrentProgram(), p.getNumPrograms() - 1);

    // The tunings come from the shipped files.
    for (int i = 0; i < p.getNumPrograms(); ++i)
        if (presets[(size_t) i].scaleFile != nullptr)
        {
            p.setCurrentProgram (i);
            EXPECT_TRUE (p.getTuningName().contains (presets[(size_t) i].scaleFile)) << p.getTuningName();
        }
}

// The baroque preset plays A4 at 415 Hz and the quarter-tone one a quarter tone per key.
TEST (FactoryPresets, TuneAsNamed)
{
    // Builds a new processor for each reading, so no tuning or sounding note carries over. Key 29
    // switches vibrato off before the note starts at sample 10, because a moving pitch would blur
    // the reading. The 8192 samples measured begin at 36000, 0.75 s in, when the attack is over.
    auto pitchOf = [] (const char* presetName, int note)
    {
        NolvarProcessor p;
        for (int i = 0; i < p.getNumPrograms(); ++i)
            if (p.getProgramName (i) == presetName)
                p.setCurrentProgram (i);
        // Nothing is selected when the name matches no program, and this check then reports it.
        EXPECT_EQ (p.getPresetName(), presetName);
        p.prepareToPlay (48000.0, 512);
        const auto out = renderProcessor (
            p, 48000, 512,
            { { 0, juce::MidiMessage::noteOn (1, 29, (juce::uint8) 100) }, { 10, noteOn (note) } });
        return measure::detectPitch (out.left.data() + 36000, 8192, 48000.0);
    };
    // Ten cents around 415 Hz is roughly 412.6 to 417.4 Hz. An A4 left at 440 Hz would be about
    // 101 cents away and fail.
    EXPECT_NEAR (measure::centsBetween (pitchOf ("Baroque A415 Werckmeister III", 69), 415.0f), 0.0f, 10.0f);
    // 24-EDO from C4 (key 60) at A4 = 446 Hz's C: key 62 is two quarter tones, a semitone, above C4.
    const float c4 = pitchOf ("Quarter Tones 24-EDO", 60);
    // Two keys in ordinary twelve-tone tuning would be 200 cents apart, so 100 shows that the
    // scale is in use.
    EXPECT_NEAR (measure::centsBetween (pitchOf ("Quarter Tones 24-EDO", 62), c4), 100.0f, 10.0f);
}

// Every factory preset sounds different from every other: the same phrase played through each.
TEST (FactoryPresets, SoundDifferent)
{
    std::vector<std::vector<float>> played;
    for (int i = 0; i < (int) factoryPresets().size(); ++i)
    {
        NolvarProcessor p;
        p.setCurrentProgram (i);
        p.prepareToPlay (48000.0, 512);
        // Both channel pressure and key aftertouch are sent, so presets that take their breath
        // from either can respond. The second note starts 100 samples before the first is
        // released, which brings an overlapping change of note into the phrase.
        const auto out = renderProcessor (p, 48000, 512,
                                          { { 0, noteOn (67, 90) },
                                            { 12000, juce::MidiMessage::channelPressureChange (1, 120) },
                                            { 12000, juce::MidiMessage::aftertouchChange (1, 69, 120) },
                                            { 24000, noteOn (69, 90) },
                                            { 24100, noteOff (67) } });
        played.push_back (out.left);
        // This floor also protects the comparison below: a silent preset would have a threshold of
        // zero there and pass against anything that sounds.
        EXPECT_GT (measure::rmsDb (out.left.data(), (int) out.left.size()), -40.0f)
            << factoryPresets()[(size_t) i].name;
    }
    // Starting b at a + 1 visits each pair once and never compares a preset with itself; 10
    // presets give 45 pairs.
    for (size_t a = 0; a < played.size(); ++a)
        for (size_t b = a + 1; b < played.size(); ++b)
        {
            std::vector<float> difference (played[a].size());
            for (size_t k = 0; k < difference.size(); ++k)
                difference[k] = played[a][k] - played[b][k];
            // The difference must exceed 5 percent of the earlier preset's level, so an RMS of 0.1
            // needs more than 0.005. The subtraction is sample by sample, so a shift in pitch or
            // timing counts as a difference just as a change of tone does.
            EXPECT_GT (measure::rms (difference.data(), (int) difference.size()),
                       0.05f * measure::rms (played[a].data(), (int) played[a].size()))
                << factoryPresets()[a].name << " and " << factoryPresets()[b].name;
        }
}

TEST_F (UserPresets, SaveLoadRenameAndDelete)
{
    // The library sits one level below the temporary folder, which lets the last check look for a
    // file that climbed out of it.
    PresetLibrary library (folder.getChildFile ("Presets"));
    EXPECT_TRUE (library.names().isEmpty());

    // Everything the state holds, set away from the defaults.
    NolvarProcessor p;
    setParameter (p, "room", 0.8f);
    setParameter (p, "brightness", -0.4f);
    p.modWheel = 0.7f;
    p.articulationType = 2;
    p.trillMode = 2;
    p.trillContinuous = false;
    p.vibratoFast = true;
    p.midi.setBreathSource (BreathSource::polyAftertouch);
    p.midi.setMpeForced (true);
    // Loading and saving calls answer with an error text, and an empty one means success.
    ASSERT_TRUE (p.loadTuningScale (juce::File (NOLVAR_TUNINGS_DIR).getChildFile ("24-edo.scl")).isEmpty());
    timbre::ProfileFile profile;
    profile.name = "Test";
    // The timbre is compared as text, so one altered value is enough to show whether the profile
    // travels with the preset.
    profile.profile.envBaseDb[3] = 2.5f;
    ASSERT_TRUE (p.setTimbreProfile (timbre::writeProfileFile (profile)).isEmpty());
    const auto saved = Restorable::of (p);

    EXPECT_EQ (library.save ("My Solo", p.getStateText()), juce::String());
    p.setPresetName ("My Solo");
    EXPECT_TRUE (library.getFolder().getChildFile ("My Solo.nolvarpreset").existsAsFile());
    EXPECT_EQ (library.names(), juce::StringArray ("My Solo"));

    // Another preset in between; the user preset brings everything back.
    NolvarProcessor q;
    juce::String text;
    ASSERT_EQ (library.read ("My Solo", text), juce::String());
    // The name is passed separately because the text was taken before p was given its name.
    EXPECT_EQ (q.setStateText (text, "My Solo"), juce::String());
    EXPECT_TRUE (Restorable::of (q) == saved);
    EXPECT_EQ (q.getPresetName(), "My Solo");
    EXPECT_FALSE (q.isPresetModified());

    EXPECT_EQ (library.rename ("My Solo", "Evening Solo"), juce::String());
    EXPECT_EQ (library.names(), juce::StringArray ("Evening Solo"));
    EXPECT_EQ (library.save ("Second", text), juce::String());
    EXPECT_NE (library.rename ("Second", "Evening Solo"), juce::String()) << "no silent overwrite";
    // Removing "Second" succeeds only if the refused rename left its file in place.
    EXPECT_EQ (library.remove ("Second"), juce::String());
    EXPECT_NE (library.remove ("Second"), juce::String());
    EXPECT_EQ (library.names(), juce::StringArray ("Evening Solo"));

    // Names stay inside the folder.
    for (const auto* bad : { "", "   ", "..", "../escape", "a/b\\c" })
        EXPECT_FALSE (PresetLibrary::usableName (bad).containsAnyOf ("/\\")) << bad;
    EXPECT_NE (library.save ("", text), juce::String());
    // A path-like name is reduced, not refused: "../escape" is saved as "escape" inside the
    // library folder. Only a name with nothing usable left, like the empty one above, gives an
    // error.
    EXPECT_EQ (library.save ("../escape", text), juce::String());
    EXPECT_TRUE (library.getFolder().getChildFile ("escape.nolvarpreset").existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("escape.nolvarpreset").exists());
}

// Preset files are untrusted: anything that is not a Nolvar state is refused whole, with a
// reason, and nothing changes.
TEST_F (UserPresets, BadFilesChangeNothing)
{
    NolvarProcessor p;
    // Moves away from the initial program 0, so a refused text that reset the processor to its
    // starting state would show up.
    p.setCurrentProgram (3);
    const auto before = Restorable::of (p);
    // In order: nothing, plain text, valid XML with the wrong root, a tag cut short, and 700000
    // nested tags that never close, about 5.6 million characters. The wrong root carries a
    // modWheel value to show that a familiar attribute alone is not applied.
    const juce::String cases[] = {
        "",
        "not xml at all",
        "<?xml version=\"1.0\"?><Other modWheel=\"0.1\"/>",
        "<Nolvar modWheel=\"0.1\"",
        juce::String::repeatedString ("<Nolvar>", 700000),
    };
    for (const auto& text : cases)
    {
        EXPECT_NE (p.setStateText (text, "bad"), juce::String()) << text.substring (0, 40);
        EXPECT_TRUE (Restorable::of (p) == before) << text.substring (0, 40);
    }
    // A Nolvar state with unusable values restores what it can, as a saved project does.
    EXPECT_EQ (
        p.setStateText (
            "<Nolvar modWheel=\"nan\" breathSource=\"x\"><PARAM id=\"room\" value=\"inf\"/></Nolvar>", "odd"),
        juce::String());
    // The call succeeds although none of the three values is usable, so each bad value is dealt
    // with by itself. A NaN or infinity that got through would fail these comparisons.
    EXPECT_FLOAT_EQ (p.modWheel.load(), 0.45f);
    EXPECT_EQ (p.midi.getBreathSource(), BreathSource::wheel);
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("room")->load(), 0.3f);
}

// The recorded double reeds: each preset plays its shipped profile with its recorded articulation,
// and the Timbre menu's "Factory" list offers the same three profiles.
TEST (FactoryPresets, RecordedReedsPlayTheirProfiles)
{
    // The order matters: the last loop compares the second names with factoryTimbres() by index.
    const std::pair<const char*, const char*> reeds[] = { { "Recorded Oboe", "Oboe (FluidR3 GM)" },
                                                          { "Recorded English Horn",
                                                            "English horn (FluidR3 GM)" },
                                                          { "Recorded Bassoon", "Bassoon (FluidR3 GM)" } };
    // One processor goes through all three programs, so each must replace the profile of the one
    // before.
    NolvarProcessor p;
    for (const auto& [preset, profile] : reeds)
    {
        int program = -1;
        for (int i = 0; i < p.getNumPrograms(); ++i)
            if (p.getProgramName (i) == preset)
                program = i;
        ASSERT_GE (program, 0) << preset;
        p.setCurrentProgram (program);
        EXPECT_EQ (p.getTimbreName(), profile) << preset;
        EXPECT_TRUE (p.hasRecordedArticulation()) << preset;
        // Keyswitches 24 to 26 choose types 0 to 2; the recorded articulation is a further type,
        // which the preset itself must select.
        EXPECT_EQ (p.articulationType.load(), 3) << preset;
    }
    ASSERT_EQ (factoryTimbres().size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (factoryTimbres()[i].name, reeds[i].second);
}
