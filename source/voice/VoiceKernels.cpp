// Compiled once per instruction set: Highway's foreach_target includes this file again for each.
// The set is fixed here and chosen below from the processor's own feature flags, so the kernels
// need only Highway's headers: no library to ship beside the plug-in, and no start-up code that
// tools such as valgrind cannot run.
#ifndef HWY_COMPILE_ALL_ATTAINABLE
#define HWY_TARGETS (HWY_STATIC_TARGET | HWY_SSE4 | HWY_AVX2 | HWY_AVX3)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "voice/VoiceKernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include "voice/SpectralTableData.h"
#include "voice/SpectralTables.h"
#include "voice/VoiceKernels.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <type_traits>

#if defined(_MSC_VER)
#include <intrin.h>
#elif defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#ifndef NOLVAR_VOICE_KERNEL_CONSTANTS
#define NOLVAR_VOICE_KERNEL_CONSTANTS
namespace voice_kernels::detail
{
constexpr float ln10 = 2.302585093f;
constexpr float log2Of1700 = 10.731319031025064f;
constexpr float log2Of2400 = 11.228818690495881f;
constexpr float log2Of1200 = 10.228818690495881f;
constexpr double twoPi = 6.283185307179586;

// log2 of each partial's number (partial k + 1), so that log2 (k f) = log2 k + log2 f. Built when
// the program loads: the audio thread never waits for a first-use initialisation.
inline const std::array<float, partialSlots> log2PartialNumberTable = []
{
    std::array<float, partialSlots> v {};
    for (int k = 0; k < partialSlots; ++k)
        v[(size_t) k] = std::log2 ((float) (k + 1));
    return v;
}();

inline const std::array<float, partialSlots>& log2PartialNumbers() noexcept
{
    return log2PartialNumberTable;
}

// The harmonic envelope's grid and tables, padded with zeros to whole vectors.
struct PaddedEnvelope
{
    alignas (64) float gridLog2[partialSlots] {};
    alignas (64) float base[partialSlots] {};
    alignas (64) float slopeB[partialSlots] {};
    alignas (64) float slopeC[partialSlots] {};
    alignas (64) float curveD[partialSlots] {};
    alignas (64) float inverseWidth[partialSlots] {}; // of each segment
};
inline const PaddedEnvelope paddedEnvelope = []
{
    using namespace spectral_data;
    static_assert (gridSize <= partialSlots);
    PaddedEnvelope e;
    for (size_t p = 0; p < (size_t) gridSize; ++p)
    {
        e.gridLog2[p] = std::log2 (gridHz[p]); // as the scalar tables compute it
        e.base[p] = envBase[p];
        e.slopeB[p] = envSlopeB[p];
        e.slopeC[p] = envSlopeC[p];
        e.curveD[p] = envCurveD[p];
    }
    for (size_t p = 0; p + 1 < (size_t) gridSize; ++p)
    {
        e.inverseWidth[p] = 1.0f / (e.gridLog2[p + 1] - e.gridLog2[p]);
    }
    return e;
}();
} // namespace voice_kernels::detail

#endif

HWY_BEFORE_NAMESPACE();
namespace voice_kernels
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// A table of up to 32 floats (64-byte aligned) indexed per lane, with indices below 24 at eight
// lanes. AVX-512 looks it up with one two-register permute (the grid has 22 points), AVX2 with
// three one-register permutes; narrower sets gather from memory.
template <class D, class VI>
hn::Vec<D> LookUp (D d, const float* HWY_RESTRICT table, VI index)
{
#if HWY_TARGET == HWY_AVX3
    if constexpr (hn::MaxLanes (D {}) == 16)
    {
        const auto low = hn::Load (d, table), high = hn::Load (d, table + 16);
        return hn::Vec<D> { _mm512_permutex2var_ps (low.raw, index.raw, high.raw) };
    }
#elif HWY_TARGET == HWY_AVX2
    if constexpr (hn::MaxLanes (D {}) == 8)
    {
        // Three in-register permutes and a choice between them: gathers are slow on some
        // processors. The first 24 entries are reachable.
        const hn::RebindToSigned<D> di;
        const auto within = hn::IndicesFromVec (d, hn::And (index, hn::Set (di, 7)));
        const auto first = hn::TableLookupLanes (hn::Load (d, table), within);
        const auto second = hn::TableLookupLanes (hn::Load (d, table + 8), within);
        const auto third = hn::TableLookupLanes (hn::Load (d, table + 16), within);
        return hn::IfThenElse (
            hn::RebindMask (d, hn::Lt (index, hn::Set (di, 8))), first,
            hn::IfThenElse (hn::RebindMask (d, hn::Lt (index, hn::Set (di, 16))), second, third));
    }
#endif
    return hn::GatherIndex (d, table, index);
}

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
// Eight vectors of eight floats transposed in place: lane j of vector k goes to lane k of vector j.
template <class D, class V>
HWY_INLINE void Transpose8x8 (D d, V (&rows)[8])
{
    const hn::Repartition<double, D> dd;
    V pairs[8], quads[8];
    for (size_t p = 0; p < 8; p += 2)
    {
        pairs[p] = hn::InterleaveLower (d, rows[p], rows[p + 1]);
        pairs[p + 1] = hn::InterleaveUpper (d, rows[p], rows[p + 1]);
    }
    for (size_t q = 0; q < 8; q += 4)
    {
        const auto a = hn::BitCast (dd, pairs[q]), b = hn::BitCast (dd, pairs[q + 2]);
        const auto c = hn::BitCast (dd, pairs[q + 1]), e = hn::BitCast (dd, pairs[q + 3]);
        quads[q] = hn::BitCast (d, hn::InterleaveLower (dd, a, b));
        quads[q + 1] = hn::BitCast (d, hn::InterleaveUpper (dd, a, b));
        quads[q + 2] = hn::BitCast (d, hn::InterleaveLower (dd, c, e));
        quads[q + 3] = hn::BitCast (d, hn::InterleaveUpper (dd, c, e));
    }
    for (size_t j = 0; j < 4; ++j)
    {
        rows[j] = hn::ConcatLowerLower (d, quads[j + 4], quads[j]);
        rows[j + 4] = hn::ConcatUpperUpper (d, quads[j + 4], quads[j]);
    }
}
#endif

// e^x for x at most 88, within two units in the last place (below -86, the value at -86): the
// library form's reduction and polynomial with a cheaper rounding and scaling, since the voice's
// arguments never come near the float range's ends.
template <class D, class V>
HWY_INLINE V QuickExp (D d, V x)
{
    const hn::RebindToSigned<D> di;
    x = hn::Max (x, hn::Set (d, -86.0f));
    const auto whole = hn::Round (hn::Mul (x, hn::Set (d, 1.442695040888963f)));
    // x - whole ln 2 in two parts, exact to float precision.
    auto r = hn::MulAdd (whole, hn::Set (d, -0.693145751953125f), x);
    r = hn::MulAdd (whole, hn::Set (d, -1.428606765330187045e-6f), r);
    // e^r - 1 - r over r^2 (its terms in pairs, for a short chain of dependent operations), then
    // e^r.
    const auto r2 = hn::Mul (r, r);
    const auto low = hn::MulAdd (hn::Set (d, 0.166666671633720397949219f), r, hn::Set (d, 0.5f));
    const auto middle =
        hn::MulAdd (hn::Set (d, 0.00833336077630519866943359f), r, hn::Set (d, 0.0416664853692054748535156f));
    const auto high = hn::MulAdd (hn::Set (d, 0.000198527617612853646278381f), r,
                                  hn::Set (d, 0.00139304355252534151077271f));
    const auto p = hn::MulAdd (hn::MulAdd (high, r2, middle), r2, low);
    const auto expR = hn::Add (hn::MulAdd (p, r2, r), hn::Set (d, 1.0f));
    // Times 2^whole, added to the exponent bits.
    return hn::BitCast (d, hn::Add (hn::BitCast (di, expR), hn::ShiftLeft<23> (hn::ConvertTo (di, whole))));
}

