/*
 * Renders a single monophonic wind note as a bank of harmonic partials plus band-filtered breath
 * noise. Note events set targets and clocks; render then cuts the output into runs that stop at
 * control ticks, and at each tick updateControl turns settings, clocks and random processes into a
 * frequency, partial amplitudes and band gains, each with a per-sample step. The vector kernels
 * play those ramps, caching a whole tick of harmonics that successive runs read from. prepare must
 * come before rendering, because the filter coefficients and smoothing factors depend on the
 * sample rate.
 */
#include "WoodwindVoice.h"

#include "ScalarMath.h"
#include "SpectralTableData.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr float twoPiF = 6.2831853f;
constexpr float log2Of350 = 8.451211111832329f;
// This and the next constant must match the 30..1800 Hz clamp in updateControl, which limits the
// pitch once in hertz and once as a logarithm.
constexpr float log2Of30 = 4.906890595608519f;
constexpr float log2Of1800 = 10.813781191217037f;
constexpr float log2Of1000 = 9.965784284662087f;
constexpr float brightnessDbPerOctave = 6.0f;

// A value that is not a number passes through unchanged, since both comparisons are false for it;
// callers that need a finite result must test for it themselves.
float clampf (float x, float lo, float hi) noexcept
{
    return std::min (std::max (x, lo), hi);
}

float smoothstep (float x) noexcept
{
    x = clampf (x, 0.0f, 1.0f);
    return (3.0f - 2.0f * x) * x * x;
}

// Maps a curve of -1..1 to an exponent of 0.25..4, with 0 giving a straight line. At -0.7 the
// exponent is 2^-1.4 = 0.379, so half the attack time already reaches 0.5^0.379 = 0.77 of the
// level.
float attackExponent (float curve) noexcept
{
    return scalar_math::exp2 (2.0f * clampf (curve, -1.0f, 1.0f));
}

// Pole and input weight of a unit-variance first-order random process with time constant tc.
std::pair<float, float> randomProcessCoefficients (float dt, float timeConstant) noexcept
{
    const float pole = std::exp (-dt / std::max (timeConstant, 0.001f));
    // With this weight the variance stays at 1 from step to step: pole^2 x 1 + (1 - pole^2) = 1,
    // whatever the tick length, so the wobble depths do not change with the sample rate.
    return { pole, std::sqrt (1.0f - pole * pole) };
}

// The share of the remaining distance a one-pole follower covers in one tick. For an 8-sample tick
// at 48 kHz and 30 ms it is 1 - exp(-0.00556), about 0.0055.
float followFactor (float dt, float timeConstant) noexcept
{
    return 1.0f - std::exp (-dt / timeConstant);
}
} // namespace

WoodwindVoice::WoodwindVoice()
{
    for (int k = 0; k < numNoiseBands; ++k)
    {
        // A bell curve over log frequency, centred on 1700 Hz with a deviation of 0.8 octaves: one
        // octave away, at 3400 Hz, p is 1.25 and the boost is 0.46 of its peak. The floor of 1 Hz
        // keeps the logarithm finite.
        const float p = std::log2 (std::max (1.0f, noiseBandCentreHz[(size_t) k]) / 1700.0f) / 0.8f;
        noiseBandFormantDb[(size_t) k] = noiseFormantDb * std::exp (-0.5f * p * p);
    }
}

