#pragma once

#include "KeyPitches.h"
#include "RecordedArticulation.h"
#include "SpectralTables.h"
#include "TimbreProfile.h"
#include "VoiceKernels.h"
#include "VoiceSettings.h"
#include "Xorshift32.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

// Monophonic harmonic-plus-noise double-reed voice: up to 24 partials shaped by a fitted spectral
// envelope plus breath noise through 17 one-third-octave band-pass filters. Control values are
// recomputed every 8 samples and ramped linearly in between. Audio thread only.
class WoodwindVoice
{
public:
    static constexpr int numPartials = 24;
    static constexpr int controlInterval = 8;

    WoodwindVoice();

    // Back to a freshly prepared voice at the same rate, as if just constructed: the way out when
    // a non-finite value got into its state. Allocates nothing.
    void restart() noexcept;

    // Stores the rate, designs the band filters and resets. Allocates nothing.
    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;

    // Notes outside 0..127, and keys the tuning leaves unmapped, are ignored.
    void noteOn (int note, float velocity) noexcept;
    void noteOff (int note) noexcept;
    void allNotesOff() noexcept;

    // Overwrites count mono samples. While silent it writes zeros and advances nothing.
    void render (float* out, int count) noexcept;

    // Written by the processor between render calls.
    VoiceSettings settings;
    // A recorded release's shape in place of the linear fall (none by default); taken at a note-off.
    ReleaseShape releaseShape;
    float breathTarget = 1.0f;
    float vibratoDepthTarget = 0.0f;
    float pitchBend = 0.0f; // semitones
    // Tilts the partials above 1 kHz by up to +-6 dB per octave (-1..1); 0 is the voice as
    // designed, computed exactly as without it. Applies from the next control tick.
    float brightness = 0.0f;
    // The pitch of each key; a new tuning applies from the next note.
    KeyPitches keyPitches = KeyPitches::equalTemperament();

    // Offsets to the spectral tables fitted to a recording; all zero is the instrument's own
    // timbre, computed exactly as without them. Applies from the next control tick.
    void setTimbre (const timbre::TimbreProfile& profile) noexcept;
    const timbre::TimbreProfile& getTimbre() const noexcept { return timbreProfile; }

    // Inputs of the note level: the envelope and everything that scales it.
    struct LevelInputs
    {
        float envelope = 1.0f;
        bool gate = true;
        float legatoDipFactor = 1.0f;
        float breathLevel = 0.8f;
        float tremolo = 1.0f;
        float trillGate = 0.0f;
        float trillAccent = 0.0f;
        float levelWobble = 0.0f; // dB
    };

    struct NoteLevel
    {
        float levelDb;      // M, the note level
        float dynamicIndex; // b, -1.4 .. 1.3
        float amplitude;    // A, RMS of the harmonic part
    };

    // Note level under the current settings.
    NoteLevel computeLevel (const LevelInputs& in) const noexcept;

    // Read-only views for tests and tools.
    float getFrequency() const noexcept { return frequency; }
    float getEnvelope() const noexcept { return envelope; }
    bool isGateOn() const noexcept { return gate; }
    bool isSilent() const noexcept { return ! gate && envelope <= 1.0e-5f; }
    uint32_t getRandomState() const noexcept
    {
        return aheadUsed > 0 ? aheadDraws[(size_t) aheadUsed - 1] : rng.getState();
    }
    double getPhase() const noexcept { return phase; }
    float getPartialAmplitude (int k) const noexcept { return harmonicAmp[(size_t) k]; }

private:
    // The noise bands' levels that do not change from tick to tick, with the timbre's offsets.
    void updateNoiseFixedDb() noexcept;
    // The 17 band-pass sections stored band-parallel (padded with silent sections to a multiple
    // of every vector width) so the per-sample filter loop runs as vector code.
    static constexpr int paddedBands = voice_kernels::bandSlots;
    static constexpr int paddedPartials = voice_kernels::partialSlots;
    struct BandBank
    {
        std::array<float, paddedBands> b0 {}, a1 {}, a2 {}; // b2 = -b0
        std::array<float, paddedBands> s1 {}, s2 {};
    };

