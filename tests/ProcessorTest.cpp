/*
 * Drives the processor as a host does, with timed MIDI and blocks of audio, and checks the
 * resulting control state and samples. State tests send single blocks through processOneBlock and
 * read the processor's fields and its voice. Audio tests use renderProcessor and often compare two
 * processors, or a processor and a bare WoodwindVoice, sample by sample. Those comparisons depend
 * on rendering being repeatable: the same calls in the same order must give identical output. Each
 * processor has to be prepared before its first block.
 */
#include "helpers/ProcessorHarness.h"
#include "helpers/SignalAnalysis.h"

#include <gtest/gtest.h>

namespace
{
constexpr double rate = 48000.0;

// Returns a processor that is already prepared. A test that must change something beforehand, such
// as the bus layout, builds its own instead.
std::unique_ptr<NolvarProcessor> makeProcessor (int blockSize = 512, double sampleRate = rate)
{
    auto p = std::make_unique<NolvarProcessor>();
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}

// The settings that keyswitches act on, compared together so that a case also fails when a key
// disturbs a setting it should leave alone. The tables fill the fields by position, so reordering
// them would silently change what the cases mean.
struct Controls
{
    int articulation;
    bool vibratoOn, vibratoFast;
    int trillMode, trillOnceUsed;
    bool trillContinuous;

    bool operator== (const Controls& o) const
    {
        return articulation == o.articulation && vibratoOn == o.vibratoOn && vibratoFast == o.vibratoFast &&
               trillMode == o.trillMode && trillOnceUsed == o.trillOnceUsed &&
               trillContinuous == o.trillContinuous;
    }
};

Controls controlsOf (const NolvarProcessor& p)
{
    return { p.articulationType.load(), p.vibratoOn.load(),     p.vibratoFast.load(),
             p.trillMode.load(),        p.trillOnceUsed.load(), p.trillContinuous.load() };
}

// Lets GoogleTest print readable values when a comparison fails. The starting state of the
// keyswitch test prints as {art 0, vib 11, trill 0/0, cont 1}, where the two vib digits are on and
// fast.
std::ostream& operator<< (std::ostream& os, const Controls& c)
{
    return os << "{art " << c.articulation << ", vib " << c.vibratoOn << c.vibratoFast << ", trill "
              << c.trillMode << "/" << c.trillOnceUsed << ", cont " << c.trillContinuous << "}";
}

// For tests that look only at state: the rendered audio is dropped. Events given the same position
// keep their order in the list, which several tests rely on.
void processOneBlock (NolvarProcessor& p, const std::vector<std::pair<int, juce::MidiMessage>>& events,
                      int n = 256)
{
    juce::AudioBuffer<float> buffer (2, n);
    juce::MidiBuffer midi;
    for (const auto& [position, message] : events)
        midi.addEvent (message, position);
    p.processBlock (buffer, midi);
}
} // namespace

TEST (Processor, KeyswitchTable)
{
    // Starting from the defaults (Swell, Auto vibrato, no trill, Continuous) after a first "Fast".
    const Controls start { 0, true, true, 0, 0, true };
    struct Case
    {
        int note;
        Controls expected;
    };
    // Keys 24 to 26 choose the articulation, 27 to 29 the vibrato, 30 to 32 the trill, and 33 and
    // 34 Continuous or Once. Keys 24, 27, 32 and 33 choose what is already set, so they expect the
    // starting state. Key 29 turns vibrato off but keeps its speed setting. Keys 23 and 35 lie
    // just outside the range and must change nothing.
    const Case cases[] = {
        { 24, { 0, true, true, 0, 0, true } },
        { 25, { 1, true, true, 0, 0, true } },
        { 26, { 2, true, true, 0, 0, true } },
        { 27, { 0, true, true, 0, 0, true } },
        { 28, { 0, true, false, 0, 0, true } },
        { 29, { 0, false, true, 0, 0, true } },
        { 30, { 0, true, true, 1, 0, true } },
        { 31, { 0, true, true, 2, 0, true } },
        { 32, { 0, true, true, 0, 0, true } },
        { 33, { 0, true, true, 0, 0, true } },
        { 34, { 0, true, true, 0, 0, false } },
        { 0, start },
        { 23, start },
        { 35, start },
    };

    for (const auto& c : cases)
    {
        // A new processor for each case keeps one key's effect out of the next case.
        auto p = makeProcessor();
        processOneBlock (*p, { { 0, noteOn (27) } });
        ASSERT_EQ (controlsOf (*p), start);

        const auto before = p->getVoice().settings.attackMs;
        // Velocity 1 shows that even the lightest press counts, and the release in the same block
        // shows that letting go does not undo the choice.
        processOneBlock (*p, { { 10, noteOn (c.note, 1) }, { 20, noteOff (c.note) } }, 4800);
        EXPECT_EQ (controlsOf (*p), c.expected) << "note " << c.note;
        // Only 25 and 26 bring an attack time of their own here, 250 and 60 ms. The other keys, 24
        // included, must leave the value read beforehand.
        EXPECT_EQ (p->getVoice().settings.attackMs, c.note == 25 ? 250.0f : c.note == 26 ? 60.0f : before);

        // Keyswitch notes never sound.
        EXPECT_TRUE (p->getVoice().isSilent()) << "note " << c.note;
    }
}