void WoodwindVoice::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;

    bands = {};
    for (int k = 0; k < numNoiseBands; ++k)
    {
        // Holds the design frequency below half the sample rate, where the filter formulas still
        // work. Bands whose real centre is at or above this limit get a live mask of 0 further
        // down.
        const double f = std::min ((double) noiseBandCentreHz[(size_t) k], 0.45 * sampleRate);
        const double w = twoPi * f / sampleRate;
        const double alpha = std::sin (w) / 8.636;
        const auto i = (size_t) k;
        bands.b0[i] = (float) (alpha / (1.0 + alpha));
        bands.a1[i] = (float) (-2.0 * std::cos (w) / (1.0 + alpha));
        bands.a2[i] = (float) ((1.0 - alpha) / (1.0 + alpha));
    }

    // What the noise bands' gains need besides the tick's indices.
    noiseFixedDb = noiseSlopeB = noiseSlopeC = noiseBurstMask = noiseLiveMask = {};
    const float limit = 0.45f * (float) sampleRate;
    for (size_t k = 0; k < (size_t) numNoiseBands; ++k)
    {
        noiseSlopeB[k] = spectral_data::noiseSlopeB[k];
        noiseSlopeC[k] = spectral_data::noiseSlopeC[k];
        // The onset burst is applied to bands centred above 700 Hz; lower bands keep their plain
        // gain at a note start.
        noiseBurstMask[k] = noiseBandCentreHz[k] > 700.0f ? 1.0f : 0.0f;
        noiseLiveMask[k] = noiseBandCentreHz[k] < limit ? 1.0f : 0.0f;
    }
    updateNoiseFixedDb();
    // A negative amount can't equal the clamped one in updateJitter, so the jitter scales are
    // rebuilt at the next tick with the inputs for the new tick length.
    jitterScaleAmount = -1.0f;
    // Not-a-number compares unequal to everything, so the next tick is certain to recompute the
    // glide factor and the tuning's logarithm.
    glideFactorMs = log2OfA4Hz = std::numeric_limits<float>::quiet_NaN();

    // Uniform noise of unit variance at 48 kHz. A band of fixed width in hertz takes a share of
    // the noise power inversely proportional to the rate, so the input rises with the rate's root
    // and every band keeps its 48 kHz level.
    noiseInputScale = 1.7320508f * (float) std::sqrt (sampleRate / 48000.0);

    // Every pole and follow factor below is per control tick, not per sample, so the code using
    // them must run exactly once a tick.
    const float dt = (float) controlInterval / (float) sampleRate;
    tick.dt = dt;
    std::tie (tick.slowJitterPole, tick.slowJitterInput) = randomProcessCoefficients (dt, slowJitterTime);
    std::tie (tick.fastJitterPole, tick.fastJitterInput) = randomProcessCoefficients (dt, fastJitterTime);
    std::tie (tick.levelWobblePole, tick.levelWobbleInput) = randomProcessCoefficients (dt, levelWobbleTime);
    std::tie (tick.pitchWobblePole, tick.pitchWobbleInput) = randomProcessCoefficients (dt, pitchWobbleTime);
    std::tie (tick.rateNoisePole, tick.rateNoiseInput) = randomProcessCoefficients (dt, 0.6f);
    std::tie (tick.depthNoisePole, tick.depthNoiseInput) = randomProcessCoefficients (dt, 0.9f);
    tick.follow20ms = followFactor (dt, 0.02f);
    tick.follow30ms = followFactor (dt, 0.03f);
    tick.follow60ms = followFactor (dt, 0.06f);
    tick.follow80ms = followFactor (dt, 0.08f);
    tick.follow150ms = followFactor (dt, 0.15f);
    tick.burstDecay = std::exp (-dt / 0.03f);

    reset();
}

void WoodwindVoice::restart() noexcept
{
    // The rate, tuning and timbre are saved because the assignment below returns every member to
    // its constructed state.
    const double rate = sampleRate;
    const KeyPitches tuning = keyPitches;
    const auto profile = timbreProfile;
    *this = WoodwindVoice();
    keyPitches = tuning;
    // The profile and its flag must be back before prepare, which builds the fixed noise levels
    // from them.
    timbreProfile = profile;
    timbreApplied = ! profile.isNeutral();
    prepare (rate);
}

void WoodwindVoice::setTimbre (const timbre::TimbreProfile& profile) noexcept
{
    timbreProfile = profile;
    timbreApplied = ! profile.isNeutral();
    // The noise offsets are folded into a cached table, so they need rebuilding here; the
    // partials' offsets are read from the profile at each tick. A sounding note ramps to the new
    // timbre from its next tick.
    updateNoiseFixedDb();
}

void WoodwindVoice::updateNoiseFixedDb() noexcept
{
    for (size_t k = 0; k < (size_t) numNoiseBands; ++k)
    {
        noiseFixedDb[k] = noiseBandFormantDb[k] + spectral_data::noiseBase[k] + noiseOffsetDb;
        if (timbreApplied)
            noiseFixedDb[k] += timbreProfile.noiseBaseDb[k];
    }
}

void WoodwindVoice::reset() noexcept
{
    syncStream();
    bands.s1.fill (0.0f);
    bands.s2.fill (0.0f);
    harmonicAmp.fill (0.0f);
    harmonicStep.fill (0.0f);
    bandGain.fill (0.0f);
    bandStep.fill (0.0f);
    slowJitter.fill (0.0f);
    fastJitter.fill (0.0f);
    levelWobble = 0.0f;
    pitchWobble = 0.0f;
    // A phasor of (1, 0) means no rotation. startNote replaces these with random start phases when
    // a note begins from silence.
    harmonicCos.fill (1.0f);
    harmonicSin.fill (0.0f);
    // Makes the next control tick load amplitudes and gains directly instead of ramping up to them
    // from the zeros set above.
    snap = true;
    heldNotes.clear();
    gate = false;
    envelope = 0.0f;
    attackProgress = 0.0f;
    legatoDipFactor = 1.0f;
    onsetBurst = 0.0f;
    // Zero makes the next audible render begin with a control tick, so no sample is played from
    // the cleared gains.
    controlCounter = 0;
    tickHarmonicsValid = false;
}

//==============================================================================
void WoodwindVoice::noteOn (int note, float newVelocity) noexcept
{
    // A key the tuning does not sound is dropped before it reaches the held notes, so a later
    // noteOff can't glide back to it.
    if (note < 0 || note > 127 || ! keyPitches.sounds (note))
        return;
    heldNotes.push (note, newVelocity);
    startNote (note, newVelocity);
}

