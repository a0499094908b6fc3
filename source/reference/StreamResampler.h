#pragma once

struct soxr;

// Converts a stereo stream from one sample rate to another through libsoxr at its high quality:
// a linear-phase filter that keeps the band up to 91 % of the lower Nyquist frequency flat and
// removes images and aliases (more than 100 dB down), low-passing before it decimates. The filter's
// delay is compensated: output sample k stands for input time k × inputRate / outputRate.
//
// Not for the audio thread: creating a stream allocates.
class StreamResampler
{
public:
    StreamResampler() = default;
    ~StreamResampler();
    StreamResampler (const StreamResampler&) = delete;
    StreamResampler& operator= (const StreamResampler&) = delete;

    // Starts a new stream between the rates, forgetting the old one. False (and no stream) when
    // the rates are not finite and positive or the library refuses them.
    bool reset (double inputRate, double outputRate);

    struct Progress
    {
        int used = 0;     // input samples taken, per channel
        int produced = 0; // output samples written, per channel
    };

    // Takes up to inputCount samples of each of the two channels and writes up to outputCapacity.
    // The stream holds back some input until it has enough of what follows.
    Progress process (const float* const* input, int inputCount, float* const* output, int outputCapacity);

    // The input has ended: writes what the stream still holds, up to outputCapacity; 0 once empty.
    // After this only reset() starts a stream again.
    int drain (float* const* output, int outputCapacity);

private:
    soxr* stream = nullptr;
    double inputRate = 0.0, outputRate = 0.0;
};
