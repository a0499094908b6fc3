#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Reads MP3 files through libmpg123, the decoder the Linux audio world relies on (and fuzzes).
// JUCE's own MP3 decoder writes past its buffers on some malformed frames; this replaces it where
// the platform has no media reader of its own. Reading only.
class Mpg123AudioFormat : public juce::AudioFormat
{
public:
    Mpg123AudioFormat();
    ~Mpg123AudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    // Null, and the stream deleted if asked, when the data holds no decodable MPEG audio.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;
};
