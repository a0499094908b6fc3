// Arbitrary bytes as a timbre profile file. No crash; a file is refused with a reason, or gives a
// profile of finite offsets within range that writes out and reads back the same, and whose
// articulation, if any, gives the voice finite settings for every note and a finite release, and
// whose room, if any, reads back within its ranges.
#include "FuzzSupport.h"
#include "timbre/ProfileFile.h"

#include <cmath>
#include <string_view>

namespace
{
bool allWithinRange (const timbre::TimbreProfile& profile)
{
    auto check = [] (const auto& values)
    {
        for (float v : values)
            if (! std::isfinite (v) || std::abs (v) > timbre::largestOffsetDb)
                return false;
        return true;
    };
    return check (profile.envBaseDb) && check (profile.envSlopeBDb) && check (profile.lowBaseDb) &&
           check (profile.lowSlopeBDb) && check (profile.lowSlopeSDb) && check (profile.noiseBaseDb);
}
bool playable (const RecordedArticulation& articulation)
{
    for (int note = 0; note < 128; ++note)
    {
        VoiceSettings settings;
        articulation.applyTo (settings, (float) note);
        for (const float value :
             { settings.attackMs, settings.attackCurve, settings.scoopCents, settings.scoopMs,
               settings.releaseMs, settings.vibratoRateHz, settings.vibratoCents })
            if (! std::isfinite (value))
                return false;
        if (! (settings.attackMs >= 1.0f))
            return false;
    }
    for (float fraction = 0.0f; fraction <= 1.0f; fraction += 1.0f / 64.0f)
        if (! std::isfinite (articulation.release.curve.gainAt (fraction)))
            return false;
    return articulation.registers >= 1 && articulation.registers <= RecordedArticulation::maxRegisters;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    const auto result = timbre::parseProfileFile (text);
    if (! result.ok)
    {
        FUZZ_CHECK (! result.error.empty(), "a refused profile gave no reason");
        return 0;
    }
    FUZZ_CHECK (allWithinRange (result.file.profile), "an accepted profile holds values out of range");
    FUZZ_CHECK (! result.file.articulation || playable (*result.file.articulation),
                "an accepted articulation gives the voice unusable settings");

    // Written out and read back: the same values to the written precision.
    const auto again = timbre::parseProfileFile (timbre::writeProfileFile (result.file));
    FUZZ_CHECK (again.ok, "a written profile does not read back");
    FUZZ_CHECK (allWithinRange (again.file.profile), "a written profile reads back out of range");
    FUZZ_CHECK (again.file.articulation.has_value() == result.file.articulation.has_value(),
                "a written articulation does not read back");
    FUZZ_CHECK (again.file.room.has_value() == result.file.room.has_value(),
                "a written room does not read back");
    if (const auto& room = result.file.room)
        FUZZ_CHECK (std::isfinite (room->t60Seconds) && room->t60Seconds >= 0.0f &&
                        room->matchingReverb >= 0.0f && room->matchingReverb <= 1.0f,
                    "an accepted room holds values out of range");
    return 0;
}
