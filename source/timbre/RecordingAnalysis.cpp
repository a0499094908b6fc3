#include "RecordingAnalysis.h"

#include "PitchTracker.h"
#include "SpectralNovelty.h"

#include <algorithm>
#include <cmath>
#include <optional>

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
constexpr float audibleDb = -70.0f;
constexpr float glidingSemitonesPerFrame = 0.1f; // vibrato's steepest is about half that
constexpr float tonalFlatness = 0.1f;            // white noise reads about 0.56
constexpr float missingFundamentalDb = 30.0f;
// An octave below the tracked pitch, the odd partials' power over the even ones' from which that
// octave is the note's (real reeds read a wrong octave with them 11 to 20 dB down), and the
// frames either side whose lower quartile decides.
constexpr float octaveBelowOddShareDb = -25.0f;
constexpr int octaveCheckFrames = 25;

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

// A period whose first two partials are missing is not one note's: several notes at once share a
// long common period (C4, E4 and G4 repeat together at C2) with partials only at its multiples.
bool hasItsOwnFundamental (const AnalysisFrame& frame)
{
    const auto& levels = frame.levels;
    if (levels.partialCount < 2)
        return levels.partialCount == 1;
    const float strongest =
        *std::max_element (levels.partialDb.begin(), levels.partialDb.begin() + levels.partialCount);
    return std::max (levels.partialDb[0], levels.partialDb[1]) >= strongest - missingFundamentalDb;
}

// The odd partials' power over the even ones' among the first eight, in dB; very low without any.
float oddPartialShareDb (const HarmonicAnalyser::Levels& levels)
{
    double odd = 0.0, even = 0.0;
    for (int j = 1; j <= std::min (8, levels.partialCount); ++j)
    {
        const float db = levels.partialDb[(size_t) j - 1];
        if (db > -200.0f)
            (j % 2 == 1 ? odd : even) += std::pow (10.0, db / 10.0);
    }
    if (odd <= 0.0)
        return -200.0f;
    return even > 0.0 ? (float) (10.0 * std::log10 (odd / even)) : 200.0f;
}

// A reed whose second partial is far stronger than its first can lead the period tracker to half
// the period, an octave high. The partials that the octave below adds between the tracked ones
// (its odd ones) tell: a frame moves down an octave when they stand out of the noise, strongly
// enough, in most frames around it at the same tracked pitch. An attack transient that fades, or
// a sampler's loop, shows them in a few frames only.
void settleOctaves (std::vector<AnalysisFrame>& frames,
                    const std::vector<std::optional<HarmonicAnalyser::Levels>>& octaveBelow)
{
    const int count = (int) frames.size();
    std::vector<float> shares ((size_t) count, -200.0f);
    for (int i = 0; i < count; ++i)
        if (octaveBelow[(size_t) i])
            shares[(size_t) i] = oddPartialShareDb (*octaveBelow[(size_t) i]);

    std::vector<int> moving;
    std::vector<float> around;
    for (int i = 0; i < count; ++i)
    {
        if (! octaveBelow[(size_t) i] || shares[(size_t) i] < octaveBelowOddShareDb)
            continue;
        const float pitch = midiPitchOf (frames[(size_t) i].fundamentalHz);
        around.clear();
        for (int j = std::max (0, i - octaveCheckFrames); j <= std::min (count - 1, i + octaveCheckFrames);
             ++j)
            if (frames[(size_t) j].fundamentalHz > 0.0f &&
                std::abs (midiPitchOf (frames[(size_t) j].fundamentalHz) - pitch) <= sameNoteSemitones)
                around.push_back (shares[(size_t) j]);
        const auto lowerQuartile = around.begin() + (std::ptrdiff_t) around.size() / 4;
        std::nth_element (around.begin(), lowerQuartile, around.end());
        if (*lowerQuartile >= octaveBelowOddShareDb)
            moving.push_back (i);
    }
    for (const int i : moving)
    {
        auto& frame = frames[(size_t) i];
        frame.fundamentalHz *= 0.5f;
        frame.levels = *octaveBelow[(size_t) i];
    }
}

