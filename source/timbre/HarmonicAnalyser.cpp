#include "HarmonicAnalyser.h"

#include <algorithm>
#include <cmath>

namespace timbre
{
namespace
{
constexpr double highestPartialFraction = 0.45; // of the rate
constexpr double silentDb = -200.0;
// A Blackman-Harris window's main lobe reaches four bins either side; a partial's own bins end there.
constexpr int mainLobeBins = 4;
constexpr double buriedRatio = 30.0; // of a partial's peak over the mean noise around it

// Centres of the breath-noise bands: 424.264 Hz x 2^((k - 4) / 3).
double bandCentreHz (int band)
{
    return 424.264 * std::pow (2.0, (band - 4) / 3.0);
}

double toDb (double power)
{
    return power > 0.0 ? 10.0 * std::log10 (power) : silentDb;
}
} // namespace

HarmonicAnalyser::HarmonicAnalyser (double sampleRate, int fftLength)
    : rate (sampleRate)
    , fft (fftLength)
    , window ((size_t) fftLength)
    , powerSpectrum ((size_t) fftLength / 2 + 1)
{
    for (int i = 0; i < fftLength; ++i)
    {
        const double x = 6.283185307179586 * i / fftLength;
        window[(size_t) i] = (float) (0.35875 - 0.48829 * std::cos (x) + 0.14128 * std::cos (2 * x) -
                                      0.01168 * std::cos (3 * x));
        windowSum += window[(size_t) i];
        windowSquares += (double) window[(size_t) i] * window[(size_t) i];
    }
}

void HarmonicAnalyser::takeSpectrum (const float* samples)
{
    const int n = fft.size();
    for (int i = 0; i < n; ++i)
        fft.samples()[i] = samples[i] * window[(size_t) i];
    fft.forward();
    for (int k = 0; k <= n / 2; ++k)
        powerSpectrum[(size_t) k] = std::norm (fft.spectrum()[k]);
}

float HarmonicAnalyser::spectralFlatness (const float* samples)
{
    takeSpectrum (samples);
    const double binHz = rate / fft.size();
    const int from = std::max (1, (int) std::ceil (100.0 / binHz));
    const int to = std::min (fft.size() / 2,
                             (int) std::floor (std::min (5000.0, highestPartialFraction * rate) / binHz));
    double logSum = 0.0, sum = 0.0;
    for (int k = from; k <= to; ++k)
    {
        const double power = std::max ((double) powerSpectrum[(size_t) k], 1.0e-30);
        logSum += std::log (power);
        sum += power;
    }
    const int count = to - from + 1;
    if (count <= 0 || ! (sum > 0.0))
        return 0.0f;
    return (float) (std::exp (logSum / count) / (sum / count));
}

HarmonicAnalyser::Levels HarmonicAnalyser::analyse (const float* samples, float fundamentalHz)
{
    takeSpectrum (samples);
    return levelsAt (fundamentalHz);
}

HarmonicAnalyser::Levels HarmonicAnalyser::levelsAt (float fundamentalHz)
{
    Levels levels;
    levels.partialDb.fill ((float) silentDb);
    levels.noiseBandDb.fill ((float) silentDb);

    const int n = fft.size();
    const int bins = n / 2 + 1;

    const double binHz = rate / n;
    // A sine of amplitude A peaks at |X| = A x sum(w) / 2.
    const double peakToAmplitude = 2.0 / windowSum;
    std::vector<bool> nearPartial ((size_t) bins, false);

    // The partials' peaks first, so that the noise is read away from them.
    std::array<int, maxPartials> peaks {};
    if (fundamentalHz > 0.0f)
    {
        levels.partialCount =
            std::min (maxPartials, (int) std::floor (highestPartialFraction * rate / fundamentalHz));
        for (int j = 1; j <= levels.partialCount; ++j)
        {
            // The strongest bin within a quarter of the fundamental of the harmonic's place.
            const double expected = j * fundamentalHz / binHz;
            const double reach = std::max (2.0, 0.25 * fundamentalHz / binHz);
            const int from = std::max (1, (int) std::floor (expected - reach));
            const int to = std::min (bins - 2, (int) std::ceil (expected + reach));
            if (from >= to)
                continue;
            int peak = from;
            for (int k = from + 1; k <= to; ++k)
                if (powerSpectrum[(size_t) k] > powerSpectrum[(size_t) peak])
                    peak = k;
            peaks[(size_t) j - 1] = peak;
            for (int k = std::max (0, peak - mainLobeBins); k <= std::min (bins - 1, peak + mainLobeBins);
                 ++k)
                nearPartial[(size_t) k] = true;
        }
    }

    // A partial buried in the breath noise reads as the loudest noise bin near its place, often
    // 20 dB above its true level: a peak less than buriedRatio above the mean noise around it (the
    // free bins within half a fundamental) is not measured. Above that, the noise's mean is taken
    // out of the bins the level is read from.
    std::vector<float> freeBins;
    for (int j = 1; j <= levels.partialCount; ++j)
    {
        const int peak = peaks[(size_t) j - 1];
        if (peak < 1)
            continue;
        const int halfSpacing = std::max (mainLobeBins + 2, (int) std::lround (0.5 * fundamentalHz / binHz));
        freeBins.clear();
        for (int k = std::max (1, peak - halfSpacing); k <= std::min (bins - 1, peak + halfSpacing); ++k)
            if (! nearPartial[(size_t) k])
                freeBins.push_back (powerSpectrum[(size_t) k]);
        double noise = 0.0;
        if (! freeBins.empty())
        {
            auto middle = freeBins.begin() + (std::ptrdiff_t) freeBins.size() / 2;
            std::nth_element (freeBins.begin(), middle, freeBins.end());
            noise =
                *middle / std::log (2.0); // an exponentially distributed power's median is ln 2 x its mean
        }
        if (powerSpectrum[(size_t) peak] < buriedRatio * noise)
            continue;

        // Parabolic interpolation of the dB magnitude around the peak.
        auto clean = [&] (int k)
        { return toDb (std::max ((double) powerSpectrum[(size_t) k] - noise, 1.0e-30)); };
        const double a = clean (peak - 1), b = clean (peak), c = clean (peak + 1);
        const double denominator = a - 2.0 * b + c;
        double peakDb = b;
        if (denominator < 0.0)
        {
            const double offset = std::clamp (0.5 * (a - c) / denominator, -0.5, 0.5);
            peakDb = b - 0.25 * (a - c) * offset;
        }
        levels.partialDb[(size_t) j - 1] = (float) (peakDb + 20.0 * std::log10 (peakToAmplitude));
    }

    // Noise: the mean power density of the band's bins away from every partial, times the band's
    // width. A bin of white noise of variance v reads v x sum(w^2) on average, and the band holds
    // 2 x (its bins) / n of the noise's power.
    const double densityScale = 2.0 / (windowSquares * n);
    for (int band = 0; band < noiseBands; ++band)
    {
        const double centre = bandCentreHz (band);
        const double low = centre * std::pow (2.0, -1.0 / 6.0), high = centre * std::pow (2.0, 1.0 / 6.0);
        if (high >= highestPartialFraction * rate)
            continue;
        const int from = std::max (1, (int) std::ceil (low / binHz));
        const int to = std::min (bins - 1, (int) std::floor (high / binHz));
        double sum = 0.0;
        int count = 0;
        for (int k = from; k <= to; ++k)
            if (! nearPartial[(size_t) k])
            {
                sum += powerSpectrum[(size_t) k];
                ++count;
            }
        if (count == 0)
            continue;
        const double meanBinPower = sum / count * densityScale;
        levels.noiseBandDb[(size_t) band] = (float) toDb (meanBinPower * (high - low) / binHz);
        levels.noiseMeasured[(size_t) band] = true;
    }
    return levels;
}
} // namespace timbre
