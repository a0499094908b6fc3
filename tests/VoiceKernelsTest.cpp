/*
 * Runs pairs of kernels, a dispatched one and its reference, on the same drawn inputs and compares
 * what they write. Values come from one seeded generator shared by the whole program, and state
 * that a kernel updates in place is copied before the first call, so both start from equal data.
 * Outputs are then checked within a tolerance, except the Gaussian draws and the output mix, which
 * must match exactly. One test also steps a single generator beside the batched one to prove that
 * both walk the same stream.
 */
#include "voice/VoiceKernels.h"
#include "voice/Xorshift32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// Each vector kernel against its scalar twin on random input: they compute the same model, so they
// agree to within a few units in the last place of the values involved.
namespace
{
using namespace voice_kernels;

// The fixed seed makes a full run repeatable. The state carries over from test to test, so
// filtering, reordering or adding draws changes the inputs of everything that runs later.
std::mt19937 generator (1234);

float uniform (float lo, float hi)
{
    return std::uniform_real_distribution<float> (lo, hi) (generator);
}

// Only the first `used` entries are drawn and the rest stay zero: randomArray<partialSlots>
// (-10.0f, 40.0f, 6) gives six random values followed by zeros. `used` must not exceed N.
template <size_t N>
std::array<float, N> randomArray (float lo, float hi, int used = (int) N)
{
    std::array<float, N> values {};
    for (int i = 0; i < used; ++i)
        values[(size_t) i] = uniform (lo, hi);
    return values;
}

// The tolerance is absolute up to a magnitude of 1 and relative above it. With 1e-5, an expected
// 0.01 may be off by 1e-5 and an expected 6 by 6e-5. A failed ASSERT leaves this helper only, so
// the calling test goes on with its next comparison.
void expectClose (const float* a, const float* b, int count, float relative, const char* what)
{
    for (int i = 0; i < count; ++i)
        ASSERT_NEAR (a[i], b[i], relative * std::max (1.0f, std::abs (b[i]))) << what << " [" << i << "]";
}

// 0 (baseline) to 3 (AVX-512), from the names instructionSetName() and NOLVAR_SIMD_LIMIT use.
int widthOf (std::string name)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (auto& c : name)
        c = (char) std::tolower ((unsigned char) c);
    const std::string_view names[] = { "baseline", "sse4", "avx2", "avx-512" };
    // The position in the list is the rank, so "AVX2" gives 2. A name that is not listed gives 4,
    // one above avx-512.
    return (int) (std::find (std::begin (names), std::end (names), name) - std::begin (names));
}
} // namespace

// The runs under NOLVAR_SIMD_LIMIT test what they claim to: the kernels are no wider than the cap.
TEST (VoiceKernels, DispatchStaysWithinTheInstructionSetLimit)
{
    // getenv returns null when the variable is not set; the test then only prints the instruction
    // set in use.
    const char* limit = std::getenv ("NOLVAR_SIMD_LIMIT");
    std::cout << "kernels run on " << instructionSetName() << "\n";
    if (limit != nullptr)
    {
        EXPECT_LE (widthOf (instructionSetName()), widthOf (limit)) << "NOLVAR_SIMD_LIMIT=" << limit;
    }
}

