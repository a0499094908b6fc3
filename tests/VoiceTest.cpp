/*
 * Plays the voice without a plug-in around it and checks what it renders against values worked out
 * beforehand. A test takes a voice from makeVoice, changes its settings before the first noteOn,
 * then calls render, and the measure functions turn the samples into pitch, level or partial
 * strength. The voice carries its state from one render call to the next, so appended buffers form
 * one continuous timeline on which the tests place their windows in seconds. Pitch errors are in
 * cents against a reference, which makes a tolerance mean the same at low and high notes.
 */
#include "helpers/SignalAnalysis.h"
#include "voice/WoodwindVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace
{
// windowDb turns seconds into samples with this rate, so audio rendered at another rate must not
// be passed to it.
constexpr double rate = 48000.0;
constexpr float sustainedBreath = 0.8f; // equals the voice's initial breath level: no breath swell

// A voice tuned to A4 = 440 Hz with the mod wheel's default breath and vibrato.
WoodwindVoice makeVoice (double sampleRate = rate)
{
    WoodwindVoice voice;
    voice.prepare (sampleRate);
    voice.settings.a4Hz = 440.0f;
    voice.breathTarget = sustainedBreath;
    voice.vibratoDepthTarget = 0.725f;
    return voice;
}

// The length is cut to whole samples: 0.1 s at 48 kHz is 4800. A call continues where the last one
// stopped, and some tests drop the result because they need nothing but the time to pass for the
// voice.
std::vector<float> render (WoodwindVoice& voice, double seconds, double sampleRate = rate)
{
    std::vector<float> out ((size_t) (seconds * sampleRate));
    voice.render (out.data(), (int) out.size());
    return out;
}

void append (std::vector<float>& to, const std::vector<float>& more)
{
    to.insert (to.end(), more.begin(), more.end());
}

// Counts points at both ends of the range and skips those without a positive frequency. If no
// point is left the result is 1.0e9, far outside a tolerance of a few cents, so an empty window
// can't pass for a perfect 0.
float meanPitchCents (const std::vector<measure::PitchPoint>& track, double from, double to, float reference)
{
    double sum = 0.0;
    int count = 0;
    for (const auto& p : track)
        if (p.timeSeconds >= from && p.timeSeconds <= to && p.frequency > 0.0f)
        {
            sum += measure::centsBetween (p.frequency, reference);
            ++count;
        }
    return count > 0 ? (float) (sum / count) : 1.0e9f;
}

// No bounds are checked: start plus length must lie inside the audio. A window from 1.3 s lasting
// 0.2 s reads samples 62400 to 71999.
float windowDb (const std::vector<float>& audio, double fromSeconds, double lengthSeconds)
{
    return measure::rmsDb (audio.data() + (size_t) (fromSeconds * rate), (int) (lengthSeconds * rate));
}
} // namespace

TEST (WoodwindVoice, WorkedLevel)
{
    WoodwindVoice voice;
    WoodwindVoice::LevelInputs sustain;
    // 0.45 to the power 0.55 is about 0.645; times 1.35 plus 0.05 gives the 0.920 checked below.
    // The other inputs keep their defaults.
    sustain.breathLevel = std::pow (0.45f, 0.55f) * 1.35f + 0.05f; // mod wheel 0.45, expression 1, velocity 1

    const auto level = voice.computeLevel (sustain);
    EXPECT_NEAR (sustain.breathLevel, 0.920f, 0.001f);
    EXPECT_NEAR (level.levelDb, -20.60f, 0.01f);
    EXPECT_NEAR (level.dynamicIndex, 0.340f, 0.001f);
    EXPECT_NEAR (level.amplitude, 0.0372f, 0.0001f);
}

