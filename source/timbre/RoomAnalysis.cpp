#include "RoomAnalysis.h"

#include "ArticulationFit.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace timbre
{
namespace
{
constexpr double shortestTailSeconds = 0.3;
constexpr float aboveFloorDb = 6.0f;             // tail points nearer the floor than this are left out
constexpr float kneeDb = 4.0f;                   // a room's tail starts this far below the note's end
constexpr float straightEnoughDb = 3.0f;         // rms error of the two falls together
constexpr double shortestRoomAloneSeconds = 0.2; // the room's fall heard on its own at least this long
constexpr double shortestT60 = 0.2, longestT60 = 20.0;
constexpr double powerPerDb = 0.2302585092994046; // ln 10 / 10

struct Fall
{
    double rate = 0.0;  // of the power, per second
    double power = 0.0; // at the note's end, re the sustained level
};

struct TwoFalls
{
    Fall direct, room;
    float errorDb = 1.0e9f;
};

double toPower (float db)
{
    return std::pow (10.0, db / 10.0);
}
float toDb (double power)
{
    return power > 1.0e-30 ? (float) (10.0 * std::log10 (power)) : -300.0f;
}
double t60Of (double rate)
{
    return 6.0 * powerPerDb * 10.0 / rate;
}
double rateOfT60 (double t60)
{
    return 60.0 * powerPerDb / t60;
}

struct TailPoints
{
    std::vector<double> t, power;
    std::vector<float> db;
};

// The tail's points down to just above its floor.
TailPoints pointsOf (const std::vector<float>& tail)
{
    TailPoints points;
    for (size_t i = 0; i < tail.size() && tail[i] > curveFloorDb + aboveFloorDb; ++i)
    {
        points.t.push_back ((double) i * curveStepSeconds);
        points.db.push_back (tail[i]);
        points.power.push_back (toPower (tail[i]));
    }
    return points;
}

// The rms error in dB of a sum of falls.
float errorOf (const TailPoints& points, const Fall& a, const Fall& b)
{
    double squares = 0.0;
    for (size_t i = 0; i < points.t.size(); ++i)
    {
        const double model =
            a.power * std::exp (-a.rate * points.t[i]) + b.power * std::exp (-b.rate * points.t[i]);
        const double e = toDb (model) - points.db[i];
        squares += e * e;
    }
    return (float) std::sqrt (squares / (double) std::max<size_t> (1, points.t.size()));
}

// The power of a fall of a known rate that fits the tail best relative to its level (least
// squares of the relative error), and the weighted sums the same fit of two falls needs.
struct Sums
{
    double aa = 0.0, ab = 0.0, bb = 0.0, ap = 0.0, bp = 0.0;
};

Sums sumsFor (const TailPoints& points, double rateA, double rateB)
{
    Sums s;
    for (size_t i = 0; i < points.t.size(); ++i)
    {
        const double w = 1.0 / (points.power[i] * points.power[i]);
        const double a = std::exp (-rateA * points.t[i]), b = std::exp (-rateB * points.t[i]);
        s.aa += w * a * a, s.ab += w * a * b, s.bb += w * b * b;
        s.ap += w * a * points.power[i], s.bp += w * b * points.power[i];
    }
    return s;
}

// The powers of two falls of known rates, none below zero (then the better one alone).
std::pair<double, double> powersFor (const TailPoints& points, double rateA, double rateB)
{
    const auto s = sumsFor (points, rateA, rateB);
    const double determinant = s.aa * s.bb - s.ab * s.ab;
    if (determinant > 1.0e-12 * s.aa * s.bb)
    {
        const double a = (s.ap * s.bb - s.bp * s.ab) / determinant,
                     b = (s.bp * s.aa - s.ap * s.ab) / determinant;
        if (a >= 0.0 && b >= 0.0)
            return { a, b };
    }
    const double onlyA = s.aa > 0.0 ? s.ap / s.aa : 0.0, onlyB = s.bb > 0.0 ? s.bp / s.bb : 0.0;
    // The residual of each alone is its constant part less ap^2/aa (or bp^2/bb): the larger wins.
    return onlyA * s.ap >= onlyB * s.bp ? std::pair (std::max (onlyA, 0.0), 0.0)
                                        : std::pair (0.0, std::max (onlyB, 0.0));
}

std::vector<double> geometric (double from, double to, int count)
{
    std::vector<double> values;
    for (int i = 0; i < count; ++i)
        values.push_back (from * std::pow (to / from, (double) i / (count - 1)));
    return values;
}

// The best single fall, and the best fast fall followed by a slow one.
std::pair<TwoFalls, TwoFalls> fallsOf (const TailPoints& points)
{
    static const auto t60s = geometric (0.02, longestT60, 72);
    TwoFalls one, two;
    for (const double t60 : t60s)
    {
        const double rate = rateOfT60 (t60);
        const auto sums = sumsFor (points, rate, rate);
        const Fall fall { rate, sums.aa > 0.0 ? std::max (0.0, sums.ap / sums.aa) : 0.0 };
        const float error = errorOf (points, fall, {});
        if (error < one.errorDb)
            one = { fall, {}, error };
    }
    for (const double slowT60 : t60s)
    {
        if (slowT60 < shortestT60)
            continue;
        for (const double fastT60 : t60s)
        {
            if (fastT60 > 0.5 * slowT60)
                break;
            const Fall fast { rateOfT60 (fastT60), 0.0 }, slow { rateOfT60 (slowT60), 0.0 };
            const auto [a, b] = powersFor (points, fast.rate, slow.rate);
            const Fall direct { fast.rate, a }, room { slow.rate, b };
            const float error = errorOf (points, direct, room);
            if (error < two.errorDb)
                two = { direct, room, error };
        }
    }
    return { one, two };
}

struct TailRoom
{
    bool room = false;
    double t60 = 0.0;
    float reverberantDb = 0.0f; // at the note's end, re the sustained level
    double directRate = 0.0;    // of the direct sound's fall, per second (its power)
};

// What one tail tells, if it is long enough to tell anything.
std::optional<TailRoom> roomOfTail (const std::vector<float>& tail)
{
    if ((double) tail.size() * curveStepSeconds < shortestTailSeconds)
        return std::nullopt;
    const auto points = pointsOf (tail);
    if (points.t.size() < 8)
        return TailRoom {}; // fell to its floor at once: no room to hear
    const auto [one, two] = fallsOf (points);
    const double end = points.t.back();
    TailRoom result;
    // Where the room's fall takes over from the direct sound's.
    const double takesOver =
        two.room.power > 0.0 && two.direct.power > two.room.power
            ? std::log (two.direct.power / two.room.power) / (two.direct.rate - two.room.rate)
            : 0.0;
    result.room = two.room.power > 0.0 && two.direct.power > 0.0 && two.errorDb <= straightEnoughDb &&
                  two.errorDb < one.errorDb && toDb (two.room.power) <= points.db.front() - kneeDb &&
                  end - takesOver >= shortestRoomAloneSeconds;
    result.t60 = t60Of (two.room.rate);
    result.reverberantDb = toDb (two.room.power);
    result.directRate = two.direct.rate;
    return result;
}
} // namespace

namespace
{
constexpr size_t fewestTails = 3;
constexpr double longestTailAloneSeconds = 1.0;

// The notes' tails, point by point their median, as far as half of them reach.
std::vector<float> medianTail (const ArticulationAnalysis& analysis)
{
    std::vector<const std::vector<float>*> tails;
    for (const auto& note : analysis.notes)
        if ((double) note.tailDb.size() * curveStepSeconds >= shortestTailSeconds)
            tails.push_back (&note.tailDb);
    std::vector<float> median, values;
    if (tails.size() < fewestTails)
    {
        // A phrase rests seldom for long, but its last note rings on into silence: that tail alone
        // shows the room when it is long enough.
        const auto longest = std::max_element (
            tails.begin(), tails.end(), [] (const auto* a, const auto* b) { return a->size() < b->size(); });
        if (longest != tails.end() &&
            (double) (*longest)->size() * curveStepSeconds >= longestTailAloneSeconds)
            median = **longest;
        return median;
    }
    for (size_t i = 0;; ++i)
    {
        values.clear();
        for (const auto* tail : tails)
            if (i < tail->size())
                values.push_back ((*tail)[i]);
        if (values.size() * 2 < tails.size())
            return median;
        median.push_back (medianOf (values));
    }
}

// The room the notes' tails show, and how the direct sound falls in them.
std::optional<TailRoom> roomOf (const ArticulationAnalysis& analysis)
{
    const auto tail = roomOfTail (medianTail (analysis));
    return tail && tail->room ? tail : std::nullopt;
}
} // namespace

RecordingRoom measureRoom (const ArticulationAnalysis& analysis)
{
    RecordingRoom room;
    const auto tail = roomOf (analysis);
    if (! tail)
        return room;
    room.t60Seconds = (float) tail->t60;
    // The reverberant power at a note's end is the steady share it had while the note was held;
    // the rest was the direct sound.
    const double share = std::min (toPower (tail->reverberantDb), 0.99);
    room.reverberantDb = toDb (share / (1.0 - share));
    return room;
}

void removeRoom (ArticulationAnalysis& analysis, const RecordingRoom& room)
{
    if (! room.found())
        return;
    const double typicalShare = toPower (room.reverberantDb) / (1.0 + toPower (room.reverberantDb));
    const double rate = rateOfT60 (room.t60Seconds);
    const auto tail = roomOf (analysis);
    const double tailDirectRate = tail ? tail->directRate : rateOfT60 (0.1);
    constexpr double heardOverTheRoom = 0.5; // the direct sound's power re the room's at least
    constexpr double roomAloneFrom = 0.15;   // seconds after the note's end
    constexpr double slopeOver = 0.01;       // seconds at the end of what is heard
    constexpr size_t fewestHeardPoints = 8;  // for a note's own fall to tell how fast it falls

    struct Direct
    {
        double share = 0.0;        // of the sustained power, the room's at the note's end
        std::vector<double> heard; // the direct sound's power, as far as it is heard over the room
    };
    std::vector<Direct> directs (analysis.notes.size());
    std::vector<float> heardRates;
    for (size_t n = 0; n < analysis.notes.size(); ++n)
    {
        const auto& note = analysis.notes[n];
        if (! note.release)
            continue;
        // How much the room holds of this note (the room colours notes differently): its own tail
        // where the room alone sounds, brought back along the room's line to the note's end.
        std::vector<float> shares;
        for (size_t i = (size_t) std::lround (roomAloneFrom / curveStepSeconds); i < note.tailDb.size(); ++i)
            if (note.tailDb[i] > curveFloorDb + aboveFloorDb)
                shares.push_back (note.tailDb[i] + toDb (std::exp (rate * (double) i * curveStepSeconds)));
        auto& direct = directs[n];
        direct.share = shares.size() >= 10 ? std::min (toPower (medianOf (shares)), 0.9) : typicalShare;

        // Where the direct sound has fallen well under the room's, what is left after taking the
        // room away is the room's own ripple.
        for (size_t i = 0; i < note.release->size(); ++i)
        {
            const double reverberant = direct.share * std::exp (-rate * (double) i * curveStepSeconds);
            const double power = toPower ((*note.release)[i]) - reverberant;
            if (power < heardOverTheRoom * reverberant)
                break;
            direct.heard.push_back (power);
        }
        if (direct.heard.size() >= fewestHeardPoints && direct.heard.back() < direct.heard.front())
            heardRates.push_back ((float) (std::log (direct.heard.front() / direct.heard.back()) /
                                           ((double) (direct.heard.size() - 1) * curveStepSeconds)));
    }
    // From where the room takes over the direct sound goes on falling as it fell just before; a
    // note heard too briefly to tell falls as the notes heard long enough fell (if faster).
    const double briefRate =
        heardRates.size() >= 2 ? std::max (tailDirectRate, (double) medianOf (heardRates)) : tailDirectRate;
    for (size_t n = 0; n < analysis.notes.size(); ++n)
    {
        auto& release = analysis.notes[n].release;
        if (! release)
            continue;
        const auto& [share, heard] = directs[n];
        const auto back = (size_t) std::lround (slopeOver / curveStepSeconds);
        double directRate = heard.size() < fewestHeardPoints ? briefRate : tailDirectRate;
        if (heard.size() > back + 1)
            directRate =
                std::max (directRate, std::log (heard[heard.size() - 1 - back] / heard.back()) / slopeOver);
        for (size_t i = 0; i < release->size(); ++i)
        {
            double direct = heard.empty() ? 0.0 : heard.back();
            if (i < heard.size())
                direct = heard[i];
            else
                direct *= std::exp (-directRate * (double) (i + 1 - heard.size()) * curveStepSeconds);
            (*release)[i] = std::max (toDb (direct / (1.0 - share)), curveFloorDb);
        }
    }
}

std::vector<float> monoThroughRoom (const std::vector<float>& dry, double sampleRate,
                                    const RoomReverb::Parameters& parameters)
{
    RoomReverb reverb;
    reverb.setParameters (parameters);
    reverb.prepare (sampleRate);
    std::vector<float> left (dry.size()), right (dry.size()), mono (dry.size());
    constexpr int block = 1024;
    for (size_t at = 0; at < dry.size(); at += block)
    {
        const int n = (int) std::min<size_t> (block, dry.size() - at);
        reverb.process (dry.data() + at, left.data() + at, right.data() + at, n);
    }
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = 0.5f * (left[i] + right[i]);
    return mono;
}

float matchingReverbAmount (const RecordingRoom& room, const TimbreProfile& timbre, double sampleRate,
                            int note)
{
    if (! room.found())
        return 0.0f;
    // A held note through the room at a known amount: the room's sound against the direct sound, in
    // the band of partials the recording's room was measured in. The room adds its sound to the
    // direct sound it is given, so taking the direct sound away leaves the room's alone.
    constexpr double held = 3.0;
    const std::vector<PlayedNote> notes { { note, 0.0, held, {}, {}, -1.0f } };
    const auto direct = playNotes (notes, timbre, sampleRate, held);
    constexpr float measuredAmount = 0.05f;
    RoomReverb::Parameters parameters;
    parameters.mix = measuredAmount;
    auto reverberant = monoThroughRoom (direct, sampleRate, parameters);
    for (size_t i = 0; i < reverberant.size(); ++i)
        reverberant[i] -= direct[i];

    RecordingAnalysis levelsOnly;
    levelsOnly.sampleRate = sampleRate;
    const std::vector<GivenNote> given { { 0.0, held, note } };
    const auto directDb = analyseArticulation (direct, levelsOnly, &given).notes.front().sustainedDb;
    const auto reverberantDb =
        analyseArticulation (reverberant, levelsOnly, &given).notes.front().sustainedDb;
    if (! (directDb > -150.0f && reverberantDb > -150.0f))
        return 0.0f;
    // The room's gain is proportional to the amount; the direct sound's does not change.
    return std::clamp (measuredAmount *
                           (float) std::pow (10.0, (room.reverberantDb - (reverberantDb - directDb)) / 20.0),
                       0.0f, 1.0f);
}
} // namespace timbre