    // Per-tick factors that depend only on the sample rate, computed in prepare.
    struct TickConstants
    {
        float dt = 0;
        float slowJitterPole = 0, slowJitterInput = 0;
        float fastJitterPole = 0, fastJitterInput = 0;
        float levelWobblePole = 0, levelWobbleInput = 0;
        float pitchWobblePole = 0, pitchWobbleInput = 0;
        float rateNoisePole = 0, rateNoiseInput = 0;
        float depthNoisePole = 0, depthNoiseInput = 0;
        float follow30ms = 0; // 1 - exp(-dt / 0.03)
        float follow60ms = 0;
        float follow80ms = 0;
        float follow150ms = 0;
        float follow20ms = 0;
        float burstDecay = 0; // exp(-dt / 0.03)
    };

    void updateControl() noexcept;
    void renderRun (float* out, int run) noexcept;
    void computeTickHarmonics() noexcept;
    void startNote (int note, float velocity) noexcept;
    void releaseGate() noexcept;
    // One xorshift32 stream feeds every random quantity, in a fixed order. A control tick's 52
    // gaussians are drawn in one batch as it starts; draws outside a tick come straight from the stream.
    static float toUniform (uint32_t draw) noexcept
    {
        return (float) (int32_t) draw * 4.656612873077393e-10f;
    }

    // The stream's draws taken ahead with a tick's gaussians (its noise, in the usual order) are
    // used by the runs; any other draw first moves the stream past those used and drops the rest.
    void syncStream() noexcept
    {
        if (aheadUsed > 0)
            rng.setState (aheadDraws[(size_t) aheadUsed - 1]);
        aheadReady = aheadUsed = 0;
    }

    // Uniform in [-1, 1).
    float nextUniform() noexcept
    {
        syncStream();
        return toUniform (rng.next());
    }

    // Sum of four uniforms scaled to unit variance.
    float nextGaussian() noexcept
    {
        if (tickGaussiansUsed < tickGaussiansReady)
            return tickGaussians[(size_t) tickGaussiansUsed++];

        const float u1 = nextUniform();
        const float u2 = nextUniform();
        const float u3 = nextUniform();
        const float u4 = nextUniform();
        return (u1 + u2 + u3 + u4) * 0.866f;
    }

    void drawTickGaussians() noexcept;

    void updateGlideAndVibrato (float& vibratoCentsOut) noexcept;
    void updateTrill() noexcept;
    float trillSemitones() const noexcept;
    void updateJitter() noexcept;
    void updateEnvelope() noexcept;
    void updatePartials (float amplitude, float b, float c, float s, float log2Frequency) noexcept;
    void updateNoiseBands (float amplitude, float b, float c) noexcept;

    // Model constants.
    float levelOffsetDb = -39.0f;
    float levelPerBreathDb = 20.0f;
    float outputOffsetDb = 8.0f;
    float noiseOffsetDb = 0.0f;
    float harmonicFormantDb = 2.0f;
    float noiseFormantDb = 8.0f;
    std::array<float, 8> slowJitterDb { 0.5f, 1.0f, 3.8f, 5.0f, 5.8f, 6.9f, 6.9f, 6.9f };
    std::array<float, 8> fastJitterDb { 0.2f, 0.5f, 1.2f, 1.5f, 2.0f, 2.5f, 2.5f, 2.5f };
    float slowJitterTime = 0.25f;
    float fastJitterTime = 0.03f;
    float levelWobbleDb = 0.8f;
    float levelWobbleTime = 0.08f;
    float pitchWobbleCents = 3.0f;
    float pitchWobbleTime = 0.08f;

    // The held notes, oldest first: at most one entry per MIDI note, in fixed storage so that a
    // voice can be copied and notes pushed without allocating.
    struct NoteStack
    {
        std::array<std::pair<int32_t, float>, 128> notes {};
        size_t size = 0;

        void remove (int32_t note) noexcept
        {
            size = (size_t) (std::remove_if (notes.begin(), notes.begin() + (std::ptrdiff_t) size,
                                             [note] (const auto& held) { return held.first == note; }) -
                             notes.begin());
        }
        void push (int32_t note, float velocity) noexcept
        {
            remove (note);
            if (size < notes.size())
                notes[size++] = { note, velocity };
        }
        bool empty() const noexcept { return size == 0; }
        int32_t newest() const noexcept { return notes[size - 1].first; }
        void clear() noexcept { size = 0; }
    };

