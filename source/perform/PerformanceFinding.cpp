#include "PerformanceFinding.h"

#include "timbre/PhraseNotes.h"

#include "voice/AttackTypes.h"
#include "voice/BreathCurve.h"
#include "voice/WoodwindVoice.h"

#include <algorithm>
#include <cmath>

namespace perform
{
namespace
{
// The first step is longer because the note's attack falls in it. Both step lengths must stay
// above measuredSeconds, as a step's level is read from its last 0.1 s.
constexpr double firstStepSeconds = 0.8, stepSeconds = 0.3, measuredSeconds = 0.1;
constexpr double legatoOverlapSeconds = 0.01;
// A tongued note's key lets go a little after its release starts: the breath follows the fall
// this far, so that the voice's own release starts from about where the recording's has got to.
constexpr double releaseFollowSeconds = 0.04;
constexpr float releaseFollowDb = 10.0f;
// The recording's loud playing (this share of its sustained frames below it) stays this far within
// the voice's reach.
constexpr float loudPlaying = 0.95f, headroomDb = 1.0f;

float rmsDb (const float* samples, size_t count)
{
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i)
        sum += (double) samples[i] * samples[i];
    // The small term keeps the logarithm finite: silence, or a count of zero, reads as -200 dB.
    return 10.0f * (float) std::log10 (sum / (double) std::max<size_t> (count, 1) + 1e-20);
}

// Takes a copy because nth_element reorders it. With an even count the upper of the two middle
// values is returned, so 1, 2, 3, 4 gives 3.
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
// The breath curve rises fastest at its soft end (a power of 0.55), so the measured values lie
// closer together there: step k of the response is the controller value (k / last)^2.
float controllerValueOfStep (float step)
{
    const float t = std::clamp (step / (float) (BreathResponse::values - 1), 0.0f, 1.0f);
    return t * t;
}

float stepOfControllerValue (float value)
{
    return std::sqrt (std::clamp (value, 0.0f, 1.0f)) * (float) (BreathResponse::values - 1);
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
            const float value = controllerValueOfStep ((float) step);
            voice.breathTarget = breathOfControllerValue (value);
            audio.assign ((size_t) ((step == 0 ? firstStepSeconds : stepSeconds) * sampleRate), 0.0f);
            voice.render (audio.data(), (int) audio.size());
            const float level = rmsDb (audio.data() + audio.size() - measured, measured);
            curve.push_back (curve.empty() ? level : std::max (curve.back(), level));
        }
        levels.push_back (curve);
    }
}

// Keys outside the measured range take the nearest end's curve, and without keys the curve is flat
// at 0 dB.
std::vector<float> BreathResponse::levelsAt (float key) const
{
    if (keys.empty())
        return std::vector<float> ((size_t) values, 0.0f);
    if (key <= (float) keys.front())
        return levels.front();
    if (key >= (float) keys.back())
        return levels.back();
    // The two checks above leave a key strictly between the ends, so the search stops inside the
    // list and the divisor below is above zero. For key 62 between 60 and 66, t is 1/3.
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
    const float position = stepOfControllerValue (controllerValue);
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
    return controllerValueOfStep ((float) (above - 1) + t);
}

VoiceSettings PerformanceSettings::attackSettings (int key) const noexcept
{
    // Starts from default settings on every call. The key matters to the recorded articulation but
    // not to the short attack.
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

    // A performance plays what a room rings on as well (the level follows it), so the ringing is
    // kept; only a vibrato's dips are not strikes.
    timbre::PhraseNoteSettings noteSettings;
    noteSettings.followSeconds = releaseFollowSeconds;
    noteSettings.followDb = releaseFollowDb;
    noteSettings.likeDipsSwing = true;
    // A vibrato down to about 3 Hz (the bassoon's samples swing their level every 0.27 s). The
    // fit keeps the default: with this reach its English horn phrase in a room read a 20 s room.
    noteSettings.swingSeconds = 0.35;
    noteSettings.changeWherePitchLeaves = true;
    noteSettings.struckAgainByNovelty = true;
    noteSettings.tonguedAfterSilence = true;
    const auto segments = timbre::findPhraseNotes (analysis, noteSettings);
    std::vector<float> offKey;
    for (const auto& segment : segments)
    {
        PerformedNote note;
        note.key = (int) std::lround (segment.midiPitch + tuningShift);
        offKey.push_back (segment.midiPitch + tuningShift - (float) note.key);
        note.startSeconds = segment.startSeconds;
        note.endSeconds = segment.endSeconds;
        if (segment.slurredFromPrevious)
        {
            performance.notes.back().endSeconds = note.startSeconds + legatoOverlapSeconds;
            performance.notes.back().slurredIntoNext = true;
        }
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
            for (int i = segments[n].firstFrame; i <= segments[n].lastFrame; ++i)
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
        // Struck again before the note before has died away, the voice's attack goes on from
        // where that note's release has got to (about: as a straight fall over its release time).
        double attackFrom = 0.0;
        if (freshStart && n > 0)
        {
            const double gap = note.startSeconds - performance.notes[n - 1].endSeconds;
            const double releaseSeconds =
                std::max (0.001 * settings.attackSettings (performance.notes[n - 1].key).releaseMs, 0.001);
            const double left = std::clamp (1.0 - gap / releaseSeconds, 0.0, 1.0);
            attackFrom = std::pow (left, 1.0 / attackPower);
        }
        for (size_t i = 0; i < frames.size(); ++i)
        {
            const auto& frame = frames[i];
            if (frame.timeSeconds < note.startSeconds - 0.5 * hop || frame.timeSeconds >= until)
                continue;
            float target = frame.loudnessDb + performance.levelOffsetDb;
            if (freshStart && frame.timeSeconds < note.startSeconds + attackSeconds)
            {
                // The voice's own attack is still rising: the breath makes up for it.
                const double progress = std::min (
                    1.0, attackFrom + std::max (0.0, frame.timeSeconds - note.startSeconds) / attackSeconds);
                target -= 20.0f * std::log10 (std::max (std::pow ((float) progress, attackPower), 0.001f));
            }
            const float value = response.controllerValueFor ((float) note.key, target);
            if (frame.timeSeconds <= note.endSeconds + 0.5 * hop)
                performance.breath.push_back ({ std::max (frame.timeSeconds, note.startSeconds), value });

            // The bend from the pitched frames of this note (three-frame median against glitches).
            const auto& segment = segments[n];
            const int at = (int) i;
            std::vector<float> around;
            for (int k = std::max (segment.firstFrame, at - 1); k <= std::min (segment.lastFrame, at + 1);
                 ++k)
                if (frames[(size_t) k].fundamentalHz > 0.0f &&
                    std::abs (instrumentPitch (frames[(size_t) k]) - (float) note.key) < bendLimit)
                    around.push_back (instrumentPitch (frames[(size_t) k]) - (float) note.key);
            if (frame.fundamentalHz > 0.0f && at >= segment.firstFrame && at <= segment.lastFrame &&
                ! around.empty())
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
