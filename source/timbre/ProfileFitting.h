#pragma once

#include "ArticulationFit.h"
#include "RecordingAnalysis.h"
#include "RoomAnalysis.h"
#include "TimbreFit.h"

#include <functional>
#include <optional>
#include <vector>

namespace timbre
{
// A whole profile from a mono recording: its analysis, the timbre fitted to its sustained frames
// (partials and breath noise), and how its notes start, end and sing fitted to them.
struct ProfileFitting
{
    RecordingAnalysis analysis;
    size_t sustainedFrames = 0;
    FitResult fit; // the timbre; fitted only with enough sustained frames
    // None when no note was long enough to measure anything of its articulation.
    std::optional<RecordedArticulation> articulation;
    // The room the recording was made in, from its notes' tails; the articulation is fitted to
    // what the instrument does without it.
    RecordingRoom room;
    bool cancelled = false;
};

inline constexpr size_t fewestSustainedFrames = 20;

// progress (stage, 0 to 1) returns false to stop. The analyser is at the recording's rate.
ProfileFitting fitProfile (const std::vector<float>& mono, RecordingAnalyser& analyser,
                           const std::vector<GivenNote>* givenNotes,
                           const std::function<bool (const char* stage, float fraction)>& progress = {});
} // namespace timbre