TEST (Processor, NoteOnVelocityZeroIsANoteOff)
{
    auto p = makeProcessor();
    processOneBlock (*p, { { 0, noteOn (60) } });
    EXPECT_TRUE (p->getVoice().isGateOn());
    processOneBlock (*p, { { 0, juce::MidiMessage (0x93, 60, 0) } }); // channel 4: all channels alike
    EXPECT_FALSE (p->getVoice().isGateOn());

    // Key 30 would set the trill to 1 if this message were taken for a note-on.
    processOneBlock (*p, { { 0, juce::MidiMessage (0x90, 30, 0) } });
    EXPECT_EQ (p->trillMode.load(), 0); // a keyswitch released with velocity 0 does nothing
}

TEST (Processor, ControllersAndPitchWheel)
{
    auto p = makeProcessor();

    struct WheelCase
    {
        int value;
        float semitones;
    };
    // The wheel has 8192 steps below its centre but only 8191 above it, so the top reaches 2 *
    // 8191 / 8192 = 1.99976 semitones, just short of +2.
    for (const auto& c : { WheelCase { 0, -2.0f }, WheelCase { 8192, 0.0f }, WheelCase { 16383, 1.99976f } })
    {
        processOneBlock (*p, { { 5, juce::MidiMessage::pitchWheel (7, c.value) } });
        EXPECT_NEAR (p->getVoice().pitchBend, c.semitones, 1.0e-5f) << c.value;
    }

    // Expression at zero closes the breath even with the wheel fully up, while the vibrato depth
    // still follows the wheel. The two controllers arrive on different channels and both must
    // count.
    processOneBlock (*p,
                     { { 0, controller (1, 127) }, { 1, juce::MidiMessage::controllerEvent (16, 11, 0) } });
    EXPECT_EQ (p->modWheel.load(), 1.0f);
    EXPECT_EQ (p->getExpression(), 0.0f);
    EXPECT_EQ (p->getVoice().breathTarget, 0.0f);
    EXPECT_EQ (p->getVoice().vibratoDepthTarget, 1.0f);

    struct BreathCase
    {
        int wheel;
        float breath;
    };
    // Expression was left at zero above, so it is opened again ahead of the wheel. The middle case
    // pins the shape of the curve: 57 / 127 is 0.449, and a straight line from 0.05 to 1.4 would
    // give only about 0.656 there.
    for (const auto& c : { BreathCase { 0, 0.05f }, BreathCase { 127, 1.4f }, BreathCase { 57, 0.9202f } })
    {
        processOneBlock (*p, { { 0, controller (11, 127) }, { 0, controller (1, c.wheel) } });
        EXPECT_NEAR (p->getVoice().breathTarget, c.breath, 2.0e-3f) << "wheel " << c.wheel;
    }

    // Vibrato off: no vibrato depth whatever the wheel.
    processOneBlock (*p, { { 0, noteOn (29) }, { 1, controller (1, 127) } });
    EXPECT_EQ (p->getVoice().vibratoDepthTarget, 0.0f);

    // All notes off / all sound off release the voice.
    for (int cc : { 123, 120 })
    {
        processOneBlock (*p, { { 0, noteOn (60) } });
        processOneBlock (*p, { { 3, controller (cc, 0) } });
        EXPECT_FALSE (p->getVoice().isGateOn()) << cc;
    }
}

