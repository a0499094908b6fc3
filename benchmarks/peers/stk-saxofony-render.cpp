// The peer of benchmarks/peers.sh: the Synthesis ToolKit's Saxofony (one waveguide with a reed
// table, mono, no room) holding E4 with vibrato, rendered at 48 kHz in blocks of 512 samples to a
// stereo 32-bit float WAV file, as nolvar-render writes one.
//
//   stk-saxofony-render OUTPUT.wav SECONDS
#include <stk/FileWvOut.h>
#include <stk/Saxofony.h>
#include <stk/SKINImsg.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: stk-saxofony-render OUTPUT.wav SECONDS\n");
        return 2;
    }
    constexpr unsigned blockSize = 512;
    constexpr double rate = 48000.0;
    stk::Stk::setSampleRate (rate);
    stk::Stk::showWarnings (false);

    try
    {
        stk::Saxofony saxofony (100.0);
        saxofony.controlChange (__SK_ModFrequency_, 70.0); // vibrato rate
        saxofony.controlChange (__SK_ModWheel_, 30.0);     // vibrato depth
        saxofony.noteOn (329.63, 0.8);

        stk::FileWvOut output (argv[1], 2, stk::FileWrite::FILE_WAV, stk::Stk::STK_FLOAT32);
        stk::StkFrames mono (blockSize, 1), stereo (blockSize, 2);
        const auto blocks = (long) (std::atof (argv[2]) * rate / blockSize);
        for (long block = 0; block < blocks; ++block)
        {
            saxofony.tick (mono);
            for (unsigned i = 0; i < blockSize; ++i)
                stereo (i, 0) = stereo (i, 1) = mono (i, 0);
            output.tick (stereo);
        }
    }
    catch (stk::StkError& error)
    {
        std::fprintf (stderr, "%s\n", error.getMessageCString());
        return 1;
    }
    return 0;
}
