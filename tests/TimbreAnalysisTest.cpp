#include "helpers/RecordedInstruments.h"
#include "helpers/TimbreQuality.h"
#include "timbre/HarmonicAnalyser.h"
#include "timbre/NoiseFit.h"
#include "timbre/PhraseNotes.h"
#include "timbre/PitchTracker.h"
#include "timbre/ProfileFile.h"
#include "timbre/RecordingAnalysis.h"
#include "timbre/TimbreFit.h"
#include "voice/WoodwindVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// The analysis of recordings measures what the voice synthesises: fundamentals, partial levels,
// noise between the partials, and the notes with their sustained parts. Signals with known answers
// first, then a recorded (sampled) oboe played by fluidsynth.
namespace
{
constexpr double twoPi = 6.283185307179586;

float centsBetween (float frequency, float reference)
{
    return 1200.0f * std::log2 (frequency / reference);
}

// A tone of `partials` harmonics at the given amplitudes, its fundamental moving by `vibratoCents`
// at `vibratoHz`.
std::vector<float> harmonicTone (double rate, double seconds, double f0,
                                 const std::vector<double>& amplitudes, double vibratoCents = 0.0,
                                 double vibratoHz = 5.5)
{
    std::vector<float> out ((size_t) (seconds * rate));
    double phase = 0.0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = (double) i / rate;
        const double f = f0 * std::pow (2.0, vibratoCents / 1200.0 * std::sin (twoPi * vibratoHz * t));
        double sum = 0.0;
        for (size_t k = 0; k < amplitudes.size(); ++k)
            if ((double) (k + 1) * f < 0.49 * rate)
                sum += amplitudes[k] * std::sin ((double) (k + 1) * phase + 0.7 * (double) k);
        out[i] = (float) sum;
        phase += twoPi * f / rate;
    }
    return out;
}

std::vector<double> decaying (int count, double firstAmplitude, double dbPerPartial)
{
    std::vector<double> amplitudes;
    for (int k = 0; k < count; ++k)
        amplitudes.push_back (firstAmplitude * std::pow (10.0, -dbPerPartial * k / 20.0));
    return amplitudes;
}

} // namespace

TEST (PitchTracker, FindsTheFundamentalOfHarmonicTonesAtEveryRate)
{
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0 })
        for (const double f0 : { 58.27, 110.0, 261.63, 440.0, 987.77, 1567.98 })
        {
            const auto tone = harmonicTone (rate, 0.3, f0, decaying (12, 0.3, 3.0));
            timbre::PitchTracker tracker (rate, 2 * (int) std::ceil (rate / 50.0), 50.0f, 2000.0f);
            const auto estimate = tracker.estimate (tone.data() + (size_t) (0.05 * rate));
            ASSERT_GT (estimate.frequencyHz, 0.0f) << f0 << " Hz at " << rate;
            // (Periods of under 25 samples are interpolated less finely.)
            const float allowedCents = rate / f0 < 25.0 ? 6.0f : 2.0f;
            EXPECT_NEAR (centsBetween (estimate.frequencyHz, (float) f0), 0.0f, allowedCents)
                << f0 << " Hz at " << rate;
            EXPECT_GT (estimate.periodicity, 0.9f);
        }
}

TEST (PitchTracker, NoiseAndSilenceAreUnvoiced)
{
    const double rate = 44100.0;
    timbre::PitchTracker tracker (rate, 1764, 50.0f, 2000.0f);
    std::mt19937 random (3);
    std::normal_distribution<float> gaussian (0.0f, 0.1f);
    std::vector<float> noise (1764), silence (1764, 0.0f);
    for (auto& x : noise)
        x = gaussian (random);
    EXPECT_LT (tracker.estimate (noise.data()).periodicity, 0.8f);
    EXPECT_EQ (tracker.estimate (silence.data()).frequencyHz, 0.0f);
}

