/*
 * Turns a recording's analysis into a timbre profile by regularised linear least squares.
 * Sustained frames become fit frames carrying a dynamic index, and may be averaged note by note.
 * Each is compared with the level the voice model gives its partials under a neutral profile, and
 * the differences are gathered into one set of normal equations whose solution is the profile's
 * offset tables. The model is linear in those offsets, so a single solve is enough. The same model
 * function then measures the error before and after the fit, so a change to it affects both the
 * fit and its score.
 */
#include "TimbreFit.h"

#include "ProfileFile.h"
#include "voice/SpectralTables.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace timbre
{
namespace
{
// The unknowns lie in one vector: the grid's base offsets from column 0, its dynamic slopes, then
// per low partial the base, dynamic slope and register slope. The row filling and the unpacking in
// fitTimbre both rely on this order.
constexpr int slopeColumn = TimbreProfile::gridPoints, lowColumn = 2 * TimbreProfile::gridPoints;
constexpr int lowSlopeBColumn = lowColumn + TimbreProfile::lowPartials;
constexpr int lowSlopeSColumn = lowSlopeBColumn + TimbreProfile::lowPartials;
constexpr int unknowns = lowSlopeSColumn + TimbreProfile::lowPartials;
constexpr float harmonicFormantDb = 2.0f; // the voice's bump around 1700 Hz
constexpr int comparedPartials = 12;
constexpr float dynamicIndexPerDb = 0.1f; // the voice's b per dB of its note level

// The clamp to 1 Hz keeps the logarithm finite and at or above zero.
SpectralGridPlace gridPlaceOf (float frequencyHz)
{
    return spectralGridPlace (std::log2 (std::max (frequencyHz, 1.0f)));
}

// In octaves from 350 Hz, held to half an octave either way: 350 Hz gives 0, while 700 Hz gives
// 0.5 rather than 1. The frequency must be positive.
float registerIndexOf (float fundamentalHz)
{
    return std::clamp (std::log2 (fundamentalHz / 350.0f), -0.5f, 0.5f);
}

// A bell over log frequency, 0.8 octave wide: 2 dB at 1700 Hz, about 1.2 dB at 2960 Hz.
float formantDb (float frequencyHz)
{
    const float p = std::log2 (std::max (1.0f, frequencyHz) / 1700.0f) / 0.8f;
    return harmonicFormantDb * std::exp (-0.5f * p * p);
}

// Two partials at 0 dB sum to about 3 dB. The lower bound keeps silence, or a count of zero, at
// -300 dB instead of minus infinity.
float powerSumDb (const float* levelsDb, int count)
{
    double sum = 0.0;
    for (int j = 0; j < count; ++j)
        sum += std::pow (10.0, levelsDb[j] / 10.0);
    return (float) (10.0 * std::log10 (std::max (sum, 1.0e-30)));
}

// Levels relative to the power sum of the first twelve (or fewer) partials, floored.
void relativeToSum (const float* levelsDb, int count, float floorDb, float* relative)
{
    const float reference = powerSumDb (levelsDb, count);
    for (int j = 0; j < count; ++j)
        relative[j] = std::max (floorDb, (float) (levelsDb[j] - reference));
}

// Takes the vector by value because nth_element reorders it. The nearest rank is used without
// interpolation: 0.05 of 101 values picks index 5. An empty set gives 0.
float percentile (std::vector<float> values, float fraction)
{
    if (values.empty())
        return 0.0f;
    const auto at = values.begin() + (std::ptrdiff_t) std::lround (fraction * (float) (values.size() - 1));
    std::nth_element (values.begin(), at, values.end());
    return *at;
}
} // namespace

std::vector<FitFrame> fitFramesOf (const RecordingAnalysis& analysis, const FitSettings& settings)
{
    std::vector<float> loudness;
    for (const auto& frame : analysis.frames)
        if (frame.sustained && frame.levels.partialCount >= 2)
            loudness.push_back (frame.loudnessDb);
    // The 5th and 95th percentiles keep a few stray frames from setting the loudness range.
    const float quiet = percentile (loudness, 0.05f), loud = percentile (loudness, 0.95f);
    const float dynamicSpan = settings.highestDynamic - settings.lowestDynamic;
    // The voice's own scale holds unless the recording's range would overrun the allowed span: a
    // span of 2 over 40 dB gives 0.05 per dB, not 0.1. The small minimum avoids dividing by zero
    // when every frame is equally loud.
    const float perDb = std::min (dynamicIndexPerDb, dynamicSpan / std::max (loud - quiet, 1.0e-3f));
    const float middleDb = 0.5f * (quiet + loud);
    const float middleDynamic = 0.5f * (settings.lowestDynamic + settings.highestDynamic);

    std::vector<FitFrame> frames;
    for (const auto& frame : analysis.frames)
    {
        if (! frame.sustained || frame.levels.partialCount < 2)
            continue;
        FitFrame fit;
        fit.note = frame.note;
        fit.timeSeconds = frame.timeSeconds;
        fit.fundamentalHz = frame.fundamentalHz;
        fit.dynamicIndex = std::clamp (middleDynamic + perDb * (frame.loudnessDb - middleDb),
                                       settings.lowestDynamic, settings.highestDynamic);
        fit.count = frame.levels.partialCount;
        fit.partialDb = frame.levels.partialDb;
        // Noise is stored relative to the frame's summed partials, so the recording's gain drops
        // out of it.
        const float partialsDb = powerSumDb (fit.partialDb.data(), fit.count);
        for (size_t k = 0; k < (size_t) noiseBands; ++k)
        {
            fit.noiseMeasured[k] = frame.levels.noiseMeasured[k];
            fit.noiseDb[k] = frame.levels.noiseBandDb[k] - partialsDb;
        }
        frames.push_back (fit);
    }
    return frames;
}

// Frames of one note must be adjacent, since a new entry starts whenever the note index changes.
// Levels are averaged as powers, so 0 and -10 dB give about -2.6 dB, not -5. The entry keeps its
// first frame's time.
std::vector<FitFrame> averagedByNote (const std::vector<FitFrame>& frames)
{
    std::vector<FitFrame> notes;
    std::vector<std::array<double, maxPartials>> powers;
    std::vector<std::array<double, noiseBands>> noisePowers;
    std::vector<std::array<int, noiseBands>> noiseCounts;
    std::vector<int> counts;
    int currentNote = -2;
    for (const auto& frame : frames)
    {
        if (frame.note != currentNote || notes.empty())
        {
            currentNote = frame.note;
            notes.push_back (frame);
            notes.back().fundamentalHz = notes.back().dynamicIndex = 0.0f;
            powers.push_back ({});
            noisePowers.push_back ({});
            noiseCounts.push_back ({});
            counts.push_back (0);
        }
        auto& note = notes.back();
        // Only partials present in every frame of the note are kept, so each power sum read below
        // can be divided by the full frame count.
        note.count = std::min (note.count, frame.count);
        note.fundamentalHz += frame.fundamentalHz;
        note.dynamicIndex += frame.dynamicIndex;
        for (int j = 0; j < frame.count; ++j)
            powers.back()[(size_t) j] += std::pow (10.0, frame.partialDb[(size_t) j] / 10.0);
        for (size_t k = 0; k < (size_t) noiseBands; ++k)
            if (frame.noiseMeasured[k])
            {
                noisePowers.back()[k] += std::pow (10.0, frame.noiseDb[k] / 10.0);
                ++noiseCounts.back()[k];
            }
        ++counts.back();
    }
    for (size_t n = 0; n < notes.size(); ++n)
    {
        notes[n].fundamentalHz /= (float) counts[n];
        notes[n].dynamicIndex /= (float) counts[n];
        for (int j = 0; j < notes[n].count; ++j)
            notes[n].partialDb[(size_t) j] =
                (float) (10.0 * std::log10 (std::max (powers[n][(size_t) j] / counts[n], 1.0e-30)));
        for (size_t k = 0; k < (size_t) noiseBands; ++k)
        {
            // Noise bands have their own counts because a band may be measured in only some of the
            // note's frames. The 0 dB of an unmeasured band is a filler to be read together with
            // its flag.
            notes[n].noiseMeasured[k] = noiseCounts[n][k] > 0;
            notes[n].noiseDb[k] =
                noiseCounts[n][k] > 0
                    ? (float) (10.0 * std::log10 (std::max (noisePowers[n][k] / noiseCounts[n][k], 1.0e-30)))
                    : 0.0f;
        }
    }
    return notes;
}

// Levels carry an arbitrary common gain, so callers compare them only after removing a reference.
// The array must hold count values.
void modelPartialsDb (const TimbreProfile& profile, float fundamentalHz, float dynamicIndex, int count,
                      float* levelsDb)
{
    const float s = registerIndexOf (fundamentalHz);
    for (int j = 1; j <= count; ++j)
    {
        const float frequency = (float) j * fundamentalHz;
        const auto place = gridPlaceOf (frequency);
        // Linear interpolation between neighbouring grid points. fitTimbre fills its rows with
        // these same weights and must change along with them.
        auto offset = [&] (const std::array<float, TimbreProfile::gridPoints>& table)
        {
            return (1.0f - place.fraction) * table[(size_t) place.segment] +
                   place.fraction * table[(size_t) place.segment + 1];
        };
        float level = harmonicEnvelopeDb (frequency, j, dynamicIndex, 0.0f, s) + formantDb (frequency) +
                      offset (profile.envBaseDb) + dynamicIndex * offset (profile.envSlopeBDb);
        // Low partials get offsets by partial number on top of those by frequency, and only these
        // follow the register index.
        if (j <= TimbreProfile::lowPartials)
            level += profile.lowBaseDb[(size_t) j - 1] + dynamicIndex * profile.lowSlopeBDb[(size_t) j - 1] +
                     s * profile.lowSlopeSDb[(size_t) j - 1];
        levelsDb[j - 1] = level;
    }
}

// The solved offsets are written into the profile as they are, not added to the neutral one's.
// With no usable frame the result returns early with its default profile and errors.
FitResult fitTimbre (const std::vector<FitFrame>& frames, const FitSettings& settings)
{
    FitResult result;
    Eigen::MatrixXd normal = Eigen::MatrixXd::Zero (unknowns, unknowns);
    Eigen::VectorXd target = Eigen::VectorXd::Zero (unknowns);
    const TimbreProfile neutral;

    std::array<float, maxPartials> model {};
    Eigen::MatrixXd rows (maxPartials, unknowns);
    Eigen::VectorXd residuals (maxPartials);
    for (const auto& frame : frames)
    {
        const int count = std::min (frame.count, maxPartials);
        if (count < 2 || ! (frame.fundamentalHz > 0.0f))
            continue;
        modelPartialsDb (neutral, frame.fundamentalHz, frame.dynamicIndex, count, model.data());
        const float strongest = *std::max_element (frame.partialDb.begin(), frame.partialDb.begin() + count);

        // One row per audible partial: the measured minus the model's level, against the offsets
        // that move it. The frame's own gain is unknown (the voice normalises), so rows and
        // residuals are taken relative to the frame's mean.
        int used = 0;
        // The matrix is reused and was centred in place by the previous frame, so old values must
        // be cleared.
        rows.setZero();
        for (int j = 1; j <= count; ++j)
        {
            // Skipped partials do not advance the row index, so the used rows stay contiguous for
            // topRows.
            if (frame.partialDb[(size_t) j - 1] < strongest + settings.floorDb)
                continue;
            const auto place = gridPlaceOf ((float) j * frame.fundamentalHz);
            // A place a quarter of the way along a segment puts 0.75 and 0.25 on its two ends.
            rows (used, place.segment) = 1.0 - place.fraction;
            rows (used, place.segment + 1) = place.fraction;
            rows (used, slopeColumn + place.segment) = frame.dynamicIndex * (1.0 - place.fraction);
            rows (used, slopeColumn + place.segment + 1) = frame.dynamicIndex * place.fraction;
            if (j <= TimbreProfile::lowPartials)
            {
                rows (used, lowColumn + j - 1) = 1.0;
                rows (used, lowSlopeBColumn + j - 1) = frame.dynamicIndex;
                rows (used, lowSlopeSColumn + j - 1) = registerIndexOf (frame.fundamentalHz);
            }
            residuals (used) = frame.partialDb[(size_t) j - 1] - model[(size_t) j - 1];
            ++used;
        }
        // A single row would become zero once its mean is removed.
        if (used < 2)
            continue;
        auto block = rows.topRows (used);
        auto values = residuals.head (used);
        // Residuals of 3, 5 and 4 dB become -1, 1 and 0, as they would with 10 dB more gain. The
        // mean is stored as a real vector because the block it comes from is then changed in
        // place.
        const Eigen::RowVectorXd meanRow = block.colwise().mean();
        block.rowwise() -= meanRow;
        values.array() -= values.mean();
        // Summing products keeps the system the same size however many frames there are.
        normal.noalias() += block.transpose() * block;
        target.noalias() += block.transpose() * values;
        ++result.framesUsed;
    }
    if (result.framesUsed == 0)
        return result;

    // Smooth along the grid (second differences of both tables), and shrunk towards zero, both in
    // proportion to the evidence so the balance does not depend on the recording's length.
    const double scale = result.framesUsed;
    // Offsets of 1, 2, 3 cost nothing, while 0, 1, 0 gives -2 and is penalised. Each table has its
    // own loop range, so the end of one is not tied to the start of the next.
    for (const int first : { 0, slopeColumn })
        for (int k = 1; k + 1 < TimbreProfile::gridPoints; ++k)
        {
            Eigen::VectorXd difference = Eigen::VectorXd::Zero (unknowns);
            difference (first + k - 1) = 1.0;
            difference (first + k) = -2.0;
            difference (first + k + 1) = 1.0;
            normal.noalias() += settings.smoothness * scale * difference * difference.transpose();
        }
    // Centred rows cannot see a constant added to all base offsets, and grid and low-partial
    // offsets overlap. A positive shrinkage settles such ties towards small values and keeps the
    // system solvable.
    normal.diagonal().array() += settings.shrinkage * scale;

    // Kept within what a profile file holds.
    const Eigen::VectorXd offsets =
        normal.ldlt().solve (target).cwiseMax (-largestOffsetDb).cwiseMin (largestOffsetDb);
    for (int k = 0; k < TimbreProfile::gridPoints; ++k)
    {
        result.profile.envBaseDb[(size_t) k] = (float) offsets (k);
        result.profile.envSlopeBDb[(size_t) k] = (float) offsets (slopeColumn + k);
    }
    for (int j = 0; j < TimbreProfile::lowPartials; ++j)
    {
        result.profile.lowBaseDb[(size_t) j] = (float) offsets (lowColumn + j);
        result.profile.lowSlopeBDb[(size_t) j] = (float) offsets (lowSlopeBColumn + j);
        result.profile.lowSlopeSDb[(size_t) j] = (float) offsets (lowSlopeSColumn + j);
    }

    result.errorBeforeDb = partialErrorsDb (neutral, frames, settings.floorDb);
    result.errorAfterDb = partialErrorsDb (result.profile, frames, settings.floorDb);
    return result;
}

// Mean absolute error per partial, over the frames that have that partial. The returned size must
// match comparedPartials.
std::array<float, 12> partialErrorsDb (const TimbreProfile& profile, const std::vector<FitFrame>& frames,
                                       float floorDb)
{
    std::array<double, comparedPartials> sums {};
    std::array<int, comparedPartials> counts {};
    std::array<float, maxPartials> model {}, modelRelative {}, measuredRelative {};
    for (const auto& frame : frames)
    {
        const int count = std::min (frame.count, comparedPartials);
        if (count < 2 || ! (frame.fundamentalHz > 0.0f))
            continue;
        modelPartialsDb (profile, frame.fundamentalHz, frame.dynamicIndex, count, model.data());
        // Model and measurement are referred to the same number of partials, so gain cancels. Both
        // are floored: with a floor of -60, levels of -65 and -70 count as equal, and -50 against
        // -65 as 10 dB.
        relativeToSum (model.data(), count, floorDb, modelRelative.data());
        relativeToSum (frame.partialDb.data(), count, floorDb, measuredRelative.data());
        for (int j = 0; j < count; ++j)
        {
            sums[(size_t) j] += std::abs (modelRelative[(size_t) j] - measuredRelative[(size_t) j]);
            ++counts[(size_t) j];
        }
    }
    std::array<float, comparedPartials> errors {};
    // A partial no frame reached reports 0, the same as a perfect match.
    for (int j = 0; j < comparedPartials; ++j)
        errors[(size_t) j] = counts[(size_t) j] > 0 ? (float) (sums[(size_t) j] / counts[(size_t) j]) : 0.0f;
    return errors;
}
} // namespace timbre