void WoodwindVoice::noteOff (int note) noexcept
{
    // The key is removed first, so that newest() gives the latest key still down. Releasing an
    // older key leaves the target as it was.
    heldNotes.remove (note);

    if (! heldNotes.empty())
    {
        // Glide back, nothing restarts.
        targetKey = heldNotes.newest();
        // Only the target pitch changes: the velocity stays that of the last started note, and the
        // gate, envelope and vibrato carry on.
        targetNote = keyPitches.notes[(size_t) targetKey];
    }
    else
        releaseGate();
}

void WoodwindVoice::allNotesOff() noexcept
{
    heldNotes.clear();
    releaseGate();
}

void WoodwindVoice::releaseGate() noexcept
{
    // A second release, such as allNotesOff after the last noteOff, must not restart a release
    // already under way.
    if (! gate)
        return;

    gate = false;
    float stretch = 1.0f;
    if (releaseShape.doublingPerDynamic != 0.0f)
    {
        // The dynamic the note would have at full envelope, without dip, tremolo, trill or wobble.
        // The release length thus follows the breath and not the moment at which the key was let
        // go.
        const float sustainedDynamic =
            computeLevel ({ 1.0f, true, 1.0f, breathLevel, 1.0f, 0.0f, 0.0f, 0.0f }).dynamicIndex;
        // Each 1 / doublingPerDynamic units of dynamic above the reference double the release, and
        // a unit is 10 dB. The clamp limits the stretch to between 1/8 and 8 times.
        stretch = scalar_math::exp2 (
            clampf (releaseShape.doublingPerDynamic * (sustainedDynamic - releaseShape.referenceDynamic),
                    -3.0f, 3.0f));
    }
    // In samples: 300 ms at 48 kHz without stretch is 14400. The minimum of 1 protects the
    // divisions by this length.
    releaseLength = std::max (1.0f, settings.releaseMs * 0.001f * (float) sampleRate * stretch);
    // The linear fall is scaled to the present envelope, so a note released halfway through its
    // attack still takes the whole release length to reach zero.
    releaseStep = std::max (0.001f, envelope) / releaseLength;
    // The shape is latched at the release, as updateEnvelope reads these members and not
    // releaseShape.
    releaseOnCurve = releaseShape.useCurve;
    releasingCurve = releaseShape.curve;
    releaseFrom = envelope;
    releaseSamples = 0.0f;
}

void WoodwindVoice::startNote (int note, float newVelocity) noexcept
{
    targetKey = note;
    targetNote = keyPitches.notes[(size_t) note];
    velocity = newVelocity;

    const float sigma = settings.vibratoVariation > 0.0f ? settings.vibratoVariation : 0.0f;
    // The vibrato depth varies log-normally from note to note: at a spread of 0.25, a draw of 1
    // gives a factor of 1.28. The draw is made even when the spread is 0, where the factor is
    // simply 1.
    noteVariationTarget = clampf (scalar_math::exp (nextGaussian() * sigma), 0.55f, 1.6f);

    // Legato needs an open gate and an audible envelope. A second note that arrives before the
    // first has risen counts as a fresh start.
    if (gate && envelope >= 0.0001f)
    {
        // Legato: the pitch glides from the sounding note, the level dips briefly.
        legatoDipFactor = 1.0f - clampf (settings.legatoDip, 0.0f, 1.0f);
        // Winds a fully developed vibrato back to 55 % of its fade-in, where the smoothstep is
        // 0.57, so it swells again after the change. With a 400 ms delay and 1400 ms fade the
        // clock is capped at 1.17 s; an earlier clock is left alone.
        vibratoClock =
            std::min (vibratoClock, 0.001f * (settings.vibratoDelayMs + 0.55f * settings.vibratoFadeMs));
        trillClock = 0.0f;
        if (attackProgress >= 1.0f)
            envelope = 1.0f;
        // Returns with currentNote untouched, which is what lets the glide start from the sounding
        // pitch.
        return;
    }

    // A fresh note starts on its own pitch, without a glide from the previous one.
    currentNote = targetNote;
    onsetBurst = 1.0f;
    vibratoClock = 0.0f;
    vibratoOnset = 0.0f;
    brightnessClock = 0.0f;
    scoopClock = 0.0f;
    legatoDipFactor = 1.0f;

    // Solves envelope = progress^exponent for the progress. An envelope of 0.5 with exponent 0.379
    // gives 0.5^2.64 = 0.16, so the attack resumes there without a jump. The start phases are kept
    // too, since the partials are still sounding.
    if (envelope >= 0.0001f)
    {
        // Still releasing: continue the attack from the present level.
        attackProgress = scalar_math::pow (envelope, 1.0f / attackExponent (settings.attackCurve));
    }
    else
    {
        envelope = 0.0f;
        attackProgress = 0.0f;
        snap = true;
        for (int k = 0; k < numPartials; ++k)
        {
            // Maps a uniform in -1..1 to an angle in 0..2 pi, one for each partial.
            const float startPhase = (nextUniform() * 0.5f + 0.5f) * 2.0f * 3.14159265f;
            harmonicCos[(size_t) k] = std::cos (startPhase);
            harmonicSin[(size_t) k] = std::sin (startPhase);
        }
        // The note may begin partway through a tick, whose cached samples were made with the old
        // start phases.
        tickHarmonicsValid = false;
    }

    gate = true;
    trillClock = 0.0f;
}

