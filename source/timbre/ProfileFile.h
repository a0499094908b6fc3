#pragma once

#include "RecordingRoom.h"
#include "voice/RecordedArticulation.h"
#include "voice/TimbreProfile.h"

#include <optional>

#include <string>
#include <string_view>

namespace timbre
{
// A timbre profile as a small text file a person can read:
//
//   # Nolvar timbre profile
//   name: Oboe, close
//   recording: oboe-scale.wav
//   date: 2026-12-17
//   envBase: 22 values (dB)
//   envSlopeB: 22 values
//   lowBase: 6 values
//   lowSlopeB: 6 values
//   lowSlopeS: 6 values
//   noiseBase: 17 values
//
// and, when the articulation was fitted too, how notes start, end and sing:
//
//   attackRegisters: lowest note, highest note, attack ms, attack curve; for each register
//   scoop: cents, ms
//   onsetNoise: 0..1
//   release: ms, the dynamic index it was fitted at, its doubling per unit of that index
//   releaseCurve: 16 values (dB re the note-off's level), optional
//   legatoDip: 0..1
//   vibrato: rate Hz, cents, delay ms, fade ms, tremolo depth
//   brightnessOnset: hold ms, fade ms
//
// and, when the fit looked for one, the room the recording was made in:
//
//   room: T60 s, reverberant level dB re the direct sound, the matching "Reverb" amount 0..1
//   room: none
//
// Files come from anywhere, so reading is strict: every table once with exactly its count of
// finite values within +-largestOffsetDb, the articulation all or nothing (the release curve may
// be left out) and each value within its range, no unknown keys, UTF-8 text of bounded size. A
// file that breaks a rule is refused whole.
struct ProfileFile
{
    std::string name, recording, date;
    TimbreProfile profile;
    std::optional<RecordedArticulation> articulation;
    std::optional<RecordingRoom> room; // absent in profiles fitted before rooms were measured
};

inline constexpr float largestOffsetDb = 40.0f;
inline constexpr size_t largestProfileFileBytes = 64 * 1024;

std::string writeProfileFile (const ProfileFile& file);

struct ProfileParseResult
{
    bool ok = false;
    ProfileFile file;
    std::string error; // why it was refused, naming the line
};

ProfileParseResult parseProfileFile (std::string_view text);
} // namespace timbre