TEST (VoiceKernels, PartialLevelsMatchTheScalarModel)
{
    for (int trial = 0; trial < 500; ++trial)
    {
        const auto low = randomArray<partialSlots> (-10.0f, 40.0f, 6);
        const auto jitter = randomArray<partialSlots> (-6.0f, 6.0f, 24);
        PartialLevelInputs in;
        in.log2Frequency = uniform (std::log2 (30.0f), std::log2 (1800.0f));
        // The cast truncates, so the range up to 24.99 yields whole counts from 1 to 24, with 24
        // about as likely as the others.
        in.count = (int) uniform (1.0f, 24.99f);
        in.b = uniform (-1.4f, 1.3f);
        in.c = uniform (0.0f, 1.0f);
        in.s = uniform (-0.5f, 0.5f);
        in.harmonicFormantDb = 2.0f;
        // Even trials have no brightness and multiples of three have grid offsets, so any six
        // trials in a row cover all four combinations: 0 has offsets only, 1 brightness only, 2
        // neither, 3 both.
        in.brightnessDb = trial % 2 == 0 ? 0.0f : uniform (0.0f, 13.0f);
        in.lowCorrectionDb = low.data();
        in.jitterDb = jitter.data();
        // Every third trial with a fitted timbre's offsets at the grid points.
        const auto gridOffsets = randomArray<22> (-12.0f, 12.0f);
        // The offsets are drawn on every trial, used or not. The input struct only points at these
        // arrays, so they must live until both kernels have run.
        in.gridOffsetDb = trial % 3 == 0 ? gridOffsets.data() : nullptr;

        std::array<float, partialSlots> vector {}, scalar {};
        const float vectorSum = partialLevels (in, vector.data());
        const float scalarSum = partialLevelsReference (in, scalar.data());
        // All slots are compared, not just the first in.count, so the two must also agree on what
        // they leave beyond the count. The 1e-30 term keeps the tolerance above zero where the
        // scalar level is 0.
        for (int k = 0; k < partialSlots; ++k)
            ASSERT_NEAR (vector[(size_t) k], scalar[(size_t) k], 2.0e-5f * scalar[(size_t) k] + 1.0e-30f)
                << "partial " << k + 1 << " of " << in.count;
        // The sum gets five times the relative tolerance of a single level, since rounding errors
        // build up over the additions.
        EXPECT_NEAR (vectorSum, scalarSum, 1.0e-4f * scalarSum);
    }
}