//==============================================================================
void WoodwindVoice::render (float* out, int count) noexcept
{
    if (count <= 0)
        return;

    // No control tick runs while silent, so the clocks and smoothers stand still and
    // controlCounter keeps its place.
    if (isSilent())
    {
        std::fill (out, out + count, 0.0f);
        return;
    }

    // Render in runs that end at the next control tick, so a run never spans new control values.
    for (int done = 0; done < count;)
    {
        if (controlCounter == 0)
        {
            updateControl();
            tickHarmonicsValid = false;
        }

        // A block of 20 samples starting at counter 0 is played as runs of 8, 8 and 4; the next
        // block then begins with the 4 samples left in that tick.
        const int run = std::min (controlInterval - controlCounter, count - done);
        renderRun (out + done, run);
        // The mask wraps the counter to 0 at the end of a tick and relies on the interval being a
        // power of two.
        controlCounter = (controlCounter + run) & (controlInterval - 1);
        done += run;
    }
}

void WoodwindVoice::computeTickHarmonics() noexcept
{
    // The fundamental's phase at each sample of the tick from where the last run ended (lanes
    // before the current one, in a tick restarted by a new note, are never played).
    alignas (32) std::array<float, controlInterval> cr, ci;
    // Lane controlCounter gets phase plus one increment. If a note starts at counter 3, lanes 0 to
    // 2 just repeat the old phase and lane 3 is the first to move on.
    voice_kernels::tickPhasor (phase, (double) frequency / sampleRate, controlCounter, tickPhases.data(),
                               cr.data(), ci.data());

    // Partial k is the fundamental's phasor raised to the power k + 1, rotated by its start phase;
    // each lane's amplitude follows from its place in the tick.
    voice_kernels::partialBank (cr.data(), ci.data(), harmonicCos.data(), harmonicSin.data(),
                                harmonicAmp.data(), harmonicStep.data(), numPartials, tickHarmonics.data());
    tickHarmonicsValid = true;
}

void WoodwindVoice::renderRun (float* out, int run) noexcept
{
    if (! tickHarmonicsValid)
        computeTickHarmonics();
    const auto firstLane = (size_t) controlCounter;
    // Keeps the phase of the last sample played, not of the next one, because tickPhasor adds an
    // increment before its first played lane.
    phase = tickPhases[firstLane + (size_t) run - 1];

    // A draw's uniform times the input scale, in one product: 2^-31 times the scale is exact.
    const float drawScale = 4.656612873077393e-10f * noiseInputScale;
    alignas (32) std::array<float, controlInterval> white;
    // The noise first uses the draws left over from the tick's gaussian batch, and draws from the
    // generator itself once they run out. The generator has to be synchronised before that.
    const int fromAhead = std::min (run, aheadReady - aheadUsed);
    for (size_t j = 0; j < (size_t) fromAhead; ++j)
    {
        // The cast reads the 32 random bits as a signed number, which 2^-31 brings into -1..1.
        white[j] = (float) (int32_t) aheadDraws[(size_t) aheadUsed + j] * drawScale;
        out[j] = tickHarmonics[firstLane + j];
    }
    aheadUsed += fromAhead;
    if (fromAhead < run)
    {
        syncStream();
        for (auto j = (size_t) fromAhead; j < (size_t) run; ++j)
        {
            white[j] = (float) (int32_t) rng.next() * drawScale;
            out[j] = tickHarmonics[firstLane + j];
        }
    }

    // The kernel adds to out, so the harmonics must be there already. It also advances bandGain by
    // a step per sample, which carries the ramp from one run to the next.
    voice_kernels::bandNoise ({ bands.b0.data(), bands.a1.data(), bands.a2.data(), bands.s1.data(),
                                bands.s2.data(), bandGain.data(), bandStep.data() },
                              white.data(), out, run);
}

void WoodwindVoice::drawTickGaussians() noexcept
{
    static_assert (gaussiansPerTick == Xorshift32::gaussianBatch);
    // Brings the generator in line with the draws taken from the last batch before a new one is
    // filled.
    syncStream();
    rng.fillGaussians (tickGaussians.data(), aheadDraws.data());
    aheadReady = Xorshift32::drawsAhead;
    aheadUsed = 0;
    tickGaussiansReady = gaussiansPerTick;
    tickGaussiansUsed = 0;
}

