/*
 * Wraps one libsoxr stream whose settings stay fixed for its lifetime, so a change of rates means
 * a new stream. reset() must succeed before process() or drain() yields samples; until then both
 * report zero. Samples go through process() block by block, then through drain() until it returns
 * 0.
 */
#include "StreamResampler.h"

#include <soxr.h>

#include <cmath>

namespace
{
constexpr unsigned int channels = 2;
}

StreamResampler::~StreamResampler()
{
    soxr_delete (stream);
}

bool StreamResampler::reset (double newInputRate, double newOutputRate)
{
    // With the rates unchanged, the existing stream is emptied of its signal and kept, which
    // spares building it again. A null error from libsoxr means success.
    if (stream != nullptr && newInputRate == inputRate && newOutputRate == outputRate)
        return soxr_clear (stream) == nullptr;

    // The old stream and its rates go before the new rates are checked, so a refused reset leaves
    // nothing to process with.
    soxr_delete (stream);
    stream = nullptr;
    inputRate = outputRate = 0.0;
    if (! (std::isfinite (newInputRate) && std::isfinite (newOutputRate) && newInputRate > 0.0 &&
           newOutputRate > 0.0))
        return false;

    // The split formats take one pointer per channel, matching the float* const* arguments;
    // interleaved formats would read them wrongly.
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec (SOXR_HQ, 0);
    const auto runtime = soxr_runtime_spec (1); // the reader's own thread, no helpers
    soxr_error_t error = nullptr;
    stream = soxr_create (newInputRate, newOutputRate, channels, &error, &io, &quality, &runtime);
    if (error != nullptr || stream == nullptr)
    {
        soxr_delete (stream);
        stream = nullptr;
        return false;
    }
    inputRate = newInputRate;
    outputRate = newOutputRate;
    return true;
}

StreamResampler::Progress StreamResampler::process (const float* const* input, int inputCount,
                                                    float* const* output, int outputCapacity)
{
    Progress progress;
    if (stream == nullptr || inputCount < 0 || outputCapacity <= 0)
        return progress;

    size_t used = 0, produced = 0;
    soxr_process (stream, input, (size_t) inputCount, &used, const_cast<float**> (output),
                  (size_t) outputCapacity, &produced);
    progress.used = (int) used;
    progress.produced = (int) produced;
    return progress;
}

int StreamResampler::drain (float* const* output, int outputCapacity)
{
    if (stream == nullptr || outputCapacity <= 0)
        return 0;

    size_t used = 0, produced = 0;
    // A null input tells libsoxr that no more samples will follow, so it releases those it was
    // holding back.
    soxr_process (stream, nullptr, 0, &used, const_cast<float**> (output), (size_t) outputCapacity,
                  &produced);
    return (int) produced;
}
