#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// A file input stream whose end is the end of the file as it was when opened. JUCE's
// FileInputStream answers "how long?" and "exhausted?" from whatever file sits at the path now, so
// a decoder reading a truncated file that is then replaced by a longer one can wait forever for
// bytes that never come. This stream never grows, and a short read (the file shrank) ends it.
class FixedLengthFileStream : public juce::InputStream
{
public:
    // Null when the file cannot be opened.
    static std::unique_ptr<FixedLengthFileStream> open (const juce::File& file);

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return getPosition() >= length; }
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return stream.getPosition(); }
    bool setPosition (juce::int64 newPosition) override;

private:
    FixedLengthFileStream (const juce::File& file, juce::int64 lengthAtOpen);

    juce::FileInputStream stream;
    juce::int64 length;
};
