#include "PerformanceFinding.h"

#include "voice/AttackTypes.h"
#include "voice/BreathCurve.h"
#include "voice/WoodwindVoice.h"

#include <algorithm>
#include <cmath>

namespace perform
{
namespace
{
constexpr double firstStepSeconds = 0.8, stepSeconds = 0.3, measuredSeconds = 0.1;
// A gap of at most this many frames between two notes is a slur (a change of pitch without a
// break in the sound), not a new attack.
constexpr int slurGapFrames = 2;
constexpr double legatoOverlapSeconds = 0.01;
constexpr double slurBreakSeconds = 0.1, slurLeadSeconds = 0.04;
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
constexpr float misreadSemitones = 5.0f;
constexpr float restrikeFallDbPerFrame = 0.8f;
constexpr float restDipDb = 25.0f;
// ... and comes back to near where it was (a release into a softer note is the same note fading).
constexpr float restrikeRecoveryDb = 12.0f;
// A leap up of this much within this many frames is a note struck again, harder.
constexpr int leapFrames = 4;
constexpr float leapDb = 8.0f;
constexpr double longestReleaseSeconds = 0.4;
constexpr double releaseDepthSeconds = 0.15;
constexpr float releaseDepthDb = 15.0f;
constexpr double releaseFollowSeconds = 0.04;
// The recording's loud playing (this share of its sustained frames below it) stays this far within
// the voice's reach.
constexpr float loudPlaying = 0.95f, headroomDb = 1.0f;
constexpr float releaseFollowDb = 10.0f;
// A break in the pitch track of at most this many frames, with the level this close to the note's,
// is not a new note.
constexpr int dropoutFrames = 15;
constexpr float dropoutDipDb = 6.0f;

float rmsDb (const float* samples, size_t count)
{
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i)
        sum += (double) samples[i] * samples[i];
    return 10.0f * (float) std::log10 (sum / (double) std::max<size_t> (count, 1) + 1e-20);
}

float median (std::vector<float> values)
{
    if (values.empty())
        return 0.0f;
    const auto middle = values.begin() + (std::ptrdiff_t) values.size() / 2;
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

float percentile (std::vector<float> values, float fraction)
{
    if (values.empty())
        return 0.0f;
    std::sort (values.begin(), values.end());
    return values[(size_t) std::clamp ((int) std::lround (fraction * (float) (values.size() - 1)), 0,
                                       (int) values.size() - 1)];
}
} // namespace

BreathResponse::BreathResponse (const timbre::TimbreProfile& timbre, const VoiceSettings& settings,
                                double sampleRate, std::vector<int> keysToMeasure)
    : keys (std::move (keysToMeasure))
{
    std::sort (keys.begin(), keys.end());
    keys.erase (std::unique (keys.begin(), keys.end()), keys.end());
    const auto measured = (size_t) (measuredSeconds * sampleRate);
    for (const int key : keys)
    {
        // One held note, the breath stepped up: each step settles before its level is read.
        WoodwindVoice voice;
        voice.prepare (sampleRate);
        voice.setTimbre (timbre);
        voice.settings = settings;
        voice.vibratoDepthTarget = 0.0f;
        voice.breathTarget = breathOfControllerValue (0.0f);
        voice.noteOn (key, 1.0f);
        std::vector<float> curve;
        std::vector<float> audio;
        for (int step = 0; step < values; ++step)
        {
            const float value = (float) step / (float) (values - 1);
            voice.breathTarget = breathOfControllerValue (value);
            audio.assign ((size_t) ((step == 0 ? firstStepSeconds : stepSeconds) * sampleRate), 0.0f);
            voice.render (audio.data(), (int) audio.size());
            const float level = rmsDb (audio.data() + audio.size() - measured, measured);
            curve.push_back (curve.empty() ? level : std::max (curve.back(), level));
        }
        levels.push_back (curve);
    }
}

std::vector<float> BreathResponse::levelsAt (float key) const
{
    if (keys.empty())
        return std::vector<float> ((size_t) values, 0.0f);
    if (key <= (float) keys.front())
        return levels.front();
    if (key >= (float) keys.back())
        return levels.back();
    size_t upper = 1;
    while ((float) keys[upper] < key)
        ++upper;
    const float t = (key - (float) keys[upper - 1]) / (float) (keys[upper] - keys[upper - 1]);
    std::vector<float> blended ((size_t) values);
    for (size_t v = 0; v < blended.size(); ++v)
        blended[v] = levels[upper - 1][v] + t * (levels[upper][v] - levels[upper - 1][v]);
    return blended;
}

float BreathResponse::levelDb (float key, float controllerValue) const
{
    const auto curve = levelsAt (key);
    const float position = std::clamp (controllerValue, 0.0f, 1.0f) * (float) (values - 1);
    const int below = std::min ((int) position, values - 2);
    const float t = position - (float) below;
    return curve[(size_t) below] + t * (curve[(size_t) below + 1] - curve[(size_t) below]);
}

float BreathResponse::controllerValueFor (float key, float level) const
{
    const auto curve = levelsAt (key);
    if (level <= curve.front())
        return 0.0f;
    if (level >= curve.back())
        return 1.0f;
    int above = 1;
    while (curve[(size_t) above] < level)
        ++above;
    const float span = curve[(size_t) above] - curve[(size_t) above - 1];
    const float t = span > 1e-6f ? (level - curve[(size_t) above - 1]) / span : 0.0f;
    return ((float) (above - 1) + t) / (float) (values - 1);
}

namespace
{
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
int fallStart (const std::vector<timbre::AnalysisFrame>& frames, int at, int earliest)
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
bool breaksPeriod (const std::vector<timbre::AnalysisFrame>& frames, int at, int last)
{
    auto steady = [&] (int i) { return frames[(size_t) i].periodicity >= steadyPeriodicity; };
    if (steady (at) || ! steady (at - 1) || frames[(size_t) at].periodicity >= brokenPeriodicity)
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

// The analysed notes, each split where its level falls and rises again (the same pitch played
// again, tongued or re-struck, which the pitch track cannot see).
std::vector<Segment> segmentsOf (const timbre::RecordingAnalysis& analysis)
{
    const auto& frames = analysis.frames;
    auto level = [&] (int i) { return frames[(size_t) i].loudnessDb; };
    // Notes of one pitch that the pitch track broke for a moment, with no fall in the sound between
    // them, are one.
    std::vector<timbre::AnalysedNote> notes;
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
            if (m - first > steadyFrames && breaksPeriod (frames, m, note.lastFrame))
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
                after - level (m) < restrikeRiseDb || after < before - restrikeRecoveryDb)
                continue;
            // A quick dip is the note struck again at once; a long fall into near silence, a rest
            // before it; a long fall that stays well audible, the note going on softer until struck
            // again at the dip.
            const bool rest = m - fall > 6 && before - level (m) > restDipDb;
            segments.push_back ({ first, rest || m - fall <= 6 ? fall : m - 1, note.midiPitch, struck });
            first = m - fall <= 6 ? fall + 1 : m;
            struck = true;
        }
        segments.push_back ({ first, note.lastFrame, note.midiPitch, struck });
    }
    // A short stretch whose pitch is far from both its neighbours', joined to both, is the pitch
    // track misreading a change of note (an overtone taking the lead for a moment): it belongs to
    // the next note.
    const double hopSeconds = frames[1].timeSeconds - frames[0].timeSeconds;
    for (size_t n = 1; n + 1 < segments.size(); ++n)
    {
        const auto& previous = segments[n - 1];
        auto& misread = segments[n];
        auto& next = segments[n + 1];
        if ((misread.last - misread.first + 1) * hopSeconds < shortestMisreadSeconds &&
            std::abs (misread.pitch - previous.pitch) >= misreadSemitones &&
            std::abs (misread.pitch - next.pitch) >= misreadSemitones && ! next.struckAgain &&
            (misread.first - previous.last) * hopSeconds <= slurBreakSeconds &&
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

VoiceSettings PerformanceSettings::attackSettings (int key) const noexcept
{
    VoiceSettings s;
    if (recorded)
        recorded->applyTo (s, (float) key);
    else
        applyAttackType (s, AttackType::shortAttack);
    return s;
}

Performance findPerformance (const timbre::RecordingAnalysis& analysis, const timbre::TimbreProfile& timbre,
                             const PerformanceSettings& settings)
{
    Performance performance;
    const auto& frames = analysis.frames;
    if (analysis.notes.empty() || frames.size() < 2)
        return performance;
    const double hop = frames[1].timeSeconds - frames[0].timeSeconds;
    // Pitches on the instrument's scale: its A4 is key 69.
    const float tuningShift = 12.0f * std::log2 (440.0f / settings.a4Hz);
    auto instrumentPitch = [&] (const timbre::AnalysisFrame& frame)
    { return timbre::midiPitchOf (frame.fundamentalHz) + tuningShift; };
    auto timeOf = [&] (int frame) { return frames[(size_t) frame].timeSeconds; };

    const auto segments = segmentsOf (analysis);
    std::vector<float> offKey;
    for (size_t n = 0; n < segments.size(); ++n)
    {
        const auto& segment = segments[n];
        PerformedNote note;
        note.key = (int) std::lround (segment.pitch + tuningShift);
        offKey.push_back (segment.pitch + tuningShift - (float) note.key);
        const int previousLast = n > 0 ? segments[n - 1].last : -1;
        if (segment.attackFrom >= 0 && n > 0)
            performance.notes.back().endSeconds =
                std::min (performance.notes.back().endSeconds, timeOf (segment.attackFrom));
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
        const bool slurred = n > 0 && ! segment.struckAgain &&
                             (segment.first - previousLast <= slurGapFrames + 1 ||
                              attackStart - performance.notes.back().endSeconds <= slurBreakSeconds);

        if (slurred)
        {
            // The change of note is where the one before started to give way (its level falls as
            // the next takes over), but not long before the pitch track saw it move.
            const auto& previous = segments[n - 1];
            const double seen = 0.5 * (timeOf (previous.last) + timeOf (segment.first));
            const double change =
                std::max (timeOf (fallStart (frames, previous.last, previous.first)), seen - slurLeadSeconds);
            note.startSeconds = change;
            performance.notes.back().endSeconds = change + legatoOverlapSeconds;
            performance.notes.back().slurredIntoNext = true;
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
                staysDown = frames[(size_t) k].loudnessDb < before - releaseDropDb + 1.0f;
                lowest = std::min (lowest, frames[(size_t) k].loudnessDb);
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
                // The breath follows the release down a little way before the key lets go, so
                // the voice's own release starts from about where the recording's has got to.
                const int top = end;
                while (end < deepAt && end - top < (int) std::lround (releaseFollowSeconds / hop) &&
                       frames[(size_t) end].loudnessDb > frames[(size_t) top].loudnessDb - releaseFollowDb)
                    ++end;
                break;
            }
        }
        note.endSeconds = std::max (note.startSeconds + hop, timeOf (end));
        performance.notes.push_back (note);
    }
    performance.tuningCents = 100.0f * median (offKey);

    // The breath: the recording's level, moved by one offset, as the voice reaches it at each key.
    std::vector<int> keys;
    int lowest = 127, highest = 0;
    for (const auto& note : performance.notes)
        lowest = std::min (lowest, note.key), highest = std::max (highest, note.key);
    for (int key = lowest; key < highest; key += 6)
        keys.push_back (key);
    keys.push_back (highest);
    const BreathResponse response (timbre, settings.attackSettings ((lowest + highest) / 2),
                                   analysis.sampleRate, keys);

    std::vector<float> recordingLevels, instrumentLevels;
    for (const bool sustainedOnly : { true, false })
    {
        for (size_t n = 0; n < segments.size(); ++n)
            for (int i = segments[n].first; i <= segments[n].last; ++i)
                if (frames[(size_t) i].sustained || ! sustainedOnly)
                {
                    recordingLevels.push_back (frames[(size_t) i].loudnessDb);
                    instrumentLevels.push_back (response.levelDb ((float) performance.notes[n].key, 0.5f));
                }
        if (! recordingLevels.empty())
            break;
    }
    const float recordingMiddle =
        0.5f * (percentile (recordingLevels, 0.05f) + percentile (recordingLevels, 0.95f));
    performance.levelOffsetDb = median (instrumentLevels) - recordingMiddle;
    // ... unless that puts the recording's loud playing out of the voice's reach: then just within it.
    std::vector<float> topLevels;
    for (const auto& note : performance.notes)
        topLevels.push_back (response.levelDb ((float) note.key, 1.0f));
    performance.levelOffsetDb =
        std::min (performance.levelOffsetDb,
                  median (topLevels) - headroomDb - percentile (recordingLevels, loudPlaying));

    // Frame by frame from each note's start to the next one's: breath and bend.
    const float bendLimit = settings.bendRangeSemitones;
    for (size_t n = 0; n < performance.notes.size(); ++n)
    {
        const auto& note = performance.notes[n];
        const double until = n + 1 < performance.notes.size() ? performance.notes[n + 1].startSeconds
                                                              : frames.back().timeSeconds;
        float lastBend = offKey[n];
        bool bendStarted = false;
        const bool freshStart = n == 0 || ! performance.notes[n - 1].slurredIntoNext;
        const auto attack = settings.attackSettings (note.key);
        const double attackSeconds = std::max (0.001 * attack.attackMs, 0.001);
        const float attackPower = std::exp2 (2.0f * std::clamp (attack.attackCurve, -1.0f, 1.0f));
        for (size_t i = 0; i < frames.size(); ++i)
        {
            const auto& frame = frames[i];
            if (frame.timeSeconds < note.startSeconds - 0.5 * hop || frame.timeSeconds >= until)
                continue;
            float target = frame.loudnessDb + performance.levelOffsetDb;
            if (freshStart && frame.timeSeconds < note.startSeconds + attackSeconds)
            {
                // The voice's own attack is still rising: the breath makes up for it.
                const double progress = std::max (0.0, frame.timeSeconds - note.startSeconds) / attackSeconds;
                target -= 20.0f * std::log10 (std::max (std::pow ((float) progress, attackPower), 0.001f));
            }
            const float value = response.controllerValueFor ((float) note.key, target);
            if (frame.timeSeconds <= note.endSeconds + 0.5 * hop)
                performance.breath.push_back ({ std::max (frame.timeSeconds, note.startSeconds), value });

            // The bend from the pitched frames of this note (three-frame median against glitches).
            const auto& segment = segments[n];
            const int at = (int) i;
            std::vector<float> around;
            for (int k = std::max (segment.first, at - 1); k <= std::min (segment.last, at + 1); ++k)
                if (frames[(size_t) k].fundamentalHz > 0.0f &&
                    std::abs (instrumentPitch (frames[(size_t) k]) - (float) note.key) < bendLimit)
                    around.push_back (instrumentPitch (frames[(size_t) k]) - (float) note.key);
            if (frame.fundamentalHz > 0.0f && at >= segment.first && at <= segment.last && ! around.empty())
            {
                lastBend = std::clamp (median (around), -bendLimit, bendLimit);
                if (! bendStarted)
                    performance.bendSemitones.push_back ({ note.startSeconds, lastBend });
                bendStarted = true;
                performance.bendSemitones.push_back ({ frame.timeSeconds, lastBend });
            }
        }
        if (! bendStarted)
            performance.bendSemitones.push_back ({ note.startSeconds, lastBend });
    }
    // The voice's own scoop at each fresh start, taken back (as the voice computes it).
    for (size_t n = 0; n < performance.notes.size(); ++n)
    {
        const auto attack = settings.attackSettings (performance.notes[n].key);
        if ((n > 0 && performance.notes[n - 1].slurredIntoNext) || attack.scoopCents == 0.0f)
            continue;
        const double start = performance.notes[n].startSeconds;
        const double length = std::max (0.001 * attack.scoopMs, 0.05);
        for (auto& point : performance.bendSemitones)
            if (point.seconds >= start && point.seconds < start + length &&
                (n + 1 == performance.notes.size() || point.seconds < performance.notes[n + 1].startSeconds))
            {
                const float left = 1.0f - (float) ((point.seconds - start) / length);
                point.value = std::clamp (point.value + 0.01f * attack.scoopCents * left * std::sqrt (left),
                                          -bendLimit, bendLimit);
            }
    }
    std::stable_sort (performance.bendSemitones.begin(), performance.bendSemitones.end(),
                      [] (const auto& a, const auto& b) { return a.seconds < b.seconds; });
    return performance;
}
} // namespace perform