//==============================================================================
void WoodwindVoice::updateControl() noexcept
{
    const float dt = tick.dt;

    // The batch of 52 is used in a fixed order: two for vibrato rate and depth, 48 for the
    // partials' jitter, two for the level and pitch wobble. Adding a draw or moving a step shifts
    // the values all later steps receive.
    drawTickGaussians();

    float vibratoCents = 0.0f;
    updateGlideAndVibrato (vibratoCents); // steps 1-8
    updateTrill();                        // steps 9-10

    // Step 11: pitch scoop from below at a fresh note start.
    scoopClock += dt;
    // Falls from 1 to 0 over the scoop time, and the offset follows its power of 1.5. Halfway
    // through a 60 cent scoop the pitch is 60 x 0.354 = 21 cents low.
    const float scoopLeft = std::max (0.0f, 1.0f - scoopClock / std::max (0.001f * settings.scoopMs, 0.05f));
    scoopOffset = -settings.scoopCents * scoopLeft * std::sqrt (scoopLeft);

    updateJitter(); // steps 12-13
    // Marks the batch as used up, so that draws made between ticks do not take from it.
    tickGaussiansReady = tickGaussiansUsed = 0;

    // Step 14: pitch.
    const float cents = vibratoCents + scoopOffset + pitchWobble;
    // Semitones from A4, which is key 69. Key 81 with no other offset gives 12, so the frequency
    // is twice a4Hz.
    const float semitones = trillSemitones() * trillGate + currentNote + pitchBend - 69.0f + 0.01f * cents;
    frequency = clampf (settings.a4Hz * scalar_math::exp2 (semitones / 12.0f), 30.0f, 1800.0f);
    // log2 of the frequency, from the tuning's and the note's (no logarithm a tick).
    if (settings.a4Hz != log2OfA4Hz)
    {
        log2OfA4Hz = settings.a4Hz;
        log2OfA4 = scalar_math::log2 (settings.a4Hz);
    }
    // If the tuning's logarithm is not finite, as for 0 Hz, the clamped frequency is used instead.
    const float log2Frequency = std::isfinite (log2OfA4)
                                    ? clampf (log2OfA4 + semitones / 12.0f, log2Of30, log2Of1800)
                                    : scalar_math::log2 (frequency);

    updateEnvelope(); // steps 15-16

    // Step 17: breath and the brightness onset index.
    breathLevel +=
        tick.follow30ms * (clampf (breathTarget, 0.0f, 1.45f) * clampf (velocity, 0.0f, 1.0f) - breathLevel);
    // The onset index stays at 1 for the hold time and then eases to 0. Legato notes do not reset
    // this clock, so they keep the sustained colour.
    brightnessClock += dt;
    const float onsetIndex = 1.0f - smoothstep ((brightnessClock - 0.001f * settings.brightnessHoldMs) /
                                                std::max (0.001f * settings.brightnessFadeMs, 0.05f));

    // Step 18: level.
    const auto noteLevel = computeLevel (
        { envelope, gate, legatoDipFactor, breathLevel, tremolo, trillGate, trillAccent, levelWobble });
    const float dynamicIndex = noteLevel.dynamicIndex;
    const float amplitude = noteLevel.amplitude;
    const float registerIndex = clampf (log2Frequency - log2Of350, -0.5f, 0.5f);

    updatePartials (amplitude, dynamicIndex, onsetIndex, registerIndex, log2Frequency); // step 19
    updateNoiseBands (amplitude, dynamicIndex, onsetIndex);                             // step 20
    // Cleared last, because the partials and the noise bands both read it in this tick.
    snap = false;                                                                       // step 21
}

WoodwindVoice::NoteLevel WoodwindVoice::computeLevel (const LevelInputs& in) const noexcept
{
    // The accent source settles at 0.4 during a long trill, and that is already enough for the
    // full effect here.
    const float accent = clampf (in.trillAccent / 0.4f, 0.0f, 1.0f);
    // Lifts the envelope toward 1 during a trill: at 0.4, with full accent and a pull of 0.75, it
    // becomes 0.4 + 0.6 x 0.75 = 0.85. A closed gate turns this off so that the release can still
    // fade out.
    const float pulledEnvelope = in.envelope + (1.0f - in.envelope) *
                                                   clampf (settings.trillAccentPull, 0.0f, 1.0f) * accent *
                                                   (in.gate ? 1.0f : 0.0f);
    // The factors multiply and the gains in decibels add, and the level is at least 1e-5
    // (-100 dB): one logarithm and one exponential.
    const float factors = pulledEnvelope * in.legatoDipFactor * in.tremolo;
    const float gainsDb =
        accent * settings.trillAccentDb - settings.trillUpperDipDb * in.trillGate + in.levelWobble;
    // A zero envelope has no logarithm; -1000 dB stands in for it and is then raised to the -100
    // dB floor.
    const float factorsDb = factors > 0.0f ? scalar_math::gainToDecibels (factors) : -1000.0f;
    const float levelDb =
        std::max (factorsDb + gainsDb, -100.0f) + in.breathLevel * levelPerBreathDb + levelOffsetDb;
    // The dynamic index is 0 at -24 dB and moves by 1 per 10 dB, limited to -1.4..1.3. The output
    // offset and gain enter only the amplitude, so changing the volume leaves the timbre alone.
    return { levelDb, (clampf (levelDb, -38.0f, -11.0f) + 24.0f) / 10.0f,
             scalar_math::decibelsToGain (levelDb - outputOffsetDb) * settings.outputGain };
}