TEST (VoiceKernels, NoiseJitterPhasorBankAndFiltersMatchTheirScalarTwins)
{
    // Noise-band gains.
    const auto fixed = randomArray<bandSlots> (-80.0f, -40.0f), slopeB = randomArray<bandSlots> (-6.0f, 3.0f),
               slopeC = randomArray<bandSlots> (-5.0f, 5.0f);
    std::array<float, bandSlots> burst {}, live {};
    for (int k = 0; k < bandSlots; ++k)
    {
        // Slots 8 to 14 have both flags set, lower slots only live, and any slot from 15 on only
        // burst, so the mixed cases are compared as well.
        burst[(size_t) k] = k > 7 ? 1.0f : 0.0f;
        live[(size_t) k] = k < 15 ? 1.0f : 0.0f;
    }
    NoiseBandInputs noise { fixed.data(), slopeB.data(), slopeC.data(), burst.data(), live.data(),
                            0.7f,         0.3f,          0.02f,         0.8f,         3.5f };
    std::array<float, bandSlots> gains {}, gainsScalar {};
    noiseBandGains (noise, gains.data());
    noiseBandGainsReference (noise, gainsScalar.data());
    expectClose (gains.data(), gainsScalar.data(), bandSlots, 1.0e-5f, "band gain");

    // Jitter.
    auto slow = randomArray<24> (-1.0f, 1.0f), fast = randomArray<24> (-1.0f, 1.0f);
    // updateJitter changes slow and fast in place, so the copies for the scalar twin have to be
    // taken before the first call.
    auto slowScalar = slow, fastScalar = fast;
    const auto pairs = randomArray<48> (-3.0f, 3.0f);
    const auto slowScale = randomArray<24> (0.0f, 0.5f), fastScale = randomArray<24> (0.0f, 0.5f);
    updateJitter (slow.data(), fast.data(), pairs.data(), slowScale.data(), fastScale.data(), 0.99f, 0.9f,
                  24);
    updateJitterReference (slowScalar.data(), fastScalar.data(), pairs.data(), slowScale.data(),
                           fastScale.data(), 0.99f, 0.9f, 24);
    expectClose (slow.data(), slowScalar.data(), 24, 1.0e-6f, "slow jitter");
    expectClose (fast.data(), fastScalar.data(), 24, 1.0e-6f, "fast jitter");

    // The fundamental's phasor over a tick: every quadrant and its edges, a phase about to wrap,
    // and ticks restarted at any lane.
    std::array<double, laneCount> phases {}, phasesScalar {};
    std::array<float, laneCount> cr {}, ci {}, crScalar {}, ciScalar {};
    // Each pair is a start phase and an increment, where a phase of 1.0 is a full turn. 0.875 with
    // 0.25 passes the wrap in one step (1.125), 0.999999 with 1.0e-6 lands on its edge, and 0.5
    // with 0.0 stands still.
    const std::pair<double, double> starts[] = { { 0.0, 0.125 }, { 0.125, 0.125 }, { 0.999999, 1.0e-6 },
                                                 { 0.5, 0.0 },   { 0.875, 0.25 },  { 0.3, 0.037 } };
    for (const auto& [start, increment] : starts)
        for (int firstLane = 0; firstLane < laneCount; ++firstLane)
        {
            tickPhasor (start, increment, firstLane, phases.data(), cr.data(), ci.data());
            tickPhasorReference (start, increment, firstLane, phasesScalar.data(), crScalar.data(),
                                 ciScalar.data());
            // Every lane is compared, including those before firstLane, so both kernels must treat
            // these alike too.
            for (int j = 0; j < laneCount; ++j)
                ASSERT_NEAR (phases[(size_t) j], phasesScalar[(size_t) j], 1.0e-15) << start << " lane " << j;
            expectClose (cr.data(), crScalar.data(), laneCount, 3.0e-7f, "cosine");
            expectClose (ci.data(), ciScalar.data(), laneCount, 3.0e-7f, "sine");
        }

    // The partial bank over a tick.
    const auto startCos = randomArray<24> (-1.0f, 1.0f), startSin = randomArray<24> (-1.0f, 1.0f),
               amplitude = randomArray<24> (0.0f, 0.1f), step = randomArray<24> (-0.001f, 0.001f);
    std::array<float, laneCount> bank {}, bankScalar {};
    // Both bank kernels read the same cr and ci, left by the vector phasor in the last round of
    // the loop above. A small phasor difference therefore cannot show up here as a bank
    // difference.
    partialBank (cr.data(), ci.data(), startCos.data(), startSin.data(), amplitude.data(), step.data(), 24,
                 bank.data());
    partialBankReference (cr.data(), ci.data(), startCos.data(), startSin.data(), amplitude.data(),
                          step.data(), 24, bankScalar.data());
    expectClose (bank.data(), bankScalar.data(), laneCount, 1.0e-5f, "harmonics");

    // The band filters over a run, states carried.
    auto b0 = randomArray<bandSlots> (0.0f, 0.1f), a1 = randomArray<bandSlots> (-1.9f, 0.0f),
         a2 = randomArray<bandSlots> (0.8f, 0.99f), s1 = randomArray<bandSlots> (-0.01f, 0.01f),
         s2 = randomArray<bandSlots> (-0.01f, 0.01f), gain = randomArray<bandSlots> (0.0f, 1.0f);
    const auto gainStep = randomArray<bandSlots> (-0.01f, 0.01f);
    // Each call gets its own set of arrays, so nothing the first run writes can reach the second.
    // gainStep and the input are const and can be shared.
    auto b0s = b0, a1s = a1, a2s = a2, s1s = s1, s2s = s2, gains2 = gain;
    const auto input = randomArray<laneCount> (-1.7f, 1.7f);
    std::array<float, laneCount> out {}, outScalar {};
    bandNoise ({ b0.data(), a1.data(), a2.data(), s1.data(), s2.data(), gain.data(), gainStep.data() },
               input.data(), out.data(), laneCount);
    bandNoiseReference (
        { b0s.data(), a1s.data(), a2s.data(), s1s.data(), s2s.data(), gains2.data(), gainStep.data() },
        input.data(), outScalar.data(), laneCount);
    expectClose (out.data(), outScalar.data(), laneCount, 1.0e-5f, "band noise");
    expectClose (s1.data(), s1s.data(), bandSlots, 1.0e-5f, "filter state");
}

