#pragma once

#include "Fft.h"

#include <complex>
#include <vector>

namespace timbre
{
// How far each frame's short spectrum departs from what the two frames before it foretell, in
// magnitude and phase (a steady tone's partials turn by a constant step from hop to hop): about
// 0.1 in a held note, vibrato included, and a peak where a new attack starts, even one at the same
// pitch with no dip in level. Frames of about 46 ms, centred every hop.
class SpectralNovelty
{
public:
    explicit SpectralNovelty (double sampleRate);

    // The value of the frame centred on sample `centre` of `signal`; frames must come in order,
    // one hop apart (the first two after a reset read 0).
    float next (const std::vector<float>& signal, long long centre);
    void reset() noexcept { framesSeen = 0; }

private:
    RealFft fft;
    std::vector<float> window;
    std::vector<std::complex<float>> previous, beforePrevious;
    std::vector<float> previousMagnitude;
    int framesSeen = 0;
};
} // namespace timbre