float PartialLevels (const PartialLevelInputs& in, float* HWY_RESTRICT levels)
{
    using namespace spectral_data;
    const hn::ScalableTag<float> d;
    const hn::RebindToSigned<decltype (d)> di;
    const size_t lanes = hn::Lanes (d);

    const auto& envelope = detail::paddedEnvelope;
    const float* grid = envelope.gridLog2;
    const auto& log2Numbers = detail::log2PartialNumbers();
    constexpr int last = gridSize - 1;

    const auto firstPoint = hn::Set (d, grid[0]);
    const auto lastPoint = hn::Set (d, grid[last]);
    const auto highestClamp = hn::Set (d, grid[last] - 0.0001f);
    const auto log2Frequency = hn::Set (d, in.log2Frequency);
    const auto dbToExponent = hn::Set (d, detail::ln10 / 20.0f);
    const auto count = hn::Set (di, in.count);
    auto sumOfSquares = hn::Zero (d);

    // The envelope is linear in each table, so the tables combine at the grid points first and
    // only the combination is interpolated.
    alignas (64) float pointDb[partialSlots + 16] {};
    const auto b = hn::Set (d, in.b), c = hn::Set (d, in.c),
               curveSquare = hn::Set (d, (in.b - 0.2f) * (in.b - 0.2f));
    for (size_t p = 0; p < (size_t) gridSize; p += lanes)
    {
        auto db = hn::MulAdd (hn::Load (d, envelope.slopeB + p), b, hn::Load (d, envelope.base + p));
        db = hn::MulAdd (hn::Load (d, envelope.slopeC + p), c, db);
        db = hn::MulAdd (hn::Load (d, envelope.curveD + p), curveSquare, db);
        hn::Store (db, d, pointDb + p);
    }
    for (size_t p = (size_t) gridSize; p < partialSlots; ++p)
        pointDb[p] = 0.0f;
    if (in.gridOffsetDb != nullptr)
        for (size_t p = 0; p < (size_t) gridSize; ++p)
            pointDb[p] += in.gridOffsetDb[p];

    // Each segment's slope. The grid lies within 3e-6 octave of g0 + k / 4, so arithmetic alone
    // finds a partial's segment; beside a grid point it may pick the neighbouring segment, whose
    // line meets this one there: the level differs by less than 2e-4 dB.
    alignas (64) float slopes[partialSlots] {};
    for (size_t p = 0; p + 1 < (size_t) gridSize; p += lanes)
        hn::Store (hn::Mul (hn::Sub (hn::LoadU (d, pointDb + p + 1), hn::Load (d, pointDb + p)),
                            hn::Load (d, envelope.inverseWidth + p)),
                   d, slopes + p);

    size_t i = 0;
    for (; i < (size_t) in.count; i += lanes)
    {
        const auto octave = hn::Add (hn::LoadU (d, log2Numbers.data() + i), log2Frequency);
        const auto clamped =
            hn::IfThenElse (hn::Lt (octave, firstPoint), firstPoint, hn::Min (octave, highestClamp));
        const auto guess = hn::ConvertTo (di, hn::Mul (hn::Sub (clamped, firstPoint), hn::Set (d, 4.0f)));
        const auto k = hn::Min (hn::Max (guess, hn::Zero (di)), hn::Set (di, last - 1));
        auto levelDb = hn::MulAdd (LookUp (d, slopes, k), hn::Sub (clamped, LookUp (d, grid, k)),
                                   LookUp (d, pointDb, k));
        levelDb = hn::Add (levelDb, hn::LoadU (d, in.lowCorrectionDb + i));
        // Beyond the last grid point the envelope rolls off at 10 dB per octave.
        levelDb = hn::IfThenElse (
            hn::Gt (octave, lastPoint),
            hn::Sub (levelDb, hn::Mul (hn::Sub (octave, lastPoint), hn::Set (d, 10.0f))), levelDb);

        const auto p = hn::Mul (hn::Sub (octave, hn::Set (d, detail::log2Of1700)), hn::Set (d, 1.25f));
        const auto formant = QuickExp (d, hn::Mul (hn::Set (d, -0.5f), hn::Mul (p, p)));
        levelDb = hn::Add (hn::Add (levelDb, hn::LoadU (d, in.jitterDb + i)),
                           hn::Mul (hn::Set (d, in.harmonicFormantDb), formant));

        if (in.brightnessDb != 0.0f)
        {
            const auto q = hn::Mul (hn::Set (d, 2.0f), hn::Sub (octave, hn::Set (d, detail::log2Of2400)));
            const auto v = hn::Mul (hn::Sub (octave, hn::Set (d, detail::log2Of1200)), hn::Set (d, 2.5f));
            const auto bump = QuickExp (d, hn::Mul (hn::Set (d, -0.5f), hn::Mul (q, q)));
            const auto dip = QuickExp (d, hn::Mul (hn::Set (d, -0.5f), hn::Mul (v, v)));
            levelDb = hn::Add (levelDb, hn::Mul (hn::Sub (bump, hn::Mul (hn::Set (d, 0.35f), dip)),
                                                 hn::Set (d, in.brightnessDb)));
        }

        const auto live = hn::RebindMask (d, hn::Lt (hn::Iota (di, (int) i), count));
        const auto level = hn::IfThenElseZero (live, QuickExp (d, hn::Mul (levelDb, dbToExponent)));
        hn::StoreU (level, d, levels + i);
        sumOfSquares = hn::MulAdd (level, level, sumOfSquares);
    }
    for (; i < (size_t) partialSlots; i += lanes)
        hn::StoreU (hn::Zero (d), d, levels + i);
    return hn::GetLane (hn::SumOfLanes (d, sumOfSquares));
}

void NoiseBandGains (const NoiseBandInputs& in, float* HWY_RESTRICT gains)
{
    const hn::CappedTag<float, 8> d;
    const size_t lanes = hn::Lanes (d);
    const auto b = hn::Set (d, in.b), c = hn::Set (d, in.c);
    // The gain is the root of the band's power: e^(level ln 10 / 20) times the root of the scale.
    const auto dbToExponent = hn::Set (d, detail::ln10 / 20.0f);
    const auto gainScale = hn::Set (d, std::sqrt (std::max (in.powerScale, 0.0f)) * in.gainScale);
    const auto burst = hn::Set (d, in.burst);

    for (size_t i = 0; i < (size_t) bandSlots; i += lanes)
    {
        const auto levelDb =
            hn::Add (hn::Add (hn::LoadU (d, in.fixedDb + i), hn::Mul (b, hn::LoadU (d, in.slopeB + i))),
                     hn::Mul (c, hn::LoadU (d, in.slopeC + i)));
        auto gain = hn::Mul (QuickExp (d, hn::Mul (levelDb, dbToExponent)), gainScale);
        gain = hn::IfThenElse (hn::Gt (hn::LoadU (d, in.burstMask + i), hn::Zero (d)), hn::Mul (gain, burst),
                               gain);
        hn::StoreU (hn::Mul (gain, hn::LoadU (d, in.liveMask + i)), d, gains + i);
    }
}