TEST (WoodwindVoice, SilentUntilANoteAndSilentRenderChangesNothing)
{
    auto voice = makeVoice();
    // An idle voice must draw no random number and advance no phase, or the length of a silence
    // would change the noise and waveform of the note after it.
    const auto rngBefore = voice.getRandomState();
    const auto phaseBefore = voice.getPhase();

    const auto out = render (voice, 0.1);
    EXPECT_EQ (measure::peak (out.data(), (int) out.size()), 0.0f);
    EXPECT_EQ (voice.getRandomState(), rngBefore);
    EXPECT_EQ (voice.getPhase(), phaseBefore);

    // A render of length 0 must write nothing: the marker value in the one sample offered has to
    // survive.
    float untouched = 123.0f;
    voice.render (&untouched, 0);
    EXPECT_EQ (untouched, 123.0f);
}

TEST (WoodwindVoice, ScoopsFromSixtyCentsFlatAndSettlesOnPitch)
{
    auto voice = makeVoice();
    voice.noteOn (69, 1.0f);
    const auto audio = render (voice, 2.0);
    const auto track = measure::trackPitch (audio, rate, 2048, 480, 100.0f, 1000.0f);

    // The first 43 ms window sits near the bottom of the scoop.
    ASSERT_GT (track.front().frequency, 0.0f);
    // 58 cents flat of 440 Hz is about 425.5 Hz. It is a little less than the full 60 because the
    // pitch already rises while the window lasts.
    EXPECT_NEAR (measure::centsBetween (track.front().frequency, 440.0f), -58.0f, 6.0f);

    // Rising through the scoop: flat at 300 ms, less so at 600 ms.
    EXPECT_LT (meanPitchCents (track, 0.25, 0.35, 440.0f), -20.0f);
    EXPECT_GT (meanPitchCents (track, 0.55, 0.65, 440.0f), meanPitchCents (track, 0.25, 0.35, 440.0f));

    // From 900 ms on it moves only by the vibrato and wobble around 440 Hz.
    EXPECT_NEAR (meanPitchCents (track, 0.9, 2.0, 440.0f), 0.0f, 6.0f);
    // The mean above may be 6 cents off, since the vibrato's swings cancel over 1.1 s. A single
    // point may sit on a swing, so it gets 36 cents, about 431 to 449 Hz.
    for (const auto& p : track)
    {
        if (p.timeSeconds >= 0.9)
        {
            EXPECT_NEAR (measure::centsBetween (p.frequency, 440.0f), 0.0f, 36.0f)
                << "at " << p.timeSeconds << " s";
        }
    }
}

// With scoop and vibrato at 0 the mean pitch is the tuned pitch itself. The bend is in semitones:
// +2 on A4 is 440 x 2^(2/12), about 493.9 Hz, and -2 about 392.0 Hz. The first 0.1 s is left out
// of the mean.
TEST (WoodwindVoice, TunesToA4AndBends)
{
    struct Case
    {
        float a4, bend;
        float expectedHz;
    };
    const Case cases[] = { { 446.0f, 0.0f, 446.0f },
                           { 440.0f, 2.0f, 440.0f * std::pow (2.0f, 2.0f / 12.0f) },
                           { 440.0f, -2.0f, 440.0f * std::pow (2.0f, -2.0f / 12.0f) } };

    for (const auto& c : cases)
    {
        auto voice = makeVoice();
        voice.settings.a4Hz = c.a4;
        voice.settings.scoopCents = 0.0f;
        voice.vibratoDepthTarget = 0.0f;
        voice.pitchBend = c.bend;
        voice.noteOn (69, 1.0f);
        const auto track = measure::trackPitch (render (voice, 0.6), rate, 2048, 960, 100.0f, 1000.0f);
        EXPECT_NEAR (meanPitchCents (track, 0.1, 0.6, c.expectedHz), 0.0f, 4.0f)
            << "A4 " << c.a4 << ", bend " << c.bend;
    }
}

