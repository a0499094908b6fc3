#include "helpers/AllocationCounter.h"
#include "helpers/ProcessorHarness.h"
#include "presets/FactoryPresets.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

namespace
{
// Every kind of event the callback handles, spread over a block.
void fillWithEverything (juce::MidiBuffer& midi, int block, int n)
{
    const int notes[] = { 60, 64, 67, 62 };
    const int note = notes[block % 4];
    midi.addEvent (noteOn (note, 90), 0);
    midi.addEvent (noteOn (24 + block % 12), 3);
    midi.addEvent (controller (1, (block * 13) % 128), n / 4);
    midi.addEvent (controller (11, 100), n / 3);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, (block * 997) % 16384), n / 2);
    midi.addEvent (controller (2, (block * 7) % 128), n / 2);
    midi.addEvent (controller (64, 127), n / 2); // ignored
    if (block % 9 == 8)
        midi.addEvent (controller (121, 0), n - 1);
    midi.addEvent (noteOff (notes[(block + 3) % 4]), n - 1);
    if (block % 7 == 6)
        midi.addEvent (controller (123, 0), n - 1);

    // Pressure, aftertouch and MPE: a zone set up and taken down again, member channels' notes,
    // bends, pressure and slide.
    midi.addEvent (juce::MidiMessage::channelPressureChange (1, (block * 5) % 128), n / 3);
    midi.addEvent (juce::MidiMessage::aftertouchChange (1, note, (block * 3) % 128), n / 3);
    if (block % 40 == 10 || block % 40 == 30)
        for (const auto metadata : juce::MPEMessages::setLowerZone (block % 40 == 10 ? 15 : 0))
            midi.addEvent (metadata.getMessage(), 1);
    const int member = 2 + block % 3;
    midi.addEvent (juce::MidiMessage::noteOn (member, 50 + block % 12, (juce::uint8) 80), 2);
    midi.addEvent (juce::MidiMessage::pitchWheel (member, (block * 331) % 16384), n / 4);
    midi.addEvent (juce::MidiMessage::channelPressureChange (member, (block * 11) % 128), n / 4);
    midi.addEvent (juce::MidiMessage::controllerEvent (member, 74, (block * 17) % 128), n / 4);
    midi.addEvent (juce::MidiMessage::noteOff (member, 50 + block % 12), n - 2);
}
} // namespace

TEST (Realtime, ProcessBlockDoesNotAllocateAfterPrepare)
{
    NolvarProcessor p;
    p.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi; // a host that reserves nothing: the processor must not grow it

    // The on-screen keyboard and the demo (looping passes, without a reference one a block) add
    // their events to every block.
    p.keyboardState.noteOn (1, 72, 0.8f);
    p.referencePlayer.setLoopEnabled (true);
    p.demo.request = 1;

    std::size_t allocations = 0;
    for (int block = 0; block < 200; ++block)
    {
        const int n = block % 5 == 0 ? 37 : 512;
        buffer.setSize (2, n, false, false, true);
        midi.clear();
        fillWithEverything (midi, block, n);
        if (block == 50)
            p.keyboardState.noteOff (1, 72, 0.0f);
        // A new tuning reaches the voice at a block's start.
        if (block == 100)
        {
            ASSERT_EQ (p.setTuningScale ("quarter tones\n2\n50.0\n100.0\n", "quarter.scl"), "");
        }
        // So does a fitted timbre, and one with a recorded articulation, whose attack follows
        // each note's register.
        if (block == 120)
        {
            timbre::ProfileFile fitted;
            fitted.profile.envBaseDb.fill (2.0f);
            fitted.profile.noiseBaseDb.fill (-3.0f);
            ASSERT_EQ (p.setTimbreProfile (timbre::writeProfileFile (fitted)), "");
        }
        if (block == 150)
        {
            ASSERT_EQ (p.setTimbreProfile (shippedTimbreText ("oboe.profile")), "");
        }

        // The breath source and MPE setting may change from the window at any time.
        p.midi.setBreathSource ((BreathSource) (block / 30 % 3));
        p.midi.setMpeForced (block % 50 >= 25);

        ScopedAllocationCount count;
        p.processBlock (buffer, midi);
        allocations += count.count();
    }

    EXPECT_EQ (allocations, 0u);
}

TEST (Realtime, DenormalsAreFlushedDuringTheCallbackOnly)
{
    // The keyboard state calls its listeners from inside the callback: look at the FPU mode there.
    struct ModeProbe : juce::MidiKeyboardState::Listener
    {
        unsigned int modeInside = 0;
        void handleNoteOn (juce::MidiKeyboardState*, int, int, float) override
        {
            modeInside = _mm_getcsr() & 0x8040;
        }
        void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override {}
    } probe;

    NolvarProcessor p;
    p.keyboardState.addListener (&probe);
    p.prepareToPlay (48000.0, 256);
    const auto modeBefore = _mm_getcsr() & 0x8040;
    renderProcessor (p, 256, 256, { { 0, noteOn (60) } });

    EXPECT_EQ (probe.modeInside, 0x8040u);         // flush-to-zero and denormals-are-zero while processing
    EXPECT_EQ (_mm_getcsr() & 0x8040, modeBefore); // and the host's mode back afterwards
    p.keyboardState.removeListener (&probe);
}
