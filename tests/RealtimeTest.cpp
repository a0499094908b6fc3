#include "helpers/AllocationCounter.h"
#include "helpers/ProcessorHarness.h"
#include "helpers/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <xmmintrin.h>

namespace
{
// Every kind of event the callback handles, spread over a block.
void fillWithEverything (juce::MidiBuffer& midi, int block, int n)
{
    const int notes[] = { 60, 64, 67, 62 };
    const int note = notes[block % 4];
    midi.addEvent (noteOn (note, 90), 0);
    midi.addEvent (noteOn (24 + block % 11), 3);
    midi.addEvent (controller (1, (block * 13) % 128), n / 4);
    midi.addEvent (controller (11, 100), n / 3);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, (block * 997) % 16384), n / 2);
    midi.addEvent (controller (64, 127), n / 2); // ignored
    midi.addEvent (noteOff (notes[(block + 3) % 4]), n - 1);
    if (block % 7 == 6)
        midi.addEvent (controller (123, 0), n - 1);
}
} // namespace

TEST (Realtime, ProcessBlockDoesNotAllocateAfterPrepare)
{
    NolvarProcessor p;
    p.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);

    // The on-screen keyboard adds its notes into the host's buffer.
    p.keyboardState.noteOn (1, 72, 0.8f);

    std::size_t allocations = 0;
    for (int block = 0; block < 200; ++block)
    {
        const int n = block % 5 == 0 ? 37 : 512;
        buffer.setSize (2, n, false, false, true);
        midi.clear();
        fillWithEverything (midi, block, n);
        if (block == 50)
            p.keyboardState.noteOff (1, 72, 0.0f);

        ScopedAllocationCount count;
        p.processBlock (buffer, midi);
        allocations += count.count();
    }

    EXPECT_EQ (allocations, 0u);
}

TEST (Realtime, DenormalsAreFlushedDuringTheCallbackOnly)
{
    // A processor whose output decays to nothing must not leave denormal-mode set for the host.
    NolvarProcessor p;
    p.prepareToPlay (48000.0, 256);
    const auto modeBefore = _mm_getcsr() & 0x8040;
    const auto out = renderProcessor (p, 48000 * 8, 256, { { 0, noteOn (60) }, { 4800, noteOff (60) } });
    EXPECT_EQ (_mm_getcsr() & 0x8040, modeBefore);

    // Long after the release, the reverb tail has faded to true silence or normal numbers only.
    for (size_t i = out.left.size() - 4800; i < out.left.size(); ++i)
        ASSERT_TRUE (out.left[i] == 0.0f || std::abs (out.left[i]) >= 1.17549435e-38f) << i;
    EXPECT_TRUE (measure::allFinite (out.left.data(), (int) out.left.size()));
}