void WoodwindVoice::updateGlideAndVibrato (float& vibratoCentsOut) noexcept
{
    const float dt = tick.dt;

    // Step 1: portamento toward the target note.
    if (settings.glideMs != glideFactorMs)
    {
        glideFactorMs = settings.glideMs;
        // The share of the distance left after one tick. For 35 ms at 48 kHz the glide constant is
        // 1680 samples or 210 ticks, so the factor is exp(-1/210) = 0.995.
        glideFactor = scalar_math::exp (
            -1.0f / std::max (1.0f, settings.glideMs * 0.001f * (float) sampleRate * 0.125f));
    }
    currentNote += (1.0f - glideFactor) * (targetNote - currentNote);

    // Steps 2-5: depth smoothing, onset clock, wander, per-note variation.
    vibratoDepth += tick.follow30ms * (vibratoDepthTarget - vibratoDepth);
    vibratoClock += dt;
    vibratoRateNoise = tick.rateNoisePole * vibratoRateNoise + tick.rateNoiseInput * nextGaussian();
    vibratoDepthNoise = tick.depthNoisePole * vibratoDepthNoise + tick.depthNoiseInput * nextGaussian();
    noteVariation += tick.follow150ms * (noteVariationTarget - noteVariation);

    // Step 6: phase.
    const float wander = clampf (settings.vibratoWander, 0.0f, 1.0f);
    // The floor of 0.1 Hz keeps a strong negative wander from stopping the vibrato or running it
    // backwards.
    const float rate = std::max ((1.0f + wander * 0.8f * vibratoRateNoise) * settings.vibratoRateHz, 0.1f);
    vibratoPhase += rate * dt;
    vibratoPhase -= std::floor (vibratoPhase);

    // Step 7: delayed fade-in.
    const float h =
        (vibratoClock - 0.001f * settings.vibratoDelayMs) / std::max (0.001f * settings.vibratoFadeMs, 0.01f);
    // Before the delay has passed h is negative and the smoothstep gives 0, so the onset stays
    // down or sinks back after a new note.
    vibratoOnset += tick.follow80ms * (smoothstep (h) - vibratoOnset);

    // Step 8: pitch offset, and the level modulation leading it by 1.75 rad.
    const float depth = std::max (1.0f + wander * 0.75f * vibratoDepthNoise, 0.0f) * vibratoOnset *
                        vibratoDepth * noteVariation;
    const auto [sine, cosine] = scalar_math::sinCos (twoPiF * vibratoPhase);
    vibratoCentsOut = sine * depth * settings.vibratoCents;
    // sin (x + 1.75) from the sine and cosine of x.
    const float leading = sine * -0.17824605564949209f + cosine * 0.98398594687393596f;
    tremolo = 1.0f + clampf (settings.tremoloDepth, 0.0f, 1.0f) * depth * leading;
}

float WoodwindVoice::trillSemitones() const noexcept
{
    // The upper note is the key one or two above, so in a tuning the trill reaches the next step.
    const float interval = settings.trillInterval;
    const auto keys = (int) interval;
    // Fractional intervals, or an upper key the tuning does not sound, use the interval as plain
    // semitones. Otherwise the result is the tuned distance, which updateControl adds to the
    // gliding note.
    if ((float) keys != interval || keys <= 0 || ! keyPitches.sounds (targetKey + keys))
        return interval;
    return keyPitches.notes[(size_t) (targetKey + keys)] - keyPitches.notes[(size_t) targetKey];
}