void UpdateJitter (float* HWY_RESTRICT slow, float* HWY_RESTRICT fast,
                   const float* HWY_RESTRICT gaussianPairs, const float* HWY_RESTRICT slowScale,
                   const float* HWY_RESTRICT fastScale, float slowPole, float fastPole, int count)
{
    const hn::CappedTag<float, 8> d;
    const size_t lanes = hn::Lanes (d);
    const auto slowPoles = hn::Set (d, slowPole), fastPoles = hn::Set (d, fastPole);
    size_t i = 0;
    for (; i + lanes <= (size_t) count; i += lanes)
    {
        hn::Vec<decltype (d)> slowNoise, fastNoise;
        hn::LoadInterleaved2 (d, gaussianPairs + 2 * i, slowNoise, fastNoise);
        hn::StoreU (hn::Add (hn::Mul (slowPoles, hn::LoadU (d, slow + i)),
                             hn::Mul (hn::LoadU (d, slowScale + i), slowNoise)),
                    d, slow + i);
        hn::StoreU (hn::Add (hn::Mul (fastPoles, hn::LoadU (d, fast + i)),
                             hn::Mul (hn::LoadU (d, fastScale + i), fastNoise)),
                    d, fast + i);
    }
    for (; i < (size_t) count; ++i)
    {
        slow[i] = slowPole * slow[i] + slowScale[i] * gaussianPairs[2 * i];
        fast[i] = fastPole * fast[i] + fastScale[i] * gaussianPairs[2 * i + 1];
    }
}

void TickPhasor (double phase, double increment, int firstLane, double* HWY_RESTRICT phases,
                 float* HWY_RESTRICT cosines, float* HWY_RESTRICT sines)
{
    const hn::CappedTag<double, laneCount> d;
    const hn::Rebind<float, decltype (d)> df;
    const hn::Rebind<int32_t, decltype (d)> di;
    const size_t lanes = hn::Lanes (d);
    for (size_t i = 0; i < (size_t) laneCount; i += lanes)
    {
        // Lanes before the first are never played; they hold the run's starting phase.
        const auto steps = hn::Max (hn::Zero (d), hn::Iota (d, (double) ((int) i - firstLane + 1)));
        const auto advanced = hn::Add (hn::Set (d, phase), hn::Mul (steps, hn::Set (d, increment)));
        const auto wrapped = hn::Sub (advanced, hn::Floor (advanced));
        hn::StoreU (wrapped, d, phases + i);

        // 2 pi phase = quadrant x pi / 2 + x, with x within pi / 4 of zero: the reduction is exact
        // in double, and the rest is a polynomial in float.
        const auto quadrant = hn::Round (hn::Mul (wrapped, hn::Set (d, 4.0)));
        const auto rest = hn::Sub (wrapped, hn::Mul (quadrant, hn::Set (d, 0.25)));
        const auto x = hn::Mul (hn::DemoteTo (df, rest), hn::Set (df, (float) detail::twoPi));
        const auto x2 = hn::Mul (x, x);
        auto sine = hn::MulAdd (x2, hn::Set (df, -1.9515295891e-4f), hn::Set (df, 8.3321608736e-3f));
        sine = hn::MulAdd (x2, sine, hn::Set (df, -1.6666654611e-1f));
        sine = hn::MulAdd (hn::Mul (x2, x), sine, x);
        auto cosine =
            hn::MulAdd (x2, hn::Set (df, 2.443315711809948e-5f), hn::Set (df, -1.388731625493765e-3f));
        cosine = hn::MulAdd (x2, cosine, hn::Set (df, 4.166664568298827e-2f));
        cosine = hn::MulAdd (x2, cosine, hn::Set (df, -0.5f));
        cosine = hn::MulAdd (x2, cosine, hn::Set (df, 1.0f));

        // Odd quadrants swap the two; the cosine is negative in quadrants 1 and 2, the sine in 2
        // and 3 (quadrant 4 is quadrant 0).
        const auto q = hn::DemoteTo (di, quadrant);
        const auto odd = hn::RebindMask (df, hn::Eq (hn::And (q, hn::Set (di, 1)), hn::Set (di, 1)));
        const auto cosSign =
            hn::BitCast (df, hn::ShiftLeft<30> (hn::And (hn::Add (q, hn::Set (di, 1)), hn::Set (di, 2))));
        const auto sinSign = hn::BitCast (df, hn::ShiftLeft<30> (hn::And (q, hn::Set (di, 2))));
        hn::StoreU (hn::Xor (hn::IfThenElse (odd, sine, cosine), cosSign), df, cosines + i);
        hn::StoreU (hn::Xor (hn::IfThenElse (odd, cosine, sine), sinSign), df, sines + i);
    }
}

void PartialBank (const float* HWY_RESTRICT fundamentalCos, const float* HWY_RESTRICT fundamentalSin,
                  const float* HWY_RESTRICT startCos, const float* HWY_RESTRICT startSin,
                  const float* HWY_RESTRICT amplitude, const float* HWY_RESTRICT step, int numPartials,
                  float* HWY_RESTRICT harmonics)
{
    const hn::CappedTag<float, laneCount> d;
    const size_t lanes = hn::Lanes (d);
    for (size_t lane0 = 0; lane0 < (size_t) laneCount; lane0 += lanes)
    {
        const auto cr = hn::LoadU (d, fundamentalCos + lane0);
        const auto ci = hn::LoadU (d, fundamentalSin + lane0);
        const auto laneIndex = hn::Iota (d, (float) lane0);
        // Four interleaved chains of powers: partial n + 4 is partial n times the fourth power, so
        // no chain of dependent multiplications is longer than seven, and each power is used as
        // soon as it is made.
        using V = hn::Vec<decltype (d)>;
        const auto times = [] (V ar, V ai, V br, V bi, V& outR, V& outI)
        {
            outR = hn::MulSub (ar, br, hn::Mul (ai, bi));
            outI = hn::MulAdd (ar, bi, hn::Mul (ai, br));
        };
        V powerCos[4], powerSin[4];
        powerCos[0] = cr;
        powerSin[0] = ci;
        times (cr, ci, cr, ci, powerCos[1], powerSin[1]);
        times (powerCos[1], powerSin[1], cr, ci, powerCos[2], powerSin[2]);
        times (powerCos[1], powerSin[1], powerCos[1], powerSin[1], powerCos[3], powerSin[3]);
        const V fourthCos = powerCos[3], fourthSin = powerSin[3];

        auto sum = hn::Zero (d);
        for (int first = 0; first < numPartials; first += 4)
        {
            for (int chain = 0; chain < 4 && first + chain < numPartials; ++chain)
            {
                const int k = first + chain;
                const auto amp = hn::MulAdd (laneIndex, hn::Set (d, step[k]), hn::Set (d, amplitude[k]));
                const auto rotated = hn::MulSub (powerCos[chain], hn::Set (d, startCos[k]),
                                                 hn::Mul (powerSin[chain], hn::Set (d, startSin[k])));
                sum = hn::MulAdd (rotated, amp, sum);
            }
            if (first + 4 < numPartials)
                for (int chain = 0; chain < 4; ++chain)
                    times (powerCos[chain], powerSin[chain], fourthCos, fourthSin, powerCos[chain],
                           powerSin[chain]);
        }
        hn::StoreU (sum, d, harmonics + lane0);
    }
}

