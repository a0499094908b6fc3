/*
 * Measures float sample buffers for level, pitch, the strength of one frequency and continuity.
 * The functions share no state and leave their input unchanged, so they can be called in any
 * order. Levels build on each other, with the RMS converted to decibels through a floored
 * logarithm, while pitch tracking slides a window over the signal and runs the single-window
 * detector at each position.
 */
#include "helpers/SignalAnalysis.h"

#include <algorithm>
#include <cmath>

namespace measure
{
float rms (const float* samples, int count)
{
    if (count <= 0)
        return 0.0f;
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += (double) samples[i] * samples[i];
    return (float) std::sqrt (sum / count);
}

float gainToDb (float gain)
{
    // The floor keeps the logarithm finite: a gain of 0 gives -240 dB instead of minus infinity.
    return 20.0f * std::log10 (std::max (gain, 1.0e-12f));
}

float rmsDb (const float* samples, int count)
{
    return gainToDb (rms (samples, count));
}

float peak (const float* samples, int count)
{
    float largest = 0.0f;
    for (int i = 0; i < count; ++i)
        largest = std::max (largest, std::abs (samples[i]));
    return largest;
}

float centsBetween (float frequency, float reference)
{
    return 1200.0f * std::log2 (frequency / reference);
}

float detectPitch (const float* samples, int count, double sampleRate, float minHz, float maxHz)
{
    const int minLag = std::max (2, (int) (sampleRate / maxHz));
    // A lag is at most half the window, so short windows raise the lowest detectable pitch: 2048
    // samples at 48 kHz stop at lag 1024, about 47 Hz, even if minHz is 25.
    const int maxLag = std::min (count / 2, (int) (sampleRate / minHz));
    if (maxLag <= minLag + 2)
        return 0.0f;

    const int width = count - maxLag;
    // One entry past maxLag gives the parabola below a right neighbour when the minimum falls on
    // maxLag itself.
    std::vector<double> difference ((size_t) maxLag + 2, 0.0);
    for (int lag = 1; lag <= maxLag + 1; ++lag)
    {
        double sum = 0.0;
        for (int i = 0; i < width; ++i)
        {
            const double d = (double) samples[i] - samples[i + lag];
            sum += d * d;
        }
        difference[(size_t) lag] = sum;
    }

    // Cumulative mean normalised difference.
    std::vector<double> normalised (difference.size(), 1.0);
    double running = 0.0;
    for (size_t lag = 1; lag < difference.size(); ++lag)
    {
        running += difference[lag];
        // Dividing by the running mean starts the curve at 1, so tiny lags don't pass as periods.
        // Silence stays at 1 and ends as unvoiced.
        normalised[lag] = running > 0.0 ? difference[lag] * (double) lag / running : 1.0;
    }

    int best = -1;
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        if (normalised[(size_t) lag] < 0.2)
        {
            // The first dip under 0.2 is followed to its bottom and wins over later ones, since a
            // period of 100 samples also matches at 200, an octave too low.
            while (lag + 1 <= maxLag && normalised[(size_t) lag + 1] < normalised[(size_t) lag])
                ++lag;
            best = lag;
            break;
        }
    }
    if (best < 0)
        return 0.0f;

    // Parabolic refinement of the minimum.
    const double a = normalised[(size_t) best - 1], b = normalised[(size_t) best],
                 c = normalised[(size_t) best + 1];
    const double denominator = a - 2.0 * b + c;
    // With a = 0.10, b = 0.02, c = 0.06 the offset is 0.5 * 0.04 / 0.12 = 0.17 samples; a flat
    // curve keeps the whole lag.
    const double offset = std::abs (denominator) > 1.0e-12 ? 0.5 * (a - c) / denominator : 0.0;
    return (float) (sampleRate / (best + std::clamp (offset, -1.0, 1.0)));
}

std::vector<PitchPoint> trackPitch (const std::vector<float>& signal, double sampleRate, int window, int hop,
                                    float minHz, float maxHz)
{
    std::vector<PitchPoint> track;
    // Only full windows are measured, so a shorter remainder gives no point; hop must be positive
    // for the loop to advance.
    for (size_t start = 0; start + (size_t) window <= signal.size(); start += (size_t) hop)
    {
        const float f = detectPitch (signal.data() + start, window, sampleRate, minHz, maxHz);
        track.push_back ({ ((double) start + 0.5 * window) / sampleRate, f });
    }
    return track;
}

float toneAmplitude (const float* samples, int count, double sampleRate, double frequency)
{
    double re = 0.0, im = 0.0, windowSum = 0.0;
    const double twoPi = 6.283185307179586;
    for (int i = 0; i < count; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (twoPi * i / (count - 1));
        const double angle = twoPi * frequency * i / sampleRate;
        re += samples[i] * w * std::cos (angle);
        im -= samples[i] * w * std::sin (angle);
        windowSum += w;
    }
    // A sine of amplitude A sums to about A / 2 times the window's sum, hence the factor 2 and the
    // division.
    return (float) (2.0 * std::sqrt (re * re + im * im) / windowSum);
}

bool allFinite (const float* samples, int count)
{
    return std::all_of (samples, samples + count, [] (float x) { return std::isfinite (x); });
}

float largestStep (const float* samples, int count)
{
    float largest = 0.0f;
    for (int i = 1; i < count; ++i)
        largest = std::max (largest, std::abs (samples[i] - samples[i - 1]));
    return largest;
}

} // namespace measure