TEST (WoodwindVoice, FrequencyIsHeldBetween30And1800Hz)
{
    struct Case
    {
        int note;
        float expectedHz;
    };
    // Unlimited, note 12 would be about 16.4 Hz and note 120 about 8372 Hz. Both lie so far past
    // the limits that a 60 cent scoop can't bring them back inside, so the exact comparison holds
    // although the scoop is left on.
    for (const auto& c : { Case { 12, 30.0f }, Case { 120, 1800.0f } })
    {
        auto voice = makeVoice();
        voice.vibratoDepthTarget = 0.0f;
        voice.noteOn (c.note, 1.0f);
        render (voice, 0.05);
        EXPECT_EQ (voice.getFrequency(), c.expectedHz);

        const auto audio = render (voice, 0.5);
        // 8192 samples are about 171 ms, some five periods at 30 Hz. The search range of 20 to
        // 2500 Hz leaves room beyond both limits, so a pitch outside them would show.
        const float measured = measure::detectPitch (audio.data(), 8192, rate, 20.0f, 2500.0f);
        EXPECT_NEAR (measure::centsBetween (measured, c.expectedHz), 0.0f, 10.0f) << "note " << c.note;
    }
}

// Timeline: note 60 alone until 1.0 s, 64 on top of it until 1.5 s, then 60 again until 2.0 s. The
// pitch windows start 0.2 s after a change, when the glide is over, and expect 4 semitones = 400
// cents above C4 and then 0.
TEST (WoodwindVoice, ReleasingTheNewestKeyGlidesBackWithoutANewAttack)
{
    auto voice = makeVoice();
    voice.settings.scoopCents = 0.0f;
    voice.vibratoDepthTarget = 0.0f;
    voice.noteOn (60, 1.0f);
    auto audio = render (voice, 1.0);
    voice.noteOn (64, 1.0f);
    append (audio, render (voice, 0.5));
    const float levelBefore = windowDb (audio, 1.3, 0.2);
    voice.noteOff (64);
    append (audio, render (voice, 0.5));

    const auto track = measure::trackPitch (audio, rate, 2048, 960, 100.0f, 1000.0f);
    const float c4 = 440.0f * std::pow (2.0f, (60 - 69) / 12.0f);
    EXPECT_NEAR (meanPitchCents (track, 1.2, 1.45, c4), 400.0f, 8.0f);
    EXPECT_NEAR (meanPitchCents (track, 1.7, 1.95, c4), 0.0f, 8.0f);

    // No new attack: the level stays where it was (a restart would fall by many dB).
    EXPECT_NEAR (windowDb (audio, 1.5, 0.05), levelBefore, 2.0f);
    EXPECT_NEAR (windowDb (audio, 1.55, 0.05), levelBefore, 2.0f);
    // Key 60 is still down, so the gate must stay open; it closes when the last held key goes up.
    EXPECT_TRUE (voice.isGateOn());

    voice.noteOff (60);
    EXPECT_FALSE (voice.isGateOn());
}

TEST (WoodwindVoice, RepeatedKeyIsHeldOnce)
{
    auto voice = makeVoice();
    voice.noteOn (60, 1.0f);
    // If the second noteOn added the key again, the single noteOff would leave one entry behind
    // and the note would hang.
    voice.noteOn (60, 0.5f);
    render (voice, 0.1);
    voice.noteOff (60);
    EXPECT_FALSE (voice.isGateOn());
}

