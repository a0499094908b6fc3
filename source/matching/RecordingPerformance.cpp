/*
 * Opens a recording, checks it, and turns what is heard in it into a MIDI sequence that can be
 * written to disk. The constructor leaves either a reason in problem or a ready analyser, and
 * run() goes on only with the second: it mixes the samples to mono, analyses them, finds the
 * performance and hands it to performanceMidi. The tempo event, the ticks per quarter note and
 * ticksPerSecond describe one time base and must change together. Failures found here travel as
 * text.
 */
#include "RecordingPerformance.h"

#include "matching/RecordingReading.h"
#include "voice/RecordedArticulation.h"

#include <cmath>

namespace
{
constexpr double lowestRate = 16000.0, highestRate = 192000.0;
constexpr double longestSeconds = 600.0;
constexpr double ticksPerSecond = 1920.0; // 960 a quarter note at 120 a minute
constexpr double keyswitchSeconds = 0.005;

// Times before the start go to tick 0; the rest round to the nearest tick, about half a
// millisecond. The keyswitches' 0.005 s is 9.6 ticks, so 10.
int tickOf (double seconds)
{
    return (int) std::lround (std::max (0.0, seconds) * ticksPerSecond);
}
} // namespace

RecordingPerformance::RecordingPerformance (const juce::File& recording,
                                            const std::optional<timbre::ProfileFile>& timbreProfile,
                                            float a4Hz)
    : recordingFile (recording)
    , profile (timbreProfile)
    , a4 (a4Hz)
{
    reader = openRecording (recording);
    if (reader == nullptr)
    {
        problem = recording.getFileName() + " is not a recording Nolvar reads";
        return;
    }
    const double rate = reader->sampleRate;
    // A zero rate gives a length of 0 here instead of a division by zero; the rate check below
    // then reports it.
    const double seconds = rate > 0.0 ? (double) reader->lengthInSamples / rate : 0.0;
    // Negating the whole range also refuses a NaN rate, since comparisons with NaN are false.
    if (! (rate >= lowestRate && rate <= highestRate))
        problem = "the recording's rate (" + juce::String (rate, 0) + " Hz) is outside 16000 to 192000 Hz";
    else if (seconds <= 0.0 || seconds > longestSeconds || reader->numChannels < 1 ||
             reader->numChannels > 16)
        problem = "the recording is empty, longer than ten minutes or has no usable channels";
    else
        analyser = std::make_unique<timbre::RecordingAnalyser> (rate);
}

RecordingPerformance::~RecordingPerformance() = default;

RecordingPerformance::Outcome RecordingPerformance::run (const std::function<bool (const char*, float)>& progress)
{
    Outcome outcome;
    // Past this point the reader is open and its rate is in range: the analyser is made only after
    // both checks.
    if (problem.isNotEmpty() || analyser == nullptr)
    {
        outcome.error = problem;
        return outcome;
    }
    outcome.seconds = (double) reader->lengthInSamples / reader->sampleRate;
    const auto recording = readMono (*reader);
    if (recording.error.isNotEmpty())
    {
        outcome.error = recording.error;
        return outcome;
    }
    // Once progress has answered false it is not called again, and the analysis keeps being told
    // to stop. Analysing takes the first 0.9 of the bar, so half-way through it reports 0.45.
    bool stopped = false;
    const auto analysis = analyser->analyse (recording.samples,
                                             [&] (float fraction)
                                             {
                                                 stopped =
                                                     stopped || (progress && ! progress ("analysing", 0.9f * fraction));
                                                 return ! stopped;
                                             });
    // Tested before the notes, so that a cancelled analysis is not reported as a recording without
    // pitch.
    if (stopped)
    {
        outcome.cancelled = true;
        outcome.error = "cancelled";
        return outcome;
    }
    if (analysis.notes.empty())
    {
        outcome.error = "no pitched notes found: the recording holds no sound with a pitch that holds "
                        "(one instrument or voice, one note at a time, is needed)";
        return outcome;
    }

    perform::PerformanceSettings settings;
    settings.a4Hz = a4;
    // One flag decides both the attack the performance is found with and the attack keyswitch
    // written to the file, so the two agree.
    const bool recordedAttack = profile && profile->articulation.has_value();
    if (recordedAttack)
        settings.recorded = profile->articulation;
    const timbre::TimbreProfile timbre = profile ? profile->profile : timbre::TimbreProfile {};
    outcome.performance = perform::findPerformance (analysis, timbre, settings);
    outcome.midi = performanceMidi (outcome.performance, recordedAttack, settings.bendRangeSemitones);
    // The answer is ignored because nothing is left to cancel.
    if (progress)
        progress ("performing", 1.0f);
    return outcome;
}

