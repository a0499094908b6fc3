#pragma once

#include <vector>

// Measurements of rendered audio, as a listener would judge it.
namespace measure
{
float rms (const float* samples, int count);
float rmsDb (const float* samples, int count);
float peak (const float* samples, int count);
float gainToDb (float gain);
float centsBetween (float frequency, float reference);

// Fundamental frequency of a window by the YIN method; 0 when no clear period is found.
float detectPitch (const float* samples, int count, double sampleRate, float minHz = 25.0f,
                   float maxHz = 2500.0f);

struct PitchPoint
{
    double timeSeconds; // centre of the analysis window
    float frequency;    // 0 when unvoiced
};

// Pitch over time with the given window and hop lengths.
std::vector<PitchPoint> trackPitch (const std::vector<float>& signal, double sampleRate, int window, int hop,
                                    float minHz = 25.0f, float maxHz = 2500.0f);

// Magnitude of the signal's component at a frequency (Hann-windowed single-bin DFT), as an amplitude.
float toneAmplitude (const float* samples, int count, double sampleRate, double frequency);

bool allFinite (const float* samples, int count);

// Largest absolute difference between neighbouring samples.
float largestStep (const float* samples, int count);

} // namespace measure