TEST (WoodwindVoice, ReleaseIsLinearOverReleaseTime)
{
    auto voice = makeVoice();
    voice.settings.releaseMs = 300.0f;
    voice.vibratoDepthTarget = 0.0f;
    voice.noteOn (69, 1.0f);
    auto audio = render (voice, 1.5);
    const float sustainDb = windowDb (audio, 1.4, 0.1);
    voice.noteOff (69);

    // Render in 64-sample calls: the call after the one in which the level reaches 0 is exact silence.
    int silentAfter = -1;
    for (int block = 0; block < 400 && silentAfter < 0; ++block)
    {
        std::vector<float> chunk (64);
        voice.render (chunk.data(), 64);
        // The samples rendered before the first silent call are the measured release. 300 ms is
        // 14400 samples or 225 calls, and the 4 ms tolerance is three calls. The limit of 400
        // calls, about 0.53 s, ends the loop if silence never comes; silentAfter is then still -1
        // and the assertion below fails.
        if (measure::peak (chunk.data(), 64) == 0.0f)
            silentAfter = block * 64;
        append (audio, chunk);
    }

    ASSERT_GT (silentAfter, 0);
    EXPECT_NEAR (silentAfter / rate, 0.300, 0.004);
    // A 10 ms window centred 150 ms into the release. A straight line from 1 to 0 over 300 ms is
    // at 0.5 there, and 20 log10(0.5) is -6.0 dB.
    EXPECT_NEAR (windowDb (audio, 1.5 + 0.15 - 0.005, 0.01) - sustainDb, -6.0f,
                 1.5f); // half way: half amplitude
}

// A recorded release follows its curve (here straight down to -60 dB in dB) over the release
// time, and with a doubling per unit of dynamic index the louder note's release lasts longer.
TEST (WoodwindVoice, RecordedReleaseFollowsItsCurveAndTheDynamic)
{
    ReleaseShape shape;
    shape.useCurve = true;
    for (int k = 0; k < ReleaseCurve::points; ++k)
        shape.curve.levelDb[(size_t) k] = -60.0f * (float) k / (ReleaseCurve::points - 1);
    // Release time is releaseMs x 2^(index - reference). With the reference at 0, an index of 0.34
    // would stretch 200 ms to about 253 ms.
    shape.doublingPerDynamic = 1.0f;
    shape.referenceDynamic = 0.0f;

    for (const float breath : { 0.6f, 1.3f })
    {
        auto voice = makeVoice();
        voice.settings.releaseMs = 200.0f;
        voice.vibratoDepthTarget = 0.0f;
        voice.releaseShape = shape;
        voice.breathTarget = breath;
        voice.noteOn (69, 1.0f);
        // The breath starts at 0.8 and needs time to reach its target. Released too early, the
        // voice would have another dynamic index than the one computed from the target below.
        render (voice, 1.5);
        const float dynamic =
            voice.computeLevel ({ 1.0f, true, 1.0f, breath, 1.0f, 0.0f, 0.0f, 0.0f }).dynamicIndex;
        const double expected = 0.2 * std::exp2 (dynamic);
        const float atNoteOff = voice.getEnvelope();
        voice.noteOff (69);

        // The envelope, every control tick: -30 dB half way, silent at the end.
        std::vector<float> envelope;
        // Reading the envelope after 8 samples at a time catches each control tick. The loop runs
        // for twice the expected time, so if the envelope never reaches 0 the search below ends at
        // the vector's end and the time check fails.
        for (int tick = 0; tick < (int) (2.0 * expected * rate / 8); ++tick)
        {
            std::array<float, 8> chunk {};
            voice.render (chunk.data(), 8);
            envelope.push_back (voice.getEnvelope());
        }
        const auto halfWay = (size_t) (0.5 * expected * rate / 8);
        EXPECT_NEAR (20.0f * std::log10 (envelope[halfWay] / atNoteOff), -30.0f, 1.0f) << "breath " << breath;
        const auto silentAt =
            (size_t) (std::find (envelope.begin(), envelope.end(), 0.0f) - envelope.begin());
        EXPECT_NEAR (silentAt * 8 / rate, expected, 0.002) << "breath " << breath;
        EXPECT_TRUE (voice.isSilent());
    }
}

