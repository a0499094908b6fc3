#pragma once

#include "voice/TimbreProfile.h"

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
// Files come from anywhere, so reading is strict: every table once with exactly its count of
// finite values within +-largestOffsetDb, no unknown keys, UTF-8 text of bounded size. A file that
// breaks a rule is refused whole.
struct ProfileFile
{
    std::string name, recording, date;
    TimbreProfile profile;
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
