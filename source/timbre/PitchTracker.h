#pragma once

#include "Fft.h"

#include <vector>

namespace timbre
{
// The fundamental frequency of one frame of a monophonic recording by the YIN method (de Cheveigné
// and Kawahara): the cumulative-mean-normalised difference function, its first dip below a
// threshold, refined by parabolic interpolation. The difference function comes from FFT
// autocorrelation, so a frame costs O(n log n) instead of O(n × lags).
class PitchTracker
{
public:
    struct Estimate
    {
        float frequencyHz = 0.0f; // 0 when unvoiced
        float periodicity = 0.0f; // 1 - the normalised difference at the period: 1 for a pure tone
    };

    // Frames of frameLength samples at the rate, for fundamentals from lowestHz to highestHz.
    PitchTracker (double sampleRate, int frameLength, float lowestHz, float highestHz);

    int frameLength() const noexcept { return length; }

    // frameLength() samples.
    Estimate estimate (const float* frame);

private:
    double rate;
    int length, shortestLag, longestLag;
    RealFft fft;
    std::vector<std::complex<float>> windowSpectrum;
    std::vector<float> difference;
    std::vector<double> energy;
};
} // namespace timbre