void BandNoise (BandFilterState bands, const float* HWY_RESTRICT input, float* HWY_RESTRICT out, int count)
{
#if HWY_TARGET == HWY_SCALAR
    // One lane: every band's coefficients and state in variables of their own, and one sum a
    // sample (the form the compiler does best with here).
    {
        const hn::CappedTag<float, 1> d;
        using V = hn::Vec<decltype (d)>;
        V b0[bandSlots], a1[bandSlots], a2[bandSlots], s1[bandSlots], s2[bandSlots], gain[bandSlots],
            step[bandSlots];
        for (size_t c = 0; c < (size_t) bandSlots; ++c)
        {
            b0[c] = hn::Set (d, bands.b0[c]);
            a1[c] = hn::Set (d, bands.a1[c]);
            a2[c] = hn::Set (d, bands.a2[c]);
            s1[c] = hn::Set (d, bands.s1[c]);
            s2[c] = hn::Set (d, bands.s2[c]);
            gain[c] = hn::Set (d, bands.gain[c]);
            step[c] = hn::Set (d, bands.gainStep[c]);
        }
        for (int j = 0; j < count; ++j)
        {
            const auto x = hn::Set (d, input[j]);
            auto noise = hn::Zero (d);
            for (size_t c = 0; c < (size_t) bandSlots; ++c)
            {
                const auto b0x = hn::Mul (b0[c], x);
                const auto y = hn::Add (b0x, s1[c]);
                s1[c] = hn::NegMulAdd (a1[c], y, s2[c]);
                s2[c] = hn::NegMulSub (a2[c], y, b0x);
                noise = hn::MulAdd (y, gain[c], noise);
                gain[c] = hn::Add (gain[c], step[c]);
            }
            out[j] += hn::GetLane (noise);
        }
        for (size_t c = 0; c < (size_t) bandSlots; ++c)
        {
            bands.s1[c] = hn::GetLane (s1[c]);
            bands.s2[c] = hn::GetLane (s2[c]);
            bands.gain[c] = hn::GetLane (gain[c]);
        }
    }
#else
    // A vector of bands at a time through up to eight samples, its coefficients and states in
    // registers, each sample's weighted outputs summed lane by lane; the lanes of the eight sums
    // are then added together (at eight lanes, by a transpose: eight sums at once).
    const hn::CappedTag<float, 8> d;
    using V = hn::Vec<decltype (d)>;
    constexpr size_t lanes = hn::MaxLanes (d);
    constexpr size_t chunks = (size_t) bandSlots / lanes;
    static_assert (chunks * lanes == (size_t) bandSlots);
    constexpr size_t group = 8;

    for (size_t start = 0; start < (size_t) std::max (count, 0); start += group)
    {
        const size_t samples = std::min (group, (size_t) count - start);
        V sums[group];
        for (auto& sum : sums)
            sum = hn::Zero (d);
        // A whole group (the usual case) runs without a test per sample.
        auto runBands = [&] (auto whole)
        {
            for (size_t at = 0; at < (size_t) bandSlots; at += lanes)
            {
                const auto b0 = hn::LoadU (d, bands.b0 + at), a1 = hn::LoadU (d, bands.a1 + at),
                           a2 = hn::LoadU (d, bands.a2 + at), step = hn::LoadU (d, bands.gainStep + at);
                auto s1 = hn::LoadU (d, bands.s1 + at), s2 = hn::LoadU (d, bands.s2 + at),
                     gain = hn::LoadU (d, bands.gain + at);
                for (size_t j = 0; j < group; ++j)
                {
                    if (! whole && j >= samples)
                        break;
                    const auto b0x = hn::Mul (b0, hn::Set (d, input[start + j]));
                    const auto y = hn::Add (b0x, s1);
                    s1 = hn::NegMulAdd (a1, y, s2);
                    s2 = hn::NegMulSub (a2, y, b0x);
                    sums[j] = hn::MulAdd (y, gain, sums[j]);
                    gain = hn::Add (gain, step);
                }
                hn::StoreU (s1, d, bands.s1 + at);
                hn::StoreU (s2, d, bands.s2 + at);
                hn::StoreU (gain, d, bands.gain + at);
            }
        };
        if (samples == group)
            runBands (std::true_type {});
        else
            runBands (std::false_type {});

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
        if (samples < group)
        {
            // The lanes added in the order the transpose adds them, so a split run sounds the same.
            for (size_t j = 0; j < samples; ++j)
            {
                alignas (32) float l[lanes];
                hn::Store (sums[j], d, l);
                out[start + j] += ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7]));
            }
            continue;
        }
        Transpose8x8 (d, sums);
        const auto total = hn::Add (hn::Add (hn::Add (sums[0], sums[1]), hn::Add (sums[2], sums[3])),
                                    hn::Add (hn::Add (sums[4], sums[5]), hn::Add (sums[6], sums[7])));
        alignas (32) float noise[group];
        hn::Store (total, d, noise);
        for (size_t j = 0; j < samples; ++j)
            out[start + j] += noise[j];
#else
        for (size_t j = 0; j < samples; ++j)
            out[start + j] += hn::GetLane (hn::SumOfLanes (d, sums[j]));
#endif
    }
#endif
}