TEST (Processor, OnceTrillRule)
{
    auto p = makeProcessor();
    processOneBlock (*p, { { 0, noteOn (34) }, { 1, noteOn (30) } }); // Once, then Trill +1
    EXPECT_EQ (p->trillMode.load(), 1);

    // The note that takes the trill sets trillOnceUsed, but trillMode stays at 1 so that this note
    // keeps its trill.
    processOneBlock (*p, { { 0, noteOn (60) } });
    EXPECT_EQ (p->trillMode.load(), 1);
    EXPECT_EQ (p->trillOnceUsed.load(), 1);
    EXPECT_EQ (p->getVoice().settings.trillInterval, 1.0f);

    // The next note-on finds the mark, turns the trill off and clears the mark, so mode and mark
    // go from 1/1 to 0/0.
    processOneBlock (*p, { { 0, noteOff (60) }, { 1, noteOn (62) } });
    EXPECT_EQ (p->trillMode.load(), 0);
    EXPECT_EQ (p->trillOnceUsed.load(), 0);
    EXPECT_EQ (p->getVoice().settings.trillInterval, 0.0f);

    // A further note must find nothing left over from the used trill.
    processOneBlock (*p, { { 0, noteOff (62) }, { 1, noteOn (64) } });
    EXPECT_EQ (p->trillMode.load(), 0);
    EXPECT_EQ (p->trillOnceUsed.load(), 0);

    // Continuous: every note keeps the trill.
    processOneBlock (*p, { { 0, noteOn (33) }, { 0, noteOn (31) }, { 1, noteOn (60) }, { 2, noteOn (62) } });
    EXPECT_EQ (p->trillMode.load(), 2);
    EXPECT_EQ (p->trillOnceUsed.load(), 0);
}

TEST (Processor, EventsAtOnePositionApplyInBufferOrder)
{
    // Once mode armed; a keyswitch before the note makes the note the one that carries the trill.
    auto keyswitchFirst = makeProcessor();
    processOneBlock (*keyswitchFirst, { { 0, noteOn (34) } });
    processOneBlock (*keyswitchFirst, { { 64, noteOn (30) }, { 64, noteOn (60) } });
    EXPECT_EQ (keyswitchFirst->trillOnceUsed.load(), 1);

    auto noteFirst = makeProcessor();
    processOneBlock (*noteFirst, { { 0, noteOn (34) } });
    // The note starts while no trill is chosen, so there is nothing to mark; the keyswitch after
    // it only arms the trill for a later note.
    processOneBlock (*noteFirst, { { 64, noteOn (60) }, { 64, noteOn (30) } });
    EXPECT_EQ (noteFirst->trillOnceUsed.load(), 0);
}

TEST (Processor, EventPositionsAreClampedAndEmptyBlocksStillDispatch)
{
    auto p = makeProcessor();
    // With no samples to render, the only way these events can take effect is by being handled
    // apart from the audio.
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    midi.addEvent (noteOn (26), 0);
    midi.addEvent (noteOn (60), 0);
    p->processBlock (empty, midi);
    EXPECT_EQ (p->articulationType.load(), 2);
    EXPECT_TRUE (p->getVoice().isGateOn());
    EXPECT_FALSE (p->getVoice().isSilent());

    // A note placed after the end of a block is applied at its end: this block stays silent.
    auto late = makeProcessor();
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer lateMidi;
    lateMidi.addEvent (noteOn (60), 1000);
    late->processBlock (buffer, lateMidi);
    EXPECT_EQ (measure::peak (buffer.getReadPointer (0), 256), 0.0f);
    // The late note is moved to the end, not dropped, so the gate is already open for the next
    // block.
    EXPECT_TRUE (late->getVoice().isGateOn());

    // A note placed before the start plays from sample 0, like one placed at 0.
    auto early = makeProcessor();
    juce::AudioBuffer<float> first (2, 512);
    juce::MidiBuffer earlyMidi;
    earlyMidi.addEvent (noteOn (60), -40);
    early->processBlock (first, earlyMidi);
    auto atZero = makeProcessor();
    const auto b = renderProcessor (*atZero, 512, 512, { { 0, noteOn (60) } });
    EXPECT_TRUE (std::equal (b.left.begin(), b.left.end(), first.getReadPointer (0)));
    // Two silent buffers would also be equal, so this makes sure that the note sounded.
    EXPECT_GT (measure::peak (b.left.data(), 512), 0.0f);
}

