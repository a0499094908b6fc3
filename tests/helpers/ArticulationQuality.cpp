/*
 * Fits a timbre profile with its articulation to a recorded instrument, then measures how near
 * notes played with it come to recordings of other notes. measureArticulation leads: it takes a
 * scale or a phrase, passes it through inRoom, fits it, and at three dynamics compares a recording
 * with two renderings, one with the design's articulation and one with the fitted. All three go
 * through the same analyser with the same note times, so a note has one index throughout. compare
 * gives one note's errors, accumulate gathers them over the dynamics, and the shortfall functions
 * turn the results into text.
 */
#include "ArticulationQuality.h"

#include "RecordedInstruments.h"
#include "timbre/RoomAnalysis.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

namespace quality
{
namespace
{
// Paired by index with dynamicIndices: an entry added or moved here needs the same change there.
constexpr int velocities[] = { 50, 85, 120 };
// The voice's dynamic index at each, as the timbre fit places a recording's three dynamics; its
// sustained b is (note level + 24) / 10 with the note level 20 x breath x velocity - 39 dB.
constexpr float dynamicIndices[] = { -0.6f, -0.05f, 0.5f };
constexpr float playedVelocity = 100.0f / 127.0f;
constexpr size_t firstThirdOfASecond = 61; // curve points

using Partials = std::array<float, 12>;

// A note's partials 1-12 over a span after its start, power-averaged over the voiced frames and
// relative to their sum; empty when no frame was voiced. A partial buried in the noise in most
// frames is not measured (NaN).
std::optional<Partials> partialsOf (const timbre::RecordingAnalysis& analysis, int note, double start,
                                    double from, double to)
{
    std::array<double, 12> power {};
    std::array<int, 12> heard {};
    int frames = 0;
    for (const auto& frame : analysis.frames)
    {
        // note is an index into the given notes, not a MIDI number. Both ends of the span count.
        if (frame.note != note || frame.fundamentalHz <= 0.0f || frame.timeSeconds < start + from ||
            frame.timeSeconds > start + to)
            continue;
        for (size_t j = 0; j < 12; ++j)
        {
            const bool measured = (int) j < frame.levels.partialCount && frame.levels.partialDb[j] > -150.0f;
            heard[j] += measured ? 1 : 0;
            power[j] += measured ? std::pow (10.0, frame.levels.partialDb[j] / 10.0) : 0.0;
        }
        ++frames;
    }
    double sum = 0.0;
    // A partial needs more than half of the frames: of 10, 6 are enough and 5 are not. Its power
    // is averaged over the frames that heard it, so the others do not pull it down.
    for (size_t j = 0; j < 12; ++j)
        if (2 * heard[j] > frames)
            power[j] /= heard[j], sum += power[j];
    if (frames == 0 || sum <= 0.0)
        return std::nullopt;
    Partials db {};
    // Powers of 3 and 1, for instance, sum to 4 and give -1.2 and -6.0 dB. The loudness of the
    // whole note cancels out, leaving the shape of its spectrum.
    for (size_t j = 0; j < 12; ++j)
        db[j] = 2 * heard[j] <= frames ? std::nanf ("") : (float) (10.0 * std::log10 (power[j] / sum));
    return db;
}

// Mean distance in dB over the partials that the recording has within 60 dB of its strongest. A
// result of 0 can also mean that there was nothing to compare.
float partialError (const std::optional<Partials>& recorded, const std::optional<Partials>& played)
{
    if (! recorded || ! played)
        return 0.0f;
    float strongest = -200.0f;
    for (const float db : *recorded)
        strongest = std::isnan (db) ? strongest : std::max (strongest, db);
    float sum = 0.0f;
    int count = 0;
    // A NaN in the recording fails the comparison with the floor, so that partial is left out
    // without a test of its own.
    for (size_t j = 0; j < 12; ++j)
        if ((*recorded)[j] >= strongest - 60.0f && ! std::isnan ((*played)[j]))
        {
            // The played level is raised to the floor first, which limits what a very weak partial
            // can cost. With the strongest at -2 dB the floor is -62: recorded -50 against played
            // -80 counts as 12 dB, not 30.
            sum += std::abs ((*recorded)[j] - std::max ((*played)[j], strongest - 60.0f));
            ++count;
        }
    return count > 0 ? sum / (float) count : 0.0f;
}

struct Measured
{
    timbre::RecordingAnalysis analysis;
    timbre::ArticulationAnalysis articulation;
};

// Giving the notes, rather than having them found, keeps index n the same note in a recording and
// in its renderings.
Measured measured (const std::vector<float>& audio, timbre::RecordingAnalyser& analyser,
                   const std::vector<timbre::GivenNote>& notes)
{
    Measured m;
    m.analysis = analyser.analyse (audio, {}, &notes);
    m.articulation = timbre::analyseArticulation (audio, m.analysis, &notes);
    return m;
}

// n must be valid in both articulations; the caller checks that. Whatever could not be measured on
// both sides keeps its default of 0.
Played compare (const Measured& recorded, const Measured& played, size_t n, double start)
{
    Played result;
    const auto& rec = recorded.articulation.notes[n];
    const auto& own = played.articulation.notes[n];
    result.attackMs = own.attackSeconds ? 1000.0f * *own.attackSeconds : 0.0f;
    if (rec.onset && own.onset)
        result.onsetErrorDb = timbre::meanCurveError (*own.onset, *rec.onset, firstThirdOfASecond);
    if (rec.release && own.release)
        result.releaseErrorDb = timbre::meanCurveError (*own.release, *rec.release, firstThirdOfASecond);
    // The spans count from the note's start: for a note at 0.6 s the onset is read from 0.63 to
    // 0.9 s and the sustained part from 1.4 to 2.6 s.
    result.onsetPartialsDb = partialError (partialsOf (recorded.analysis, (int) n, start, 0.03, 0.3),
                                           partialsOf (played.analysis, (int) n, start, 0.03, 0.3));
    result.sustainedPartialsDb = partialError (partialsOf (recorded.analysis, (int) n, start, 0.8, 2.0),
                                               partialsOf (played.analysis, (int) n, start, 0.8, 2.0));
    if (own.vibrato && own.vibrato->rateHz > 0.0f)
    {
        result.vibratoHz = own.vibrato->rateHz;
        result.vibratoCents = own.vibrato->depthCents;
        result.vibratoFound = 1;
    }
    return result;
}

// With the same weight of one third at three dynamics the weighted sums become means. The vibrato
// ignores the weight, since it may be missing at some dynamics.
void accumulate (Played& sum, const Played& one, float weight)
{
    sum.attackMs += weight * one.attackMs;
    sum.onsetErrorDb += weight * one.onsetErrorDb;
    sum.releaseErrorDb += weight * one.releaseErrorDb;
    sum.onsetPartialsDb += weight * one.onsetPartialsDb;
    sum.sustainedPartialsDb += weight * one.sustainedPartialsDb;
    // The vibrato's mean over the dynamics where one was found.
    if (one.vibratoFound > 0)
    {
        // A running mean: 5.0 Hz over two dynamics and a new 6.5 Hz give (5.0 x 2 + 6.5) / 3 = 5.5
        // Hz. Both means need the old count, so it goes up last.
        const auto found = (float) sum.vibratoFound;
        sum.vibratoHz = (sum.vibratoHz * found + one.vibratoHz) / (found + 1.0f);
        sum.vibratoCents = (sum.vibratoCents * found + one.vibratoCents) / (found + 1.0f);
        sum.vibratoFound += 1;
    }
}
} // namespace

// Joins one recording per velocity end to end. If one is unavailable the result is empty, and
// notes may then still hold the earlier velocities' entries.
std::vector<float> recordedScale (const InstrumentCase& instrument, std::vector<timbre::GivenNote>& notes,
                                  double& rate)
{
    std::vector<float> audio;
    notes.clear();
    for (const int velocity : velocities)
    {
        const auto part =
            recorded::recordedInstrument (instrument.program, instrument.scale, articulationNoteSeconds,
                                          velocity, rate, articulationGapSeconds);
        if (part.empty())
            return {};
        // Taken before the part is appended, so it is where the part begins: after 60 s of audio,
        // a note at 0.6 s is given as 60.6 s.
        const double offset = (double) audio.size() / rate;
        const auto times =
            recorded::noteTimes (instrument.scale.size(), articulationNoteSeconds, articulationGapSeconds);
        for (size_t k = 0; k < times.size(); ++k)
            notes.push_back ({ offset + times[k].first, offset + times[k].second, instrument.scale[k] });
        audio.insert (audio.end(), part.begin(), part.end());
    }
    return audio;
}

std::vector<float> inRoom (const std::vector<float>& dry, double rate, const TestRoom& room)
{
    // The sox arguments win over t60Seconds when both are set.
    if (! room.soxReverb.empty())
        return recorded::throughSoxReverb (dry, rate, room.soxReverb);
    if (room.t60Seconds <= 0.0f)
        return dry;
    RoomReverb::Parameters parameters;
    parameters.decaySeconds = room.t60Seconds;
    parameters.mix = room.mix;
    // The tail rings on after the last note.
    auto input = dry;
    // Silence as long as the decay is appended as input for it: 0.5 s at 48000 Hz adds 24000
    // samples.
    input.resize (dry.size() + (size_t) (room.t60Seconds * rate), 0.0f);
    return timbre::monoThroughRoom (input, rate, parameters);
}

// played becomes true only at the very end, so a missing recording or a fit without articulation
// leaves it false. Check it before using the notes or the vibrato.
InstrumentArticulation measureArticulation (const InstrumentCase& instrument,
                                            const std::vector<int>* heldOutNotes, const TestRoom& room,
                                            FittedFrom from)
{
    InstrumentArticulation result;
    double rate = 0.0;
    std::vector<timbre::GivenNote> scaleNotes;
    // The scale must not be empty, as the phrase's range is read through these iterators.
    const auto [lowest, highest] = std::minmax_element (instrument.scale.begin(), instrument.scale.end());
    const auto dry =
        from == FittedFrom::scale
            ? recordedScale (instrument, scaleNotes, rate)
            : recorded::recordedPhrase (
                  instrument.program,
                  recorded::melody (*lowest, *highest, 1, recorded::MelodySpan::wholeRange), rate);
    const auto fitted = inRoom (dry, rate, room);
    if (fitted.empty())
        return result;
    result.recordingSeconds = (double) fitted.size() / rate;

    // Made only now because rate is 0 until the audio has been read. The held-out recordings and
    // the renderings are measured with this analyser too.
    timbre::RecordingAnalyser analyser (rate);
    const auto started = std::chrono::steady_clock::now();
    // For a phrase scaleNotes is still empty, and null tells the fit to find the notes itself.
    result.fitting = timbre::fitProfile (fitted, analyser, from == FittedFrom::scale ? &scaleNotes : nullptr);
    result.fitSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    if (! result.fitting.articulation)
        return result;
    const auto& articulation = *result.fitting.articulation;
    const auto& timbre = result.fitting.fit.profile;

    const auto& heldOut = heldOutNotes != nullptr ? *heldOutNotes : instrument.heldOut;
    const auto times = recorded::noteTimes (heldOut.size(), articulationNoteSeconds, articulationGapSeconds);
    std::vector<timbre::GivenNote> notes;
    for (size_t k = 0; k < heldOut.size(); ++k)
        notes.push_back ({ times[k].first, times[k].second, heldOut[k] });
    // Leaves room after the last note for its release to be measured. times.back() needs at least
    // one held-out note.
    const double seconds = times.back().second + articulationGapSeconds + 0.2;

    result.notes.resize (heldOut.size());
    for (size_t k = 0; k < heldOut.size(); ++k)
        result.notes[k].note = heldOut[k];
    const float share = 1.0f / (float) std::size (velocities);
    for (size_t d = 0; d < std::size (velocities); ++d)
    {
        auto recording = recorded::recordedInstrument (instrument.program, heldOut, articulationNoteSeconds,
                                                       velocities[d], rate, articulationGapSeconds);
        if (recording.empty())
            return result;
        // Cut or padded to the length the renderings are asked for, so that the analyses cover the
        // same span.
        recording.resize ((size_t) (seconds * rate), 0.0f);
        const auto recorded = measured (recording, analyser, notes);

        // Renders the held-out notes at the current dynamic and analyses them. Without
        // withRecorded the settings keep their defaults apart from the tuning, which gives the
        // design's articulation.
        auto play = [&] (bool withRecorded)
        {
            std::vector<timbre::PlayedNote> played;
            for (const auto& note : notes)
            {
                timbre::PlayedNote p;
                p.note = note.midiNote;
                p.startSeconds = note.startSeconds;
                p.endSeconds = note.endSeconds;
                p.settings.a4Hz = 440.0f;
                if (withRecorded)
                {
                    articulation.applyTo (p.settings, (float) note.midiNote);
                    p.release = articulation.release;
                }
                // Solves the two formulas given with dynamicIndices for the breath: 20 x breath x
                // velocity = 10 b + 15. For b = 0.5 that is 20 / 20 / 0.787 = 1.27, and for b =
                // -0.6 it is 9 / 20 / 0.787 = 0.57.
                p.breath = (10.0f * dynamicIndices[d] + 15.0f) / 20.0f / playedVelocity;
                played.push_back (p);
            }
            return measured (timbre::playNotes (played, timbre, rate, seconds), analyser, notes);
        };
        const auto design = play (false);
        // Inside this loop fitted is the measured rendering and hides the audio of the same name
        // above.
        const auto fitted = play (true);

        for (size_t k = 0; k < heldOut.size(); ++k)
        {
            // An analysis may hold fewer notes than were asked for, and compare indexes without
            // checking.
            if (k >= recorded.articulation.notes.size() || k >= design.articulation.notes.size() ||
                k >= fitted.articulation.notes.size())
                continue;
            auto& note = result.notes[k];
            const auto& rec = recorded.articulation.notes[k];
            note.recordedAttackMs += share * (rec.attackSeconds ? 1000.0f * *rec.attackSeconds : 0.0f);
            if (rec.vibrato && rec.vibrato->rateHz > 0.0f)
            {
                Played vibrato;
                vibrato.vibratoHz = rec.vibrato->rateHz;
                vibrato.vibratoCents = rec.vibrato->depthCents;
                vibrato.vibratoFound = 1;
                // The weight of 0 keeps the level and attack fields untouched; only the vibrato,
                // which ignores the weight, is taken in.
                accumulate (note.recorded, vibrato, 0.0f);
            }
            accumulate (note.design, compare (recorded, design, k, notes[k].startSeconds), share);
            accumulate (note.fitted, compare (recorded, fitted, k, notes[k].startSeconds), share);
        }
    }
    // With an even number of values this is the upper of the middle two: 4, 5, 6, 7 gives 6. With
    // none it is 0.
    auto medianOf = [] (std::vector<float> values)
    {
        std::sort (values.begin(), values.end());
        return values.empty() ? 0.0f : values[values.size() / 2];
    };
    // member selects recorded, design or fitted. Notes without a vibrato are left out, as their
    // zeros would pull the median down.
    auto vibratoOf = [&] (auto member, bool hz)
    {
        std::vector<float> values;
        for (const auto& note : result.notes)
            if ((note.*member).vibratoFound > 0)
                values.push_back (hz ? (note.*member).vibratoHz : (note.*member).vibratoCents);
        return medianOf (values);
    };
    // Filled by position, so the order must follow the fields of VibratoQuality.
    result.vibrato = { vibratoOf (&NoteArticulationQuality::recorded, true),
                       vibratoOf (&NoteArticulationQuality::recorded, false),
                       vibratoOf (&NoteArticulationQuality::design, true),
                       vibratoOf (&NoteArticulationQuality::design, false),
                       vibratoOf (&NoteArticulationQuality::fitted, true),
                       vibratoOf (&NoteArticulationQuality::fitted, false) };
    result.played = true;
    return result;
}

// The rate may differ by 10 %, so 5.5 Hz allows 0.55. The depth may differ by 25 % but at least 3
// cents: 8 cents allows 3, and 20 allows 5. When the recording has no vibrato the rate's tolerance
// is 0, and a vibrato in the fitted notes is a miss.
std::string vibratoShortfalls (const VibratoQuality& v)
{
    std::ostringstream missed;
    if (std::abs (v.fittedHz - v.recordedHz) > 0.1f * v.recordedHz)
        missed << "vibrato " << v.fittedHz << " Hz against " << v.recordedHz << " Hz; ";
    if (std::abs (v.fittedCents - v.recordedCents) > std::max (0.25f * v.recordedCents, 3.0f))
        missed << "vibrato " << v.fittedCents << " cents against " << v.recordedCents << " cents; ";
    return missed.str();
}

double thirtySecondFitSeconds (const InstrumentCase& instrument)
{
    std::vector<int> notes;
    for (size_t k = 0; k < 10; ++k)
        notes.push_back (instrument.scale[k * instrument.scale.size() / 10]);
    double rate = 0.0;
    const auto audio = recorded::recordedInstrument (instrument.program, notes, articulationNoteSeconds, 85,
                                                     rate, articulationGapSeconds);
    // 0 here means that there was no recording to time.
    if (audio.empty())
        return 0.0;
    std::vector<timbre::GivenNote> given;
    const auto times = recorded::noteTimes (notes.size(), articulationNoteSeconds, articulationGapSeconds);
    for (size_t k = 0; k < notes.size(); ++k)
        given.push_back ({ times[k].first, times[k].second, notes[k] });
    // The clock starts before the analyser is built, so its setup counts here, unlike in
    // measureArticulation.
    const auto started = std::chrono::steady_clock::now();
    timbre::RecordingAnalyser analyser (rate);
    timbre::fitProfile (audio, analyser, &given);
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
}

std::string articulationShortfalls (const NoteArticulationQuality& note)
{
    std::ostringstream missed;
    const auto& f = note.fitted;
    // 30 % of the recorded attack but at least 15 ms: 40 ms allows 15, and 100 ms allows 30.
    const float attackTolerance = std::max (0.3f * note.recordedAttackMs, 15.0f);
    if (std::abs (f.attackMs - note.recordedAttackMs) > attackTolerance)
        missed << "attack " << f.attackMs << " ms against " << note.recordedAttackMs << " ms; ";
    if (f.onsetErrorDb > 2.5f)
        missed << "onset level " << f.onsetErrorDb << " dB off; ";
    if (f.releaseErrorDb > 4.0f)
        missed << "release level " << f.releaseErrorDb << " dB off; ";
    // Judged against the note's own sustained error, so that a general mismatch of timbre is not
    // blamed on the onset: 3.0 dB sustained allows 4.5 dB here.
    if (f.onsetPartialsDb > f.sustainedPartialsDb + 1.5f)
        missed << "onset partials " << f.onsetPartialsDb << " dB off against " << f.sustainedPartialsDb
               << " dB sustained; ";
    // The fitted articulation may cost the sustained timbre at most 0.2 dB compared with the
    // design's, which is played with the same profile.
    if (f.sustainedPartialsDb > note.design.sustainedPartialsDb + 0.2f)
        missed << "sustained partials " << f.sustainedPartialsDb << " dB off against "
               << note.design.sustainedPartialsDb << " dB with the design's articulation; ";
    return missed.str();
}
} // namespace quality