void GaussianLanes (uint32_t* HWY_RESTRICT lanes, float* HWY_RESTRICT gaussians, uint32_t* HWY_RESTRICT ahead)
{
#if HWY_TARGET == HWY_SCALAR
    // One lane: the draws kept ahead are stepped on their own, and the chains one gaussian of
    // each at a time, which the compiler turns into vector code itself.
    {
        uint32_t y = lanes[gaussianLanesUsed];
        for (int k = 0; k < drawsAheadOfGaussians; ++k)
        {
            y ^= y << 13;
            y ^= y >> 17;
            y ^= y << 5;
            ahead[k] = y;
        }
        const hn::CappedTag<uint32_t, 1> d;
        const hn::Rebind<float, decltype (d)> df;
        const hn::RebindToSigned<decltype (d)> di;
        hn::Vec<decltype (d)> x[gaussianLaneSlots];
        for (size_t l = 0; l < (size_t) gaussianLaneSlots; ++l)
            x[l] = hn::Set (d, lanes[l]);
        alignas (64) float sums[4][gaussianLaneSlots];
        for (size_t j = 0; j < 4; ++j)
            for (size_t l = 0; l < (size_t) gaussianLaneSlots; ++l)
            {
                auto sum = hn::Zero (df);
                for (int k = 0; k < 4; ++k)
                {
                    auto z = x[l];
                    z = hn::Xor (z, hn::ShiftLeft<13> (z));
                    z = hn::Xor (z, hn::ShiftRight<17> (z));
                    z = hn::Xor (z, hn::ShiftLeft<5> (z));
                    x[l] = z;
                    sum = hn::Add (sum, hn::ConvertTo (df, hn::BitCast (di, z)));
                }
                sums[j][l] = hn::GetLane (hn::Mul (sum, hn::Set (df, 4.656612873077393e-10f * 0.866f)));
            }
        for (size_t l = 0; l < (size_t) gaussianLaneSlots; ++l)
        {
            lanes[l] = hn::GetLane (x[l]);
            for (size_t j = 0; j < 4; ++j)
                gaussians[4 * l + j] = sums[j][l];
        }
    }
#else
    // Sixteen independent xorshift32 chains side by side, each sixteen steps long.
    const hn::CappedTag<uint32_t, gaussianLaneSlots> d;
    const hn::Rebind<float, decltype (d)> df;
    const hn::RebindToSigned<decltype (d)> di;
    using V = hn::Vec<decltype (d)>;
    const size_t lanesPerVector = hn::Lanes (d);
    const size_t vectors = (size_t) gaussianLaneSlots / lanesPerVector;
    // Each draw's uniform is its value times 2^-31, a power of two, so scaling the sum of four
    // values once gives exactly the sum of their uniforms, scaled.
    const auto scale = hn::Set (df, 4.656612873077393e-10f * 0.866f);
    // The vector holding the lane whose first draws are also kept.
    const size_t aheadVector = (size_t) gaussianLanesUsed / lanesPerVector;
    alignas (64) uint32_t aheadRows[drawsAheadOfGaussians][gaussianLaneSlots];

    V x[gaussianLaneSlots];
    for (size_t v = 0; v < vectors; ++v)
        x[v] = hn::LoadU (d, lanes + v * lanesPerVector);

    for (size_t v = 0; v < vectors; ++v)
    {
        hn::Vec<decltype (df)> sums[4];
        size_t step = 0;
        for (auto& sum : sums)
        {
            sum = hn::Zero (df);
            for (int k = 0; k < 4; ++k, ++step)
            {
                auto y = x[v];
                y = hn::Xor (y, hn::ShiftLeft<13> (y));
                y = hn::Xor (y, hn::ShiftRight<17> (y));
                y = hn::Xor (y, hn::ShiftLeft<5> (y));
                x[v] = y;
                sum = hn::Add (sum, hn::ConvertTo (df, hn::BitCast (di, y)));
                if (v == aheadVector && step < (size_t) drawsAheadOfGaussians)
                    hn::Store (y, d, aheadRows[step]);
            }
            sum = hn::Mul (sum, scale);
        }
        // Lane l's four gaussians go to 4 l .. 4 l + 3.
        hn::StoreInterleaved4 (sums[0], sums[1], sums[2], sums[3], df, gaussians + 4 * v * lanesPerVector);
        hn::StoreU (x[v], d, lanes + v * lanesPerVector);
    }
    for (size_t step = 0; step < (size_t) drawsAheadOfGaussians; ++step)
        ahead[step] = aheadRows[step][(size_t) gaussianLanesUsed % lanesPerVector];
#endif
}

// The room's taps of one vector of every line's outputs, and in place of the outputs each
// line's feedback: reflected (less a quarter of their sum) and scaled by its gain.
template <class D, class V>
HWY_INLINE void TapsAndFeedback (D d, const RoomLines& room, V (&lines)[roomLineCount], V& left, V& right)
{
    V sum = hn::Zero (d);
    left = hn::Zero (d);
    right = hn::Zero (d);
    for (size_t k = 0; k < (size_t) roomLineCount; ++k)
    {
        sum = hn::Add (sum, lines[k]);
        left = hn::MulAdd (hn::Set (d, room.leftTaps[k]), lines[k], left);
        right = hn::MulAdd (hn::Set (d, room.rightTaps[k]), lines[k], right);
    }
    const V mean = hn::Mul (hn::Set (d, 0.25f), sum);
    for (size_t k = 0; k < (size_t) roomLineCount; ++k)
        lines[k] = hn::Mul (hn::Sub (lines[k], mean), hn::Set (d, room.gains[k]));
}

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
// The room's lines eight samples at a time: taps and feedback with vectors along time, then the
// low-pass with one vector across the eight lines per sample (a transpose each way), so every
// sample is computed alike wherever a stretch starts.
void RoomLinesEightWide (const RoomLines& room, const float* HWY_RESTRICT input, float* HWY_RESTRICT wetLeft,
                         float* HWY_RESTRICT wetRight, int count)
{
    const hn::CappedTag<float, 8> d;
    using V = hn::Vec<decltype (d)>;
    constexpr size_t lanes = 8;
    static_assert (roomLineCount == 8);
    const auto total = (size_t) std::clamp (count, 0, roomStretchLimit);
    const auto damping = hn::Set (d, room.damping), lift = hn::Set (d, 1.0f - room.damping);
    auto state = hn::LoadU (d, room.dampingStates);

    // One vector of every line (outputs in, new inputs out), of which the first `valid` lanes
    // are samples.
    auto stepVector = [&] (V (&lines)[roomLineCount], V x, V& left, V& right, size_t valid)
    {
        TapsAndFeedback (d, room, lines, left, right);

        // Now one vector per sample across the lines.
        Transpose8x8 (d, lines);
        // y = damping y + (1 - damping) f: one dependent operation a sample.
        for (size_t j = 0; j < lanes; ++j)
            lines[j] = hn::Mul (lines[j], lift);
        for (size_t j = 0; j < lanes; ++j)
            if (j < valid)
            {
                state = hn::MulAdd (damping, state, lines[j]);
                lines[j] = state;
            }
        Transpose8x8 (d, lines);

        for (size_t k = 0; k < (size_t) roomLineCount; ++k)
            lines[k] = hn::MulAdd (hn::Set (d, room.inputWeights[k]), x, lines[k]);
    };

    size_t at = 0;
    for (; at + lanes <= total; at += lanes)
    {
        V lines[roomLineCount], left, right;
        for (size_t k = 0; k < (size_t) roomLineCount; ++k)
            lines[k] = hn::LoadU (d, room.lines[k] + at);
        stepVector (lines, hn::LoadU (d, input + at), left, right, lanes);
        for (size_t k = 0; k < (size_t) roomLineCount; ++k)
            hn::StoreU (lines[k], d, room.lines[k] + at);
        hn::StoreU (left, d, wetLeft + at);
        hn::StoreU (right, d, wetRight + at);
    }
    if (at < total)
    {
        // The rest, through zero-padded scratch.
        const size_t valid = total - at;
        alignas (32) float scratch[roomLineCount + 1][lanes] {};
        V lines[roomLineCount], left, right;
        for (size_t k = 0; k < (size_t) roomLineCount; ++k)
        {
            std::copy_n (room.lines[k] + at, valid, scratch[k]);
            lines[k] = hn::Load (d, scratch[k]);
        }
        std::copy_n (input + at, valid, scratch[roomLineCount]);
        stepVector (lines, hn::Load (d, scratch[roomLineCount]), left, right, valid);
        for (size_t k = 0; k < (size_t) roomLineCount; ++k)
        {
            hn::Store (lines[k], d, scratch[k]);
            std::copy_n (scratch[k], valid, room.lines[k] + at);
        }
        hn::Store (left, d, scratch[0]);
        std::copy_n (scratch[0], valid, wetLeft + at);
        hn::Store (right, d, scratch[0]);
        std::copy_n (scratch[0], valid, wetRight + at);
    }
    hn::StoreU (state, d, room.dampingStates);
}
#endif