// Partials at known levels over white noise of a known power: the analyser reads both back.
TEST (HarmonicAnalyser, ReadsPartialLevelsAndTheNoiseBetweenThem)
{
    for (const double rate : { 44100.0, 96000.0 })
        for (const double f0 : { 146.83, 392.0 })
        {
            std::mt19937 random (7);
            std::uniform_real_distribution<double> levelDb (-50.0, -6.0);
            std::vector<double> amplitudes;
            for (int k = 0; k < 24; ++k)
                amplitudes.push_back (std::pow (10.0, levelDb (random) / 20.0));
            auto signal = harmonicTone (rate, 2.5, f0, amplitudes);
            const double noiseRms = std::pow (10.0, -70.0 / 20.0);
            std::normal_distribution<double> gaussian (0.0, noiseRms);
            for (auto& x : signal)
                x += (float) gaussian (random);

            const int length = rate > 50000.0 ? 16384 : 8192;
            timbre::HarmonicAnalyser analyser (rate, length);
            const auto levels = analyser.analyse (signal.data() + (size_t) (0.1 * rate), (float) f0);
            const int expectedCount = std::min (24, (int) std::floor (0.45 * rate / f0));
            // A band holds few noise bins in one frame: its power is averaged over frames (half
            // overlapping), as the fit averages sustained frames.
            std::vector<double> bandPower (timbre::noiseBands, 0.0);
            const int frames = 16;
            for (int f = 0; f < frames; ++f)
            {
                const auto more = analyser.analyse (signal.data() + (size_t) (f * length / 2), (float) f0);
                for (int band = 0; band < timbre::noiseBands; ++band)
                    bandPower[(size_t) band] +=
                        std::pow (10.0, more.noiseBandDb[(size_t) band] / 10.0) / frames;
            }
            ASSERT_EQ (levels.partialCount, expectedCount);
            for (int k = 0; k < levels.partialCount; ++k)
                EXPECT_NEAR (levels.partialDb[(size_t) k], 20.0 * std::log10 (amplitudes[(size_t) k]), 0.3)
                    << "partial " << k + 1 << " of " << f0 << " Hz at " << rate;

            // A partial buried in louder noise is not measured, rather than read as the loudest
            // noise bin near its place.
            auto buried = amplitudes;
            buried[5] = std::pow (10.0, -110.0 / 20.0);
            auto noisy = harmonicTone (rate, 0.5, f0, buried);
            for (auto& x : noisy)
                x += (float) gaussian (random);
            const auto withBuried = analyser.analyse (noisy.data() + (size_t) (0.05 * rate), (float) f0);
            EXPECT_LT (withBuried.partialDb[5], -150.0f) << f0 << " Hz at " << rate;
            EXPECT_NEAR (withBuried.partialDb[4], 20.0 * std::log10 (amplitudes[4]), 0.3);

            // White noise of variance v holds v x (band width) / (rate / 2) in a band.
            for (int band = 0; band < timbre::noiseBands; ++band)
            {
                if (! levels.noiseMeasured[(size_t) band])
                    continue;
                const double centre = 424.264 * std::pow (2.0, (band - 4) / 3.0);
                const double width = centre * (std::pow (2.0, 1.0 / 6.0) - std::pow (2.0, -1.0 / 6.0));
                const double expectedDb = 10.0 * std::log10 (noiseRms * noiseRms * width / (rate / 2.0));
                EXPECT_NEAR (10.0 * std::log10 (bandPower[(size_t) band]), expectedDb, 2.0)
                    << "band " << band << " of " << f0 << " Hz at " << rate;
            }
        }
}

