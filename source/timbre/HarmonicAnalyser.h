#pragma once

#include "Fft.h"

#include <array>
#include <vector>

namespace timbre
{
inline constexpr int maxPartials = 24;
inline constexpr int noiseBands = 17;

// Levels in one frame of a monophonic recording, measured as the voice synthesises them: the
// harmonic partials (peaks near each multiple of the fundamental, refined by parabolic interpolation
// of the dB magnitude under a Blackman-Harris window) and the breath noise in each one-third-octave
// band, measured between the partials.
class HarmonicAnalyser
{
public:
    struct Levels
    {
        int partialCount = 0;                          // partials below 0.45 x the rate
        std::array<float, maxPartials> partialDb {};   // sine amplitude in dB (0 dB = full scale)
        std::array<float, noiseBands> noiseBandDb {};  // noise power in the band, dB re full scale
        std::array<bool, noiseBands> noiseMeasured {}; // false where the band has no free bins
    };

    HarmonicAnalyser (double sampleRate, int fftLength);

    int fftLength() const noexcept { return fft.size(); }

    // fftLength() samples around the frame's centre, and its fundamental.
    Levels analyse (const float* samples, float fundamentalHz);

    // The same in two steps, for reading one frame's spectrum at more than one fundamental.
    void takeSpectrum (const float* samples);
    Levels levelsAt (float fundamentalHz);

    // How noise-like fftLength() samples are between 100 Hz and 5 kHz: the geometric over the
    // arithmetic mean of the power spectrum, about 0.56 for white noise and near 0 for a few tones.
    float spectralFlatness (const float* samples);

private:
    double rate;
    RealFft fft;
    std::vector<float> window;
    std::vector<float> powerSpectrum;
    double windowSum = 0.0, windowSquares = 0.0;
};
} // namespace timbre
