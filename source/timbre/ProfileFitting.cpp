/*
 * Turns a mono recording into a timbre, a room and an articulation. Each stage feeds later ones:
 * the analysed frames give the timbre fit, whose profile the noise calibration, room match and
 * articulation fit then read. The room is taken out of the note measurements before the
 * articulation is fitted to them. A stop request is remembered and checked between stages, so a
 * cancelled result still holds what was finished by then.
 */
#include "ProfileFitting.h"

#include "NoiseFit.h"

#include <algorithm>
#include <cmath>

namespace timbre
{
namespace
{
// Each measured note's dynamic index: the median of its sustained frames', as the timbre fit
// placed them.
void placeDynamics (ArticulationAnalysis& articulation, const std::vector<FitFrame>& frames)
{
    std::vector<float> values;
    for (auto& note : articulation.notes)
    {
        values.clear();
        for (const auto& frame : frames)
            if (frame.timeSeconds >= note.startSeconds && frame.timeSeconds <= note.endSeconds)
                values.push_back (frame.dynamicIndex);
        // A note without sustained frames keeps this midpoint of the fit's range.
        note.dynamicIndex = 0.5f * (FitSettings().lowestDynamic + FitSettings().highestDynamic);
        if (! values.empty())
        {
            // With an even count this takes the upper middle value, so four values give the third
            // smallest.
            std::nth_element (values.begin(), values.begin() + (std::ptrdiff_t) values.size() / 2,
                              values.end());
            note.dynamicIndex = values[values.size() / 2];
        }
    }
}
} // namespace

ProfileFitting fitProfile (const std::vector<float>& mono, RecordingAnalyser& analyser,
                           const std::vector<GivenNote>* givenNotes,
                           const std::function<bool (const char*, float)>& progress)
{
    ProfileFitting result;
    bool stopped = false;
    auto report = [&] (const char* stage, float fraction)
    {
        // Once stopped, the callback isn't called again; an empty one never stops the fit.
        stopped = stopped || (progress && ! progress (stage, fraction));
        return ! stopped;
    };

    result.analysis = analyser.analyse (
        mono, [&] (float f) { return report ("analysing", 0.6f * f); }, givenNotes);
    const auto frames = fitFramesOf (result.analysis);
    result.sustainedFrames = frames.size();
    // The analyser ignores what its last progress call returns, so a stop made there is caught
    // only through the flag.
    if (stopped || ! report ("fitting", 0.6f))
    {
        result.cancelled = true;
        return result;
    }
    // Too few frames isn't a cancellation: the fit stays at its defaults and sustainedFrames tells
    // why.
    if (frames.size() < fewestSustainedFrames)
        return result;

    result.fit = fitTimbre (frames);
    result.fit.profile.noiseBaseDb =
        fitNoiseOffsets (frames, calibrateNoise (analyser, meanDynamicIndex (frames), result.fit.profile,
                                                 calibrationNotes (frames)));
    if (! report ("fitting", 0.65f))
    {
        result.cancelled = true;
        return result;
    }

    auto articulation = analyseArticulation (mono, result.analysis, givenNotes);
    placeDynamics (articulation, frames);
    result.room = measureRoom (articulation);
    removeRoom (articulation, result.room);
    if (! result.room.found())
        measureReleasesBelowTheSwing (articulation);
    if (result.room.found())
    {
        const float middle = summarise (articulation).midiPitch;
        // Rounding a non-finite pitch has no usable result, so 69 (440 Hz) stands in.
        result.room.matchingReverb =
            matchingReverbAmount (result.room, result.fit.profile, analyser.getSampleRate(),
                                  std::isfinite (middle) ? (int) std::lround (middle) : 69);
    }
    if (summarise (articulation).notes > 0)
        result.articulation =
            fitArticulation (articulation, result.fit.profile, analyser, givenNotes != nullptr,
                             [&] (float f) { return report ("fitting", 0.65f + 0.35f * f); });
    // A stop during the last fit drops the articulation but keeps timbre and room.
    if (stopped)
    {
        result.cancelled = true;
        result.articulation.reset();
    }
    return result;
}
} // namespace timbre