void WoodwindVoice::updateTrill() noexcept
{
    // Step 9: gate between the main note (0) and the upper note (1).
    trillGate = 0.0f;
    trillClock += tick.dt;
    float accentSource = 0.0f;

    if (settings.trillInterval > 0.0f)
    {
        const float rise = std::max (settings.trillRiseMs, 1.0f) * 0.001f;
        const float hold = settings.trillHoldMs * 0.001f;
        const float fall = std::max (settings.trillFallMs, 1.0f) * 0.001f;
        const float gap = settings.trillGapMs * 0.001f;
        const float period = rise + hold + fall + gap;
        const float tau = trillClock - 0.001f * settings.trillDelayMs;

        // The trill ends after its repeats. The default times give a period of 16 + 55 + 34 + 34 =
        // 139 ms.
        if ((float) std::max (settings.trillRepeats, 1) * period > tau)
        {
            // During the delay the time is held at 0: the gate stays closed, but the accent source
            // is already 1 and the accent begins to build.
            const float t = std::max (tau, 0.0f);
            // Position within the current cycle. At 200 ms with a 139 ms period it is 61 ms, which
            // lies in the hold between 16 and 71 ms, so the gate is 1.
            const float p = t - std::floor (t / period) * period;
            accentSource = 0.6f * scalar_math::exp (-t / 0.4f) + 0.4f;

            if (p < rise)
                trillGate = smoothstep (p / rise);
            else if (p < rise + hold)
                trillGate = 1.0f;
            else if (p < rise + hold + fall)
                trillGate = 1.0f - smoothstep ((p - rise - hold) / fall);
            else
                trillGate = 0.0f;
        }
    }

    // Step 10: accent follower, quick to rise and slow to fall.
    const float follow = accentSource > trillAccent ? tick.follow20ms : tick.follow80ms;
    trillAccent += follow * (accentSource - trillAccent);
}

void WoodwindVoice::updateJitter() noexcept
{
    // Step 12: slow and fast level jitter of every partial, from the tick's next 48 gaussians.
    const float amount = std::max (settings.jitterAmount, 0.0f);
    // The scales change only with the amount or the tick length, so they are cached; prepare
    // invalidates them for the latter.
    if (amount != jitterScaleAmount)
    {
        for (size_t i = 0; i < (size_t) numPartials; ++i)
        {
            // The depth tables end at index 7, and every higher partial shares that last entry.
            const auto d = std::min (i, (size_t) 7);
            slowJitterScale[i] = tick.slowJitterInput * slowJitterDb[d] * amount;
            fastJitterScale[i] = tick.fastJitterInput * fastJitterDb[d] * amount;
        }
        jitterScaleAmount = amount;
    }
    voice_kernels::updateJitter (slowJitter.data(), fastJitter.data(),
                                 tickGaussians.data() + tickGaussiansUsed, slowJitterScale.data(),
                                 fastJitterScale.data(), tick.slowJitterPole, tick.fastJitterPole,
                                 numPartials);
    // The kernel read the batch directly, so its values are counted as used here; without this the
    // two wobbles below would reuse the jitter's numbers.
    tickGaussiansUsed += 2 * numPartials;

    // Step 13: common level and pitch wobble.
    levelWobble = tick.levelWobblePole * levelWobble + tick.levelWobbleInput * levelWobbleDb * nextGaussian();
    pitchWobble =
        tick.pitchWobblePole * pitchWobble + tick.pitchWobbleInput * pitchWobbleCents * nextGaussian();
}

void WoodwindVoice::updateEnvelope() noexcept
{
    // Step 15: attack along the articulation's curve, or linear release.
    if (gate)
    {
        if (attackProgress < 1.0f)
        {
            // At 750 ms and 48 kHz an attack lasts 36000 samples, so each tick adds 8 / 36000. The
            // floor of one sample makes a zero attack time finish in one tick.
            attackProgress = std::min (
                attackProgress + (float) controlInterval /
                                     std::max (0.001f * settings.attackMs * (float) sampleRate, 1.0f),
                1.0f);
            envelope = scalar_math::pow (attackProgress, attackExponent (settings.attackCurve));
        }
        else
        {
            envelope = 1.0f;
        }
    }
    else if (releaseOnCurve)
    {
        releaseSamples += (float) controlInterval;
        // The curve is scaled by the level at which the release began, so a note let go early
        // fades from where it was.
        envelope = releaseFrom * releasingCurve.gainAt (releaseSamples / releaseLength);
    }
    else
    {
        envelope = std::max (envelope - (float) controlInterval * releaseStep, 0.0f);
    }

    // Step 16: onset burst decay and legato-dip recovery.
    onsetBurst *= tick.burstDecay;
    legatoDipFactor += tick.follow60ms * (1.0f - legatoDipFactor);
}