TEST (WoodwindVoice, NoteDuringReleaseContinuesWithoutAClick)
{
    auto voice = makeVoice();
    voice.vibratoDepthTarget = 0.0f;
    voice.noteOn (69, 1.0f);
    auto audio = render (voice, 1.0);
    voice.noteOff (69);
    append (audio, render (voice, 0.1));
    const float envelopeBefore = voice.getEnvelope();
    // The last 10 ms before the new note, the level from which the attack has to go on.
    const float levelBefore = windowDb (audio, 1.09, 0.01);
    voice.noteOn (69, 1.0f);
    const auto resumed = render (voice, 0.2);

    // The attack continues from the present level...
    EXPECT_GE (voice.getEnvelope(), envelopeBefore);
    EXPECT_GE (measure::rmsDb (resumed.data(), 480), levelBefore - 1.5f);

    // ...with the partial phases kept, so the join is no sharper than the waveform itself.
    std::vector<float> join (audio.end() - 480, audio.end());
    append (join, std::vector<float> (resumed.begin(), resumed.begin() + 480));
    // The seam is at index 480 of the join, so 20 samples from 470 cover ten on either side. The
    // step there is compared with the largest one in the sustain, 0.9 to 1.0 s, where the waveform
    // runs undisturbed.
    const float stepAcross = measure::largestStep (join.data() + 470, 20);
    const float typicalStep = measure::largestStep (audio.data() + (size_t) (0.9 * rate), 4800);
    EXPECT_LE (stepAcross, 1.2f * typicalStep);
}

TEST (WoodwindVoice, LegatoKeepsTheRunningAttack)
{
    auto voice = makeVoice();
    voice.settings.attackMs = 250.0f;
    voice.settings.attackCurve = -0.4f;
    voice.noteOn (60, 1.0f);
    render (voice, 0.1);
    const float envelopeAtChange = voice.getEnvelope();
    voice.noteOn (62, 1.0f);
    // 1 ms is enough to tell: an attack begun again would be close to 0 here.
    render (voice, 0.001);
    EXPECT_GE (voice.getEnvelope(), envelopeAtChange); // not restarted from 0
    render (voice, 0.2);
    // 301 ms have passed since the first note, more than the 250 ms attack. Counted from the
    // second note it would be 201 ms, and the envelope would still be below 1.
    EXPECT_EQ (voice.getEnvelope(), 1.0f); // the 250 ms attack finished on time
}

TEST (WoodwindVoice, PartialsStopBelowTheBandLimitAndKeepTheirRms)
{
    constexpr double rate441 = 44100.0;
    auto high = makeVoice (rate441);
    auto low = makeVoice (rate441);
    high.vibratoDepthTarget = low.vibratoDepthTarget = 0.0f;
    high.noteOn (120, 1.0f); // held at 1800 Hz
    low.noteOn (60, 1.0f);

    const auto audio = render (high, 1.0, rate441);
    // This audio isn't needed, but the voice must run as long as the other one for the two to have
    // the same random history.
    render (low, 1.0, rate441);

    int sounding = 0;
    float highPower = 0.0f, lowPower = 0.0f;
    for (int k = 0; k < WoodwindVoice::numPartials; ++k)
    {
        sounding += high.getPartialAmplitude (k) > 0.0f ? 1 : 0;
        // A sine of amplitude a has the power a²/2. The sum over the partials is the total power,
        // and its root the RMS compared below.
        highPower += 0.5f * high.getPartialAmplitude (k) * high.getPartialAmplitude (k);
        lowPower += 0.5f * low.getPartialAmplitude (k) * low.getPartialAmplitude (k);
        EXPECT_GT (low.getPartialAmplitude (k), 0.0f) << "partial " << k + 1 << " at 261 Hz";
    }
    // 11 x 1800 = 19800 Hz sounds, while 12 x 1800 = 21600 Hz doesn't, although it is still below
    // half the sample rate, 22050 Hz.
    EXPECT_EQ (sounding, 11);

    // Same random history and envelope: the same RMS A whether 11 or 24 partials sound.
    EXPECT_NEAR (std::sqrt (highPower) / std::sqrt (lowPower), 1.0f, 1.0e-3f);

    // Measured: the 11th partial is there, the 12th (21.6 kHz) is not.
    const int n = 16384;
    const float* tail = audio.data() + audio.size() - n;
    const float fundamental = measure::toneAmplitude (tail, n, rate441, 1800.0);
    EXPECT_GT (measure::toneAmplitude (tail, n, rate441, 11 * 1800.0), 1.0e-4f * fundamental);
    // 21600 - 44100 = -22500 Hz. In sampled audio a tone at f minus the rate can't be told from
    // one at f, so this finds the 12th partial.
    EXPECT_LT (measure::toneAmplitude (tail, n, rate441, 12 * 1800.0 - rate441),
               1.0e-5f * fundamental); // alias
    EXPECT_LT (measure::toneAmplitude (tail, n, rate441, 20500.0), 1.0e-3f * fundamental);
}