// Frames first..last become the next note; its sustained frames are those past the onset and
// before the release, near its loudest and at its pitch (the given one, else the track's median).
void markNote (RecordingAnalysis& analysis, const AnalysisSettings& settings, int first, int last,
               std::optional<float> givenPitch)
{
    auto& frames = analysis.frames;
    const double hop = settings.hopSeconds;
    const double duration = (last - first + 1) * hop;
    AnalysedNote note;
    note.firstFrame = first;
    note.lastFrame = last;
    std::vector<float> notePitches;
    float loudest = -200.0f;
    for (int i = first; i <= last; ++i)
    {
        const auto& frame = frames[(size_t) i];
        const float pitch = midiPitchOf (frame.fundamentalHz);
        if (frame.fundamentalHz > 0.0f &&
            (! givenPitch || std::abs (pitch - *givenPitch) <= sameNoteSemitones))
            notePitches.push_back (pitch);
        loudest = std::max (loudest, frame.loudnessDb);
    }
    note.midiPitch = givenPitch ? *givenPitch : median (notePitches);

    const int onsetFrames = (int) std::ceil (std::max (onsetSeconds, onsetFraction * duration) / hop);
    const int releaseFrames = (int) std::ceil (std::max (releaseSeconds, releaseFraction * duration) / hop);
    const int index = (int) analysis.notes.size();
    for (int i = first; i <= last; ++i)
    {
        auto& frame = frames[(size_t) i];
        frame.note = index;
        frame.sustained =
            i >= first + onsetFrames && i <= last - releaseFrames && frame.fundamentalHz > 0.0f &&
            frame.periodicity >= settings.voicedPeriodicity &&
            frame.loudnessDb >= loudest - sustainedWithinDb &&
            frame.loudnessDb >= analysis.loudestDb + settings.quietestDb && hasItsOwnFundamental (frame) &&
            std::abs (midiPitchOf (frame.fundamentalHz) - note.midiPitch) <= sustainedWithinSemitones;
        note.sustainedFrames += frame.sustained ? 1 : 0;
    }
    analysis.notes.push_back (note);
}

// The notes as given: each one's frames, whatever the pitch track made of them.
void markGivenNotes (RecordingAnalysis& analysis, const AnalysisSettings& settings,
                     std::vector<GivenNote> given)
{
    std::sort (given.begin(), given.end(),
               [] (const GivenNote& a, const GivenNote& b) { return a.startSeconds < b.startSeconds; });
    const int lastFrame = (int) analysis.frames.size() - 1;
    int nextFree = 0;
    for (const auto& note : given)
    {
        const int first = std::max (nextFree, (int) std::ceil (note.startSeconds / settings.hopSeconds));
        const int last = std::min (lastFrame, (int) std::floor (note.endSeconds / settings.hopSeconds));
        if (last < first || note.midiNote < 0 || note.midiNote > 127)
            continue;
        markNote (analysis, settings, first, last, (float) note.midiNote);
        nextFree = last + 1;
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
        if ((last - first + 1) * hop >= settings.shortestNoteSeconds)
            markNote (analysis, settings, first, last, std::nullopt);
}

} // namespace

float midiPitchOf (float frequencyHz)
{
    return frequencyHz > 0.0f ? 69.0f + 12.0f * std::log2 (frequencyHz / 440.0f) : 0.0f;
}

// The pitch frame holds two periods of the lowest fundamental; the harmonic frame resolves
// partials of the lowest one apart (eight bins between them).
struct RecordingAnalyser::Transforms
{
    Transforms (double sampleRate, const AnalysisSettings& settings)
        : pitchLength (2 * (int) std::ceil (sampleRate / settings.lowestHz))
        , tracker (sampleRate, pitchLength, settings.lowestHz, settings.highestHz)
        , harmonics (sampleRate, fftSizeAtLeast ((int) std::ceil (8.0 * sampleRate / settings.lowestHz)))
        , novelty (sampleRate)
    {
    }

    int pitchLength;
    PitchTracker tracker;
    HarmonicAnalyser harmonics;
    SpectralNovelty novelty;
};

RecordingAnalyser::RecordingAnalyser (double sampleRate, const AnalysisSettings& analysisSettings)
    : rate (sampleRate)
    , settings (analysisSettings)
{
    if (rate > 0.0)
        transforms = std::make_unique<Transforms> (rate, settings);
}

RecordingAnalyser::~RecordingAnalyser() = default;

