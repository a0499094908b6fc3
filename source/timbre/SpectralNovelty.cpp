/*
 * Scores frames of a signal by how badly the two frames before foretell them. Each call windows
 * and transforms one frame, compares it bin by bin with a prediction from the stored spectra, then
 * shifts those spectra along for the next call. The score depends on call order.
 */
#include "SpectralNovelty.h"

#include <cmath>

namespace timbre
{
SpectralNovelty::SpectralNovelty (double sampleRate)
    : fft (fftSizeAtLeast ((int) std::ceil (0.04 * sampleRate)))
{
    const int n = fft.size();
    window.resize ((size_t) n);
    for (int i = 0; i < n; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos (6.2831853f * (float) i / (float) (n - 1));
    previous.assign ((size_t) n / 2 + 1, {});
    beforePrevious = previous;
    previousMagnitude.assign (previous.size(), 0.0f);
}

float SpectralNovelty::next (const std::vector<float>& signal, long long centre)
{
    const int n = fft.size();
    const long long start = centre - n / 2;
    float* samples = fft.samples();
    for (int i = 0; i < n; ++i)
    {
        // The first frames can start before sample 0; places outside the signal read as silence.
        const long long at = start + i;
        samples[i] =
            at >= 0 && at < (long long) signal.size() ? window[(size_t) i] * signal[(size_t) at] : 0.0f;
    }
    fft.forward();
    const auto* bins = fft.spectrum();
    double departure = 0.0, magnitudes = 0.0;
    for (int k = 0; k <= n / 2; ++k)
    {
        const auto now = bins[k];
        const float nowMagnitude = std::sqrt (std::norm (now));
        // A reset leaves old spectra in place, unread until two new frames have replaced them.
        if (framesSeen >= 2)
        {
            // The bin as the last frame's magnitude, turned on by the last step's phase change
            // (the last frame times the unit turn from the one before it).
            const auto last = previous[(size_t) k];
            // Phases of 10 then 40 degrees give a turn of 30, foretelling 70.
            const auto turn = last * std::conj (beforePrevious[(size_t) k]);
            const float turnMagnitude = std::sqrt (std::norm (turn));
            const auto foretold =
                turnMagnitude > 0.0f ? last * (turn / turnMagnitude) : std::complex<float> {};
            departure += std::sqrt (std::norm (now - foretold));
            magnitudes += nowMagnitude + previousMagnitude[(size_t) k];
        }
        // Must precede the overwrite of `previous`.
        beforePrevious[(size_t) k] = previous[(size_t) k];
        previous[(size_t) k] = now;
        previousMagnitude[(size_t) k] = nowMagnitude;
    }
    const bool ready = framesSeen >= 2;
    ++framesSeen;
    // At most about 1, by the triangle inequality; silence gives 0, not a division by zero.
    return ready && magnitudes > 0.0 ? (float) (departure / magnitudes) : 0.0f;
}
} // namespace timbre
