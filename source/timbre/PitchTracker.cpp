#include "PitchTracker.h"

#include <algorithm>
#include <cmath>

namespace timbre
{
namespace
{
constexpr float dipThreshold = 0.15f;   // YIN's absolute threshold
constexpr float voicedThreshold = 0.3f; // a best dip above this is unvoiced
} // namespace

PitchTracker::PitchTracker (double sampleRate, int frameLength, float lowestHz, float highestHz)
    : rate (sampleRate)
    , length (frameLength)
    , shortestLag (std::max (2, (int) std::floor (sampleRate / highestHz)))
    , longestLag (std::min (frameLength / 2, (int) std::ceil (sampleRate / lowestHz)))
    , fft (fftSizeAtLeast (2 * frameLength))
    , windowSpectrum ((size_t) fft.size() / 2 + 1)
    , difference ((size_t) longestLag + 2)
    , energy ((size_t) frameLength + 1)
{
}

PitchTracker::Estimate PitchTracker::estimate (const float* frame)
{
    Estimate result;
    // The window: the first half of the frame compared with itself shifted by each lag.
    const int window = length - longestLag;
    if (window < 8 || longestLag <= shortestLag)
        return result;

    // Running energy of the frame, for the two energy terms of the difference function.
    energy[0] = 0.0;
    for (int i = 0; i < length; ++i)
        energy[(size_t) i + 1] = energy[(size_t) i] + (double) frame[i] * frame[i];
    if (energy[(size_t) length] <= 1.0e-12 * length)
        return result;

    // Cross-correlation of the window with the frame, r(tau) = sum x[i] x[i + tau], through the
    // spectra: the frame's times the conjugate of the window's, transformed back.
    const int n = fft.size();
    std::fill (fft.samples(), fft.samples() + n, 0.0f);
    std::copy (frame, frame + window, fft.samples());
    fft.forward();
    std::copy (fft.spectrum(), fft.spectrum() + n / 2 + 1, windowSpectrum.begin());
    std::fill (fft.samples(), fft.samples() + n, 0.0f);
    std::copy (frame, frame + length, fft.samples());
    fft.forward();
    for (int k = 0; k <= n / 2; ++k)
        fft.spectrum()[k] *= std::conj (windowSpectrum[(size_t) k]);
    fft.inverse();
    const float* correlation = fft.samples();
    const float scale = 1.0f / (float) n;

    // d(tau) = sum (x[i] - x[i + tau])^2 over the window = e(0) + e(tau) - 2 r(tau), then the
    // cumulative-mean normalisation d'(tau) = d(tau) tau / sum_{1..tau} d.
    const double windowEnergy = energy[(size_t) window];
    double runningSum = 0.0;
    difference[0] = 1.0f;
    for (int tau = 1; tau <= longestLag; ++tau)
    {
        const double shifted = energy[(size_t) (tau + window)] - energy[(size_t) tau];
        const double d = std::max (0.0, windowEnergy + shifted - 2.0 * scale * correlation[tau]);
        runningSum += d;
        difference[(size_t) tau] = runningSum > 0.0 ? (float) (d * tau / runningSum) : 1.0f;
    }

    // The first dip below the threshold (to its bottom), else the deepest one.
    int best = -1;
    for (int tau = shortestLag; tau < longestLag; ++tau)
        if (difference[(size_t) tau] < dipThreshold)
        {
            while (tau + 1 < longestLag && difference[(size_t) tau + 1] < difference[(size_t) tau])
                ++tau;
            best = tau;
            break;
        }
    if (best < 0)
    {
        best = shortestLag;
        for (int tau = shortestLag + 1; tau < longestLag; ++tau)
            if (difference[(size_t) tau] < difference[(size_t) best])
                best = tau;
    }
    if (difference[(size_t) best] > voicedThreshold)
        return result;

    // Parabolic interpolation of the dip.
    double lag = best;
    if (best > 1 && best + 1 <= longestLag)
    {
        const double a = difference[(size_t) best - 1], b = difference[(size_t) best],
                     c = difference[(size_t) best + 1];
        const double denominator = a - 2.0 * b + c;
        if (denominator > 0.0)
            lag += 0.5 * (a - c) / denominator;
    }
    result.frequencyHz = (float) (rate / lag);
    result.periodicity = 1.0f - difference[(size_t) best];
    return result;
}
} // namespace timbre