TEST (Processor, OversizedBlockMatchesTheSameAudioInSmallBlocks)
{
    // The positions fall inside the 64-sample blocks: 3000 is 56 samples into its block and 3900
    // is 60 into its own. Events therefore have to split a block correctly in both runs.
    const std::vector<ScheduledEvent> events { { 0, noteOn (60) },
                                               { 3000, noteOn (64) },
                                               { 3900, noteOff (60) } };
    auto small = makeProcessor (64);
    auto large = makeProcessor (64);

    const auto inSmallBlocks = renderProcessor (*small, 4096, 64, events);
    // This block is 64 times the size given to prepareToPlay. The comparison is exact, so nothing
    // in the sound may depend on where blocks begin or end.
    const auto inOneBlock = renderProcessor (*large, 4096, 4096, events);

    EXPECT_TRUE (inSmallBlocks.left == inOneBlock.left);
    EXPECT_TRUE (inSmallBlocks.right == inOneBlock.right);
    EXPECT_GT (measure::peak (inOneBlock.left.data(), 4096), 0.001f);
}

TEST (Processor, LevelFadesInLinearlyFromSilenceAfterPrepare)
{
    // Twin processors with the same voice history; one has its level ramp finished already.
    auto fading = makeProcessor();
    auto steady = std::make_unique<NolvarProcessor>();
    steady->prepareToPlay (rate, 512);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer none;
    steady->processBlock (empty, none); // sets the level targets without advancing anything
    steady->prepareToPlay (rate, 512);  // jumps the smoothers to their targets

    const std::vector<ScheduledEvent> events { { 0, noteOn (60) } };
    const auto a = renderProcessor (*fading, 2048, 512, events);
    const auto b = renderProcessor (*steady, 2048, 512, events);

    // Dividing the two outputs cancels the voice and leaves the ramp. It lasts 1440 samples, 30 ms
    // at 48 kHz, so sample 100 has the factor 101 / 1440, about 0.07. The assertion on b guards
    // the division.
    for (int i : { 100, 500, 1000, 1400 })
    {
        const auto index = (size_t) i;
        ASSERT_NE (b.left[index], 0.0f);
        EXPECT_NEAR (a.left[index] / b.left[index], (float) (i + 1) / 1440.0f, 1.0e-4f) << "sample " << i;
    }
    // From here the ramp is complete and the twins must agree exactly.
    for (size_t i = 1440; i < 2048; ++i)
        ASSERT_EQ (a.left[i], b.left[i]);
}

TEST (Processor, LevelParametersAndRoomGain)
{
    auto silent = makeProcessor();
    // At -48 the gain is exactly zero. The plain decibel formula would leave about 0.004, which
    // would still be heard as a faint signal.
    setParameter (*silent, "level", -48.0f);
    const auto muted = renderProcessor (*silent, 9600, 512, { { 0, noteOn (60) } });
    EXPECT_EQ (measure::peak (muted.left.data(), 9600), 0.0f);
    EXPECT_EQ (measure::peak (muted.right.data(), 9600), 0.0f);
    EXPECT_EQ (levelParameterToGain (-48.0f), 0.0f);
    EXPECT_NEAR (levelParameterToGain (6.0f), 1.99526f, 1.0e-5f);

    // Room 0: both sides carry the voice times the dry gain 2.512.
    auto dry = makeProcessor();
    setParameter (*dry, "room", 0.0f);
    setParameter (*dry, "level", 6.0f);
    // 4800 samples are well past the 1440 of the fade-in, which would otherwise scale the start of
    // the note.
    renderProcessor (*dry, 4800, 480); // finish the fade-in
    // The last argument continues the timeline at 4800, so the note falls on the first sample of
    // this render, in step with reference[0].
    const auto out = renderProcessor (*dry, 9600, 480, { { 4800, noteOn (69) } }, 4800);
    EXPECT_TRUE (out.left == out.right);

    // A bare voice with the processor's settings and targets gives the signal before any gain. Its
    // velocity has to match the one noteOn (69) sends, or the levels would not line up.
    WoodwindVoice voice;
    voice.prepare (rate);
    voice.settings = dry->makeVoiceSettings();
    voice.breathTarget = dry->getVoice().breathTarget;
    voice.vibratoDepthTarget = dry->getVoice().vibratoDepthTarget;
    voice.noteOn (69, 100.0f / 127.0f);
    std::vector<float> reference (9600);
    voice.render (reference.data(), 9600);

    // The expected factor is 2.512 * 1.99526, about 5.01. The tolerance is relative, 0.2 percent,
    // with a tiny fixed part for samples close to zero.
    for (size_t i = 100; i < 9600; i += 487)
        EXPECT_NEAR (out.left[i], reference[i] * 2.512f * 1.99526f,
                     2.0e-3f * std::abs (out.left[i]) + 1.0e-7f);
}

