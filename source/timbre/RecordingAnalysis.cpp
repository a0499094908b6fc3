#include "RecordingAnalysis.h"

#include "PitchTracker.h"

#include <algorithm>
#include <cmath>

namespace timbre
{
namespace
{
constexpr float sameNoteSemitones = 0.75f; // vibrato stays within this of the note's pitch
constexpr int framesToConfirmAChange = 3;  // a new pitch must hold this long to start a note
constexpr double onsetSeconds = 0.08, releaseSeconds = 0.06;
constexpr double onsetFraction = 0.15, releaseFraction = 0.1;
constexpr float sustainedWithinDb = 10.0f;       // of the note's loudest frame
constexpr float sustainedWithinSemitones = 0.5f; // of the note's pitch

float median (std::vector<float> values)
{
    if (values.empty())
        return 0.0f;
    const auto middle = values.begin() + (std::ptrdiff_t) values.size() / 2;
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

// Copies `length` samples centred on `centre` into `out`, zeros beyond the signal's ends.
void centredExcerpt (const std::vector<float>& signal, long long centre, int length, std::vector<float>& out)
{
    out.assign ((size_t) length, 0.0f);
    const long long start = centre - length / 2;
    for (int i = 0; i < length; ++i)
    {
        const long long at = start + i;
        if (at >= 0 && at < (long long) signal.size())
            out[(size_t) i] = signal[(size_t) at];
    }
}

void findNotes (RecordingAnalysis& analysis, const AnalysisSettings& settings)
{
    auto& frames = analysis.frames;
    const double hop = settings.hopSeconds;
    auto playing = [&] (const AnalysisFrame& frame)
    {
        return frame.fundamentalHz > 0.0f && frame.periodicity >= settings.voicedPeriodicity &&
               frame.loudnessDb >= analysis.loudestDb + settings.quietestDb;
    };

    // Runs of playing frames, split where the pitch moves to a new one and stays there.
    std::vector<std::pair<int, int>> runs;
    int start = -1;
    std::vector<float> pitches;
    for (int i = 0; i <= (int) frames.size(); ++i)
    {
        const bool on = i < (int) frames.size() && playing (frames[(size_t) i]);
        if (on && start >= 0)
        {
            const float centre = median (pitches);
            bool moved = true;
            for (int k = i; k < std::min ((int) frames.size(), i + framesToConfirmAChange) && moved; ++k)
                moved =
                    playing (frames[(size_t) k]) &&
                    std::abs (midiPitchOf (frames[(size_t) k].fundamentalHz) - centre) > sameNoteSemitones;
            if (moved)
            {
                runs.push_back ({ start, i - 1 });
                start = i;
                pitches.clear();
            }
        }
        if (on)
        {
            if (start < 0)
                start = i;
            if (std::abs (midiPitchOf (frames[(size_t) i].fundamentalHz) -
                          (pitches.empty() ? midiPitchOf (frames[(size_t) i].fundamentalHz)
                                           : median (pitches))) <= sameNoteSemitones)
                pitches.push_back (midiPitchOf (frames[(size_t) i].fundamentalHz));
        }
        else if (start >= 0)
        {
            runs.push_back ({ start, i - 1 });
            start = -1;
            pitches.clear();
        }
    }

    for (const auto& [first, last] : runs)
    {
        const double duration = (last - first + 1) * hop;
        if (duration < settings.shortestNoteSeconds)
            continue;

        AnalysedNote note;
        note.firstFrame = first;
        note.lastFrame = last;
        std::vector<float> notePitches;
        float loudest = -200.0f;
        for (int i = first; i <= last; ++i)
        {
            notePitches.push_back (midiPitchOf (frames[(size_t) i].fundamentalHz));
            loudest = std::max (loudest, frames[(size_t) i].loudnessDb);
        }
        note.midiPitch = median (notePitches);

        const int onsetFrames = (int) std::ceil (std::max (onsetSeconds, onsetFraction * duration) / hop);
        const int releaseFrames =
            (int) std::ceil (std::max (releaseSeconds, releaseFraction * duration) / hop);
        const int index = (int) analysis.notes.size();
        for (int i = first; i <= last; ++i)
        {
            auto& frame = frames[(size_t) i];
            frame.note = index;
            frame.sustained =
                i >= first + onsetFrames && i <= last - releaseFrames &&
                frame.loudnessDb >= loudest - sustainedWithinDb &&
                std::abs (midiPitchOf (frame.fundamentalHz) - note.midiPitch) <= sustainedWithinSemitones;
            note.sustainedFrames += frame.sustained ? 1 : 0;
        }
        analysis.notes.push_back (note);
    }
}
} // namespace

float midiPitchOf (float frequencyHz)
{
    return frequencyHz > 0.0f ? 69.0f + 12.0f * std::log2 (frequencyHz / 440.0f) : 0.0f;
}

RecordingAnalysis analyseRecording (const std::vector<float>& mono, double sampleRate,
                                    const AnalysisSettings& settings,
                                    const std::function<bool (float)>& progress)
{
    RecordingAnalysis analysis;
    analysis.sampleRate = sampleRate;
    if (! (sampleRate > 0.0) || mono.empty())
        return analysis;

    // The pitch frame holds two periods of the lowest fundamental; the harmonic frame resolves
    // partials of the lowest one apart (eight bins between them).
    const int pitchLength = 2 * (int) std::ceil (sampleRate / settings.lowestHz);
    const int harmonicLength = fftSizeAtLeast ((int) std::ceil (8.0 * sampleRate / settings.lowestHz));
    PitchTracker tracker (sampleRate, pitchLength, settings.lowestHz, settings.highestHz);
    HarmonicAnalyser harmonics (sampleRate, harmonicLength);

    const auto hop = std::max (1LL, (long long) std::llround (settings.hopSeconds * sampleRate));
    const long long frameCount = (long long) mono.size() / hop + 1;
    analysis.frames.reserve ((size_t) frameCount);
    std::vector<float> excerpt;
    for (long long f = 0; f < frameCount; ++f)
    {
        const long long centre = f * hop;
        AnalysisFrame frame;
        frame.timeSeconds = (double) centre / sampleRate;

        centredExcerpt (mono, centre, pitchLength, excerpt);
        double squares = 0.0;
        for (float x : excerpt)
            squares += (double) x * x;
        frame.loudnessDb = squares > 0.0 ? (float) (10.0 * std::log10 (squares / pitchLength)) : -200.0f;
        const auto estimate = tracker.estimate (excerpt.data());
        frame.fundamentalHz = estimate.frequencyHz;
        frame.periodicity = estimate.periodicity;

        if (frame.fundamentalHz > 0.0f)
        {
            centredExcerpt (mono, centre, harmonicLength, excerpt);
            frame.levels = harmonics.analyse (excerpt.data(), frame.fundamentalHz);
        }
        analysis.loudestDb = std::max (analysis.loudestDb, frame.loudnessDb);
        analysis.frames.push_back (frame);

        if (progress && f % 64 == 0 && ! progress ((float) f / (float) frameCount))
            break;
    }

    findNotes (analysis, settings);
    if (progress)
        progress (1.0f);
    return analysis;
}
} // namespace timbre
