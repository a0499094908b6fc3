#include "PhraseNotes.h"

#include <algorithm>
#include <cmath>

namespace timbre
{
namespace
{
// A gap of at most this many frames between two notes is a slur (a change of pitch without a
// break in the sound), not a new attack.
constexpr int slurGapFrames = 2;
constexpr double slurBreakSeconds = 0.1, slurLeadSeconds = 0.04;
constexpr double longestBridgeSeconds = 0.3;
constexpr float bridgeDipDb = 3.0f;
constexpr float leavingSemitones = 0.25f;
constexpr double longestLeavingSeconds = 0.15;
// How far before its first pitched frame a note's attack is looked for, and how far below the
// note's level the sound may start.
constexpr int onsetSearchFrames = 15;
constexpr float onsetFloorDb = 40.0f;
// A tongued note ends where its level has fallen this far below its level just before; the fall
// starts where the level stops rising, going back (by at least a step a frame, for a few frames).
constexpr float releaseDropDb = 4.0f;
constexpr int fallSearchFrames = 20;
constexpr float fallStepDb = 0.3f;
// A note struck again at its own pitch: its level dips this far and rises again this much.
constexpr float restrikeDipDb = 4.0f, restrikeRiseDb = 2.5f;
constexpr double shortestStrikeSeconds = 0.1;
constexpr double shortestMisreadSeconds = 0.3;
// A note struck again at once: its period, steady (periodicity at least this) for this many
// frames, breaks (below this) for at most this many, and is steady again.
constexpr float steadyPeriodicity = 0.97f, brokenPeriodicity = 0.95f;
constexpr int steadyFrames = 5, longestBreakFrames = 6;
constexpr float breakRiseDb = 1.5f;
constexpr float slippedSemitones = 1.0f;
// A note struck again at once: the short spectrum departs from what came before (its novelty
// peaks) at least this much, this far over the usual around it and over what follows its attack,
// and the sound holds after it.
constexpr float strikeNovelty = 0.2f, strikeNoveltyOverUsual = 2.2f, strikeNoveltyOverNext = 2.0f;
constexpr int usualNoveltyFrames = 30, attackFrames = 5, strikeHoldFrames = 10;
constexpr float strikeHoldDb = 6.0f;
// A note's first moments are its attack, whose period is still settling.
constexpr int settleFrames = 15;
constexpr float misreadSemitones = 5.0f;
constexpr float restrikeFallDbPerFrame = 0.8f;
constexpr float restDipDb = 25.0f;
// ... and comes back to near where it was (a release into a softer note is the same note fading).
constexpr float restrikeRecoveryDb = 12.0f;
// A stretch of pitch shorter than this and this far below the note before is that note ringing on.
// Without an attack of its own (never rising this far over where it starts), it may be longer and
// must be further below.
constexpr double longestRingingSeconds = 0.5, longestFallingRingingSeconds = 1.0;
constexpr float ringingBelowDb = 10.0f, fallingRingingBelowDb = 15.0f, attackRiseDb = 3.0f;
// Dips this close in depth (and within the settings' time of each other) are a swing, not strikes.
constexpr float likeDipDb = 3.0f;
// How far back from a note's last pitched frame its fall into near silence is looked for.
constexpr int releaseSearchFrames = 10;
// A leap up of this much within this many frames is a note struck again, harder.
constexpr int leapFrames = 4;
constexpr float leapDb = 8.0f;
constexpr double longestReleaseSeconds = 0.4;
constexpr float riseAfterReleaseDb = 6.0f;
constexpr int riseHeldFrames = 10;
constexpr double releaseDepthSeconds = 0.15;
constexpr float releaseDepthDb = 15.0f;
// A break in the pitch track of at most this many frames, with the level this close to the note's,
// is not a new note.
constexpr int dropoutFrames = 15;
constexpr float dropoutDipDb = 6.0f;

// A stretch of frames played as one key: an analysed note, or part of one that was struck again.
struct Segment
{
    int first = 0, last = 0;
    float pitch = 0.0f;       // on the recording's scale (A4 = 440 Hz)
    bool struckAgain = false; // starts afresh right after the stretch before it
    int attackFrom = -1;      // where its attack starts, when before its first pitched frame
};

// Where the level starts the fall that ends at frame `at`: back while it keeps rising going back
// (a frame's pause in the fall allowed).
int fallStart (const std::vector<AnalysisFrame>& frames, int at, int earliest)
{
    auto level = [&] (int i) { return frames[(size_t) i].loudnessDb; };
    int k = at;
    while (k - 1 >= earliest && at - (k - 1) <= fallSearchFrames &&
           (level (k - 1) >= level (k) + fallStepDb ||
            (k - 2 >= earliest && level (k - 2) >= level (k) + fallStepDb)))
        --k;
    return k;
}

// Whether the period breaks at frame `at` (for at most a few frames), holds steady for a few frames
// on either side, and the level rises after it.
bool breaksPeriod (const std::vector<AnalysisFrame>& frames, int at, int last, float pitch)
{
    auto steady = [&] (int i) { return frames[(size_t) i].periodicity >= steadyPeriodicity; };
    if (steady (at) || ! steady (at - 1) || frames[(size_t) at].periodicity >= brokenPeriodicity)
        return false;
    // A break read an octave or so away is the pitch track slipping (in a vibrato), not a strike.
    const float hz = frames[(size_t) at].fundamentalHz;
    if (hz > 0.0f && std::abs (midiPitchOf (hz) - pitch) > slippedSemitones)
        return false;
    for (int k = at - steadyFrames; k < at; ++k)
        if (k < 0 || ! steady (k))
            return false;
    int after = at + 1;
    while (after <= last && after - at <= longestBreakFrames && ! steady (after))
        ++after;
    if (after + steadyFrames > last || after - at > longestBreakFrames)
        return false;
    float rise = -200.0f;
    for (int k = after; k < after + steadyFrames; ++k)
    {
        if (! steady (k))
            return false;
        rise = std::max (rise, frames[(size_t) k].loudnessDb - frames[(size_t) at - 1].loudnessDb);
    }
    // A new attack swells the sound a little; a glitch in a steady tone (a sample's loop) does not.
    return rise >= breakRiseDb;
}

// Whether a new attack starts at frame `at` of a note that lasts to frame `last`: its novelty peaks
// there, well over what is usual around it (a vibrato or a room moves it far less), and the sound
// goes on after it rather than letting go (a release's fall moves the spectrum as much).
bool startsAfresh (const std::vector<AnalysisFrame>& frames, int at, int last)
{
    auto novelty = [&] (int i) { return frames[(size_t) i].novelty; };
    if (at < 1 || at + strikeHoldFrames > last || novelty (at) < strikeNovelty ||
        novelty (at) < novelty (at - 1) || novelty (at) < novelty (at + 1))
        return false;
    auto medianOver = [&] (int from, int to)
    {
        std::vector<float> values;
        for (int k = std::max (0, from); k < std::min ((int) frames.size(), to); ++k)
            values.push_back (novelty (k));
        const auto middle = values.begin() + (std::ptrdiff_t) values.size() / 2;
        std::nth_element (values.begin(), middle, values.end());
        return *middle;
    };
    // Over what is usual around it, and over what follows its own attack: a vibrato setting in
    // keeps it high, a strike's burst is soon over.
    if (novelty (at) <
            strikeNoveltyOverUsual * medianOver (at - usualNoveltyFrames, at + usualNoveltyFrames) ||
        novelty (at) <
            strikeNoveltyOverNext * medianOver (at + attackFrames, at + attackFrames + usualNoveltyFrames))
        return false;
    float held = 0.0f;
    for (int k = at + strikeHoldFrames / 2; k <= at + strikeHoldFrames; ++k)
        held += frames[(size_t) k].loudnessDb / (float) (strikeHoldFrames - strikeHoldFrames / 2 + 1);
    return held >= frames[(size_t) at - 1].loudnessDb - strikeHoldDb;
}

// Whether the dip at `at` (this deep below the level before it) is one of a row of like dips close
// by: a vibrato heard through a room swings the level up and down at its own pace, which a
// strike does not repeat.
bool amongLikeDips (const std::vector<AnalysisFrame>& frames, int at, float depthDb, int first, int last,
                    int likeDipFrames)
{
    auto level = [&] (int i) { return frames[(size_t) i].loudnessDb; };
    for (int k = std::max (first + 1, at - likeDipFrames); k <= std::min (last - 1, at + likeDipFrames); ++k)
    {
        if (std::abs (k - at) < steadyFrames || level (k) > level (k - 1) || level (k) > level (k + 1))
            continue;
        float before = -200.0f;
        for (int j = std::max (first, k - 15); j < k; ++j)
            before = std::max (before, level (j));
        const float depth = before - level (k);
        if (depth >= restrikeDipDb && std::abs (depth - depthDb) <= likeDipDb)
            return true;
    }
    return false;
}

// The analysed notes, each split where its level falls and rises again (the same pitch played
// again, tongued or re-struck, which the pitch track cannot see).
std::vector<Segment> segmentsOf (const RecordingAnalysis& analysis, const PhraseNoteSettings& settings)
{
    const auto& frames = analysis.frames;
    auto level = [&] (int i) { return frames[(size_t) i].loudnessDb; };
    const int likeDipFrames =
        (int) std::lround (settings.swingSeconds / (frames[1].timeSeconds - frames[0].timeSeconds));
    // Notes of one pitch that the pitch track broke for a moment, with no fall in the sound between
    // them, are one.
    std::vector<AnalysedNote> notes;
    for (const auto& note : analysis.notes)
    {
        if (! notes.empty())
        {
            auto& previous = notes.back();
            float gapLowest = 0.0f, around = -200.0f;
            for (int k = previous.lastFrame + 1; k < note.firstFrame; ++k)
                gapLowest = std::min (gapLowest, level (k));
            for (int k = std::max (previous.firstFrame, previous.lastFrame - 5); k <= previous.lastFrame; ++k)
                around = std::max (around, level (k));
            if (std::abs (note.midiPitch - previous.midiPitch) < 0.5f &&
                note.firstFrame - previous.lastFrame <= dropoutFrames + 1 &&
                gapLowest >= around - dropoutDipDb)
            {
                previous.lastFrame = note.lastFrame;
                continue;
            }
        }
        notes.push_back (note);
    }

    std::vector<Segment> segments;
    for (const auto& note : notes)
    {
        int first = note.firstFrame;
        bool struck = false;
        for (int m = first + 1; m < note.lastFrame; ++m)
        {
            // Struck again without a dip in level: the period breaks for a moment (the new
            // attack's transient) where it holds steady before and after.
            if (m - first > settleFrames &&
                (breaksPeriod (frames, m, note.lastFrame, note.midiPitch) ||
                 (settings.struckAgainByNovelty && startsAfresh (frames, m, note.lastFrame))))
            {
                segments.push_back ({ first, m - 1, note.midiPitch, struck });
                first = m;
                struck = true;
                m += steadyFrames;
                continue;
            }
            bool lowest = true;
            for (int k = std::max (first, m - 5); k <= std::min (note.lastFrame, m + 5) && lowest; ++k)
                lowest = level (k) >= level (m);
            if (! lowest)
                continue;
            // Struck harder without a dip: the level leaps up (a swell rises far slower).
            const int leapEnd = std::min (note.lastFrame, m + leapFrames);
            if (m - first >= leapFrames && level (leapEnd) - level (m) >= leapDb)
            {
                segments.push_back ({ first, m - 1, note.midiPitch, struck });
                first = m;
                struck = true;
                m = leapEnd;
                continue;
            }
            float before = -200.0f, after = -200.0f;
            for (int k = std::max (first, m - 15); k < m; ++k)
                before = std::max (before, level (k));
            for (int k = m + 1; k <= std::min (note.lastFrame, m + 20); ++k)
                after = std::max (after, level (k));
            const int fall = fallStart (frames, m, first);
            // A strike falls faster than a vibrato's or a swell's level moves.
            if (before - level (m) < restrikeDipDb || level (fall) - level (m) < restrikeDipDb ||
                level (fall) - level (m) < restrikeFallDbPerFrame * (float) (m - fall) ||
                after - level (m) < restrikeRiseDb || after < before - restrikeRecoveryDb ||
                (settings.likeDipsSwing && amongLikeDips (frames, m, before - level (m), note.firstFrame,
                                                          note.lastFrame, likeDipFrames)))
                continue;
            // A quick dip is the note struck again at once; a long fall into near silence, a rest
            // before it; a long fall that stays well audible, the note going on softer until struck
            // again at the dip.
            const bool rest = m - fall > 6 && before - level (m) > restDipDb;
            int strike = m - fall <= 6 ? fall + 1 : m;
            // Going on softer, the new attack may be heard before the dip's bottom: where the
            // short spectrum bursts, as the old sound lets go.
            if (settings.struckAgainByNovelty && ! rest && m - fall > 6)
            {
                int burst = fall + 1;
                for (int k = fall + 1; k <= m; ++k)
                    burst = frames[(size_t) k].novelty > frames[(size_t) burst].novelty ? k : burst;
                strike = frames[(size_t) burst].novelty >= strikeNovelty ? burst : strike;
            }
            segments.push_back ({ first, rest || m - fall <= 6 ? fall : strike - 1, note.midiPitch, struck });
            first = strike;
            struck = true;
        }
        segments.push_back ({ first, note.lastFrame, note.midiPitch, struck });
    }
    // A short stretch whose pitch is far from both its neighbours', joined to both, is the pitch
    // track misreading a change of note (an overtone taking the lead for a moment): it belongs to
    // the next note. So is a short stretch whose period stays unclear before a note, after a rest
    // as well.
    const double hopSeconds = frames[1].timeSeconds - frames[0].timeSeconds;
    auto periodUnclear = [&] (const Segment& segment)
    {
        float sum = 0.0f;
        for (int i = segment.first; i <= segment.last; ++i)
            sum += frames[(size_t) i].periodicity;
        return sum < steadyPeriodicity * (float) (segment.last - segment.first + 1);
    };
    for (size_t n = 0; n + 1 < segments.size(); ++n)
    {
        auto& misread = segments[n];
        auto& next = segments[n + 1];
        const bool betweenNotes = n > 0 &&
                                  std::abs (misread.pitch - segments[n - 1].pitch) >= misreadSemitones &&
                                  (misread.first - segments[n - 1].last) * hopSeconds <= slurBreakSeconds;
        if ((misread.last - misread.first + 1) * hopSeconds < shortestMisreadSeconds &&
            (betweenNotes || periodUnclear (misread)) &&
            std::abs (misread.pitch - next.pitch) >= misreadSemitones && ! next.struckAgain &&
            (next.first - misread.last) * hopSeconds <= slurBreakSeconds)
        {
            next.first = misread.first;
            segments.erase (segments.begin() + (std::ptrdiff_t) n);
            --n;
        }
    }
    // A short stretch struck again just before the pitch moves on is the next note's attack,
    // heard before its pitch is clear: it starts the next note afresh.
    const auto shortest =
        (int) std::lround (shortestStrikeSeconds / (frames[1].timeSeconds - frames[0].timeSeconds));
    for (size_t n = 0; n + 1 < segments.size(); ++n)
        if (segments[n].struckAgain && segments[n].last - segments[n].first + 1 < shortest &&
            segments[n + 1].first - segments[n].last <= slurGapFrames + 1)
        {
            segments[n + 1].attackFrom = segments[n].first;
            segments[n + 1].struckAgain = true;
            segments.erase (segments.begin() + (std::ptrdiff_t) n);
            --n;
        }
    return segments;
}
} // namespace

std::vector<PhraseNote> findPhraseNotes (const RecordingAnalysis& analysis,
                                         const PhraseNoteSettings& settings)
{
    std::vector<PhraseNote> notes;
    const auto& frames = analysis.frames;
    if (analysis.notes.empty() || frames.size() < 2)
        return notes;
    const double hop = frames[1].timeSeconds - frames[0].timeSeconds;
    auto timeOf = [&] (int frame) { return frames[(size_t) frame].timeSeconds; };

    auto segments = segmentsOf (analysis, settings);
    // A short stretch far quieter than the note before is that note ringing on in a room (whose
    // sound holds a pitch for a while), not a note played.
    auto peakOf = [&] (const Segment& segment)
    {
        float peak = -200.0f;
        for (int i = segment.first; i <= segment.last; ++i)
            peak = std::max (peak, frames[(size_t) i].loudnessDb);
        return peak;
    };
    for (size_t n = 1; n < segments.size() && settings.dropRinging; ++n)
    {
        const auto& segment = segments[n];
        const float peak = peakOf (segment), before = peakOf (segments[n - 1]);
        const bool onlyFalls = peak <= frames[(size_t) segment.first].loudnessDb + attackRiseDb;
        const double seconds = (segment.last - segment.first + 1) * hop;
        if ((seconds < longestRingingSeconds && peak < before - ringingBelowDb) ||
            (seconds < longestFallingRingingSeconds && onlyFalls && peak < before - fallingRingingBelowDb))
            segments.erase (segments.begin() + (std::ptrdiff_t) n--);
    }
    for (size_t n = 0; n < segments.size(); ++n)
    {
        const auto& segment = segments[n];
        PhraseNote note;
        note.firstFrame = segment.first;
        note.lastFrame = segment.last;
        note.midiPitch = segment.pitch;
        const int previousLast = n > 0 ? segments[n - 1].last : -1;
        if (segment.attackFrom >= 0 && n > 0)
            notes.back().endSeconds = std::min (notes.back().endSeconds, timeOf (segment.attackFrom));
        // A fresh start would begin where its attack begins to rise.
        int attackFirst = segment.attackFrom >= 0 ? segment.attackFrom : segment.first;
        {
            float loudest = -200.0f;
            for (int i = segment.first; i <= segment.last; ++i)
                loudest = std::max (loudest, frames[(size_t) i].loudnessDb);
            while (attackFirst - 1 > previousLast && segment.first - (attackFirst - 1) <= onsetSearchFrames &&
                   frames[(size_t) attackFirst - 1].loudnessDb < frames[(size_t) attackFirst].loudnessDb &&
                   frames[(size_t) attackFirst - 1].loudnessDb > loudest - onsetFloorDb)
                --attackFirst;
        }
        const double attackStart = std::max (0.0, timeOf (attackFirst) - hop);

        // Slurred: the pitch moves on without a break in the sound, or after so short a one that the
        // note before was still letting go (the pitch track loses a change of note for a moment).
        // With the setting, a note after the sound fell into near silence is tongued however soon
        // it comes.
        bool fellSilent = false;
        if (n > 0 && settings.tonguedAfterSilence)
        {
            const float before = peakOf (segments[n - 1]);
            for (int k = std::max (segments[n - 1].first, previousLast - releaseSearchFrames);
                 k <= segment.first && ! fellSilent; ++k)
                fellSilent = frames[(size_t) k].loudnessDb < before - restDipDb;
        }
        note.slurredFromPrevious = n > 0 && ! segment.struckAgain && ! fellSilent &&
                                   (segment.first - previousLast <= slurGapFrames + 1 ||
                                    attackStart - notes.back().endSeconds <= slurBreakSeconds);
        // A longer gap the pitch track could not read (in a room, the two notes heard at once), with
        // the level held through it at about the next note's, is a slur as well: the change is where
        // the note before fell.
        bool bridged = false;
        if (n > 0 && ! segment.struckAgain && ! note.slurredFromPrevious &&
            std::abs (segment.pitch - segments[n - 1].pitch) >= 0.5f &&
            (segment.first - previousLast) * hop <= longestBridgeSeconds)
        {
            float lowest = 0.0f;
            for (int k = previousLast + 1; k < segment.first; ++k)
                lowest = std::min (lowest, frames[(size_t) k].loudnessDb);
            bridged = lowest >= frames[(size_t) segment.first].loudnessDb - bridgeDipDb;
        }
        if (bridged)
        {
            const auto& previous = segments[n - 1];
            int change = fallStart (frames, previous.last, previous.first);
            const float top = frames[(size_t) change].loudnessDb;
            while (change < previous.last && frames[(size_t) change].loudnessDb > top - releaseDropDb)
                ++change;
            note.slurredFromPrevious = true;
            note.startSeconds = timeOf (change);
            notes.back().endSeconds = timeOf (change);
        }
        else if (note.slurredFromPrevious)
        {
            const auto& previous = segments[n - 1];
            // The change of note is where the one before started to give way (its level falls as
            // the next takes over), but not long before the pitch track saw it move (or, with the
            // setting, where its pitch started moving toward the next note's).
            int leaving = previous.last;
            const float toward = segment.pitch > previous.pitch ? 1.0f : -1.0f;
            auto movesToward = [&] (int k)
            {
                const float hz = frames[(size_t) k].fundamentalHz;
                return hz > 0.0f && toward * (midiPitchOf (hz) - previous.pitch) > leavingSemitones;
            };
            const auto longestLeaving = (int) std::lround (longestLeavingSeconds / hop);
            while (settings.changeWherePitchLeaves && leaving - 1 > previous.first &&
                   previous.last - leaving < longestLeaving && movesToward (leaving))
                --leaving;
            const double seen = leaving < previous.last
                                    ? timeOf (leaving)
                                    : 0.5 * (timeOf (previous.last) + timeOf (segment.first));
            const double change =
                std::max (timeOf (fallStart (frames, leaving, previous.first)), seen - slurLeadSeconds);
            note.startSeconds = change;
            notes.back().endSeconds = change;
        }
        else
            note.startSeconds = attackStart;

        // It ends where its level starts to fall for good (a slur moves that to the next note's start).
        const int window = std::max (1, (int) std::lround (0.1 / hop));
        const bool struckAgainAtOnce = n + 1 < segments.size() && segments[n + 1].struckAgain &&
                                       segments[n + 1].first <= segment.last + 1 + slurGapFrames;
        int end = segment.last;
        for (int i = segment.first + window; i <= segment.last; ++i)
        {
            float before = -200.0f;
            for (int k = i - window; k < i; ++k)
                before = std::max (before, frames[(size_t) k].loudnessDb);
            // A release falls and stays down to the note's last frames, soon over or into near
            // silence; a note that goes on softer for longer is still playing.
            bool staysDown = true;
            float lowest = 0.0f;
            for (int k = i; k <= segment.last && staysDown; ++k)
            {
                lowest = std::min (lowest, frames[(size_t) k].loudnessDb);
                // Rising well above where it fell to, well before its last frames (where the next
                // note may begin), it is played again (a soft, slow attack).
                staysDown = frames[(size_t) k].loudnessDb < before - releaseDropDb + 1.0f &&
                            (k + riseHeldFrames > segment.last ||
                             frames[(size_t) k].loudnessDb < lowest + riseAfterReleaseDb);
            }
            const bool overSoon = ! struckAgainAtOnce && (segment.last - i) * hop <= longestReleaseSeconds;
            if (frames[(size_t) i].loudnessDb < before - releaseDropDb && staysDown &&
                (overSoon || before - lowest >= restDipDb))
            {
                // Deeper and faster than a swell or a vibrato's swing: far down soon, or the note's
                // sound over.
                const int fall = fallStart (frames, i, segment.first);
                const int soon = fall + (int) std::lround (releaseDepthSeconds / hop);
                int deepAt = soon >= segment.last ? segment.last : -1;
                for (int k = fall; k <= std::min (soon, segment.last) && deepAt < 0; ++k)
                    if (frames[(size_t) k].loudnessDb <= frames[(size_t) fall].loudnessDb - releaseDepthDb)
                        deepAt = k;
                if (deepAt < 0)
                    continue;
                // The release begins at the top of the fall that got there (a vibrato's dip before
                // it is still the note).
                end = std::max (fall, fallStart (frames, deepAt, segment.first));
                note.releaseFrame = end;
                note.deepFrame = deepAt;
                const int top = end;
                while (end < deepAt && end - top < (int) std::lround (settings.followSeconds / hop) &&
                       frames[(size_t) end].loudnessDb > frames[(size_t) top].loudnessDb - settings.followDb)
                    ++end;
                break;
            }
        }
        note.endSeconds = std::max (note.startSeconds + hop, timeOf (end));
        notes.push_back (note);
    }
    return notes;
}
} // namespace timbre