TEST (VoiceKernels, GaussianLanesDrawTheSameStreamAsOneAtATime)
{
    // The kernel against its scalar twin.
    std::array<uint32_t, gaussianLaneSlots> vectorLanes {}, scalarLanes {};
    // The multiplier is odd, so the products are distinct and nonzero modulo 2^32: lane 1 starts
    // at 0x3c6ef372. Zero must be avoided because an xorshift state of zero never changes.
    for (size_t l = 0; l < vectorLanes.size(); ++l)
        vectorLanes[l] = scalarLanes[l] = 0x9e3779b9u * (uint32_t) (l + 1);
    std::array<float, gaussianSlots> vectorGaussians {}, scalarGaussians {};
    std::array<uint32_t, drawsAheadOfGaussians> vectorAhead {}, scalarAhead {};
    gaussianLanes (vectorLanes.data(), vectorGaussians.data(), vectorAhead.data());
    gaussianLanesReference (scalarLanes.data(), scalarGaussians.data(), scalarAhead.data());
    EXPECT_EQ (vectorLanes, scalarLanes);
    EXPECT_EQ (vectorAhead, scalarAhead);
    for (size_t i = 0; i < vectorGaussians.size(); ++i)
        ASSERT_EQ (vectorGaussians[i], scalarGaussians[i]) << "gaussian " << i;

    // The lanes together give exactly what 208 draws of one stream give, in the same order, and
    // the draws kept ahead are the stream's next ones: taking some of them continues the stream.
    Xorshift32 lanes (22222), single (22222);
    std::array<float, Xorshift32::gaussianSlots> fromLanes {};
    std::array<uint32_t, Xorshift32::drawsAhead> ahead {};
    std::array<float, 52> fromStream {};
    for (int batch = 0; batch < 3; ++batch)
    {
        // One call covers 208 draws, four for each of the 52 Gaussians, and also returns the draws
        // that follow them.
        lanes.fillGaussians (fromLanes.data(), ahead.data());
        for (auto& gaussian : fromStream)
        {
            float sum = 0.0f;
            // The factor is 2^-31, which maps the signed draw to about -1 to 1; 0x80000000 becomes
            // -1. The order of the additions matters, since the results are compared for exact
            // equality.
            for (int k = 0; k < 4; ++k)
                sum += (float) (int32_t) single.next() * 4.656612873077393e-10f;
            // Four uniform values from -1 to 1 have a summed variance of 4/3, a deviation of about
            // 1.155. Times 0.866 that is about 1, with a largest magnitude near 3.46.
            gaussian = sum * 0.866f;
        }
        for (size_t i = 0; i < 52; ++i)
            ASSERT_EQ (fromLanes[i], fromStream[i]) << "batch " << batch << ", gaussian " << i;
        // The state stands right after the 208 draws and does not count the ones handed out ahead.
        ASSERT_EQ (lanes.getState(), single.getState());
        const int taken = 2 + 3 * batch; // 2, 5, then all 8
        for (int k = 0; k < taken; ++k)
            ASSERT_EQ (ahead[(size_t) k], single.next()) << "batch " << batch << ", draw ahead " << k;
        // This relies on a draw being the generator's state after it. After batch 0 the state
        // becomes ahead[1], so the next batch begins with the third draw ahead, just where the
        // single stream stands.
        lanes.setState (ahead[(size_t) taken - 1]);
    }
    // Three batches and the 2, 5 and 8 draws taken make 639, so this compares the 640th draw of
    // both.
    EXPECT_EQ (lanes.next(), single.next());
}

