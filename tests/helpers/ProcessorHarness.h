/*
 * Plays scheduled MIDI into a processor block by block and collects the stereo output. The caller
 * must have called prepareToPlay. Nothing is reset between calls, so a run can be continued by
 * passing the samples already rendered as startTime.
 */
#pragma once

#include "processor/NolvarProcessor.h"

#include <vector>

// Drives a real NolvarProcessor block by block with MIDI placed at absolute sample times.
struct ScheduledEvent
{
    juce::int64 time; // samples from the start of the run
    juce::MidiMessage message;
};

struct StereoRender
{
    std::vector<float> left, right;
};

inline juce::MidiMessage noteOn (int note, int velocity = 100)
{
    return juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity);
}

inline juce::MidiMessage noteOff (int note)
{
    return juce::MidiMessage::noteOff (1, note);
}

inline juce::MidiMessage controller (int number, int value)
{
    return juce::MidiMessage::controllerEvent (1, number, value);
}

inline void setParameter (NolvarProcessor& processor, const char* id, float realValue)
{
    // The id must name an existing parameter, as the pointer is used unchecked. The value is given
    // in the parameter's own units and converted to the 0 to 1 that hosts use.
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
}

// Renders `numSamples` in blocks of `blockSize`, continuing from sample `startTime` of the run.
inline StereoRender renderProcessor (NolvarProcessor& processor, juce::int64 numSamples, int blockSize,
                                     const std::vector<ScheduledEvent>& events = {},
                                     juce::int64 startTime = 0, int numChannels = 2)
{
    StereoRender out;
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    for (juce::int64 done = 0; done < numSamples;)
    {
        // The last block may be shorter: 1000 samples in blocks of 512 run as 512 and 488.
        const int n = (int) std::min<juce::int64> (blockSize, numSamples - done);
        buffer.setSize (numChannels, n, false, false, true);
        buffer.clear();
        midi.clear();
        const juce::int64 blockStart = startTime + done;
        // Only events inside this block are taken, at offsets from its start: with blocks of 512,
        // time 600 becomes offset 88 of the second block.
        for (const auto& e : events)
            if (e.time >= blockStart && e.time < blockStart + n)
                midi.addEvent (e.message, (int) (e.time - blockStart));

        processor.processBlock (buffer, midi);

        for (int i = 0; i < n; ++i)
        {
            out.left.push_back (buffer.getSample (0, i));
            // A mono run repeats its single channel on the right.
            out.right.push_back (buffer.getSample (numChannels > 1 ? 1 : 0, i));
        }
        done += n;
    }
    return out;
}