// Three notes: C4 with vibrato, E4 straight on from it (legato), a rest, G4 with a slow attack.
TEST (RecordingAnalysis, FindsNotesAndTheirSustainedFrames)
{
    const double rate = 48000.0;
    std::vector<float> signal;
    auto append = [&] (const std::vector<float>& part)
    { signal.insert (signal.end(), part.begin(), part.end()); };
    append (harmonicTone (rate, 0.8, 261.63, decaying (10, 0.2, 4.0), 35.0));
    append (harmonicTone (rate, 0.6, 329.63, decaying (10, 0.2, 4.0)));
    append (std::vector<float> ((size_t) (0.3 * rate), 0.0f));
    auto last = harmonicTone (rate, 0.9, 392.0, decaying (10, 0.2, 4.0));
    for (size_t i = 0; i < last.size(); ++i)
        last[i] *= (float) std::min (1.0, (double) i / (0.2 * rate)); // a 200 ms swell
    append (last);

    const auto analysis = timbre::analyseRecording (signal, rate);
    ASSERT_EQ (analysis.notes.size(), 3u);
    const float expected[] = { 60.0f, 64.0f, 67.0f };
    for (size_t n = 0; n < 3; ++n)
    {
        EXPECT_NEAR (analysis.notes[n].midiPitch, expected[n], 0.1f) << "note " << n;
        EXPECT_GT (analysis.notes[n].sustainedFrames, 20) << "note " << n;
    }

    // Sustained frames lie inside their notes, past the onset: none in the first 80 ms of a note,
    // none during the swell's first 10 dB.
    for (const auto& frame : analysis.frames)
    {
        if (! frame.sustained)
            continue;
        const auto& note = analysis.notes[(size_t) frame.note];
        EXPECT_GE (frame.timeSeconds - analysis.frames[(size_t) note.firstFrame].timeSeconds, 0.079);
        EXPECT_NEAR (timbre::midiPitchOf (frame.fundamentalHz), note.midiPitch, 0.5f);
    }
    for (const auto& frame : analysis.frames)
    {
        if (frame.timeSeconds > 1.7 && frame.timeSeconds < 1.7 + 0.2 * 0.316)
        {
            EXPECT_FALSE (frame.sustained) << "at " << frame.timeSeconds << " s, in the swell";
        }
    }
}

