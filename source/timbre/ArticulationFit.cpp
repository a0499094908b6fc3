#include "ArticulationFit.h"

#include "voice/WoodwindVoice.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace timbre
{
namespace
{
// The instrument's controls at their defaults: mod wheel 0.45 with full expression gives this
// breath and vibrato depth; notes at velocity 100.
const float defaultBreath = std::pow (0.45f, 0.55f) * 1.35f + 0.05f;
constexpr float defaultVibratoDepth = 0.5f + 0.5f * 0.45f;
constexpr float playedVelocity = 100.0f / 127.0f;

// The breath that sustains a note at dynamic index b: the voice's sustained b is
// (20 x breath x velocity - 15) / 10.
float breathFor (float dynamicIndex)
{
    return std::clamp ((10.0f * dynamicIndex + 15.0f) / 20.0f / playedVelocity, 0.0f, 1.45f);
}

constexpr double gapSeconds = 0.6; // silence after each measured note: a release's length and more
// Attack times within this factor of the recording's cost nothing; beyond it, each factor e costs
// attackWeight dB of onset-curve error.
constexpr float attackTolerance = 1.15f;
constexpr float attackWeight = 10.0f;
constexpr float linearReleaseGoodEnoughDb = 2.0f;
constexpr int releaseRefinements = 3;
constexpr int vibratoRefinements = 2;
constexpr int registersAtMost = RecordedArticulation::maxRegisters;
constexpr float sameAttackRatio = 1.3f; // attacks within this factor (or 15 ms) share a register
constexpr float sameAttackSeconds = 0.015f;

// Notes one after another, each `length` long with a gap, with settings from a candidate each.
std::vector<PlayedNote> oneNoteEach (int note, double length, const std::vector<VoiceSettings>& candidates,
                                     const ReleaseShape& release = {}, float breath = -1.0f)
{
    std::vector<PlayedNote> notes;
    double t = 0.1;
    for (const auto& settings : candidates)
    {
        notes.push_back ({ note, t, t + length, settings, release, breath });
        t += length + gapSeconds;
    }
    return notes;
}

double endOf (const std::vector<PlayedNote>& notes)
{
    double end = 0.0;
    for (const auto& note : notes)
        end = std::max (end, note.endSeconds);
    return end + gapSeconds;
}

// The onset curve's error over its first 0.3 s, and the attack time's beyond its tolerance in
// the same units.
float onsetError (const NoteArticulation& played, const OnsetCurve& target, float targetAttack)
{
    constexpr size_t firstThirdOfASecond = 61;
    if (! played.onset || ! played.attackSeconds)
        return 1.0e9f;
    const float ratio = std::max (*played.attackSeconds, 0.002f) / std::max (targetAttack, 0.002f);
    return meanCurveError (*played.onset, target, firstThirdOfASecond) +
           attackWeight * std::max (0.0f, std::abs (std::log (ratio)) - std::log (attackTolerance));
}

struct Register
{
    float lowest = 0.0f, highest = 0.0f;
    std::vector<const NoteArticulation*> notes;
};

// Notes with an attack, grouped by pitch from low to high, a new register wherever a pitch's
// attack differs from its register's so far.
std::vector<Register> registersOf (const ArticulationAnalysis& recording)
{
    std::map<int, std::vector<const NoteArticulation*>> byPitch;
    for (const auto& note : recording.notes)
        if (note.attackSeconds && note.onset)
            byPitch[(int) std::lround (note.midiPitch)].push_back (&note);

    std::vector<Register> registers;
    std::vector<float> registerAttacks;
    for (const auto& [pitch, notes] : byPitch)
    {
        std::vector<float> attacks;
        for (const auto* note : notes)
            attacks.push_back (*note->attackSeconds);
        const float attack = medianOf (attacks);
        if (! registers.empty())
        {
            const float current = medianOf (registerAttacks);
            const bool same = std::abs (attack - current) <= sameAttackSeconds ||
                              (attack <= current * sameAttackRatio && attack * sameAttackRatio >= current);
            if (same)
            {
                registers.back().highest = (float) pitch;
                registers.back().notes.insert (registers.back().notes.end(), notes.begin(), notes.end());
                registerAttacks.insert (registerAttacks.end(), attacks.begin(), attacks.end());
                continue;
            }
        }
        registers.push_back ({ (float) pitch, (float) pitch, notes });
        registerAttacks = attacks;
    }

    // At most the profile's number: the neighbours whose attacks are closest join first.
    while ((int) registers.size() > registersAtMost)
    {
        size_t closest = 0;
        float smallest = 1.0e9f;
        for (size_t r = 0; r + 1 < registers.size(); ++r)
        {
            auto attackOf = [] (const Register& reg)
            {
                std::vector<float> values;
                for (const auto* note : reg.notes)
                    values.push_back (*note->attackSeconds);
                return medianOf (values);
            };
            const float distance =
                std::abs (std::log (attackOf (registers[r]) / attackOf (registers[r + 1])));
            if (distance < smallest)
                smallest = distance, closest = r;
        }
        registers[closest].highest = registers[closest + 1].highest;
        registers[closest].notes.insert (registers[closest].notes.end(), registers[closest + 1].notes.begin(),
                                         registers[closest + 1].notes.end());
        registers.erase (registers.begin() + (std::ptrdiff_t) closest + 1);
    }
    return registers;
}

// The fit's shared state: what it plays and how it measures.
struct Fitter
{
    const TimbreProfile& timbre;
    RecordingAnalyser& analyser;
    bool notesGiven;
    bool releasesBelowTheSwing;
    std::array<float, 3> dynamics; // the recording's notes' dynamic indices: quartiles and median
    VoiceSettings base;            // the values fitted so far

    ArticulationAnalysis measure (const std::vector<PlayedNote>& notes, bool levelsOnly,
                                  const std::vector<float>* knownSustainedDb = nullptr) const
    {
        auto measured =
            measurePlayedNotes (notes, timbre, analyser, notesGiven, levelsOnly, knownSustainedDb);
        if (releasesBelowTheSwing)
            measureReleasesBelowTheSwing (measured);
        return measured;
    }

    // The voice's attack for a register: coarse scans of time and curve, then finer ones around the
    // best.
    void fitAttack (RecordedArticulation::Attack& attack, int note, const OnsetCurve& target,
                    float targetAttack, double noteSeconds) const
    {
        // The sustained level of the note at each of the recording's dynamics, played once at
        // length: each candidate then needs only its onset played, long enough to reach that level.
        constexpr int repeatsAtMost = (int) std::tuple_size_v<decltype (dynamics)>;
        std::vector<float> sustainedOf; // at each dynamic
        {
            std::vector<PlayedNote> held;
            for (int k = 0; k < repeatsAtMost; ++k)
                held.push_back (
                    { note, 0.1 + 3.0 * k, 2.5 + 3.0 * k, base, {}, breathFor (dynamics[(size_t) k]) });
            for (const auto& n : measure (held, true).notes)
                sustainedOf.push_back (n.sustainedDb > -200.0f ? n.sustainedDb : std::nanf (""));
        }
        const double onsetLength = std::clamp (1.3 * (double) targetAttack + 0.15, 0.45, 2.4);
        // An attack still rising when the recording's notes are measured for their sustained level
        // lowers that level too: such a candidate is played as long as those notes and measured
        // in full, as they were.
        const double sustainFrom = std::min (0.8, 0.45 * noteSeconds);

        // Each candidate played at `repeats` of the recording's dynamics (a slow attack reaches its
        // last 3 dB sooner or later with the dynamic, and the voice's own small level movements
        // shift it a little from note to note), judged by the median.
        auto tryAll = [&] (const std::vector<std::pair<float, float>>& candidates, int repeats)
        {
            std::vector<VoiceSettings> settings;
            for (int r = 0; r < repeats; ++r)
                for (const auto& [ms, curve] : candidates)
                {
                    auto s = base;
                    s.attackMs = ms;
                    s.attackCurve = curve;
                    settings.push_back (s);
                }
            std::vector<PlayedNote> notes;
            std::vector<float> sustained;
            double t = 0.1;
            for (size_t i = 0; i < settings.size(); ++i)
            {
                const auto dynamic = repeats == 1 ? (size_t) repeatsAtMost / 2 : i / candidates.size();
                const bool stillRising = 0.001 * settings[i].attackMs > sustainFrom;
                const double length = stillRising ? noteSeconds : onsetLength;
                notes.push_back ({ note, t, t + length, settings[i], {}, breathFor (dynamics[dynamic]) });
                sustained.push_back (stillRising ? std::nanf ("") : sustainedOf[dynamic]);
                t += length + gapSeconds;
            }
            const auto measured = measure (notes, true, &sustained);
            if (measured.notes.size() != notes.size())
                return candidates.front();
            float bestError = 1.0e9f;
            size_t best = 0;
            for (size_t i = 0; i < candidates.size(); ++i)
            {
                std::vector<float> errors;
                for (int r = 0; r < repeats; ++r)
                    errors.push_back (onsetError (measured.notes[i + (size_t) r * candidates.size()], target,
                                                  targetAttack));
                const float error = medianOf (errors);
                if (error < bestError)
                    bestError = error, best = i;
            }
            return candidates[best];
        };

        std::vector<std::pair<float, float>> candidates;
        for (float ms = 5.0f; ms <= 2500.0f; ms *= 1.4f)
            candidates.push_back ({ ms, -0.3f });
        auto best = tryAll (candidates, 1);
        candidates.clear();
        for (float curve = -0.9f; curve <= 0.91f; curve += 0.3f)
            candidates.push_back ({ best.first, curve });
        best = tryAll (candidates, 1);
        candidates.clear();
        for (const float factor : { 0.75f, 0.85f, 0.93f, 1.0f, 1.08f, 1.18f, 1.32f })
            for (const float step : { -0.15f, 0.0f, 0.15f })
                candidates.push_back ({ best.first * factor, std::clamp (best.second + step, -1.0f, 1.0f) });
        best = tryAll (candidates, repeatsAtMost);
        attack.attackMs = std::clamp (best.first, 1.0f, 10000.0f);
        attack.attackCurve = best.second;
    }
};

float interpolated (const ReleaseLevelCurve& curve, double seconds)
{
    const double x = seconds / curveStepSeconds;
    if (x >= (double) releaseCurvePoints - 1.0)
    {
        // Beyond the measured span: the last tenth of a second's slope goes on.
        const size_t last = releaseCurvePoints - 1, back = 20;
        const double slope = (curve[last] - curve[last - back]) / ((double) back * curveStepSeconds);
        return (float) std::max ((double) curveFloorDb,
                                 curve[last] + slope * (seconds - (double) last * curveStepSeconds));
    }
    const auto i = (size_t) std::max (0.0, x);
    const float f = (float) (x - (double) i);
    return curve[i] + f * (curve[std::min (i + 1, (size_t) releaseCurvePoints - 1)] - curve[i]);
}

// How the releases' time to fall 30 dB doubles per unit of b, by least squares on its logarithm;
// 0 unless the recording covers a range of dynamics and the trend is clear over it.
float releaseDoublingPerDynamic (const std::vector<std::pair<const ReleaseLevelCurve*, float>>& releases,
                                 float reference)
{
    std::vector<std::pair<double, double>> points; // (b - reference, log2 of the time)
    for (const auto& [curve, b] : releases)
        for (size_t i = 1; i < curve->size(); ++i)
            if ((*curve)[i] <= -30.0f)
            {
                const double before = (*curve)[i - 1], after = (*curve)[i];
                const double t = ((double) i - 1.0 + (before + 30.0) / std::max (before - after, 1.0e-6)) *
                                 curveStepSeconds;
                points.push_back ({ b - reference, std::log2 (std::max (t, curveStepSeconds)) });
                break;
            }
    if (points.size() < 3)
        return 0.0f;
    double meanB = 0.0, meanT = 0.0;
    for (const auto& [b, t] : points)
        meanB += b / (double) points.size(), meanT += t / (double) points.size();
    double covariance = 0.0, variance = 0.0, lowest = 1.0e9, highest = -1.0e9;
    for (const auto& [b, t] : points)
    {
        covariance += (b - meanB) * (t - meanT);
        variance += (b - meanB) * (b - meanB);
        lowest = std::min (lowest, b);
        highest = std::max (highest, b);
    }
    if (highest - lowest < 0.3 || variance <= 0.0)
        return 0.0f;
    const double doubling = covariance / variance;
    constexpr double clearTrend = 0.32; // log2 of 1.25: a quarter longer from one end to the other
    return std::abs (doubling) * (highest - lowest) >= clearTrend ? (float) std::clamp (doubling, -4.0, 4.0)
                                                                  : 0.0f;
}
} // namespace

std::vector<float> playNotes (const std::vector<PlayedNote>& notes, const TimbreProfile& timbre,
                              double sampleRate, double seconds)
{
    struct Event
    {
        long long sample;
        bool on;
        const PlayedNote* note;
    };
    std::vector<Event> events;
    for (const auto& note : notes)
    {
        events.push_back ({ std::llround (note.startSeconds * sampleRate), true, &note });
        events.push_back ({ std::llround (note.endSeconds * sampleRate), false, &note });
    }
    // At the same sample a note-off goes first, so that a note ending where the next starts is
    // not legato.
    std::stable_sort (events.begin(), events.end(),
                      [] (const Event& a, const Event& b)
                      { return a.sample < b.sample || (a.sample == b.sample && ! a.on && b.on); });

    WoodwindVoice voice;
    voice.prepare (sampleRate);
    voice.setTimbre (timbre);
    voice.breathTarget = defaultBreath;
    voice.vibratoDepthTarget = defaultVibratoDepth;
    std::vector<float> out ((size_t) std::max (0.0, seconds * sampleRate), 0.0f);
    long long rendered = 0;
    for (const auto& event : events)
    {
        const long long until = std::clamp (event.sample, rendered, (long long) out.size());
        voice.render (out.data() + rendered, (int) (until - rendered));
        rendered = until;
        if (event.on)
        {
            voice.settings = event.note->settings;
            voice.releaseShape = event.note->release;
            voice.breathTarget = event.note->breath >= 0.0f ? event.note->breath : defaultBreath;
            voice.noteOn (event.note->note, playedVelocity);
        }
        else
            voice.noteOff (event.note->note);
    }
    voice.render (out.data() + rendered, (int) ((long long) out.size() - rendered));
    return out;
}

ArticulationAnalysis measurePlayedNotes (const std::vector<PlayedNote>& notes, const TimbreProfile& timbre,
                                         RecordingAnalyser& analyser, bool notesGiven, bool levelsOnly,
                                         const std::vector<float>* knownSustainedDb)
{
    const double rate = analyser.getSampleRate();
    const auto audio = playNotes (notes, timbre, rate, endOf (notes));
    std::vector<GivenNote> given;
    for (const auto& note : notes)
        given.push_back ({ note.startSeconds, note.endSeconds, note.note });
    // The notes' times are known here; where the recording's were found, they are found again in
    // the level from the same rough times, so that both are measured alike.
    if (levelsOnly)
    {
        RecordingAnalysis levels;
        levels.sampleRate = rate;
        return analyseArticulation (audio, levels, &given, knownSustainedDb, ! notesGiven);
    }
    const auto analysis = analyser.analyse (audio, {}, &given);
    return analyseArticulation (audio, analysis, &given, knownSustainedDb, ! notesGiven);
}

RecordedArticulation fitArticulation (const ArticulationAnalysis& recording, const TimbreProfile& timbre,
                                      RecordingAnalyser& analyser, bool notesGiven,
                                      const std::function<bool (float)>& progress)
{
    RecordedArticulation fitted;
    const auto summary = summarise (recording);
    if (summary.notes == 0)
        return fitted;
    std::vector<float> dynamics;
    for (const auto& n : recording.notes)
        if (n.sustainedDb > -200.0f)
            dynamics.push_back (n.dynamicIndex);
    std::sort (dynamics.begin(), dynamics.end());
    auto quantile = [&] (float q) { return dynamics[(size_t) (q * (float) (dynamics.size() - 1) + 0.5f)]; };
    Fitter fitter { timbre,
                    analyser,
                    notesGiven,
                    recording.releasesBelowTheSwing,
                    { quantile (0.25f), quantile (0.5f), quantile (0.75f) },
                    {} };
    auto& base = fitter.base;
    const int note = (int) std::lround (summary.midiPitch);
    auto goOn = [&] (float fraction) { return ! progress || progress (fraction); };

    // The attack, register by register.
    const auto registers = registersOf (recording);
    fitted.registers = std::max (1, (int) registers.size());
    for (size_t r = 0; r < registers.size(); ++r)
    {
        std::vector<const OnsetCurve*> curves;
        std::vector<float> attacks, pitches, durations;
        for (const auto* n : registers[r].notes)
        {
            curves.push_back (&*n->onset);
            attacks.push_back (*n->attackSeconds);
            pitches.push_back (n->midiPitch);
            durations.push_back ((float) (n->endSeconds - n->startSeconds));
        }
        auto& attack = fitted.attacks[r];
        attack.lowestNote = registers[r].lowest;
        attack.highestNote = registers[r].highest;
        fitter.fitAttack (attack, (int) std::lround (medianOf (pitches)), medianCurve (curves),
                          medianOf (attacks), medianOf (durations));
        if (! goOn (0.45f * (float) (r + 1) / (float) registers.size()))
            return fitted;
    }
    // The notes played for the measures below start as the recording's middle note does.
    base.attackMs = fitted.attackFor ((float) note).attackMs;
    base.attackCurve = fitted.attackFor ((float) note).attackCurve;

    // The scoop: the voice's pitch curve for each duration at a known depth, against none; the
    // depth from a least-squares fit of the recording's curve, the duration the closest fit.
    if (summary.scoop)
    {
        const std::vector<float> durations { 50, 80, 120, 180, 250, 350, 500, 700, 900 };
        std::vector<VoiceSettings> candidates;
        auto none = base;
        none.scoopCents = 0.0f;
        candidates.push_back (none);
        constexpr float probeCents = 50.0f;
        for (const float ms : durations)
        {
            auto s = base;
            s.scoopCents = probeCents;
            s.scoopMs = ms;
            candidates.push_back (s);
        }
        const auto measured = fitter.measure (oneNoteEach (note, 1.0, candidates), false);
        if (measured.notes.size() == candidates.size() && measured.notes[0].scoop)
        {
            const auto& without = *measured.notes[0].scoop;
            float bestResidual = 1.0e30f;
            for (size_t d = 0; d < durations.size(); ++d)
            {
                const auto& with = measured.notes[d + 1].scoop;
                if (! with)
                    continue;
                double along = 0.0, squares = 0.0;
                for (size_t i = 0; i < without.size(); ++i)
                {
                    const double shape = (*with)[i] - without[i];
                    along += shape * ((*summary.scoop)[i] - without[i]);
                    squares += shape * shape;
                }
                if (squares <= 0.0)
                    continue;
                const double depth = along / squares; // of the probe's
                double residual = 0.0;
                for (size_t i = 0; i < without.size(); ++i)
                {
                    const double e = (*summary.scoop)[i] - without[i] - depth * ((*with)[i] - without[i]);
                    residual += e * e;
                }
                if (residual < bestResidual)
                {
                    bestResidual = (float) residual;
                    fitted.scoopMs = durations[d];
                    fitted.scoopCents = std::clamp ((float) depth * probeCents, -200.0f, 200.0f);
                }
            }
        }
    }
    base.scoopCents = fitted.scoopCents;
    base.scoopMs = fitted.scoopMs;
    if (! goOn (0.55f))
        return fitted;

    // The breath-noise burst: the amount whose measured burst lies nearest the recording's,
    // interpolated between neighbours.
    if (summary.onsetNoiseDb)
    {
        // Each amount on three notes around the middle one, the burst their median: one note's
        // reading moves with the voice's random wander.
        const std::vector<float> amounts { 0.0f, 0.1f, 0.25f, 0.5f, 1.0f };
        constexpr int notesEach = 3;
        std::vector<VoiceSettings> candidates;
        for (int k = 0; k < notesEach; ++k)
            for (const float amount : amounts)
            {
                auto s = base;
                s.onsetNoise = amount;
                candidates.push_back (s);
            }
        auto notes = oneNoteEach (note, 1.0, candidates);
        for (size_t i = 0; i < notes.size(); ++i)
            notes[i].note += 2 * ((int) (i / amounts.size()) - 1);
        const auto measured = fitter.measure (notes, false);
        std::vector<std::pair<float, float>> burstOf; // (measured dB, amount)
        for (size_t a = 0; a < amounts.size(); ++a)
        {
            std::vector<float> bursts;
            for (size_t k = 0; k < (size_t) notesEach; ++k)
            {
                const size_t i = a + k * amounts.size();
                if (i < measured.notes.size() && measured.notes[i].onsetNoiseDb)
                    bursts.push_back (*measured.notes[i].onsetNoiseDb);
            }
            if (! bursts.empty())
                burstOf.push_back ({ medianOf (bursts), amounts[a] });
        }
        // Beyond what the strongest burst makes, the recording's onset holds something other than
        // breath noise (a sampled attack's own transient smears its partials): no burst then.
        constexpr float beyondAnyBurstDb = 3.0f;
        const float target = *summary.onsetNoiseDb;
        if (! burstOf.empty() && target <= burstOf.back().first + beyondAnyBurstDb)
        {
            fitted.onsetNoise = burstOf.front().second;
            if (target >= burstOf.back().first)
                fitted.onsetNoise = burstOf.back().second;
            for (size_t i = 0; i + 1 < burstOf.size(); ++i)
            {
                const auto [low, lowAmount] = burstOf[i];
                const auto [high, highAmount] = burstOf[i + 1];
                if (target >= low && target <= high && high > low)
                    fitted.onsetNoise = lowAmount + (highAmount - lowAmount) * (target - low) / (high - low);
            }
        }
    }
    base.onsetNoise = fitted.onsetNoise;
    if (! goOn (0.6f))
        return fitted;

    // The brightness onset: hold and fade whose measured curve lies closest.
    if (summary.brightness)
    {
        std::vector<std::pair<float, float>> holdAndFade;
        for (const float hold : { 0.0f, 100.0f, 250.0f, 500.0f })
            for (const float fade : { 50.0f, 250.0f, 600.0f, 1200.0f })
                holdAndFade.push_back ({ hold, fade });
        std::vector<VoiceSettings> candidates;
        for (const auto& [hold, fade] : holdAndFade)
        {
            auto s = base;
            s.brightnessHoldMs = hold;
            s.brightnessFadeMs = fade;
            // The partials' random jitter, the voice's playing rather than its onset, would swamp
            // the difference between candidates in a single note; the recording's curve is a median.
            s.jitterAmount = 0.0f;
            candidates.push_back (s);
        }
        const auto measured = fitter.measure (oneNoteEach (note, 2.2, candidates), true);
        float bestError = 1.0e9f;
        for (size_t i = 0; i < measured.notes.size() && i < holdAndFade.size(); ++i)
            if (measured.notes[i].brightness)
            {
                const float error = meanCurveError (*measured.notes[i].brightness, *summary.brightness);
                if (error < bestError)
                {
                    bestError = error;
                    fitted.brightnessHoldMs = holdAndFade[i].first;
                    fitted.brightnessFadeMs = holdAndFade[i].second;
                }
            }
    }
    base.brightnessHoldMs = fitted.brightnessHoldMs;
    base.brightnessFadeMs = fitted.brightnessFadeMs;
    if (! goOn (0.7f))
        return fitted;

    // The release: the linear fall of the best length, or where none follows the recording's
    // decay closely enough, a curve corrected against the voice's own until it does. Where the
    // recording's releases last longer at one end of its dynamics, their time follows b.
    if (summary.release)
    {
        std::vector<std::pair<const ReleaseLevelCurve*, float>> releases;
        std::vector<float> dynamics;
        for (const auto& n : recording.notes)
            if (n.release)
            {
                releases.push_back ({ &*n.release, n.dynamicIndex });
                dynamics.push_back (n.dynamicIndex);
            }
        auto& shape = fitted.release;
        shape.referenceDynamic = medianOf (dynamics);
        shape.doublingPerDynamic = releaseDoublingPerDynamic (releases, shape.referenceDynamic);

        // The releases as they would be at the reference dynamic, and their median.
        ReleaseLevelCurve target {};
        std::vector<float> values;
        for (size_t i = 0; i < target.size(); ++i)
        {
            values.clear();
            for (const auto& [curve, b] : releases)
            {
                const double scale = std::exp2 (shape.doublingPerDynamic * (b - shape.referenceDynamic));
                values.push_back (interpolated (*curve, (double) i * curveStepSeconds * scale));
            }
            target[i] = medianOf (values);
        }
        const float breath = breathFor (shape.referenceDynamic);

        std::vector<float> lengths;
        for (float ms = 20.0f; ms < 1000.0f; ms *= 1.25f)
            lengths.push_back (ms);
        std::vector<VoiceSettings> candidates;
        for (const float ms : lengths)
        {
            auto s = base;
            s.releaseMs = ms;
            candidates.push_back (s);
        }
        const auto linear = fitter.measure (oneNoteEach (note, 1.2, candidates, {}, breath), true);
        float bestError = 1.0e9f;
        for (size_t i = 0; i < linear.notes.size() && i < lengths.size(); ++i)
            if (linear.notes[i].release)
            {
                const float error = meanCurveError (*linear.notes[i].release, target);
                if (error < bestError)
                    bestError = error, fitted.releaseMs = lengths[i];
            }

        if (bestError > linearReleaseGoodEnoughDb)
        {
            // Silent where the recording reaches the floor (or would, going on as it ends).
            double silentAt = 0.02;
            while (silentAt < 3.0 && interpolated (target, silentAt) > curveFloorDb + 1.0f)
                silentAt += curveStepSeconds;
            const float ms = (float) std::clamp (1000.0 * silentAt, 20.0, 3000.0);
            auto timeOf = [&] (size_t k) { return 0.001 * ms * (double) k / (ReleaseCurve::points - 1); };
            ReleaseShape tried = shape;
            tried.useCurve = true;
            for (size_t k = 0; k < (size_t) ReleaseCurve::points; ++k)
                tried.curve.levelDb[k] = interpolated (target, timeOf (k));
            ReleaseCurve best = tried.curve;
            float curveError = 1.0e9f;
            auto s = base;
            s.releaseMs = ms;
            for (int pass = 0; pass < releaseRefinements; ++pass)
            {
                const auto measured =
                    fitter.measure (oneNoteEach (note, 1.2, { s, s, s }, tried, breath), true);
                std::vector<const ReleaseLevelCurve*> heard;
                for (const auto& n : measured.notes)
                    if (n.release)
                        heard.push_back (&*n.release);
                if (heard.empty())
                    break;
                const auto played = medianCurve (heard);
                const float error = meanCurveError (played, target);
                if (error < curveError)
                    curveError = error, best = tried.curve;
                for (size_t k = 0; k < (size_t) ReleaseCurve::points; ++k)
                {
                    const double t = timeOf (k);
                    if (t > (releaseCurvePoints - 1) * curveStepSeconds)
                        continue;
                    const float wanted = interpolated (target, t), got = interpolated (played, t);
                    if (got > curveFloorDb + 1.0f || wanted > curveFloorDb + 1.0f)
                        tried.curve.levelDb[k] =
                            std::clamp (tried.curve.levelDb[k] + wanted - got, -120.0f, 12.0f);
                }
            }
            if (curveError < bestError)
            {
                fitted.releaseMs = ms;
                shape.useCurve = true;
                shape.curve = best;
            }
        }
    }
    base.releaseMs = fitted.releaseMs;
    if (! goOn (0.8f))
        return fitted;

    // The vibrato: start from the recording's values, play, measure and correct.
    if (summary.vibrato)
    {
        const auto& target = *summary.vibrato;
        if (target.rateHz <= 0.0f)
        {
            // No periodic vibrato in the recording: none.
            fitted.vibratoCents = 0.0f;
            fitted.tremoloDepth = 0.0f;
        }
        else
        {
            fitted.vibratoRateHz = target.rateHz;
            fitted.vibratoCents = target.depthCents / defaultVibratoDepth;
            fitted.vibratoDelayMs = 1000.0f * target.delaySeconds;
            fitted.vibratoFadeMs = 1000.0f * target.fadeSeconds;
            fitted.tremoloDepth = std::clamp (target.levelFraction / defaultVibratoDepth, 0.0f, 1.0f);
            for (int pass = 0; pass < vibratoRefinements; ++pass)
            {
                auto s = base;
                s.vibratoRateHz = fitted.vibratoRateHz;
                s.vibratoCents = fitted.vibratoCents;
                s.vibratoDelayMs = fitted.vibratoDelayMs;
                s.vibratoFadeMs = fitted.vibratoFadeMs;
                s.tremoloDepth = fitted.tremoloDepth;
                const auto measured = fitter.measure (oneNoteEach (note, 3.0, { s, s, s }), false);
                std::vector<float> rates, depths, delays, fades, fractions;
                for (const auto& n : measured.notes)
                    if (n.vibrato && n.vibrato->rateHz > 0.0f)
                    {
                        rates.push_back (n.vibrato->rateHz);
                        depths.push_back (n.vibrato->depthCents);
                        delays.push_back (n.vibrato->delaySeconds);
                        fades.push_back (n.vibrato->fadeSeconds);
                        fractions.push_back (n.vibrato->levelFraction);
                    }
                if (rates.empty())
                    break;
                fitted.vibratoRateHz =
                    std::clamp (fitted.vibratoRateHz * target.rateHz / medianOf (rates), 0.1f, 20.0f);
                if (medianOf (depths) > 0.0f)
                    fitted.vibratoCents = std::clamp (
                        fitted.vibratoCents * target.depthCents / medianOf (depths), 0.0f, 200.0f);
                if (medianOf (fractions) > 0.0f)
                    fitted.tremoloDepth = std::clamp (
                        fitted.tremoloDepth * target.levelFraction / medianOf (fractions), 0.0f, 1.0f);
                fitted.vibratoDelayMs =
                    std::clamp (fitted.vibratoDelayMs + 1000.0f * (target.delaySeconds - medianOf (delays)),
                                0.0f, 10000.0f);
                fitted.vibratoFadeMs = std::clamp (
                    fitted.vibratoFadeMs + 1000.0f * (target.fadeSeconds - medianOf (fades)), 0.0f, 10000.0f);
            }
        }
    }
    if (! goOn (0.95f))
        return fitted;

    // The legato dip: the depth whose measured dip lies nearest the recording's.
    if (summary.legatoDipDb)
    {
        const std::vector<float> dips { 0.0f, 0.1f, 0.2f, 0.3f, 0.45f, 0.6f, 0.8f };
        std::vector<PlayedNote> notes;
        double t = 0.1;
        for (const float dip : dips)
        {
            auto s = base;
            s.legatoDip = dip;
            notes.push_back ({ note, t, t + 1.0, s, {}, -1.0f });
            notes.push_back ({ note + 2, t + 0.99, t + 2.0, s, {}, -1.0f });
            t += 2.0 + gapSeconds;
        }
        const auto measured = fitter.measure (notes, true);
        float bestDistance = 1.0e9f;
        for (size_t i = 1; i < measured.notes.size(); i += 2)
            if (measured.notes[i].legatoDipDb)
            {
                const float distance = std::abs (*measured.notes[i].legatoDipDb - *summary.legatoDipDb);
                if (distance < bestDistance)
                    bestDistance = distance, fitted.legatoDip = dips[i / 2];
            }
    }
    goOn (1.0f);
    return fitted;
}
} // namespace timbre
