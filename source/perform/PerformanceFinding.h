#pragma once

#include "timbre/RecordingAnalysis.h"
#include "voice/RecordedArticulation.h"
#include "voice/TimbreProfile.h"
#include "voice/VoiceSettings.h"

#include <optional>
#include <vector>

// The performance in a monophonic recording, as the instrument would be played to follow it: its
// notes (keys, times, slurred or tongued), a breath controller's curve that makes the voice's
// level follow the recording's, and the pitch bend for what the keys do not hold (the recording's
// tuning, scoops, vibrato, glides). Standard library only: the window and nolvar-perform write it
// out as MIDI.
namespace perform
{
// The voice's sustained level (dB, RMS) against the breath controller's value (0 to 1, through the
// instrument's breath curve, at full velocity), measured by playing it at a few keys.
class BreathResponse
{
public:
    // Controller values measured: 0 to 1 in squares of even steps, closest where the breath curve
    // rises fastest (its soft end).
    static constexpr int values = 17;

    BreathResponse (const timbre::TimbreProfile& timbre, const VoiceSettings& settings, double sampleRate,
                    std::vector<int> keys);

    float levelDb (float key, float controllerValue) const;
    // The controller value whose level is nearest; the ends where the level is out of reach.
    float controllerValueFor (float key, float levelDb) const;

private:
    std::vector<float> levelsAt (float key) const;

    std::vector<int> keys;                  // ascending
    std::vector<std::vector<float>> levels; // [key][value], made non-decreasing
};

struct PerformedNote
{
    double startSeconds = 0.0, endSeconds = 0.0;
    int key = 60;                 // on the instrument, whose A4 the settings give
    bool slurredIntoNext = false; // ends after the next note starts, so the two play legato
};

struct ControllerPoint
{
    double seconds = 0.0;
    float value = 0.0f;
};

struct Performance
{
    std::vector<PerformedNote> notes;
    std::vector<ControllerPoint> breath;        // the breath controller's value, 0 to 1
    std::vector<ControllerPoint> bendSemitones; // re the sounding note's key
    float levelOffsetDb = 0.0f;                 // the instrument's level re the recording's
    float tuningCents = 0.0f;                   // the recording's pitch re the instrument's A4, median
};

struct PerformanceSettings
{
    float a4Hz = 446.0f;             // the instrument's "Tune A4"
    float bendRangeSemitones = 2.0f; // the pitch wheel's range
    // The attack the notes play with: the recorded one when given, else "Short". Its envelope and
    // scoop at a fresh start are taken back by the breath and the bend (the recording's own are in
    // them already).
    std::optional<RecordedArticulation> recorded;

    VoiceSettings attackSettings (int key) const noexcept;
};

// The analysis's notes and frames (at their hop) read as a performance; empty when it holds no
// notes. The breath is found on the voice with this timbre.
Performance findPerformance (const timbre::RecordingAnalysis& analysis, const timbre::TimbreProfile& timbre,
                             const PerformanceSettings& settings);
} // namespace perform
