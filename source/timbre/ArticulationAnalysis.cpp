#include "ArticulationAnalysis.h"

#include "Fft.h"
#include "PhraseNotes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace timbre
{
namespace
{
constexpr double levelFrameSeconds = 0.04267; // 2048 samples at 48 kHz
constexpr double shortestMeasuredNote = 0.5;  // seconds; shorter notes have no steady level to refer to
constexpr double lookBefore = 0.3, lookAfter = 0.45; // seconds of level kept around a note
constexpr float attackWithinDb = 3.0f;
constexpr float foundStartBelowDb = 40.0f; // a found start: the level this far below the sustained
constexpr float fallenAwayDb = 10.0f;      // a found end: the level this far down 0.1 s later
constexpr float swingMarginDb = 1.0f;      // ... and from there below the note's swing by this
constexpr double swingShiftSeconds = 0.06;
constexpr float risingAgainDb = 6.0f; // a tail this far over its lowest is the next note's
constexpr float releasedDb = 12.0f;   // a found note's tail this far down within 0.3 s: released
constexpr float swellingDb = 3.0f;    // a found note's level moving this much through its middle
constexpr double legatoGapSeconds = 0.03;
// Found notes: a slur's dip (the level falling from one note into the next's start) is shorter.
constexpr double foundLegatoGapSeconds = 0.08;
constexpr double shortestReleaseSeconds = 0.15; // of a found note's release before the next note
constexpr double tailBeforeNextSeconds = 0.03;  // a tail ends this long before the next note starts
constexpr double onsetNoiseSeconds = 0.1;
constexpr double vibratoFrom = 0.3, shortestVibratoSpan = 1.0; // seconds
constexpr double trendSeconds = 0.4;                           // span of the moving average removed
constexpr float periodicVibrato = 0.3f;                        // autocorrelation at the vibrato's period
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

float powerToDb (double power)
{
    return power > 1.0e-20 ? (float) (10.0 * std::log10 (power)) : -200.0f;
}

// The level (partials 1 to 12) and brightness (partials 4 to 12 re 1 to 12) of one note, frame by frame.
struct LevelTrack
{
    double firstCentre = 0.0, hop = 0.0; // seconds
    std::vector<float> levelDb, brightnessDb;

    double timeOf (size_t i) const { return firstCentre + (double) i * hop; }
    size_t size() const { return levelDb.size(); }

    // Linear interpolation between frame centres; NaN outside.
    float levelAt (double t) const { return at (levelDb, t); }
    float brightnessAt (double t) const { return at (brightnessDb, t); }

    double powerMeanDb (double from, double to) const
    {
        double sum = 0.0;
        int count = 0;
        for (size_t i = 0; i < size(); ++i)
            if (timeOf (i) >= from && timeOf (i) <= to)
            {
                sum += std::pow (10.0, levelDb[i] / 10.0);
                ++count;
            }
        return count > 0 ? powerToDb (sum / count) : nan;
    }

private:
    float at (const std::vector<float>& values, double t) const
    {
        const double x = (t - firstCentre) / hop;
        if (! (x >= 0.0) || x > (double) values.size() - 1.0)
            return nan;
        const auto i = std::min ((size_t) x, values.size() - 1);
        const auto j = std::min (i + 1, values.size() - 1);
        const float f = (float) (x - (double) i);
        return values[i] + f * (values[j] - values[i]);
    }
};

class LevelMeter
{
public:
    explicit LevelMeter (double sampleRate)
        : rate (sampleRate)
        , fft (fftSizeAtLeast ((int) std::lround (levelFrameSeconds * sampleRate)))
        , window ((size_t) fft.size())
    {
        const int n = fft.size();
        double squares = 0.0;
        for (int i = 0; i < n; ++i)
        {
            window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (6.283185307179586 * (i + 0.5) / n));
            squares += (double) window[(size_t) i] * window[(size_t) i];
        }
        // Power as the frame's mean square, whatever the rate and window.
        scale = 2.0 / (squares * n);
    }

    LevelTrack track (const std::vector<float>& mono, float fundamentalHz, double from, double to)
    {
        const int n = fft.size();
        LevelTrack result;
        result.hop = (double) (n / 8) / rate;
        const long long firstCentre = std::max (0LL, (long long) std::floor (from * rate));
        const long long lastCentre = std::min ((long long) mono.size(), (long long) std::ceil (to * rate));
        result.firstCentre = (double) firstCentre / rate;
        const double binHz = rate / n;
        const int lowBin = std::max (1, (int) std::floor (0.5 * fundamentalHz / binHz));
        const int brightBin = std::max (lowBin, (int) std::floor (3.5 * fundamentalHz / binHz));
        const int highBin = std::min (n / 2, (int) std::ceil (12.5 * fundamentalHz / binHz));
        for (long long centre = firstCentre; centre <= lastCentre; centre += n / 8)
        {
            for (int i = 0; i < n; ++i)
            {
                const long long at = centre - n / 2 + i;
                fft.samples()[i] =
                    at >= 0 && at < (long long) mono.size() ? mono[(size_t) at] * window[(size_t) i] : 0.0f;
            }
            fft.forward();
            double total = 0.0, bright = 0.0;
            for (int k = lowBin; k <= highBin; ++k)
            {
                const double power = std::norm (fft.spectrum()[k]);
                total += power;
                bright += k >= brightBin ? power : 0.0;
            }
            result.levelDb.push_back (powerToDb (total * scale));
            result.brightnessDb.push_back (total > 0.0 ? powerToDb (bright / total) : -200.0f);
        }
        return result;
    }

private:
    double rate;
    RealFft fft;
    std::vector<float> window;
    double scale = 1.0;
};

template <size_t size>
std::optional<std::array<float, size>> curveOf (const LevelTrack& track, double from, double step,
                                                float referenceDb, bool brightness)
{
    std::array<float, size> curve {};
    for (size_t i = 0; i < size; ++i)
    {
        const double t = from + (double) i * step;
        const float value = brightness ? track.brightnessAt (t) : track.levelAt (t);
        if (std::isnan (value))
            return std::nullopt;
        curve[i] = std::max (value - referenceDb, curveFloorDb);
    }
    return curve;
}

// The note's pitch track (cents re its sustained pitch) on a grid, gaps filled from the nearest
// voiced frame; absent when fewer than half the points are voiced.
std::vector<float> centsTrack (const RecordingAnalysis& analysis, float sustainedPitch, double from,
                               double to, double step)
{
    const double hop =
        analysis.frames.size() > 1 ? analysis.frames[1].timeSeconds - analysis.frames[0].timeSeconds : 0.01;
    const auto points = (size_t) std::max (0.0, std::floor ((to - from) / step) + 1.0);
    std::vector<float> cents (points, nan);
    size_t voiced = 0;
    for (size_t i = 0; i < points; ++i)
    {
        const double t = from + (double) i * step;
        const auto f = (long long) std::llround (t / hop);
        if (f < 0 || f >= (long long) analysis.frames.size())
            continue;
        const auto& frame = analysis.frames[(size_t) f];
        if (frame.fundamentalHz <= 0.0f)
            continue;
        const float c = 100.0f * (midiPitchOf (frame.fundamentalHz) - sustainedPitch);
        if (std::abs (c) <= 150.0f)
        {
            cents[i] = c;
            ++voiced;
        }
    }
    if (voiced * 2 < points || points == 0)
        return {};
    float last = nan;
    for (auto& c : cents)
        last = std::isnan (c) ? last : c, c = std::isnan (c) ? last : c;
    last = nan;
    for (auto c = cents.rbegin(); c != cents.rend(); ++c)
        last = std::isnan (*c) ? last : *c, *c = std::isnan (*c) ? last : *c;
    return cents;
}

std::vector<float> withoutTrend (const std::vector<float>& values, int halfSpan)
{
    std::vector<float> result (values.size());
    for (size_t i = 0; i < values.size(); ++i)
    {
        const size_t from = (size_t) std::max (0, (int) i - halfSpan);
        const size_t to = std::min (values.size() - 1, i + (size_t) halfSpan);
        double sum = 0.0;
        for (size_t k = from; k <= to; ++k)
            sum += values[k];
        result[i] = values[i] - (float) (sum / (double) (to - from + 1));
    }
    return result;
}

float peakFromRms (const std::vector<float>& values, size_t from, size_t to)
{
    double squares = 0.0;
    for (size_t i = from; i < to; ++i)
        squares += (double) values[i] * values[i];
    return to > from ? (float) std::sqrt (2.0 * squares / (double) (to - from)) : 0.0f;
}

std::optional<Vibrato> vibratoOf (const RecordingAnalysis& analysis, const LevelTrack& track,
                                  float sustainedPitch, double start, double end)
{
    if (end - start < vibratoFrom + shortestVibratoSpan)
        return std::nullopt;
    const double step = pitchStepSeconds;
    const auto cents = centsTrack (analysis, sustainedPitch, start, end - 0.1, step);
    if (cents.empty())
        return std::nullopt;
    const int halfSpan = (int) std::lround (0.5 * trendSeconds / step);
    const auto wobble = withoutTrend (cents, halfSpan);
    const auto from = (size_t) std::lround (vibratoFrom / step);
    Vibrato vibrato;
    vibrato.depthCents = peakFromRms (wobble, from, wobble.size());

    // The period: the strongest normalised autocorrelation between 3 and 8.3 Hz.
    const int shortestLag = (int) std::floor (1.0 / (8.3 * step)),
              longestLag = (int) std::ceil (1.0 / (3.0 * step));
    std::vector<float> correlation ((size_t) longestLag + 2, 0.0f);
    double energy = 0.0;
    for (size_t i = from; i < wobble.size(); ++i)
        energy += (double) wobble[i] * wobble[i];
    for (int lag = shortestLag - 1; lag <= longestLag + 1 && energy > 0.0; ++lag)
    {
        double sum = 0.0;
        for (size_t i = from; i + (size_t) lag < wobble.size(); ++i)
            sum += (double) wobble[i] * wobble[i + (size_t) lag];
        correlation[(size_t) lag] = (float) (sum / energy);
    }
    int best = 0;
    for (int lag = shortestLag; lag <= longestLag; ++lag)
        if (correlation[(size_t) lag] > correlation[(size_t) lag - 1] &&
            correlation[(size_t) lag] >= correlation[(size_t) lag + 1] &&
            (best == 0 || correlation[(size_t) lag] > correlation[(size_t) best]))
            best = lag;
    if (best == 0 || correlation[(size_t) best] < periodicVibrato)
        return vibrato; // no periodic vibrato: only its (small) depth is known

    const float a = correlation[(size_t) best - 1], b = correlation[(size_t) best],
                c = correlation[(size_t) best + 1];
    const float denominator = a - 2.0f * b + c;
    const float refined = (float) best + (denominator < 0.0f ? 0.5f * (a - c) / denominator : 0.0f);
    vibrato.rateHz = (float) (1.0 / (refined * step));

    // With the period known, the trend is the mean over one period, which holds none of the
    // vibrato and follows a scoop or a drift closely: the depth, and from the deviation's envelope
    // over a period against its full depth, the delay and the fade-in.
    const auto period = (size_t) std::max (1.0f, std::round (refined));
    const auto swing = withoutTrend (cents, (int) period / 2);
    vibrato.depthCents = peakFromRms (swing, from, swing.size());
    std::vector<float> envelope (swing.size(), 0.0f);
    for (size_t i = 0; i + period <= swing.size(); ++i)
        envelope[i + period / 2] = peakFromRms (swing, i, i + period);
    std::vector<float> later (envelope.begin() + (std::ptrdiff_t) (envelope.size() / 2),
                              envelope.end() - (std::ptrdiff_t) (period / 2));
    const float full = medianOf (later);
    if (full > 0.0f && ! std::isnan (full))
    {
        // The fade ends where nine tenths of the depth is first reached; the delay is the last
        // moment before that below a fifth of it.
        size_t faded = 0;
        while (faded < envelope.size() && envelope[faded] < 0.9f * full)
            ++faded;
        size_t delay = faded;
        while (delay > 0 && envelope[delay - 1] >= 0.2f * full)
            --delay;
        vibrato.delaySeconds = (float) ((double) delay * step);
        vibrato.fadeSeconds = (float) ((double) (faded - delay) * step);
    }

    // The level's swing that goes with the pitch's: the level (trend removed) fitted by least
    // squares to the pitch wobble and the same a quarter period later, which together take any
    // phase between them; what else moves the level is not the vibrato's.
    std::vector<float> level (wobble.size());
    for (size_t i = 0; i < level.size(); ++i)
    {
        const float db = track.levelAt (start + (double) i * step);
        level[i] = std::isnan (db) ? 0.0f : db;
    }
    const auto levelWobble = withoutTrend (level, (int) period / 2);
    const auto quarter = (size_t) std::max (1.0f, std::round (0.25f * refined));
    double pp = 0.0, qq = 0.0, pq = 0.0, lp = 0.0, lq = 0.0;
    for (size_t i = std::max (from, quarter); i < wobble.size(); ++i)
    {
        const double p = swing[i], q = swing[i - quarter], l = levelWobble[i];
        pp += p * p, qq += q * q, pq += p * q, lp += l * p, lq += l * q;
    }
    const double determinant = pp * qq - pq * pq;
    if (determinant > 0.0)
    {
        const double a = (lp * qq - lq * pq) / determinant, b = (lq * pp - lp * pq) / determinant;
        const double levelPeakDb = std::sqrt (a * a + b * b) * vibrato.depthCents; // dB per cent x cents
        vibrato.levelFraction = (float) std::pow (10.0, levelPeakDb / 20.0) - 1.0f;
    }
    return vibrato;
}

std::optional<float> onsetNoiseOf (const RecordingAnalysis& analysis, double start, double sustainFrom,
                                   double sustainTo)
{
    auto noiseOverPartials = [] (const AnalysisFrame& frame) -> float
    {
        double noise = 0.0, partials = 0.0;
        for (size_t k = 0; k < frame.levels.noiseBandDb.size(); ++k)
            if (frame.levels.noiseMeasured[k])
                noise += std::pow (10.0, frame.levels.noiseBandDb[k] / 10.0);
        for (int j = 0; j < std::min (12, frame.levels.partialCount); ++j)
            partials += std::pow (10.0, frame.levels.partialDb[(size_t) j] / 10.0);
        return noise > 0.0 && partials > 0.0 ? (float) (10.0 * std::log10 (noise / partials)) : nan;
    };
    std::vector<float> onset, sustained;
    for (const auto& frame : analysis.frames)
    {
        if (frame.fundamentalHz <= 0.0f || frame.timeSeconds < start || frame.timeSeconds > sustainTo)
            continue;
        const float value = noiseOverPartials (frame);
        if (std::isnan (value))
            continue;
        if (frame.timeSeconds <= start + onsetNoiseSeconds)
            onset.push_back (value);
        else if (frame.timeSeconds >= sustainFrom)
            sustained.push_back (value);
    }
    if (onset.size() < 3 || sustained.size() < 3)
        return std::nullopt;
    return medianOf (onset) - medianOf (sustained);
}

// A release cut short by the next note (a phrase's short rest): the level down to its lowest
// before that note (whose attack may begin before its pitch is heard), then falling on as it fell
// over its last 50 ms.
std::optional<ReleaseLevelCurve> releaseBefore (const LevelTrack& track, double end, double cutAt,
                                                float endDb)
{
    ReleaseLevelCurve curve {};
    auto heard = std::min ((size_t) std::floor ((cutAt - end) / curveStepSeconds) + 1, curve.size());
    constexpr size_t slopePoints = 10;
    for (size_t i = 0; i < heard; ++i)
    {
        const float level = track.levelAt (end + (double) i * curveStepSeconds);
        if (std::isnan (level))
            return std::nullopt;
        curve[i] = std::max (level - endDb, curveFloorDb);
    }
    heard =
        (size_t) (std::min_element (curve.begin(), curve.begin() + (std::ptrdiff_t) heard) - curve.begin()) +
        1;
    const bool fellToTheFloor = curve[heard - 1] <= curveFloorDb;
    if (heard <= slopePoints ||
        ((double) heard * curveStepSeconds < shortestReleaseSeconds && ! fellToTheFloor))
        return std::nullopt;
    const float fallPerPoint =
        std::min (0.0f, (curve[heard - 1] - curve[heard - 1 - slopePoints]) / slopePoints);
    for (size_t i = heard; i < curve.size(); ++i)
        curve[i] = std::max (curve[heard - 1] + fallPerPoint * (float) (i + 1 - heard), curveFloorDb);
    return curve;
}

// How far the level, over a tenth of a second at a time, moves between from and to.
float levelSpanDb (const LevelTrack& track, double from, double to)
{
    float lowest = 200.0f, highest = -200.0f;
    for (double t = from; t + 0.1 <= to; t += 0.05)
    {
        const auto db = (float) track.powerMeanDb (t, t + 0.1);
        if (! std::isnan (db))
            lowest = std::min (lowest, db), highest = std::max (highest, db);
    }
    return highest > lowest ? highest - lowest : 0.0f;
}

// A found note's tail (dB re its end) as far as it is its own: none unless it falls away soon
// (else the note ran on into the next, which the pitch track saw late), and up to where it rises
// well above its lowest so far (the next note beginning). False when none is left.
bool keepFallingPart (std::vector<float>& tail)
{
    const auto soon = std::min (tail.size(), (size_t) std::lround (0.3 / curveStepSeconds) + 1);
    if (std::none_of (tail.begin(), tail.begin() + (std::ptrdiff_t) soon,
                      [] (float db) { return db <= -releasedDb; }))
    {
        tail.clear();
        return false;
    }
    float lowest = tail.front();
    for (size_t i = 0; i < tail.size(); ++i)
    {
        lowest = std::min (lowest, tail[i]);
        if (tail[i] > lowest + risingAgainDb)
        {
            tail.resize (i);
            break;
        }
    }
    return true;
}

struct NoteSpan
{
    double start = 0.0, end = 0.0;
    float pitch = 0.0f;
    bool legato = false;              // joined to the note before without a break
    bool timesFound = false;          // start and end found in the level, the given ones only rough
    std::optional<double> belowSwing; // where the level leaves the note's own swing, after its end
};

// Where a note with rough times starts and ends in its level. The start: the first frame within
// 40 dB of the sustained level after the lowest point between the note before and the rough
// start (never reaching back into the note before's fading sound). The end: measured against the
// level over the 0.3 s before it (a note that swells or fades inside ends where it falls away,
// not where it leaves its middle's level); endDb is that level.
void findTimes (const LevelTrack& track, double previousEnd, double latestStart, double nextStart,
                float sustainedDb, NoteSpan& span, float& endDb)
{
    size_t lowest = track.size();
    for (size_t i = 0; i < track.size() && track.timeOf (i) <= span.start; ++i)
        if (track.timeOf (i) > previousEnd &&
            (lowest == track.size() || track.levelDb[i] <= track.levelDb[lowest]))
            lowest = i;
    for (size_t i = lowest; i < track.size() && track.timeOf (i) <= latestStart; ++i)
        if (track.levelDb[i] >= sustainedDb - foundStartBelowDb)
        {
            span.start = track.timeOf (i);
            break;
        }
    // The end: where the level, still near what it was, falls away fast and deep (in a room the
    // pitch, and the level, ring on past it; the next note may rise out of that), else the last
    // frame near the level before it.
    auto levelBefore = [&] (double t)
    { return (float) track.powerMeanDb (std::max (span.start, t - 0.35), t - 0.05); };
    // The swing a note's level keeps within while it plays: its mean over the 0.3 s before less
    // 3 dB, or closer, the lowest it went then (a vibrato's, or a sample's tremolo, whose dip just
    // before the end would otherwise be taken for it). A room's ringing swings as widely, and
    // the room is measured from the fall the first finds; the second, shortly after, is kept
    // beside it for a dry recording's releases.
    auto endBy = [&] (bool byLowest) -> std::optional<size_t>
    {
        for (size_t i = 0; i + 1 < track.size(); ++i)
        {
            const double t = track.timeOf (i);
            if (t < latestStart)
                continue;
            if (t > nextStart)
                break;
            const float before = levelBefore (t);
            if (std::isnan (before) || ! (track.levelAt (t + 0.1) <= before - fallenAwayDb))
                continue;
            float swing = before - attackWithinDb;
            if (byLowest)
            {
                swing = 200.0f;
                for (size_t k = 0; k < i; ++k)
                    if (track.timeOf (k) >= std::max (span.start, t - 0.35) && track.timeOf (k) <= t - 0.05)
                        swing = std::min (swing, track.levelDb[k] - swingMarginDb);
            }
            // Still within it, and from the next frame on below it for good.
            if (track.levelDb[i] < swing)
                continue;
            bool staysDown = true;
            for (size_t k = i + 1; k < track.size() && track.timeOf (k) <= t + 0.1 && staysDown; ++k)
                staysDown = track.levelDb[k] < swing;
            if (staysDown)
                return i;
        }
        return std::nullopt;
    };
    if (const auto end = endBy (false))
    {
        span.end = track.timeOf (*end);
        endDb = levelBefore (span.end);
        if (const auto byLowest = endBy (true);
            byLowest && *byLowest >= *end && track.timeOf (*byLowest) - span.end <= swingShiftSeconds)
            span.belowSwing = track.timeOf (*byLowest);
        return;
    }
    for (size_t i = track.size(); i-- > 0;)
    {
        const double t = track.timeOf (i);
        if (t > span.end + 0.05)
            continue;
        if (t <= span.start)
            break;
        const float before = levelBefore (t);
        if (! std::isnan (before) && track.levelDb[i] >= before - attackWithinDb)
        {
            span.end = t;
            endDb = before;
            break;
        }
    }
}
} // namespace