void WoodwindVoice::updatePartials (float amplitude, float b, float c, float s, float log2Frequency) noexcept
{
    const float limit = 0.45f * (float) sampleRate;

    // The partials below the limit: (count + 1) x frequency < limit, from a first guess (none for
    // a frequency that is not a number).
    const float guess = limit / frequency;
    int count = guess >= (float) numPartials ? numPartials : guess >= 0.0f ? (int) guess : 0;
    // Corrects rounding in the division and excludes a partial exactly on the limit. At 48 kHz and
    // 1800 Hz the guess is 12, but 12 x 1800 = 21600 reaches the limit, so 11 remain.
    while (count > 0 && (float) count * frequency >= limit)
        --count;
    while (count < numPartials && (float) (count + 1) * frequency < limit)
        ++count;

    alignas (32) std::array<float, paddedPartials> lowCorrectionDb {}, jitterDb {}, levels;
    for (size_t j = 0; j < spectral_data::lowBase.size(); ++j)
        lowCorrectionDb[j] = spectral_data::lowBase[j] + b * spectral_data::lowSlopeB[j] +
                             c * spectral_data::lowSlopeC[j] + s * spectral_data::lowSlopeS[j];
    // Filled only when a timbre is applied; otherwise the kernel is given a null pointer instead.
    std::array<float, timbre::TimbreProfile::gridPoints> gridOffsetDb;
    if (timbreApplied)
    {
        for (size_t j = 0; j < spectral_data::lowBase.size(); ++j)
            lowCorrectionDb[j] += timbreProfile.lowBaseDb[j] + b * timbreProfile.lowSlopeBDb[j] +
                                  s * timbreProfile.lowSlopeSDb[j];
        for (size_t p = 0; p < gridOffsetDb.size(); ++p)
            gridOffsetDb[p] = timbreProfile.envBaseDb[p] + b * timbreProfile.envSlopeBDb[p];
    }
    for (size_t j = 0; j < (size_t) numPartials; ++j)
        jitterDb[j] = slowJitter[j] + fastJitter[j];
    if (brightness != 0.0f && std::isfinite (brightness))
    {
        const float tilt = brightnessDbPerOctave * std::clamp (brightness, -1.0f, 1.0f);
        for (size_t j = 0; j < (size_t) count; ++j)
        {
            // The tilt pivots at 1 kHz and leaves partials at or below it alone. With brightness
            // 0.5, a partial at 4 kHz gains 3 x 2 = 6 dB.
            const float octavesAbove = log2Frequency + scalar_math::log2 ((float) j + 1.0f) - log2Of1000;
            if (octavesAbove > 0.0f)
                jitterDb[j] += tilt * octavesAbove;
        }
    }

    voice_kernels::PartialLevelInputs in;
    in.log2Frequency = log2Frequency;
    in.count = count;
    in.b = b;
    in.c = c;
    in.s = s;
    in.harmonicFormantDb = harmonicFormantDb;
    // Brightening while a trill is active: a bump near 2400 Hz, a smaller dip near 1200 Hz.
    in.brightnessDb = trillAccent > 0.001f ? trillAccent * settings.trillBrightnessDb : 0.0f;
    in.lowCorrectionDb = lowCorrectionDb.data();
    in.gridOffsetDb = timbreApplied ? gridOffsetDb.data() : nullptr;
    in.jitterDb = jitterDb.data();
    // Dividing by the root of this sum means jitter, brightness and timbre change the balance
    // between partials but not their total level.
    const float sumOfSquares = voice_kernels::partialLevels (in, levels.data());

    // Normalise so that the partials' summed RMS equals the note's amplitude.
    const float gain = amplitude * 1.4142137f / std::sqrt (std::max (sumOfSquares, 1.0e-20f));

    // harmonicAmp holds each partial's amplitude at the start of a tick; the last tick ended at
    // its start plus eight steps.
    if (snap)
        for (size_t k = 0; k < (size_t) numPartials; ++k)
            harmonicAmp[k] = gain * levels[k]; // levels beyond the count are 0
    else
        for (size_t k = 0; k < (size_t) numPartials; ++k)
            harmonicAmp[k] += (float) controlInterval * harmonicStep[k];
    // An eighth of the distance per sample reaches the target as the tick ends. After a snap the
    // distance is 0 and the amplitudes hold still for that tick.
    for (size_t k = 0; k < (size_t) numPartials; ++k)
        harmonicStep[k] = (gain * levels[k] - harmonicAmp[k]) * 0.125f;
}

void WoodwindVoice::updateNoiseBands (float amplitude, float b, float c) noexcept
{
    voice_kernels::NoiseBandInputs in;
    in.fixedDb = noiseFixedDb.data();
    in.slopeB = noiseSlopeB.data();
    in.slopeC = noiseSlopeC.data();
    in.burstMask = noiseBurstMask.data();
    in.liveMask = noiseLiveMask.data();
    in.b = b;
    in.c = c;
    // The noise power follows the square of the note's amplitude, so the breath swells and fades
    // with the tone.
    in.powerScale = 2.0f * amplitude * amplitude * (2048.0f / 6.0f / 0.693f);
    in.gainScale = 0.798f * settings.noiseGain;
    // With onsetNoise at 1 a fresh note starts near a factor of 7, which falls toward 1 as the
    // burst decays.
    in.burst = 1.0f + clampf (settings.onsetNoise, 0.0f, 1.0f) * 6.0f * onsetBurst;

    alignas (32) std::array<float, paddedBands> gains;
    voice_kernels::noiseBandGains (in, gains.data());

    for (size_t k = 0; k < (size_t) paddedBands; ++k)
    {
        if (snap)
            bandGain[k] = gains[k];
        // Unlike harmonicAmp, bandGain needs no catching up first: the noise kernel has already
        // moved it through the last tick, sample by sample.
        bandStep[k] = (gains[k] - bandGain[k]) * 0.125f;
    }
}