RecordingAnalysis RecordingAnalyser::analyse (const std::vector<float>& mono,
                                              const std::function<bool (float)>& progress,
                                              const std::vector<GivenNote>* givenNotes)
{
    RecordingAnalysis analysis;
    analysis.sampleRate = rate;
    if (transforms == nullptr || mono.empty())
        return analysis;

    const int pitchLength = transforms->pitchLength;
    const int harmonicLength = transforms->harmonics.fftLength();
    const auto hop = std::max (1LL, (long long) std::llround (settings.hopSeconds * rate));
    const long long frameCount = (long long) mono.size() / hop + 1;
    analysis.frames.reserve ((size_t) frameCount);
    std::vector<std::optional<HarmonicAnalyser::Levels>> octaveBelow ((size_t) frameCount);
    std::vector<float> excerpt;
    transforms->novelty.reset();
    for (long long f = 0; f < frameCount; ++f)
    {
        const long long centre = f * hop;
        AnalysisFrame frame;
        frame.timeSeconds = (double) centre / rate;
        frame.novelty = transforms->novelty.next (mono, centre);

        centredExcerpt (mono, centre, pitchLength, excerpt);
        double squares = 0.0;
        for (float x : excerpt)
            squares += (double) x * x;
        frame.loudnessDb = squares > 0.0 ? (float) (10.0 * std::log10 (squares / pitchLength)) : -200.0f;
        const auto estimate = transforms->tracker.estimate (excerpt.data());
        frame.fundamentalHz = estimate.frequencyHz;
        frame.periodicity = estimate.periodicity;

        if (frame.fundamentalHz > 0.0f)
        {
            centredExcerpt (mono, centre, harmonicLength, excerpt);
            auto& harmonics = transforms->harmonics;
            harmonics.takeSpectrum (excerpt.data());
            frame.levels = harmonics.levelsAt (frame.fundamentalHz);
            if (0.5f * frame.fundamentalHz >= settings.lowestHz)
                octaveBelow[(size_t) f] = harmonics.levelsAt (0.5f * frame.fundamentalHz);
        }
        else if (frame.loudnessDb > audibleDb)
        {
            // Tells chords (tonal but without one period) from noise when nothing could be fitted.
            centredExcerpt (mono, centre, harmonicLength, excerpt);
            frame.flatness = transforms->harmonics.spectralFlatness (excerpt.data());
        }
        analysis.loudestDb = std::max (analysis.loudestDb, frame.loudnessDb);
        analysis.frames.push_back (frame);

        if (progress && f % 64 == 0 && ! progress ((float) f / (float) frameCount))
            break;
    }

    octaveBelow.resize (analysis.frames.size());
    settleOctaves (analysis.frames, octaveBelow);
    if (givenNotes != nullptr)
        markGivenNotes (analysis, settings, *givenNotes);
    else
        findNotes (analysis, settings);
    if (progress)
        progress (1.0f);
    return analysis;
}

Unfittable whyUnfittable (const RecordingAnalysis& analysis)
{
    if (analysis.loudestDb < audibleDb)
        return Unfittable::silent;

    // Among the frames within 30 dB of the loudest: how many are voiced, how fast their pitch
    // moves from frame to frame, and how tonal the unvoiced ones are.
    int loud = 0, voiced = 0, sharedPeriods = 0;
    std::vector<float> pitchSteps, flatness;
    float previousPitch = 0.0f;
    for (const auto& frame : analysis.frames)
    {
        const bool isLoud = frame.loudnessDb >= std::max (audibleDb, analysis.loudestDb - 30.0f);
        const bool isVoiced = isLoud && frame.fundamentalHz > 0.0f && frame.periodicity >= 0.8f;
        loud += isLoud ? 1 : 0;
        voiced += isVoiced ? 1 : 0;
        sharedPeriods += isVoiced && ! hasItsOwnFundamental (frame) ? 1 : 0;
        const float pitch = isVoiced ? midiPitchOf (frame.fundamentalHz) : 0.0f;
        if (isVoiced && previousPitch > 0.0f && std::abs (pitch - previousPitch) < 2.0f)
            pitchSteps.push_back (std::abs (pitch - previousPitch));
        previousPitch = pitch;
        if (isLoud && frame.flatness >= 0.0f)
            flatness.push_back (frame.flatness);
    }
    if (voiced >= std::max (10, loud / 5) && sharedPeriods >= voiced / 2)
        return Unfittable::chords;
    if (voiced >= std::max (10, loud / 5))
        return median (pitchSteps) > glidingSemitonesPerFrame ? Unfittable::gliding : Unfittable::shortNotes;
    if (! flatness.empty() && median (flatness) < tonalFlatness)
        return Unfittable::chords;
    return Unfittable::noise;
}

RecordingAnalysis analyseRecording (const std::vector<float>& mono, double sampleRate,
                                    const AnalysisSettings& settings,
                                    const std::function<bool (float)>& progress)
{
    return RecordingAnalyser (sampleRate, settings).analyse (mono, progress);
}
} // namespace timbre