TEST (WoodwindVoice, ShortOnsetNoiseBurstDecays)
{
    // Voices that differ only in onset noise or noise gain draw the same random numbers, so their
    // differences isolate the burst and the ordinary breath noise.
    auto makeShort = [] (float onsetNoise, float noiseGain)
    {
        auto v = makeVoice();
        v.settings.attackMs = 60.0f;
        v.settings.attackCurve = 0.0f;
        v.settings.scoopCents = 0.0f;
        v.settings.releaseMs = 120.0f;
        v.settings.onsetNoise = onsetNoise;
        v.settings.noiseGain = noiseGain;
        v.noteOn (69, 1.0f);
        return render (v, 0.4);
    };
    const auto withBurst = makeShort (0.5f, 1.0f);
    const auto plain = makeShort (0.0f, 1.0f);
    const auto harmonicsOnly = makeShort (0.0f, 0.0f);

    std::vector<float> burst (plain.size()), noise (plain.size());
    std::transform (withBurst.begin(), withBurst.end(), plain.begin(), burst.begin(), std::minus<float>());
    std::transform (plain.begin(), plain.end(), harmonicsOnly.begin(), noise.begin(), std::minus<float>());

    // In the first 20 ms the bands above 700 Hz are boosted up to 4 times; by 250 ms it is gone.
    const float early = measure::rms (burst.data() + 240, 960);
    EXPECT_GT (early, 1.5f * measure::rms (noise.data() + 240, 960));
    EXPECT_LT (measure::rms (burst.data() + (size_t) (0.25 * rate), 4800), 0.01f * early);
}

TEST (WoodwindVoice, DeterministicAcrossInstancesAndBlockSplits)
{
    auto playPhrase = [] (WoodwindVoice& voice, const std::vector<int>& splits)
    {
        std::vector<float> out;
        const int notes[] = { 60, 64, 67 };
        for (int note : notes)
        {
            voice.noteOn (note, 0.9f);
            for (int length : splits)
            {
                std::vector<float> chunk ((size_t) length);
                voice.render (chunk.data(), length);
                append (out, chunk);
            }
        }
        return out;
    };

    auto a = makeVoice(), b = makeVoice(), c = makeVoice();
    const auto whole = playPhrase (a, { 9600 });
    const auto sameAgain = playPhrase (b, { 9600 });
    // The lengths add up to 9600, as in the single call. Splits after 1 and 21 samples fall inside
    // an 8-sample control tick, so the tick position has to carry over between calls; the
    // comparison is exact, without tolerance.
    const auto split = playPhrase (c, { 1, 7, 13, 500, 3079, 6000 });

    ASSERT_EQ (whole.size(), split.size());
    EXPECT_TRUE (whole == sameAgain);
    EXPECT_TRUE (whole == split);
    EXPECT_TRUE (measure::allFinite (whole.data(), (int) whole.size()));
}

TEST (Xorshift32, DrawsTheWorkedValues)
{
    // The first draws of the voice's seed, worked by hand from the shift-xor steps.
    Xorshift32 fromSeed (22222);
    uint32_t x = 22222;
    // The order of the shifts matters, and x must be 32 bits wide so that the left shifts drop the
    // high bits as the generator does.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    EXPECT_EQ (fromSeed.next(), x);
}