TEST (Processor, MonoOutputIsTheAverageOfBothSides)
{
    auto stereo = makeProcessor();
    auto mono = std::make_unique<NolvarProcessor>();
    // The layout has to be chosen before prepareToPlay, which sets the processor up for it.
    ASSERT_TRUE (mono->setBusesLayout ({ {}, { juce::AudioChannelSet::mono() } }));
    mono->prepareToPlay (rate, 512);

    const std::vector<ScheduledEvent> events { { 0, noteOn (60) } };
    const auto s = renderProcessor (*stereo, 24000, 512, events);
    const auto m = renderProcessor (*mono, 24000, 512, events, 0, 1);

    ASSERT_TRUE (s.left != s.right); // the room makes the sides differ
    for (size_t i = 0; i < s.left.size(); ++i)
        ASSERT_EQ (m.left[i], 0.5f * (s.right[i] + s.left[i])) << i;
}

TEST (Processor, TapsCarryWhatTheMixComputes)
{
    auto p = makeProcessor();
    const auto before = p->synthTap.getWritePosition();
    const auto out = renderProcessor (*p, 5000, 512, { { 0, noteOn (60) } });
    const auto after = p->synthTap.getWritePosition();
    // 5000 is not a multiple of 512, so this also shows that the tap counts samples and not whole
    // blocks.
    ASSERT_EQ (after - before, 5000u);
    ASSERT_EQ (p->referenceTap.getWritePosition(), after);

    // Reads backwards from the newest sample: back = 1 is output sample 4999 and back = 5000 is
    // sample 0. The reference tap advances in step but holds zeros, as no reference is playing.
    for (uint32_t back = 1; back <= 5000; ++back)
    {
        const auto i = (size_t) (5000 - back);
        ASSERT_EQ (p->synthTap.getSample (after - back), 0.5f * (out.right[i] + out.left[i]));
        ASSERT_EQ (p->referenceTap.getSample (after - back), 0.0f);
    }
}

TEST (Processor, BusLayouts)
{
    NolvarProcessor p;
    using Set = juce::AudioChannelSet;
    // The first braces are the inputs, left empty because the processor has none; the second are
    // the outputs.
    EXPECT_TRUE (p.checkBusesLayoutSupported ({ {}, { Set::stereo() } }));
    EXPECT_TRUE (p.checkBusesLayoutSupported ({ {}, { Set::mono() } }));
    EXPECT_FALSE (p.checkBusesLayoutSupported ({ {}, { Set::create5point1() } }));
    EXPECT_FALSE (p.checkBusesLayoutSupported ({ {}, { Set::disabled() } }));
}

TEST (Processor, Identity)
{
    NolvarProcessor p;
    EXPECT_EQ (p.getName(), "Nolvar");
    EXPECT_EQ (p.getTailLengthSeconds(), 4.0);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_GE (p.getNumPrograms(), 10); // the factory presets
    EXPECT_EQ (p.getCurrentProgram(), 0);
    for (int i = 0; i < p.getNumPrograms(); ++i)
        EXPECT_TRUE (p.getProgramName (i).isNotEmpty()); // validators reject a program without a name
    // Having no audio input while accepting MIDI, and neither producing it nor being a MIDI
    // effect, is what presents the plug-in to hosts as an instrument.
    EXPECT_EQ (p.getBusCount (true), 0);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_STREQ (JucePlugin_Manufacturer, "Quillmoor");
    EXPECT_STREQ (JucePlugin_VersionString, "0.5.0");
}
