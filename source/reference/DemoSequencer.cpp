// The processor's demo sequencer: a section of the reference, then the same section played by
// the instrument from the built-in phrase, once or looping. Runs at the top of each audio block.
#include "processor/NolvarProcessor.h"
#include "reference/DemoPhrase.h"

namespace
{
constexpr double shortestSectionSeconds = 0.05;

void addAllNotesOff (juce::MidiBuffer& midi)
{
    const juce::uint8 allNotesOff[] = { 0xb0, 123, 0 };
    midi.addEvent (allNotesOff, 3, 0);
}
} // namespace

void NolvarProcessor::takeDemoRequest (juce::MidiBuffer& midi)
{
    const int request = demoRequest.exchange (0);

    if (request == 1 && demoState.load() == 0)
    {
        startDemo();
    }
    else if (request == 2 && demoState.load() != 0)
    {
        referenceTransport.stopWithoutWaiting();
        addAllNotesOff (midi);
        restoreDemoControls();
        demoState = 0;
    }
}

void NolvarProcessor::startDemo()
{
    demoSavedControls = { modWheel.load(),    articulationType.load(), vibratoOn.load(),
                          vibratoFast.load(), trillMode.load(),        trillContinuous.load() };

    demoStart = loopStart.load();
    demoEnd = loopEnd.load();
    if (demoEnd < demoStart + shortestSectionSeconds)
    {
        demoStart = 0.0;
        demoEnd = referenceTransport.getLengthInSeconds();
    }

    demoSectionSamples =
        juce::jmax ((juce::int64) 1, (juce::int64) ((demoEnd - demoStart) * currentSampleRate.load()));

    referenceTransport.setPosition (demoStart);
    referenceTransport.start();
    demoPosition = 0;
    demoState = 1;
}

void NolvarProcessor::runDemoStep (juce::MidiBuffer& midi, int numSamples)
{
    const juce::int64 sectionLength = demoSectionSamples;
    const juce::int64 blockStart = demoPosition;
    const juce::int64 blockEnd = blockStart + numSamples;
    const double rate = currentSampleRate.load();

    // The reference sounds for the first section only; it stops in the block that reaches its end.
    if (blockStart < sectionLength)
    {
        refSamples = (int) juce::jmin ((juce::int64) numSamples, sectionLength - blockStart);
        if (blockEnd >= sectionLength)
            referenceTransport.stopWithoutWaiting();
    }
    else
    {
        refSamples = 0;
    }

    // The phrase replays the section's timing, shifted to start right after it.
    for (const auto& row : demoPhrase)
    {
        juce::int64 offset = 0;
        if (row.time > 0.0)
        {
            if (row.time < demoStart || row.time > demoEnd)
                continue;
            offset = (juce::int64) ((row.time - demoStart) * rate);
        }

        const juce::int64 at = sectionLength + offset;
        if (at < blockStart || at >= blockEnd)
            continue;

        const auto bytes = demoEventBytes (row);
        const juce::uint8 message[] = { bytes.status, bytes.data1, bytes.data2 };
        midi.addEvent (message, 3, (int) (at - blockStart));
    }

    demoPosition = blockEnd;

    if (blockEnd > 2 * sectionLength)
    {
        addAllNotesOff (midi);
        if (loopEnabled.load())
        {
            referenceTransport.setPosition (demoStart);
            referenceTransport.start();
            demoPosition = 0;
            demoState = 1;
        }
        else
        {
            restoreDemoControls();
            demoState = 0;
        }
    }
    else
    {
        demoState = blockEnd >= sectionLength ? 2 : 1;
    }
}

void NolvarProcessor::restoreDemoControls() noexcept
{
    modWheel = demoSavedControls.modWheel;
    articulationType = demoSavedControls.articulationType;
    vibratoOn = demoSavedControls.vibratoOn;
    vibratoFast = demoSavedControls.vibratoFast;
    trillMode = demoSavedControls.trillMode;
    trillContinuous = demoSavedControls.trillContinuous;
}