TEST (VoiceKernels, RoomLinesMatchTheScalarRecursion)
{
    // A stretch that is not a whole number of vectors, so the tail is exercised too.
    constexpr int count = 203;
    std::array<std::vector<float>, roomLineCount> vectorLines, scalarLines;
    std::array<float*, roomLineCount> vectorAt {}, scalarAt {};
    for (size_t k = 0; k < (size_t) roomLineCount; ++k)
    {
        for (int i = 0; i < count; ++i)
            vectorLines[k].push_back (uniform (-1.0f, 1.0f));
        scalarLines[k] = vectorLines[k];
        // The pointers are taken only once the line is filled, because push_back may move the
        // storage.
        vectorAt[k] = vectorLines[k].data();
        scalarAt[k] = scalarLines[k].data();
    }
    const auto gains = randomArray<roomLineCount> (0.5f, 0.95f);
    const auto weights = randomArray<roomLineCount> (-0.35f, 0.35f);
    const auto leftTaps = randomArray<roomLineCount> (-1.4f, 1.4f);
    const auto rightTaps = randomArray<roomLineCount> (-1.4f, 1.4f);
    auto vectorStates = randomArray<roomLineCount> (-0.5f, 0.5f), scalarStates = vectorStates;
    const auto input = randomArray<count> (-1.0f, 1.0f);

    std::array<float, count> vectorLeft {}, vectorRight {}, scalarLeft {}, scalarRight {};
    roomLines ({ vectorAt.data(), gains.data(), weights.data(), leftTaps.data(), rightTaps.data(),
                 vectorStates.data(), 0.4f },
               input.data(), vectorLeft.data(), vectorRight.data(), count);
    roomLinesReference ({ scalarAt.data(), gains.data(), weights.data(), leftTaps.data(), rightTaps.data(),
                          scalarStates.data(), 0.4f },
                        input.data(), scalarLeft.data(), scalarRight.data(), count);

    expectClose (vectorLeft.data(), scalarLeft.data(), count, 1.0e-5f, "left");
    expectClose (vectorRight.data(), scalarRight.data(), count, 1.0e-5f, "right");
    expectClose (vectorStates.data(), scalarStates.data(), roomLineCount, 1.0e-5f, "damping state");
    // The lines are passed as writable memory, so their contents are compared too: a wrong value
    // written back shows here even if both outputs agree.
    for (size_t k = 0; k < (size_t) roomLineCount; ++k)
        expectClose (vectorLines[k].data(), scalarLines[k].data(), count, 1.0e-5f, "line");
}

TEST (VoiceKernels, OutputMixMatchesItsScalarTwin)
{
    // Stereo, mono and no output, over a length that leaves a partial vector; some samples beyond
    // the ceiling either way.
    constexpr int count = 37;
    for (const int outputs : { 2, 1, 0 })
    {
        auto left = randomArray<count> (-6.0f, 6.0f), right = randomArray<count> (-6.0f, 6.0f);
        auto referenceLeft = randomArray<count> (-1.0f, 1.0f);
        const auto referenceRight = randomArray<count> (-1.0f, 1.0f);
        // These three are passed as writable pointers and compared afterwards, so the second run
        // needs its own copies. referenceRight is const and serves both runs.
        auto left2 = left, right2 = right, referenceLeft2 = referenceLeft;
        std::array<float, count> mono {}, mono2 {}, out0 {}, out1 {}, out0b {}, out1b {};
        auto mix = [&] (auto function, float* l, float* r, float* rl, float* m, float* o0, float* o1)
        {
            // With 1 output the second pointer is null, with 0 both are. The kernels must accept
            // that, and the untouched out arrays then stay zero.
            function ({ l, r, rl, referenceRight.data(), m, outputs > 0 ? o0 : nullptr,
                        outputs > 1 ? o1 : nullptr, 0.9f, 0.5f, 4.0f },
                      count);
        };
        mix (mixOutput, left.data(), right.data(), referenceLeft.data(), mono.data(), out0.data(),
             out1.data());
        mix (mixOutputReference, left2.data(), right2.data(), referenceLeft2.data(), mono2.data(),
             out0b.data(), out1b.data());
        // The mix is compared bit for bit in effect, not within a tolerance, so a change in
        // rounding in just one of the twins, such as a fused multiply-add, can fail this.
        EXPECT_EQ (left, left2) << outputs;
        EXPECT_EQ (right, right2) << outputs;
        EXPECT_EQ (referenceLeft, referenceLeft2) << outputs;
        EXPECT_EQ (mono, mono2) << outputs;
        EXPECT_EQ (out0, out0b) << outputs;
        EXPECT_EQ (out1, out1b) << outputs;
        // Inputs reach 6 while the ceiling passed in is 4, so this also checks the limit itself,
        // which two equally wrong twins would not reveal.
        EXPECT_LE (*std::max_element (left.begin(), left.end()), 4.0f);
    }
}