void RoomLinesKernel (const RoomLines& room, const float* HWY_RESTRICT input, float* HWY_RESTRICT wetLeft,
                      float* HWY_RESTRICT wetRight, int count)
{
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
    RoomLinesEightWide (room, input, wetLeft, wetRight, count);
#else
    // Vectors run along time, one per line, for everything that is per sample; only the low-pass
    // recursion runs sample by sample, the eight lines side by side. Each sample is computed the
    // same way wherever a stretch starts or ends, so any split of a block renders the same.
    const hn::CappedTag<float, 8> d;
    using V = hn::Vec<decltype (d)>;
    constexpr size_t mostLanes = 8;
    const size_t lanes = hn::Lanes (d);
    const auto total = (size_t) std::clamp (count, 0, roomStretchLimit);

    alignas (32) float feedback[roomLineCount][roomStretchLimit + mostLanes];
    alignas (32) float padded[roomLineCount][mostLanes], paddedInput[mostLanes], paddedLeft[mostLanes],
        paddedRight[mostLanes];

    // A whole vector of every line from `at`, or the remainder copied into zero-padded scratch.
    auto lineVectors = [&] (size_t at, size_t valid, V (&outputs)[roomLineCount], V& x)
    {
        if (valid == lanes)
        {
            for (size_t k = 0; k < (size_t) roomLineCount; ++k)
                outputs[k] = hn::LoadU (d, room.lines[k] + at);
            x = hn::LoadU (d, input + at);
            return;
        }
        for (size_t k = 0; k < (size_t) roomLineCount; ++k)
        {
            std::fill (padded[k], padded[k] + mostLanes, 0.0f);
            std::copy (room.lines[k] + at, room.lines[k] + at + valid, padded[k]);
            outputs[k] = hn::Load (d, padded[k]);
        }
        std::fill (paddedInput, paddedInput + mostLanes, 0.0f);
        std::copy (input + at, input + at + valid, paddedInput);
        x = hn::Load (d, paddedInput);
    };

    // Taps and the reflected, scaled feedback of every line.
    for (size_t at = 0; at < total; at += lanes)
    {
        const size_t valid = std::min (lanes, total - at);
        V outputs[roomLineCount], x;
        lineVectors (at, valid, outputs, x);

        V left, right;
        TapsAndFeedback (d, room, outputs, left, right);
        for (size_t k = 0; k < (size_t) roomLineCount; ++k)
            hn::Store (outputs[k], d, feedback[k] + at);

        if (valid == lanes)
        {
            hn::StoreU (left, d, wetLeft + at);
            hn::StoreU (right, d, wetRight + at);
        }
        else
        {
            hn::Store (left, d, paddedLeft);
            hn::Store (right, d, paddedRight);
            std::copy (paddedLeft, paddedLeft + valid, wetLeft + at);
            std::copy (paddedRight, paddedRight + valid, wetRight + at);
        }
    }

    // The one-pole low-pass of each line, in place: eight independent chains per sample.
    float state[roomLineCount];
    std::copy (room.dampingStates, room.dampingStates + roomLineCount, state);
    const float damping = room.damping;
    for (size_t i = 0; i < total; ++i)
        for (size_t k = 0; k < (size_t) roomLineCount; ++k)
        {
            const float f = feedback[k][i];
            state[k] = f + damping * (state[k] - f);
            feedback[k][i] = state[k];
        }
    std::copy (state, state + roomLineCount, room.dampingStates);

    // Each line takes its share of the input plus its low-passed feedback.
    for (size_t at = 0; at < total; at += lanes)
    {
        const size_t valid = std::min (lanes, total - at);
        const V x = valid == lanes ? hn::LoadU (d, input + at)
                                   : [&]
        {
            std::fill (paddedInput, paddedInput + mostLanes, 0.0f);
            std::copy (input + at, input + at + valid, paddedInput);
            return hn::Load (d, paddedInput);
        }();
        for (size_t k = 0; k < (size_t) roomLineCount; ++k)
        {
            const V line = hn::MulAdd (hn::Set (d, room.inputWeights[k]), x, hn::Load (d, feedback[k] + at));
            if (valid == lanes)
            {
                hn::StoreU (line, d, room.lines[k] + at);
            }
            else
            {
                hn::Store (line, d, padded[k]);
                std::copy (padded[k], padded[k] + valid, room.lines[k] + at);
            }
        }
    }
#endif
}