// A note struck again at once at its own pitch, its level held through the change, is two notes:
// nothing in the level or the pitch tells, only the new attack's partials starting afresh. A
// vibrato setting in, a swell and a held note's own noise are one note.
TEST (PhraseNotes, ANoteStruckAgainWithoutADipIsTwoNotesAndAVibratoIsOne)
{
    const double rate = 44100.0, f0 = 329.63;
    std::mt19937 random (7);
    // One key's sound from `start` for `seconds`, with fresh partial phases, 20 ms fades at both
    // ends (the next one's fade-in overlaps this one's fade-out), a vibrato from 0.3 s in and a
    // swell through its middle.
    auto addNote =
        [&] (std::vector<float>& out, double start, double seconds, double vibratoCents, double swellDb)
    {
        double phases[10];
        for (auto& phase : phases)
            phase = std::uniform_real_distribution<double> (0.0, twoPi) (random);
        const auto amplitudes = decaying (10, 0.1, 4.0);
        const auto first = (size_t) (start * rate), count = (size_t) ((seconds + 0.02) * rate);
        out.resize (std::max (out.size(), first + count), 0.0f);
        double phase = 0.0;
        for (size_t i = 0; i < count; ++i)
        {
            const double t = (double) i / rate;
            const double cents = t > 0.3 ? vibratoCents * std::sin (twoPi * 5.2 * (t - 0.3)) : 0.0;
            const double fade = std::min ({ 1.0, t / 0.02, (seconds + 0.02 - t) / 0.02 });
            const double swell = std::pow (10.0, swellDb * std::sin (twoPi * 0.5 * t / seconds) / 20.0);
            double sum = 0.0;
            for (size_t k = 0; k < amplitudes.size(); ++k)
                sum += amplitudes[k] * std::sin ((double) (k + 1) * phase + phases[k]);
            out[first + i] += (float) (std::sin (0.5 * 3.14159265 * fade) * swell * sum);
            phase += twoPi * f0 * std::pow (2.0, cents / 1200.0) / rate;
        }
    };
    struct Case
    {
        const char* what;
        std::vector<double> starts; // each note lasts until the next starts, the last 0.9 s
        double vibratoCents, swellDb;
        size_t notes;
    };
    const Case cases[] = {
        { "struck again at once", { 0.2, 1.1 }, 0.0, 0.0, 2 },
        { "struck again twice, with vibrato", { 0.2, 1.1, 2.0 }, 20.0, 0.0, 3 },
        { "one held note, its vibrato setting in and a swell", { 0.2 }, 20.0, 6.0, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<float> signal;
        for (size_t n = 0; n < c.starts.size(); ++n)
        {
            const double end =
                n + 1 < c.starts.size() ? c.starts[n + 1] : c.starts[n] + (c.notes == 1 ? 2.5 : 0.9);
            addNote (signal, c.starts[n], end - c.starts[n], c.vibratoCents, c.swellDb);
        }
        signal.resize (signal.size() + (size_t) (0.3 * rate), 0.0f);
        const auto analysis = timbre::analyseRecording (signal, rate);
        timbre::PhraseNoteSettings settings;
        settings.struckAgainByNovelty = true;
        const auto notes = timbre::findPhraseNotes (analysis, settings);
        ASSERT_EQ (notes.size(), c.notes);
        for (size_t n = 0; n < notes.size(); ++n)
        {
            EXPECT_NEAR (notes[n].startSeconds, c.starts[n], 0.03) << "note " << n;
            EXPECT_NEAR (notes[n].midiPitch, 64.0f, 0.1f) << "note " << n;
        }
        // Without the novelty, the level and the period alone hear one note.
        settings.struckAgainByNovelty = false;
        EXPECT_EQ (timbre::findPhraseNotes (analysis, settings).size(), 1u);
    }
}

// A reed whose second partial leads can trick the period tracker into half the period. Tones on
// A3 whose odd partials are 15 and 20 dB below the even ones are A3; an A4 with a subharmonic that
// dies away during its attack, or one a steady 35 dB down, stays A4.
TEST (RecordingAnalysis, ReadsTheOctaveOfAToneWhoseSecondPartialLeads)
{
    const double rate = 48000.0;
    struct Case
    {
        double fundamentalHz, oddPartialsDb, oddDecaySeconds;
        float expectedPitch;
    };
    const Case cases[] = {
        { 220.0, -15.0, 0.0, 57.0f },
        { 220.0, -20.0, 0.0, 57.0f },
        { 220.0, -12.0, 0.06, 69.0f }, // odd partials fade out: an attack transient
        { 220.0, -35.0, 0.0, 69.0f },
    };
    for (const auto& c : cases)
    {
        std::vector<float> tone ((size_t) (0.8 * rate));
        for (size_t i = 0; i < tone.size(); ++i)
        {
            const double t = (double) i / rate;
            const double oddGain = std::pow (10.0, c.oddPartialsDb / 20.0) *
                                   (c.oddDecaySeconds > 0.0 ? std::exp (-t / c.oddDecaySeconds) : 1.0);
            double sum = 0.0;
            for (int k = 1; k <= 16; ++k)
                sum += 0.2 * std::pow (10.0, -3.0 * (k - 1) / 20.0) * (k % 2 == 1 ? oddGain : 1.0) *
                       std::sin (twoPi * c.fundamentalHz * k * t + 0.7 * k);
            tone[i] = (float) sum;
        }
        const auto analysis = timbre::analyseRecording (tone, rate);
        SCOPED_TRACE (testing::Message() << "odd partials " << c.oddPartialsDb << " dB, fading in "
                                         << c.oddDecaySeconds << " s");
        ASSERT_EQ (analysis.notes.size(), 1u);
        EXPECT_NEAR (analysis.notes[0].midiPitch, c.expectedPitch, 0.1f);
        EXPECT_GT (analysis.notes[0].sustainedFrames, 30);
        // Nor are the attack's frames read an octave off once the fading odd partials are 7 dB
        // down (the first 50 ms do hold the octave below).
        int octaveOff = 0;
        for (const auto& frame : analysis.frames)
            if (frame.fundamentalHz > 0.0f && frame.timeSeconds >= 0.05 &&
                std::abs (std::abs (timbre::midiPitchOf (frame.fundamentalHz) - c.expectedPitch) - 12.0f) <
                    1.0f)
                ++octaveOff;
        EXPECT_EQ (octaveOff, 0);
    }
}

std::vector<float> recordedOboe (const std::vector<int>& notes, double seconds, int velocity, double& rate)
{
    return recorded::recordedInstrument (recorded::oboe, notes, seconds, velocity, rate);
}

TEST (RecordingAnalysis, FollowsARecordedOboeScale)
{
    if (! recorded::canPlayRecordedInstruments())
        GTEST_SKIP() << "needs fluidsynth and fluid-soundfont-gm (scripts/setup installs both)";

    const std::vector<int> scale { 60, 62, 64, 65, 67, 69, 71, 72 };
    double rate = 0.0;
    const auto mono = recordedOboe (scale, 0.6, 90, rate);
    ASSERT_FALSE (mono.empty());

    const auto analysis = timbre::analyseRecording (mono, rate);
    ASSERT_EQ (analysis.notes.size(), scale.size());
    for (size_t n = 0; n < scale.size(); ++n)
    {
        EXPECT_NEAR (analysis.notes[n].midiPitch, (float) scale[n], 0.25f) << "note " << n;
        EXPECT_GT (analysis.notes[n].sustainedFrames, 15) << "note " << n;
    }
    // The oboe's spectrum is rich: at C4 the second and third partials are within 20 dB of the first.
    int counted = 0;
    for (const auto& frame : analysis.frames)
        if (frame.sustained && frame.note == 0)
        {
            EXPECT_GT (frame.levels.partialCount, 20);
            EXPECT_GT (frame.levels.partialDb[1], frame.levels.partialDb[0] - 20.0f);
            EXPECT_GT (frame.levels.partialDb[2], frame.levels.partialDb[0] - 20.0f);
            ++counted;
        }
    EXPECT_GT (counted, 0);
}

// Sampled reeds whose second partial leads (fluid-soundfont-gm's English horn around C4, its
// bassoon around G#3) are read at their own pitch, and the bassoon's next notes, whose attacks
// show a fading subharmonic, are not read an octave low.
TEST (RecordingAnalysis, ReadsRecordedReedsAtTheirOwnOctave)
{
    if (! recorded::canPlayRecordedInstruments())
        GTEST_SKIP() << "needs fluidsynth and fluid-soundfont-gm (scripts/setup installs both)";

    const struct
    {
        int program;
        std::vector<int> notes;
    } cases[] = { { recorded::englishHorn, { 58, 59, 60, 61, 62 } },
                  { recorded::bassoon, { 55, 56, 57, 58, 59, 60, 61, 62, 63, 64 } } };
    for (const auto& c : cases)
    {
        double rate = 0.0;
        const auto mono = recorded::recordedInstrument (c.program, c.notes, 0.5, 85, rate);
        ASSERT_FALSE (mono.empty());
        const auto analysis = timbre::analyseRecording (mono, rate);
        ASSERT_EQ (analysis.notes.size(), c.notes.size()) << "program " << c.program;
        for (size_t n = 0; n < c.notes.size(); ++n)
        {
            EXPECT_NEAR (analysis.notes[n].midiPitch, (float) c.notes[n], 0.25f)
                << "program " << c.program << ", note " << c.notes[n];
            EXPECT_GT (analysis.notes[n].sustainedFrames, 15)
                << "program " << c.program << ", note " << c.notes[n];
        }
    }
}

// A profile with known smooth offsets (up to 6 dB) gives the partial levels of notes over the
// oboe's range at three dynamics, each frame at its own unknown gain: the fit recovers the timbre
// those offsets make, partial by partial, on notes it was not fitted on.
TEST (TimbreFit, RecoversKnownOffsetsFromTheirPartialLevels)
{
    std::mt19937 random (5);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    timbre::TimbreProfile truth;
    const float phases[] = { 3.0f * uniform (random), 3.0f * uniform (random), 3.0f * uniform (random) };
    for (int k = 0; k < timbre::TimbreProfile::gridPoints; ++k)
    {
        const auto x = (float) k;
        truth.envBaseDb[(size_t) k] =
            4.0f * std::sin (0.35f * x + phases[0]) + 2.0f * std::sin (0.9f * x + phases[1]);
        truth.envSlopeBDb[(size_t) k] = 1.5f * std::sin (0.3f * x + phases[2]);
    }
    for (auto& low : truth.lowBaseDb)
        low = 3.0f * uniform (random);

    std::vector<timbre::FitFrame> frames, heldOut;
    std::normal_distribution<float> measurementNoise (0.0f, 0.3f);
    for (int note = 58; note <= 91; ++note)
        for (const float b : { -1.0f, 0.0f, 1.0f })
            for (int repeat = 0; repeat < 4; ++repeat)
            {
                timbre::FitFrame frame;
                frame.fundamentalHz = 440.0f * std::pow (2.0f, ((float) note - 69.0f) / 12.0f);
                frame.dynamicIndex = b;
                frame.count =
                    std::min (timbre::maxPartials, (int) std::floor (0.45 * 44100.0 / frame.fundamentalHz));
                timbre::modelPartialsDb (truth, frame.fundamentalHz, b, frame.count, frame.partialDb.data());
                const float gain = 30.0f * uniform (random);
                for (int j = 0; j < frame.count; ++j)
                    frame.partialDb[(size_t) j] += gain + measurementNoise (random);
                (note % 5 == 0 ? heldOut : frames).push_back (frame);
            }

    const auto fit = timbre::fitTimbre (frames);
    EXPECT_EQ (fit.framesUsed, (int) frames.size());
    const auto before = timbre::partialErrorsDb ({}, heldOut);
    const auto after = timbre::partialErrorsDb (fit.profile, heldOut);
    for (size_t j = 0; j < 12; ++j)
    {
        EXPECT_LT (after[j], 0.5f) << "partial " << j + 1 << " (before the fit " << before[j] << " dB)";
        std::cout << "partial " << j + 1 << ": " << before[j] << " dB before, " << after[j] << " dB after\n";
    }
}

// The fit to a recorded instrument (a scale at three dynamics) brings the instrument's partials
// closer to notes it was not fitted on: at least halves their error, and within 4 dB for the oboe.
TEST (TimbreFit, BringsTheInstrumentCloserToRecordedDoubleReeds)
{
    if (! recorded::canPlayRecordedInstruments())
        GTEST_SKIP() << "needs fluidsynth and fluid-soundfont-gm (scripts/setup installs both)";

    for (const auto& instrument : quality::doubleReeds())
    {
        SCOPED_TRACE (instrument.name);
        const auto measured = quality::measure (instrument, 0.4);
        ASSERT_TRUE (measured.played);
        EXPECT_GT (measured.fittedFrames, 300u);
        EXPECT_EQ (measured.notes.size(), instrument.heldOut.size());
        std::cout << instrument.name << ", held-out notes: " << measured.beforeDb << " dB before the fit, "
                  << measured.afterDb << " dB after (the fitted notes: " << measured.fittedAfterDb
                  << " dB)\n";
        EXPECT_LT (measured.afterDb, 0.5f * measured.beforeDb);
        if (instrument.program == recorded::oboe)
        {
            EXPECT_LT (measured.afterDb, 4.0f);
        }
    }
}

// Per band, the median over the frames of the noise between the partials, relative to the
// partials' power; NaN where no frame measured the band.
std::array<float, timbre::noiseBands> medianNoiseDb (const std::vector<timbre::FitFrame>& frames)
{
    std::array<float, timbre::noiseBands> medians;
    for (size_t k = 0; k < (size_t) timbre::noiseBands; ++k)
    {
        std::vector<float> readings;
        for (const auto& frame : frames)
            if (frame.noiseMeasured[k])
                readings.push_back (frame.noiseDb[k]);
        std::sort (readings.begin(), readings.end());
        medians[k] = readings.empty() ? std::nanf ("") : readings[readings.size() / 2];
    }
    return medians;
}

// Fitted to the recorded oboe's whole range at three dynamics, whose highest notes read far more
// sound between their partials than the rest, the instrument plays its breath noise where the
// recording's typical frame has it: over the fitted bands the medians differ by 5 dB at most on
// average and 10 dB in any band, where a fit that followed those few notes plays 25-30 dB above.
// Bands where the fit asks for the least noise it gives are left out: there the partials' own
// spread, which no noise offset moves, is what is read.
TEST (TimbreFit, PlaysTheBreathNoiseOfATypicalRecordedNote)
{
    if (! recorded::canPlayRecordedInstruments())
        GTEST_SKIP() << "needs fluidsynth and fluid-soundfont-gm (scripts/setup installs both)";

    std::vector<int> range;
    for (int note = 58; note <= 91; note += 2)
        range.push_back (note);
    constexpr double seconds = 1.2;
    const auto times = recorded::noteTimes (range.size(), seconds);
    double rate = 0.0;
    std::vector<timbre::FitFrame> frames;
    for (const int velocity : { 50, 85, 120 })
    {
        const auto recording = recordedOboe (range, seconds, velocity, rate);
        ASSERT_FALSE (recording.empty());
        std::vector<timbre::GivenNote> notes;
        for (size_t n = 0; n < range.size(); ++n)
            notes.push_back ({ times[n].first, times[n].second, range[n] });
        timbre::RecordingAnalyser analyser (rate);
        const auto some = timbre::fitFramesOf (analyser.analyse (recording, {}, &notes));
        frames.insert (frames.end(), some.begin(), some.end());
    }

    timbre::RecordingAnalyser analyser (rate);
    auto profile = timbre::fitTimbre (frames).profile;
    profile.noiseBaseDb =
        timbre::fitNoiseOffsets (frames, timbre::calibrateNoise (analyser, timbre::meanDynamicIndex (frames),
                                                                 profile, timbre::calibrationNotes (frames)));

    const auto wanted = medianNoiseDb (frames);
    const auto heard = medianNoiseDb (quality::ownSoundFrames (profile, analyser));
    int bandsCompared = 0;
    float differences = 0.0f;
    for (size_t k = 0; k < (size_t) timbre::noiseBands; ++k)
    {
        if (profile.noiseBaseDb[k] == 0.0f || profile.noiseBaseDb[k] < -19.0f)
            continue;
        ++bandsCompared;
        differences += std::abs (heard[k] - wanted[k]);
        std::cout << "band " << k << ": recorded " << wanted[k] << " dB, played " << heard[k]
                  << " dB (offset " << profile.noiseBaseDb[k] << " dB)\n";
        EXPECT_NEAR (heard[k], wanted[k], 10.0f) << "band " << k;
    }
    ASSERT_GE (bandsCompared, 4);
    EXPECT_LE (differences / (float) bandsCompared, 5.0f);
}

// The instrument rendered with known offsets, analysed and fitted like a recording, gives the
// offsets back: the whole road from sound to profile, not only the least squares. Its breath
// noise, fitted the same way and played again, comes closer to the recording's.
TEST (TimbreFit, RecoversKnownOffsetsFromTheInstrumentsOwnSound)
{
    // nolvar-timbre-report runs more seeds.
    for (const unsigned seed : { 1u, 2u })
    {
        const auto envelope = quality::envelopeRecovery (seed);
        std::cout << "seed " << seed << ": envelope " << envelope.rmsDb << " dB RMS over "
                  << envelope.partialsHeard << " partials at " << envelope.gridPointsReached
                  << " grid points (offsets up to " << envelope.largestOffsetDb << " dB)\n";
        EXPECT_GE (envelope.gridPointsReached, 18);
        EXPECT_LE (envelope.rmsDb, 0.5f);
    }
    const auto noise = quality::noiseRecovery (1);
    std::cout << "noise between partials: " << noise.beforeRmsDb << " dB RMS off before the fit, "
              << noise.afterRmsDb << " dB after, over " << noise.bandsFitted << " bands\n";
    EXPECT_GE (noise.bandsFitted, 6);
    EXPECT_LT (noise.afterRmsDb, 0.5f * noise.beforeRmsDb);
}

// A profile written and read back is the same profile; files that break a rule are refused whole,
// with the reason and the line.
TEST (ProfileFile, RoundTripsAndRefusesWhatBreaksARule)
{
    timbre::ProfileFile file;
    file.name = "Oboe, close";
    file.recording = "oboe-scale.wav";
    file.date = "2026-12-17";
    for (int k = 0; k < timbre::TimbreProfile::gridPoints; ++k)
    {
        file.profile.envBaseDb[(size_t) k] = 0.25f * (float) k - 3.0f;
        file.profile.envSlopeBDb[(size_t) k] = -0.125f * (float) k;
    }
    file.profile.lowBaseDb = { 1.5f, -2.0f, 0.0f, 3.25f, -39.5f, 4.0f };
    file.profile.noiseBaseDb[3] = -6.5f;
    const auto text = timbre::writeProfileFile (file);
    const auto read = timbre::parseProfileFile (text);
    ASSERT_TRUE (read.ok) << read.error;
    EXPECT_EQ (read.file.name, file.name);
    EXPECT_EQ (read.file.recording, file.recording);
    EXPECT_EQ (read.file.date, file.date);
    EXPECT_TRUE (read.file.profile == file.profile);

    auto replaced = [&] (const std::string& from, const std::string& to)
    {
        auto changed = text;
        changed.replace (changed.find (from), from.size(), to);
        return changed;
    };
    const struct
    {
        std::string text, expected;
    } refused[] = {
        { replaced ("lowBase: 1.500", "lowBase: nan"), "line 7: lowBase: nan dB is out of range" },
        { replaced ("lowBase: 1.500", "lowBase: 41"), "line 7: lowBase: 41.000000 dB is out of range" },
        { replaced ("lowBase: 1.500", "lowBase: 1.5x"), "line 7: lowBase: \"1.5x\" is not a number" },
        { replaced ("lowBase: 1.500", "lowBase:"), "line 7: lowBase has 5 values, not 6" },
        { replaced ("lowBase: 1.500", "lowBase: 1 1.500"), "line 7: lowBase has more than 6 values" },
        { replaced ("name:", "colour:"), "line 2: unknown key \"colour\"" },
        { replaced ("date: 2026-12-17", "date"), "line 4: expected \"key: value\"" },
        { text + "noiseBase: 1", "line 11: noiseBase appears twice" },
        { replaced ("lowSlopeS:", "# lowSlopeS:"), "the file has no lowSlopeS" },
        { text + std::string ("\xff\xfe"), "the file is not UTF-8 text" },
        { text + std::string (70000, '#'), "the file is larger than a profile can be" },
    };
    for (const auto& [bad, expected] : refused)
    {
        const auto result = timbre::parseProfileFile (bad);
        EXPECT_FALSE (result.ok) << expected;
        if (! expected.empty())
        {
            EXPECT_EQ (result.error, expected);
        }
    }
}

// A profile reaches the voice's sound: raising the grid around its third partial by 6 dB raises
// that partial 6 dB against the first in the rendered audio; the neutral profile renders the very
// same samples as none.
TEST (TimbreProfileInTheVoice, MovesThePartialsItOffsets)
{
    const double rate = 48000.0;
    auto render = [&] (const timbre::TimbreProfile* profile)
    {
        WoodwindVoice voice;
        voice.prepare (rate);
        if (profile != nullptr)
            voice.setTimbre (*profile);
        voice.settings.vibratoCents = 0.0f;
        voice.noteOn (57, 0.9f); // A3, 220 Hz: the third partial at 660 Hz
        std::vector<float> out ((size_t) (2.5 * rate));
        voice.render (out.data(), (int) out.size());
        return out;
    };
    const auto plain = render (nullptr);
    const timbre::TimbreProfile neutral;
    EXPECT_EQ (render (&neutral), plain);

    timbre::TimbreProfile raised;
    raised.envBaseDb[7] = 6.0f; // 672.7 Hz
    raised.envBaseDb[6] = raised.envBaseDb[8] = 6.0f;
    const auto louder = render (&raised);

    timbre::HarmonicAnalyser analyser (rate, 16384);
    auto third = [&] (const std::vector<float>& audio)
    {
        double relative = 0.0;
        for (int f = 0; f < 8; ++f)
        {
            const auto levels =
                analyser.analyse (audio.data() + (size_t) (1.0 * rate) + (size_t) f * 4096, 220.0f);
            relative += (levels.partialDb[2] - levels.partialDb[0]) / 8.0;
        }
        return relative;
    };
    EXPECT_NEAR (third (louder) - third (plain), 6.0, 1.0);
}
