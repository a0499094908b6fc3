#pragma once

#include <complex>

namespace timbre
{
// The smallest power of two at least n: the sizes the transforms here take.
inline int fftSizeAtLeast (int n)
{
    int size = 1;
    while (size < n)
        size *= 2;
    return size;
}

// A real FFT of one size through FFTW, both ways, on buffers of its own. Not for the audio thread:
// making the plans allocates. FFTW's planner serves one caller at a time; plans are made under a
// lock of this class's own.
class RealFft
{
public:
    explicit RealFft (int size);
    ~RealFft();
    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int size() const noexcept { return length; }

    float* samples() noexcept { return real; }                       // size() samples
    std::complex<float>* spectrum() noexcept { return complexBins; } // bins 0..size()/2

    void forward() noexcept; // samples -> spectrum
    void inverse() noexcept; // spectrum -> samples, times size() (the spectrum is used up)

private:
    int length;
    float* real = nullptr;
    std::complex<float>* complexBins = nullptr;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};
} // namespace timbre