void MixOutput (const OutputMix& mix, int count)
{
    const hn::CappedTag<float, 8> d;
    const size_t lanes = hn::Lanes (d);
    const auto instrumentScale = hn::Set (d, mix.instrumentScale),
               referenceScale = hn::Set (d, mix.referenceScale);
    const auto ceiling = hn::Set (d, mix.ceiling), floor = hn::Set (d, -mix.ceiling),
               half = hn::Set (d, 0.5f);
    size_t i = 0;
    for (; i + lanes <= (size_t) std::max (count, 0); i += lanes)
    {
        const auto sL = hn::Min (
            hn::Max (hn::Mul (hn::LoadU (d, mix.instrumentLeft + i), instrumentScale), floor), ceiling);
        const auto sR = hn::Min (
            hn::Max (hn::Mul (hn::LoadU (d, mix.instrumentRight + i), instrumentScale), floor), ceiling);
        const auto rL = hn::Mul (hn::LoadU (d, mix.referenceLeft + i), referenceScale);
        const auto rR = hn::Mul (hn::LoadU (d, mix.referenceRight + i), referenceScale);
        const auto instrumentMono = hn::Mul (hn::Add (sR, sL), half);
        const auto referenceMono = hn::Mul (hn::Add (rR, rL), half);
        hn::StoreU (sL, d, mix.instrumentLeft + i);
        hn::StoreU (sR, d, mix.instrumentRight + i);
        hn::StoreU (instrumentMono, d, mix.instrumentMono + i);
        hn::StoreU (referenceMono, d, mix.referenceLeft + i);
        if (mix.out1 != nullptr)
        {
            hn::StoreU (hn::Add (rL, sL), d, mix.out0 + i);
            hn::StoreU (hn::Add (rR, sR), d, mix.out1 + i);
        }
        else if (mix.out0 != nullptr)
        {
            hn::StoreU (hn::Add (referenceMono, instrumentMono), d, mix.out0 + i);
        }
    }
    if (i < (size_t) std::max (count, 0))
    {
        OutputMix rest = mix;
        for (float** channel :
             { &rest.instrumentLeft, &rest.instrumentRight, &rest.referenceLeft, &rest.instrumentMono })
            *channel += i;
        rest.referenceRight += i;
        if (rest.out0 != nullptr)
            rest.out0 += i;
        if (rest.out1 != nullptr)
            rest.out1 += i;
        mixOutputReference (rest, count - (int) i);
    }
}

} // namespace HWY_NAMESPACE
} // namespace voice_kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace voice_kernels
{
namespace
{
// One entry per kernel, all from the same instruction set.
struct KernelTable
{
    decltype (&HWY_STATIC_DISPATCH (PartialLevels)) partialLevels;
    decltype (&HWY_STATIC_DISPATCH (NoiseBandGains)) noiseBandGains;
    decltype (&HWY_STATIC_DISPATCH (UpdateJitter)) updateJitter;
    decltype (&HWY_STATIC_DISPATCH (TickPhasor)) tickPhasor;
    decltype (&HWY_STATIC_DISPATCH (PartialBank)) partialBank;
    decltype (&HWY_STATIC_DISPATCH (BandNoise)) bandNoise;
    decltype (&HWY_STATIC_DISPATCH (GaussianLanes)) gaussianLanes;
    decltype (&HWY_STATIC_DISPATCH (RoomLinesKernel)) roomLines;
    decltype (&HWY_STATIC_DISPATCH (MixOutput)) mixOutput;
};

// Every kernel of one instruction set, filled member by member so that none is left out.
#define NOLVAR_KERNEL_TABLE(ns)                                                                              \
    []                                                                                                       \
    {                                                                                                        \
        KernelTable table {};                                                                                \
        table.partialLevels = &ns::PartialLevels;                                                            \
        table.noiseBandGains = &ns::NoiseBandGains;                                                          \
        table.updateJitter = &ns::UpdateJitter;                                                              \
        table.tickPhasor = &ns::TickPhasor;                                                                  \
        table.partialBank = &ns::PartialBank;                                                                \
        table.bandNoise = &ns::BandNoise;                                                                    \
        table.gaussianLanes = &ns::GaussianLanes;                                                            \
        table.roomLines = &ns::RoomLinesKernel;                                                              \
        table.mixOutput = &ns::MixOutput;                                                                    \
        return table;                                                                                        \
    }()

std::atomic<bool> avx512Allowed { true };

#if HWY_ARCH_X86
struct CpuFeatures
{
    bool sse4 = false, avx2 = false, avx512 = false;
};

void cpuid (unsigned leaf, unsigned subleaf, unsigned (&regs)[4]) noexcept
{
#if defined(_MSC_VER)
    int values[4];
    __cpuidex (values, (int) leaf, (int) subleaf);
    for (int i = 0; i < 4; ++i)
        regs[i] = (unsigned) values[i];
#else
    __cpuid_count (leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
#endif
}

unsigned long long enabledStateComponents() noexcept
{
#if defined(_MSC_VER)
    return _xgetbv (0);
#else
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return ((unsigned long long) high << 32) | low;
#endif
}

// Every feature Highway compiles each set with, as the processor reports it, and whether the
// operating system saves the wider registers.
CpuFeatures cpuFeatures() noexcept
{
    CpuFeatures f;
    unsigned regs[4] {};
    cpuid (0, 0, regs);
    const unsigned highestLeaf = regs[0];
    cpuid (1, 0, regs);
    const unsigned ecx1 = regs[2];
    auto bit = [] (unsigned value, int index) { return ((value >> index) & 1u) != 0; };

    f.sse4 = bit (ecx1, 9) && bit (ecx1, 19) && bit (ecx1, 20) && bit (ecx1, 1) && bit (ecx1, 25);
    if (! f.sse4 || ! bit (ecx1, 27) || ! bit (ecx1, 28) || highestLeaf < 7)
        return f; // no AVX, or the system does not save its registers

    const auto state = enabledStateComponents();
    cpuid (7, 0, regs);
    const unsigned ebx7 = regs[1];
    f.avx2 = (state & 0x6) == 0x6 && bit (ecx1, 12) && bit (ecx1, 29) && bit (ebx7, 5) && bit (ebx7, 3) &&
             bit (ebx7, 8);
    f.avx512 = f.avx2 && (state & 0xe6) == 0xe6 && bit (ebx7, 16) && bit (ebx7, 17) && bit (ebx7, 30) &&
               bit (ebx7, 31);
    return f;
}
#endif

// The widest set the processor (and the system) can run.
// The widest set allowed: 3 AVX-512, 2 AVX2, 1 SSE4, 0 baseline.
int allowedLevel() noexcept
{
    const char* limit = std::getenv ("NOLVAR_SIMD_LIMIT");
    const std::string_view name = limit != nullptr ? limit : "";
    const int level = name == "baseline" ? 0 : name == "sse4" ? 1 : name == "avx2" ? 2 : 3;
    return avx512Allowed.load() ? level : std::min (level, 2);
}

KernelTable chooseKernels() noexcept
{
#if HWY_ARCH_X86
    const auto features = cpuFeatures();
    const int level = allowedLevel();
    if (features.avx512 && level >= 3)
        return NOLVAR_KERNEL_TABLE (N_AVX3);
    if (features.avx2 && level >= 2)
        return NOLVAR_KERNEL_TABLE (N_AVX2);
    if (features.sse4 && level >= 1)
        return NOLVAR_KERNEL_TABLE (N_SSE4);
#endif
    KernelTable table {};
    table.partialLevels = &HWY_STATIC_DISPATCH (PartialLevels);
    table.noiseBandGains = &HWY_STATIC_DISPATCH (NoiseBandGains);
    table.updateJitter = &HWY_STATIC_DISPATCH (UpdateJitter);
    table.tickPhasor = &HWY_STATIC_DISPATCH (TickPhasor);
    table.partialBank = &HWY_STATIC_DISPATCH (PartialBank);
    table.bandNoise = &HWY_STATIC_DISPATCH (BandNoise);
    table.gaussianLanes = &HWY_STATIC_DISPATCH (GaussianLanes);
    table.roomLines = &HWY_STATIC_DISPATCH (RoomLinesKernel);
    table.mixOutput = &HWY_STATIC_DISPATCH (MixOutput);
    return table;
}

std::atomic<const KernelTable*> chosen { nullptr };

const KernelTable& kernels() noexcept
{
    if (const auto* table = chosen.load (std::memory_order_acquire))
        return *table;
    static KernelTable tables[2];
    static std::atomic<int> next { 0 };
    auto* table = &tables[next.fetch_add (1) & 1];
    *table = chooseKernels();
    chosen.store (table, std::memory_order_release);
    return *table;
}
} // namespace

const char* instructionSetName() noexcept
{
    const auto& table = kernels();
#if HWY_ARCH_X86
    if (table.partialLevels == &N_AVX3::PartialLevels)
        return "AVX-512";
    if (table.partialLevels == &N_AVX2::PartialLevels)
        return "AVX2";
    if (table.partialLevels == &N_SSE4::PartialLevels)
        return "SSE4";
#endif
    return "baseline";
}

void disableAvx512() noexcept
{
    avx512Allowed = false;
    chosen.store (nullptr, std::memory_order_release);
}

float partialLevels (const PartialLevelInputs& in, float* levels) noexcept
{
    return kernels().partialLevels (in, levels);
}

void noiseBandGains (const NoiseBandInputs& in, float* gains) noexcept
{
    kernels().noiseBandGains (in, gains);
}

void updateJitter (float* slow, float* fast, const float* gaussianPairs, const float* slowScale,
                   const float* fastScale, float slowPole, float fastPole, int count) noexcept
{
    kernels().updateJitter (slow, fast, gaussianPairs, slowScale, fastScale, slowPole, fastPole, count);
}

void tickPhasor (double phase, double increment, int firstLane, double* phases, float* cosines,
                 float* sines) noexcept
{
    kernels().tickPhasor (phase, increment, firstLane, phases, cosines, sines);
}

void partialBank (const float* fundamentalCos, const float* fundamentalSin, const float* startCos,
                  const float* startSin, const float* amplitude, const float* step, int numPartials,
                  float* harmonics) noexcept
{
    kernels().partialBank (fundamentalCos, fundamentalSin, startCos, startSin, amplitude, step, numPartials,
                           harmonics);
}

void bandNoise (BandFilterState bands, const float* input, float* out, int count) noexcept
{
    kernels().bandNoise (bands, input, out, count);
}

void roomLines (const RoomLines& room, const float* input, float* wetLeft, float* wetRight,
                int count) noexcept
{
    kernels().roomLines (room, input, wetLeft, wetRight, count);
}

void roomLinesReference (const RoomLines& room, const float* input, float* wetLeft, float* wetRight,
                         int count) noexcept
{
    for (size_t i = 0; i < (size_t) std::max (count, 0); ++i)
    {
        float outputs[roomLineCount];
        float sum = 0.0f, left = 0.0f, right = 0.0f;
        for (size_t k = 0; k < (size_t) roomLineCount; ++k)
        {
            outputs[k] = room.lines[k][i];
            sum += outputs[k];
            left += room.leftTaps[k] * outputs[k];
            right += room.rightTaps[k] * outputs[k];
        }
        const float mean = 0.25f * sum;
        for (size_t k = 0; k < (size_t) roomLineCount; ++k)
        {
            const float feedback = (outputs[k] - mean) * room.gains[k];
            room.dampingStates[k] = feedback + room.damping * (room.dampingStates[k] - feedback);
            room.lines[k][i] = room.inputWeights[k] * input[i] + room.dampingStates[k];
        }
        wetLeft[i] = left;
        wetRight[i] = right;
    }
}

void mixOutput (const OutputMix& mix, int count) noexcept
{
    kernels().mixOutput (mix, count);
}

void mixOutputReference (const OutputMix& mix, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const float sL = std::clamp (mix.instrumentLeft[i] * mix.instrumentScale, -mix.ceiling, mix.ceiling);
        const float sR = std::clamp (mix.instrumentRight[i] * mix.instrumentScale, -mix.ceiling, mix.ceiling);
        const float rL = mix.referenceLeft[i] * mix.referenceScale;
        const float rR = mix.referenceRight[i] * mix.referenceScale;
        mix.instrumentLeft[i] = sL;
        mix.instrumentRight[i] = sR;
        mix.instrumentMono[i] = (sR + sL) * 0.5f;
        mix.referenceLeft[i] = (rR + rL) * 0.5f;
        if (mix.out1 != nullptr)
        {
            mix.out0[i] = rL + sL;
            mix.out1[i] = rR + sR;
        }
        else if (mix.out0 != nullptr)
        {
            mix.out0[i] = mix.referenceLeft[i] + mix.instrumentMono[i];
        }
    }
}

void gaussianLanes (uint32_t* lanes, float* gaussians, uint32_t* ahead) noexcept
{
    kernels().gaussianLanes (lanes, gaussians, ahead);
}

//==============================================================================
// The scalar twins: the same model, one value at a time, in the library's own functions.
float partialLevelsReference (const PartialLevelInputs& in, float* levels) noexcept
{
    const float frequency = std::exp2 (in.log2Frequency);
    float sumOfSquares = 0.0f;
    for (int k = 0; k < partialSlots; ++k)
    {
        levels[k] = 0.0f;
        if (k >= in.count)
            continue;
        const float fk = (float) (k + 1) * frequency;
        const float octave = std::log2 (fk);
        const float p = std::log2 (fk / 1700.0f) / 0.8f;
        float levelDb = harmonicEnvelopeDbAtOctave (octave, 0, in.b, in.c, in.s) + in.lowCorrectionDb[k] +
                        in.jitterDb[k] + in.harmonicFormantDb * std::exp (-0.5f * p * p);
        if (in.gridOffsetDb != nullptr)
        {
            // The offsets interpolated on the grid as the envelope is.
            const auto [segment, t] = spectralGridPlace (octave);
            levelDb += (1.0f - t) * in.gridOffsetDb[segment] + t * in.gridOffsetDb[segment + 1];
        }
        if (in.brightnessDb != 0.0f)
        {
            const float q = 2.0f * std::log2 (fk / 2400.0f);
            const float v = std::log2 (fk / 1200.0f) / 0.4f;
            levelDb += (std::exp (-0.5f * q * q) - 0.35f * std::exp (-0.5f * v * v)) * in.brightnessDb;
        }
        levels[k] = std::pow (10.0f, levelDb / 20.0f);
        sumOfSquares += levels[k] * levels[k];
    }
    return sumOfSquares;
}

void noiseBandGainsReference (const NoiseBandInputs& in, float* gains) noexcept
{
    for (int k = 0; k < bandSlots; ++k)
    {
        const float levelDb = in.fixedDb[k] + in.b * in.slopeB[k] + in.c * in.slopeC[k];
        float gain = std::sqrt (std::pow (10.0f, levelDb / 10.0f) * in.powerScale) * in.gainScale;
        if (in.burstMask[k] > 0.0f)
            gain *= in.burst;
        gains[k] = gain * in.liveMask[k];
    }
}

void updateJitterReference (float* slow, float* fast, const float* gaussianPairs, const float* slowScale,
                            const float* fastScale, float slowPole, float fastPole, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        slow[i] = slowPole * slow[i] + slowScale[i] * gaussianPairs[2 * i];
        fast[i] = fastPole * fast[i] + fastScale[i] * gaussianPairs[2 * i + 1];
    }
}

