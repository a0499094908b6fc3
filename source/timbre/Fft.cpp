/*
 * Owns one sample buffer, one bin buffer and an FFTW plan for each direction, so repeated
 * transforms of one size need no further allocation.
 */
#include "Fft.h"

#include <fftw3.h>

#include <mutex>

namespace timbre
{
namespace
{
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

RealFft::RealFft (int size)
    : length (size)
{
    const std::lock_guard<std::mutex> guard (plannerLock());
    real = fftwf_alloc_real ((size_t) length);
    // A real signal's spectrum is mirrored, so only length / 2 + 1 bins are kept: 513 for 1024
    // samples.
    auto* bins = fftwf_alloc_complex ((size_t) length / 2 + 1);
    complexBins = reinterpret_cast<std::complex<float>*> (bins);
    forwardPlan = fftwf_plan_dft_r2c_1d (length, real, bins, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d (length, bins, real, FFTW_ESTIMATE);
}

RealFft::~RealFft()
{
    // Destroying a plan also touches the planner's shared state; only executing one may go without
    // the lock.
    const std::lock_guard<std::mutex> guard (plannerLock());
    fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
    fftwf_free (real);
    fftwf_free (complexBins);
}

void RealFft::forward() noexcept
{
    fftwf_execute (static_cast<fftwf_plan> (forwardPlan));
}

void RealFft::inverse() noexcept
{
    fftwf_execute (static_cast<fftwf_plan> (inversePlan));
}
} // namespace timbre
