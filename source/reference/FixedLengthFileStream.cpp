/*
 * Limits reads and seeks to a length taken at opening, which read() lowers when the file delivers
 * less than expected.
 */
#include "FixedLengthFileStream.h"

FixedLengthFileStream::FixedLengthFileStream (const juce::File& file, juce::int64 lengthAtOpen)
    : stream (file)
    , length (lengthAtOpen)
{
}

std::unique_ptr<FixedLengthFileStream> FixedLengthFileStream::open (const juce::File& file)
{
    const auto lengthAtOpen = file.getSize();
    std::unique_ptr<FixedLengthFileStream> result (new FixedLengthFileStream (file, lengthAtOpen));
    if (result->stream.failedToOpen())
        return {};
    return result;
}

int FixedLengthFileStream::read (void* destBuffer, int maxBytesToRead)
{
    const auto left = juce::jmax ((juce::int64) 0, length - stream.getPosition());
    // Negative requests become zero, and the comparison is done in 64 bits so that a large
    // remainder cannot overflow int. With length 1000 and position 900, a request for 512 becomes
    // 100.
    const auto wanted = (int) juce::jmin ((juce::int64) juce::jmax (0, maxBytesToRead), left);
    if (wanted <= 0)
        return 0;

    const int got = juce::jmax (0, stream.read (destBuffer, wanted));
    if (got < wanted) // the file shrank under us: it ends here
        length = stream.getPosition();
    return got;
}

bool FixedLengthFileStream::setPosition (juce::int64 newPosition)
{
    return stream.setPosition (juce::jlimit ((juce::int64) 0, length, newPosition));
}