void tickPhasorReference (double phase, double increment, int firstLane, double* phases, float* cosines,
                          float* sines) noexcept
{
    for (int j = 0; j < laneCount; ++j)
    {
        const double advanced = phase + (double) std::max (0, j - firstLane + 1) * increment;
        phases[j] = advanced - std::floor (advanced);
        cosines[j] = (float) std::cos (detail::twoPi * phases[j]);
        sines[j] = (float) std::sin (detail::twoPi * phases[j]);
    }
}

void partialBankReference (const float* fundamentalCos, const float* fundamentalSin, const float* startCos,
                           const float* startSin, const float* amplitude, const float* step, int numPartials,
                           float* harmonics) noexcept
{
    for (int j = 0; j < laneCount; ++j)
    {
        float zr = 1.0f, zi = 0.0f, sum = 0.0f;
        for (int k = 0; k < numPartials; ++k)
        {
            const float nr = zr * fundamentalCos[j] - zi * fundamentalSin[j];
            zi = zr * fundamentalSin[j] + zi * fundamentalCos[j];
            zr = nr;
            sum += (zr * startCos[k] - zi * startSin[k]) * (amplitude[k] + (float) j * step[k]);
        }
        harmonics[j] = sum;
    }
}

void bandNoiseReference (BandFilterState bands, const float* input, float* out, int count) noexcept
{
    for (int j = 0; j < count; ++j)
    {
        float noise = 0.0f;
        for (int k = 0; k < bandSlots; ++k)
        {
            const float y = bands.b0[k] * input[j] + bands.s1[k];
            bands.s1[k] = bands.s2[k] - bands.a1[k] * y;
            bands.s2[k] = -bands.b0[k] * input[j] - bands.a2[k] * y;
            noise += y * bands.gain[k];
            bands.gain[k] += bands.gainStep[k];
        }
        out[j] += noise;
    }
}

void gaussianLanesReference (uint32_t* lanes, float* gaussians, uint32_t* ahead) noexcept
{
    for (int l = 0; l < gaussianLaneSlots; ++l)
    {
        uint32_t x = lanes[l];
        for (int j = 0; j < 4; ++j)
        {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
            {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                sum += (float) (int32_t) x * 4.656612873077393e-10f;
                if (l == gaussianLanesUsed && 4 * j + k < drawsAheadOfGaussians)
                    ahead[4 * j + k] = x;
            }
            gaussians[4 * l + j] = sum * 0.866f;
        }
        lanes[l] = x;
    }
}

} // namespace voice_kernels
#endif