float medianOf (std::vector<float> values)
{
    if (values.empty())
        return nan;
    const auto middle = values.begin() + (std::ptrdiff_t) values.size() / 2;
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

ArticulationAnalysis analyseArticulation (const std::vector<float>& mono, const RecordingAnalysis& analysis,
                                          const std::vector<GivenNote>* givenNotes,
                                          const std::vector<float>* knownSustainedDb, bool givenTimesRough)
{
    ArticulationAnalysis result;
    if (analysis.sampleRate <= 0.0 || (analysis.frames.empty() && givenNotes == nullptr))
        return result;
    const double rate = analysis.sampleRate;
    const double length = (double) mono.size() / rate;

    std::vector<NoteSpan> spans;
    if (givenNotes != nullptr)
    {
        auto notes = *givenNotes;
        std::sort (notes.begin(), notes.end(),
                   [] (const auto& a, const auto& b) { return a.startSeconds < b.startSeconds; });
        for (const auto& note : notes)
        {
            NoteSpan span { note.startSeconds,     note.endSeconds,
                            (float) note.midiNote, false,
                            givenTimesRough,       {} };
            span.legato = ! spans.empty() && note.startSeconds <= spans.back().end + legatoGapSeconds;
            spans.push_back (span);
        }
    }
    else
    {
        // The phrase's notes as played (the pitch track's notes split where struck again, and
        // told slurred or tongued by the level), their times then found again in the level.
        PhraseNoteSettings noteSettings;
        noteSettings.likeDipsSwing = true;
        noteSettings.dropRinging = true;
        // A note struck again at once with no dip stays joined to the one before: the old sound
        // still rings under its start, which would teach the attack and release fits no attack.
        // Nor is a note soon after near silence taken as tongued: with that, the low bassoon's
        // phrase in the instrument's room fitted releases 2.3 dB further off.
        for (const auto& note : findPhraseNotes (analysis, noteSettings))
            spans.push_back (
                { note.startSeconds, note.endSeconds, note.midiPitch, note.slurredFromPrevious, true, {} });
    }

    LevelMeter meter (rate);
    std::vector<float> sustainedLevels (spans.size(), nan);
    for (size_t n = 0; n < spans.size(); ++n)
    {
        auto span = spans[n];
        // A found note follows the one before from where that one was found to end: in a room the
        // pitch runs on through a rest, the level does not.
        const double previousEnd = n == 0            ? -1.0e9
                                   : span.timesFound ? result.notes.back().endSeconds
                                                     : spans[n - 1].end;
        const double nextStart = n + 1 < spans.size() ? spans[n + 1].start : length + lookAfter;
        NoteArticulation note;
        note.midiPitch = span.pitch;
        const float fundamental = 440.0f * std::pow (2.0f, (span.pitch - 69.0f) / 12.0f);
        const double tailEnd = std::min (nextStart - tailBeforeNextSeconds, span.end + tailSeconds);
        const auto track = meter.track (mono, fundamental, std::max (0.0, span.start - lookBefore),
                                        std::min (length, std::max (span.end + lookAfter, tailEnd)));

        // The sustained level (and from it the found start and end) from the note's middle.
        auto sustainedWindow = [] (double start, double end)
        {
            const double duration = end - start;
            return std::pair (start + std::min (0.8, 0.45 * duration),
                              start + std::min (2.0, duration - 0.1));
        };
        auto [sustainFrom, sustainTo] = sustainedWindow (span.start, span.end);
        const float known =
            knownSustainedDb != nullptr && n < knownSustainedDb->size() ? (*knownSustainedDb)[n] : nan;
        float sustained = std::isnan (known) ? (float) track.powerMeanDb (sustainFrom, sustainTo) : known;
        float endDb = sustained;
        if (span.timesFound && ! std::isnan (sustained))
        {
            findTimes (track, previousEnd, std::max (span.start, sustainFrom), nextStart, sustained, span,
                       endDb);
            std::tie (sustainFrom, sustainTo) = sustainedWindow (span.start, span.end);
            sustained = std::isnan (known) ? (float) track.powerMeanDb (sustainFrom, sustainTo) : known;
            endDb = std::isnan (endDb) ? sustained : endDb;
            if (givenNotes != nullptr)
                span.legato = n > 0 && span.start - previousEnd < foundLegatoGapSeconds;
        }
        if (span.end - span.start < shortestMeasuredNote && std::isnan (known))
        {
            note.startSeconds = span.start;
            note.endSeconds = span.end;
            result.notes.push_back (note);
            continue;
        }
        note.startSeconds = span.start;
        note.endSeconds = span.end;
        if (std::isnan (sustained) || (sustainTo <= sustainFrom && std::isnan (known)))
        {
            result.notes.push_back (note);
            continue;
        }
        note.sustainedDb = sustained;
        sustainedLevels[n] = sustained;

        // A found note whose level swells or fades through its middle (a phrase's dynamics) has
        // no steady level for its onset to rise to.
        const bool swelling = span.timesFound && levelSpanDb (track, sustainFrom, sustainTo) > swellingDb;
        if (! span.legato && span.start - previousEnd >= 0.1 && ! swelling)
        {
            note.onset = curveOf<onsetCurvePoints> (track, span.start, curveStepSeconds, sustained, false);
            for (size_t i = 0; i < track.size(); ++i)
                if (track.timeOf (i) >= span.start && track.levelDb[i] >= sustained - attackWithinDb)
                {
                    note.attackSeconds = (float) (track.timeOf (i) - span.start);
                    break;
                }
        }
        for (double t = span.end; t <= tailEnd; t += curveStepSeconds)
        {
            const float level = track.levelAt (t);
            if (std::isnan (level))
                break;
            note.tailDb.push_back (std::max (level - endDb, curveFloorDb));
        }
        if (! span.timesFound)
        {
            if (nextStart - span.end >= (releaseCurvePoints - 1) * curveStepSeconds)
                note.release = curveOf<releaseCurvePoints> (track, span.end, curveStepSeconds, endDb, false);
        }
        else if (keepFallingPart (note.tailDb) && tailEnd - span.end >= shortestReleaseSeconds)
        {
            const auto releaseFrom = [&] (double end)
            {
                return releaseBefore (
                    track, end, std::min (tailEnd, end + (releaseCurvePoints - 1) * curveStepSeconds), endDb);
            };
            note.release = releaseFrom (span.end);
            note.releaseBelowSwing = span.belowSwing ? releaseFrom (*span.belowSwing) : note.release;
        }

        std::vector<float> pitches;
        for (const auto& frame : analysis.frames)
            if (frame.fundamentalHz > 0.0f && frame.timeSeconds >= sustainFrom &&
                frame.timeSeconds <= sustainTo)
                pitches.push_back (midiPitchOf (frame.fundamentalHz));
        const float sustainedPitch = medianOf (pitches);
        if (! std::isnan (sustainedPitch) && std::abs (sustainedPitch - span.pitch) < 1.0f)
        {
            if (! span.legato)
            {
                const auto cents =
                    centsTrack (analysis, sustainedPitch, span.start,
                                span.start + (scoopCurvePoints - 1) * pitchStepSeconds, pitchStepSeconds);
                if (cents.size() == (size_t) scoopCurvePoints)
                {
                    ScoopCurve scoop {};
                    std::copy (cents.begin(), cents.end(), scoop.begin());
                    note.scoop = scoop;
                }
            }
            note.vibrato = vibratoOf (analysis, track, sustainedPitch, span.start, span.end);
        }
        if (! span.legato)
            note.onsetNoiseDb = onsetNoiseOf (analysis, span.start, sustainFrom, sustainTo);

        const double brightnessSpan = (brightnessCurvePoints - 1) * brightnessStepSeconds;
        if (span.end - span.start >= brightnessSpan + 0.3 && ! span.legato)
        {
            const double from = std::max (span.start + brightnessSpan, span.end - 0.6);
            double sum = 0.0;
            int count = 0;
            for (size_t i = 0; i < track.size(); ++i)
                if (track.timeOf (i) >= from && track.timeOf (i) <= span.end - 0.1)
                    sum += track.brightnessDb[i], ++count;
            if (count > 0)
                note.brightness = curveOf<brightnessCurvePoints> (track, span.start, brightnessStepSeconds,
                                                                  (float) (sum / count), true);
        }

        if (span.legato && n > 0 && ! std::isnan (sustainedLevels[n - 1]))
        {
            float lowest = 0.0f;
            bool any = false;
            for (size_t i = 0; i < track.size(); ++i)
                if (track.timeOf (i) >= span.start - 0.05 && track.timeOf (i) <= span.start + 0.15)
                    lowest = any ? std::min (lowest, track.levelDb[i]) : track.levelDb[i], any = true;
            if (any)
                note.legatoDipDb = std::min (0.0f, lowest - std::min (sustained, sustainedLevels[n - 1]));
        }
        result.notes.push_back (note);
    }
    return result;
}

void measureReleasesBelowTheSwing (ArticulationAnalysis& analysis)
{
    for (auto& note : analysis.notes)
        if (note.releaseBelowSwing)
            note.release = note.releaseBelowSwing;
    analysis.releasesBelowTheSwing = true;
}

ArticulationSummary summarise (const ArticulationAnalysis& analysis)
{
    ArticulationSummary summary;
    std::vector<const NoteArticulation*> notes;
    for (const auto& note : analysis.notes)
        if (note.sustainedDb > -200.0f)
            notes.push_back (&note);
    summary.notes = (int) notes.size();

    auto medianOfValues = [&] (auto member) -> std::optional<float>
    {
        std::vector<float> values;
        for (const auto* note : notes)
            if (const auto& value = note->*member)
                values.push_back (*value);
        return values.empty() ? std::nullopt : std::optional (medianOf (values));
    };
    auto medianOfCurves = [&] (auto member, auto& into)
    {
        using Curve = typename std::remove_reference_t<decltype (*into)>;
        std::vector<const Curve*> curves;
        for (const auto* note : notes)
            if (const auto& curve = note->*member)
                curves.push_back (&*curve);
        if (! curves.empty())
            into = medianCurve (curves);
    };
    summary.onsetNoiseDb = medianOfValues (&NoteArticulation::onsetNoiseDb);
    summary.legatoDipDb = medianOfValues (&NoteArticulation::legatoDipDb);
    medianOfCurves (&NoteArticulation::release, summary.release);
    medianOfCurves (&NoteArticulation::scoop, summary.scoop);
    medianOfCurves (&NoteArticulation::brightness, summary.brightness);

    std::vector<float> pitches, rates, depths, delays, fades, fractions;
    for (const auto* note : notes)
    {
        pitches.push_back (note->midiPitch);
        if (note->vibrato)
        {
            depths.push_back (note->vibrato->depthCents);
            if (note->vibrato->rateHz > 0.0f)
            {
                rates.push_back (note->vibrato->rateHz);
                delays.push_back (note->vibrato->delaySeconds);
                fades.push_back (note->vibrato->fadeSeconds);
                fractions.push_back (note->vibrato->levelFraction);
            }
        }
    }
    summary.midiPitch = medianOf (pitches);
    if (! depths.empty())
    {
        Vibrato vibrato;
        vibrato.depthCents = medianOf (depths);
        // Periodic vibrato when most notes show one.
        if (rates.size() * 2 > depths.size())
        {
            vibrato.rateHz = medianOf (rates);
            vibrato.delaySeconds = medianOf (delays);
            vibrato.fadeSeconds = medianOf (fades);
            vibrato.levelFraction = medianOf (fractions);
        }
        summary.vibrato = vibrato;
    }
    return summary;
}
} // namespace timbre