juce::MidiFile performanceMidi (const perform::Performance& performance, bool recordedAttack,
                                float bendRangeSemitones)
{
    juce::MidiMessageSequence track;
    // 500000 microseconds a quarter note is 120 a minute, which with 960 ticks a quarter makes the
    // 1920 ticks a second of tickOf.
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
    // The set-up, ahead of the first note: each keyswitch a short press.
    const int keyswitches[] = { recordedAttack ? recordedAttackKeyswitch : shortAttackKeyswitch,
                                vibratoOffKeyswitch, trillOffKeyswitch };
    for (const int key : keyswitches)
    {
        track.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 127), 0.0);
        track.addEvent (juce::MidiMessage::noteOff (1, key), tickOf (keyswitchSeconds));
    }
    track.addEvent (juce::MidiMessage::controllerEvent (1, expressionController, 127), 0.0);

    // Controllers before notes at the same tick: a note starts with its own breath and bend.
    int lastBreath = -1;
    for (const auto& point : performance.breath)
    {
        const int value = juce::jlimit (0, 127, (int) std::lround (point.value * 127.0f));
        // Only changes of the 7-bit value are written; starting from -1 makes the first point
        // count as one.
        if (value != lastBreath)
            track.addEvent (juce::MidiMessage::controllerEvent (1, breathController, value),
                            tickOf (point.seconds));
        lastBreath = value;
    }
    int lastBend = -1;
    for (const auto& point : performance.bendSemitones)
    {
        // The centre is 8192. With a range of 2 semitones, a point at 1 gives 12288, one at -2
        // gives 0, and one at 2 gives 16384, which is held to 16383.
        const int value = juce::jlimit (
            0, 16383, (int) std::lround (8192.0 + 8192.0 * point.value / (double) bendRangeSemitones));
        if (value != lastBend)
            track.addEvent (juce::MidiMessage::pitchWheel (1, value), tickOf (point.seconds));
        lastBend = value;
    }
    // A note slurred into one of its own key goes on as one (a second press would be let go by
    // the first one's release).
    const auto& notes = performance.notes;
    for (size_t n = 0; n < notes.size(); ++n)
    {
        size_t last = n;
        // For 60 slurred into 60 slurred into 62, last stops at the second 60: one press at the
        // first start, one release at the second end. Setting n to last then makes the loop resume
        // at the 62.
        while (last + 1 < notes.size() && notes[last].slurredIntoNext && notes[last + 1].key == notes[n].key)
            ++last;
        track.addEvent (juce::MidiMessage::noteOn (1, notes[n].key, (juce::uint8) 127),
                        tickOf (notes[n].startSeconds));
        track.addEvent (juce::MidiMessage::noteOff (1, notes[n].key), tickOf (notes[last].endSeconds));
        n = last;
    }
    track.sort();
    // Pairs each note-on with its note-off, which needs the events in time order.
    track.updateMatchedPairs();

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    midi.addTrack (track);
    return midi;
}

juce::String writeMidiFile (const juce::MidiFile& midi, const juce::File& target)
{
    // The target is touched only by the final move, so a failed write leaves an existing file as
    // it was. The inner block closes the stream before that move.
    juce::TemporaryFile temporary (target);
    {
        juce::FileOutputStream stream (temporary.getFile());
        if (! stream.openedOk() || ! midi.writeTo (stream, 1))
            return "could not write " + target.getFullPathName();
    }
    if (! temporary.overwriteTargetFileWithTemporary())
        return "could not write " + target.getFullPathName();
    return {};
}