    // Note state.
    NoteStack heldNotes;
    bool gate = false;
    float targetNote = 69.0f;
    int targetKey = 69;
    float currentNote = 69.0f;
    float velocity = 0.8f;
    float envelope = 0.0f;
    float attackProgress = 0.0f;
    float releaseStep = 0.0f;
    bool releaseOnCurve = false;
    ReleaseCurve releasingCurve;
    float releaseFrom = 0.0f, releaseSamples = 0.0f, releaseLength = 1.0f; // on the curve
    float legatoDipFactor = 1.0f;
    float onsetBurst = 0.0f;
    float breathLevel = 0.8f;
    float brightnessClock = 0.0f;
    float scoopClock = 0.0f;
    float scoopOffset = 0.0f;
    float vibratoPhase = 0.0f;
    float vibratoClock = 0.0f;
    float vibratoRateNoise = 0.0f;
    float vibratoDepthNoise = 0.0f;
    float noteVariationTarget = 1.0f;
    float noteVariation = 1.0f;
    float vibratoOnset = 0.0f;
    float vibratoDepth = 0.0f;
    float tremolo = 1.0f;
    float frequency = 440.0f;
    float trillClock = 1.0e9f;
    float trillGate = 0.0f;
    float trillAccent = 0.0f;

    // Synthesis state.
    double phase = 0.0;
    // The partial bank's output for every sample of the current tick, computed once a tick, so a
    // tick split into many short runs by events costs no more than one run. Only what a tick
    // sets (pitch, levels) and a note's start phases shape it.
    alignas (32) std::array<double, controlInterval> tickPhases {};
    alignas (32) std::array<float, controlInterval> tickHarmonics {};
    bool tickHarmonicsValid = false;
    std::array<float, numPartials> harmonicAmp {};
    std::array<float, numPartials> harmonicStep {};
    std::array<float, numPartials> harmonicCos {};
    std::array<float, numPartials> harmonicSin {};
    std::array<float, numPartials> slowJitter {};
    std::array<float, numPartials> fastJitter {};
    // Each partial's jitter input weights at the current jitter amount.
    std::array<float, numPartials> slowJitterScale {}, fastJitterScale {};
    float jitterScaleAmount = -1.0f;
    float levelWobble = 0.0f;
    float pitchWobble = 0.0f;
    BandBank bands;
    float noiseInputScale = 1.7320508f;
    std::array<float, paddedBands> bandGain {};
    std::array<float, paddedBands> bandStep {};
    bool snap = true;
    Xorshift32 rng { 22222 };
    static constexpr int gaussiansPerTick = 52;
    alignas (32) std::array<float, Xorshift32::gaussianSlots> tickGaussians {};
    int tickGaussiansReady = 0, tickGaussiansUsed = 0;
    std::array<uint32_t, Xorshift32::drawsAhead> aheadDraws {};
    int aheadReady = 0, aheadUsed = 0;
    double sampleRate = 48000.0;
    int32_t controlCounter = 0;

    TickConstants tick;
    // The glide's per-tick factor, for the glide time it was computed from (NaN: none yet).
    float glideFactorMs = std::numeric_limits<float>::quiet_NaN(), glideFactor = 0.0f;
    // log2 of the tuning's A4, for the A4 it was computed from (NaN: none yet).
    float log2OfA4Hz = std::numeric_limits<float>::quiet_NaN(), log2OfA4 = 0.0f;
    std::array<float, numNoiseBands> noiseBandFormantDb {}; // depends only on the band centre
    // Per band, padded: formant, base and offset level in dB, the model's slopes, where the onset
    // burst applies and which bands lie below the rate's limit.
    timbre::TimbreProfile timbreProfile;
    bool timbreApplied = false;
    std::array<float, paddedBands> noiseFixedDb {}, noiseSlopeB {}, noiseSlopeC {}, noiseBurstMask {},
        noiseLiveMask {};
};
