/*
 * Plays a section of the reference recording, then the built-in phrase over a second stretch of
 * the same length, with one sample counter running across both. In each block process() handles
 * the pending request before runStep() produces output and picks the next state. start() has to
 * come before runStep(), because it saves the controls and fixes the section length that all later
 * timing uses.
 */
#include "DemoSequencer.h"

#include "reference/DemoPhrase.h"

namespace
{
void addAllNotesOff (juce::MidiBuffer& midi)
{
    const juce::uint8 allNotesOff[] = { 0xb0, 123, 0 };
    midi.addEvent (allNotesOff, 3, 0);
}
} // namespace

DemoSequencer::DemoSequencer (ReferencePlayer& playerToDrive, PerformanceControls controlsToRestore) noexcept
    : player (playerToDrive)
    , controls (controlsToRestore)
{
}

int DemoSequencer::process (juce::MidiBuffer& midi, int numSamples, double sampleRate) noexcept
{
    // The exchange empties the mailbox, so a start while running or a stop while idle is discarded
    // rather than kept for later.
    const int taken = request.exchange (0);

    if (taken == 1 && state.load() == 0)
    {
        start (sampleRate);
    }
    else if (taken == 2 && state.load() != 0)
    {
        player.halt();
        addAllNotesOff (midi);
        restoreControls();
        state = 0;
        player.setOwnedByDemo (false);
        return numSamples;
    }

    if (state.load() == 0)
        return numSamples;

    const int referenceSamples = runStep (midi, numSamples, sampleRate);
    player.setOwnedByDemo (state.load() != 0);
    return referenceSamples;
}

void DemoSequencer::start (double sampleRate) noexcept
{
    saved = SavedPerformanceControls::of (controls);

    sectionStart = player.getLoopStart();
    sectionEnd = player.getLoopEnd();
    if (sectionEnd < sectionStart + ReferencePlayer::shortestLoopSeconds)
    {
        sectionStart = 0.0;
        sectionEnd = player.getLengthInSeconds();
    }

    const double samples = (sectionEnd - sectionStart) * sampleRate;
    // Failing either comparison, as NaN does, gives 1, so the cast stays in range and the section
    // is never empty. Two seconds at 48000 Hz give 96000.
    sectionSamples = samples >= 1.0 && samples < 9.0e15 ? (juce::int64) samples : 1;

    player.setOwnedByDemo (true);
    player.cue (sectionStart);
    position = 0;
    state = 1;
}

int DemoSequencer::runStep (juce::MidiBuffer& midi, int numSamples, double sampleRate) noexcept
{
    const juce::int64 blockStart = position;
    const juce::int64 blockEnd = blockStart + numSamples;
    int referenceSamples = 0;

    // The reference sounds for the first section only; it stops in the block that reaches its end.
    if (blockStart < sectionSamples)
    {
        // With a section of 96000 samples, a 512-sample block starting at 95800 gets 200.
        referenceSamples = (int) juce::jmin ((juce::int64) numSamples, sectionSamples - blockStart);
        if (blockEnd >= sectionSamples)
            player.halt();
    }

    // The phrase replays the section's timing, shifted to start right after it.
    for (const auto& row : demoPhrase)
    {
        // Rows at time zero skip the section test and land on the instrument part's first sample.
        juce::int64 offset = 0;
        if (row.time > 0.0)
        {
            if (row.time < sectionStart || row.time > sectionEnd)
                continue;
            offset = (juce::int64) ((row.time - sectionStart) * sampleRate);
        }

        const juce::int64 at = sectionSamples + offset;
        if (at < blockStart || at >= blockEnd)
            continue;

        const auto bytes = demoEventBytes (row);
        const juce::uint8 message[] = { bytes.status, bytes.data1, bytes.data2 };
        midi.addEvent (message, 3, (int) (at - blockStart));
    }

    position = blockEnd;

    // Strictly greater, because a row at the section's very end can fall on sample 2 *
    // sectionSamples, which belongs to the next block.
    if (blockEnd > 2 * sectionSamples)
    {
        addAllNotesOff (midi);
        if (player.isLoopEnabled())
        {
            player.cue (sectionStart);
            position = 0;
            state = 1;
        }
        else
        {
            restoreControls();
            state = 0;
        }
    }
    else
    {
        state = blockEnd >= sectionSamples ? 2 : 1;
    }
    return referenceSamples;
}

void DemoSequencer::restoreControls() noexcept
{
    saved.restore (controls);
}
