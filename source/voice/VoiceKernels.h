#pragma once

#include <cstdint>

// The voice's per-partial, per-band and per-sample loops as vector code. Each function is
// compiled for every instruction set Highway targets on this machine's architecture (SSE4, AVX2,
// AVX-512 on x86-64) and the widest one the processor has is chosen at run time. Each has a
// plain scalar twin (the *Reference functions) doing the same arithmetic one value at a time;
// the tests hold the two together.
namespace voice_kernels
{
// The instruction set the kernels run on here ("AVX-512", "AVX2", "SSE4" or "baseline").
const char* instructionSetName() noexcept;

// Keeps the dispatch at AVX2 and below, for tools such as valgrind that cannot run AVX-512 code.
// The environment variable NOLVAR_SIMD_LIMIT ("avx2", "sse4" or "baseline") caps it the same way
// from the start, so the tests can run every instruction set this processor has.
void disableAvx512() noexcept;

// Partial and band arrays are padded to these lengths (a multiple of every vector width).
inline constexpr int partialSlots = 32;
inline constexpr int bandSlots = 24;
inline constexpr int laneCount = 8; // samples between control ticks

struct PartialLevelInputs
{
    float log2Frequency = 0.0f;         // of the fundamental
    int count = 0;                      // partials below the rate's upper limit, at most 24
    float b = 0.0f, c = 0.0f, s = 0.0f; // dynamic, onset and register index
    float harmonicFormantDb = 0.0f;
    float brightnessDb = 0.0f;              // trill brightening (trill accent x its dB), 0 for none
    const float* lowCorrectionDb = nullptr; // [partialSlots] extra dB of the first six partials
    const float* gridOffsetDb = nullptr;    // [22] extra dB at each envelope grid point, or none
    const float* jitterDb = nullptr;        // [partialSlots] slow + fast jitter of each partial
};

// Linear levels of partials 1..count into levels[0..partialSlots) (0 beyond count), and the sum
// of their squares.
float partialLevels (const PartialLevelInputs& in, float* levels) noexcept;
float partialLevelsReference (const PartialLevelInputs& in, float* levels) noexcept;

struct NoiseBandInputs
{
    const float* fixedDb = nullptr;   // [bandSlots] band formant + offset + base level
    const float* slopeB = nullptr;    // [bandSlots]
    const float* slopeC = nullptr;    // [bandSlots]
    const float* burstMask = nullptr; // [bandSlots] 1 where the onset burst applies
    const float* liveMask = nullptr;  // [bandSlots] 1 for bands below the rate's limit
    float b = 0.0f, c = 0.0f;
    float powerScale = 0.0f; // note power x 2048 / 6 / 0.693
    float gainScale = 0.0f;  // 0.798 x noise gain
    float burst = 1.0f;
};

// Gains of the noise bands into gains[0..bandSlots).
void noiseBandGains (const NoiseBandInputs& in, float* gains) noexcept;
void noiseBandGainsReference (const NoiseBandInputs& in, float* gains) noexcept;

// Two first-order random processes per partial, driven by interleaved gaussians
// (slow 0, fast 0, slow 1, fast 1, ...): x = pole * x + scale * gaussian.
void updateJitter (float* slow, float* fast, const float* gaussianPairs, const float* slowScale,
                   const float* fastScale, float slowPole, float fastPole, int count) noexcept;
void updateJitterReference (float* slow, float* fast, const float* gaussianPairs, const float* slowScale,
                            const float* fastScale, float slowPole, float fastPole, int count) noexcept;

// The fundamental's phase over a tick's laneCount samples, the one at lane j being phase plus
// max (0, j - firstLane + 1) increments, wrapped to [0, 1) (lanes before firstLane are not
// played), and its phasor: the cosine and sine of 2 pi times each phase.
void tickPhasor (double phase, double increment, int firstLane, double* phases, float* cosines,
                 float* sines) noexcept;
void tickPhasorReference (double phase, double increment, int firstLane, double* phases, float* cosines,
                          float* sines) noexcept;

// The harmonic part of one tick of laneCount samples: partial k (0-based) is the fundamental's
// phasor (fundamentalCos, fundamentalSin per lane) raised to k + 1, rotated by its start phase
// and scaled by amplitude[k] + lane x step[k]. Writes harmonics[0..laneCount).
void partialBank (const float* fundamentalCos, const float* fundamentalSin, const float* startCos,
                  const float* startSin, const float* amplitude, const float* step, int numPartials,
                  float* harmonics) noexcept;
void partialBankReference (const float* fundamentalCos, const float* fundamentalSin, const float* startCos,
                           const float* startSin, const float* amplitude, const float* step, int numPartials,
                           float* harmonics) noexcept;

// 64 gaussians from sixteen xorshift32 lanes, each stepped 16 times from lanes[l]: gaussian
// 4 l + j sums the uniforms of lane l's draws 4 j + 1 .. 4 j + 4. The lanes end at their last
// draw. The voice uses the first thirteen lanes' 52; the first eight draws of the next lane (the
// stream's draws after those 208) are kept in ahead.
constexpr int gaussianLanesUsed = 13;
constexpr int gaussianLaneSlots = 16;
constexpr int gaussianSlots = 4 * gaussianLaneSlots;
constexpr int drawsPerGaussianLane = 16;
constexpr int drawsAheadOfGaussians = 8;
void gaussianLanes (uint32_t* lanes, float* gaussians, uint32_t* ahead) noexcept;
void gaussianLanesReference (uint32_t* lanes, float* gaussians, uint32_t* ahead) noexcept;

// The breath noise of one run: each white-noise input through every band-pass section
// (transposed direct form II with b1 = 0 and b2 = -b0, states s1 and s2), weighted by a gain that
// steps once a sample. Adds to out.
struct BandFilterState
{
    float* b0;
    float* a1;
    float* a2;
    float* s1;
    float* s2;
    float* gain;
    const float* gainStep;
};
void bandNoise (BandFilterState bands, const float* input, float* out, int count) noexcept;
void bandNoiseReference (BandFilterState bands, const float* input, float* out, int count) noexcept;

// The room's eight feedback lines over a stretch no longer than its shortest line, so every
// sample read was written before the stretch. Per sample: the lines' outputs o (read at
// lines[k][i]) give the wet taps sum(left[k] o[k]) and sum(right[k] o[k]); each line is fed back
// through a Householder reflection (o[k] minus a quarter of the sum), its gain, and a one-pole
// low-pass (state dampingStates[k], coefficient damping), plus inputWeights[k] x input[i].
constexpr int roomLineCount = 8;
constexpr int roomStretchLimit = 256; // most samples per call
struct RoomLines
{
    float* const* lines;
    const float* gains;
    const float* inputWeights;
    const float* leftTaps;
    const float* rightTaps;
    float* dampingStates;
    float damping;
};
void roomLines (const RoomLines& room, const float* input, float* wetLeft, float* wetRight,
                int count) noexcept;
void roomLinesReference (const RoomLines& room, const float* input, float* wetLeft, float* wetRight,
                         int count) noexcept;
// The last stage of a block. The instrument's channels are scaled and held within +-ceiling in
// place, their mono mix ((right + left) / 2) goes to instrumentMono; the reference's channels are
// scaled, and their mono mix replaces its left channel. out0 and out1 take the sums of the scaled
// channels, or out0 alone (out1 null) the sum of the two mono mixes; both may be null.
struct OutputMix
{
    float* instrumentLeft;
    float* instrumentRight;
    float* referenceLeft;
    const float* referenceRight;
    float* instrumentMono;
    float* out0;
    float* out1;
    float instrumentScale, referenceScale, ceiling;
};
void mixOutput (const OutputMix& mix, int count) noexcept;
void mixOutputReference (const OutputMix& mix, int count) noexcept;
} // namespace voice_kernels
