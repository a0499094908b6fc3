/*
 * Decodes MP3 data through libmpg123 into 32-bit float samples behind JUCE's reader interface.
 * createReaderFor() sets up a decoder that pulls bytes from the JUCE stream through two callbacks,
 * checks the format and length, and passes decoder and stream to an Mpg123Reader. The reader seeks
 * only when a request does not continue the previous one, then spreads the interleaved output over
 * the destination channels.
 */
#include "Mpg123AudioFormat.h"

#include <mpg123.h>

#include <vector>

namespace
{
// libmpg123 reads through these from the JUCE stream it is handed.
mpg123_ssize_t readFromStream (void* handle, void* buffer, size_t bytes)
{
    auto* stream = static_cast<juce::InputStream*> (handle);
    // Capped at 1 GiB so that the size_t count fits the int that JUCE takes.
    return (mpg123_ssize_t) stream->read (buffer, (int) juce::jmin (bytes, (size_t) (1 << 30)));
}

off_t seekInStream (void* handle, off_t offset, int whence)
{
    auto* stream = static_cast<juce::InputStream*> (handle);
    // Follows lseek: the offset counts from the start, the current position or the end. With
    // SEEK_END, -128 on a 5000-byte stream targets byte 4872.
    juce::int64 target = offset;
    if (whence == SEEK_CUR)
        target += stream->getPosition();
    else if (whence == SEEK_END)
        target += stream->getTotalLength();
    if (target < 0 || ! stream->setPosition (target))
        return -1;
    return (off_t) stream->getPosition();
}

// Owns the decoder, while the JUCE base class owns the stream. `position` is the frame the decoder
// will deliver next, so it has to move with each seek and each decoded frame.
class Mpg123Reader : public juce::AudioFormatReader
{
public:
    Mpg123Reader (juce::InputStream* stream, mpg123_handle* decoderToOwn, long rate, int channels,
                  juce::int64 length)
        : juce::AudioFormatReader (stream, "MP3 file")
        , decoder (decoderToOwn)
    {
        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        lengthInSamples = length;
        bitsPerSample = 32;
        // Tells JUCE that the int buffers passed to readSamples() really hold floats, which is why
        // they are cast there.
        usesFloatingPointData = true;
    }

    ~Mpg123Reader() override
    {
        // This runs before the base class destructor deletes the stream, so the decoder is gone
        // before the stream its callbacks use.
        mpg123_close (decoder);
        mpg123_delete (decoder);
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // Zeroes the part past the end and shortens numSamples to match; a read entirely past the
        // end then counts as a success.
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer,
                                           startSampleInFile, numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;

        if (startSampleInFile != position)
        {
            if (mpg123_seek (decoder, (off_t) startSampleInFile, SEEK_SET) < 0)
                return false;
            position = startSampleInFile;
        }

        const int channels = (int) numChannels;
        for (int done = 0; done < numSamples;)
        {
            const int wanted = juce::jmin (numSamples - done, 4096);
            // The size is in floats, not frames: 4096 stereo frames need 8192. Working in pieces
            // bounds the buffer however long the request is.
            interleaved.resize ((size_t) (wanted * channels));
            size_t bytes = 0;
            const int result =
                mpg123_read (decoder, interleaved.data(), interleaved.size() * sizeof (float), &bytes);
            const int frames = (int) (bytes / sizeof (float) / (size_t) channels);

            // JUCE may pass null for channels it does not want. Destinations beyond the file's
            // channels repeat its last one, so a mono file fills both sides of a stereo buffer.
            for (int channel = 0; channel < numDestChannels; ++channel)
                if (auto* dest = reinterpret_cast<float*> (destChannels[channel]))
                    for (int i = 0; i < frames; ++i)
                        dest[startOffsetInDestBuffer + done + i] =
                            interleaved[(size_t) (i * channels + juce::jmin (channel, channels - 1))];

            done += frames;
            position += frames;
            // The zero-frame test matters because `done` would not advance and the loop would
            // never finish.
            if (frames == 0 || (result != MPG123_OK && result != MPG123_NEW_FORMAT))
            {
                // The stream ended early or broke: what is missing is silence.
                for (int channel = 0; channel < numDestChannels; ++channel)
                    if (auto* dest = reinterpret_cast<float*> (destChannels[channel]))
                        std::fill (dest + startOffsetInDestBuffer + done,
                                   dest + startOffsetInDestBuffer + numSamples, 0.0f);
                // Running out of data is still a successful read; a decoder error returns false
                // even though the buffer has been filled.
                return result == MPG123_DONE || result == MPG123_OK || result == MPG123_NEW_FORMAT;
            }
        }
        return true;
    }

private:
    mpg123_handle* decoder;
    juce::int64 position = 0;
    std::vector<float> interleaved;
};
} // namespace

Mpg123AudioFormat::Mpg123AudioFormat()
    : juce::AudioFormat ("MP3 file", ".mp3")
{
#if MPG123_API_VERSION < 46
    // Older libmpg123 needs this before mpg123_new(); from API 46 on the library does without it.
    mpg123_init();
#endif
}

Mpg123AudioFormat::~Mpg123AudioFormat() = default;

juce::Array<int> Mpg123AudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
}

juce::Array<int> Mpg123AudioFormat::getPossibleBitDepths()
{
    return { 32 };
}

// On success the returned reader takes over both stream and decoder. On failure the decoder is
// deleted here, and the stream only when the caller asked for that.
juce::AudioFormatReader* Mpg123AudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                             bool deleteStreamIfOpeningFails)
{
    auto fail = [&]() -> juce::AudioFormatReader*
    {
        if (deleteStreamIfOpeningFails)
            delete sourceStream;
        return nullptr;
    };
    if (sourceStream == nullptr)
        return nullptr;

    int error = MPG123_OK;
    mpg123_handle* decoder = mpg123_new (nullptr, &error);
    if (decoder == nullptr)
        return fail();

    // Decode to 32-bit float at the file's own rate and channel count; no messages on stderr.
    mpg123_param (decoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_format_none (decoder);
    const long* rates = nullptr;
    size_t numRates = 0;
    mpg123_rates (&rates, &numRates);
    for (size_t i = 0; i < numRates; ++i)
        mpg123_format (decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

    long rate = 0;
    int channels = 0, encoding = 0;
    // The order matters: the callbacks must be in place before the handle is opened, and the
    // format is known only after that. The null cleanup callback leaves the stream's lifetime to
    // JUCE.
    const bool opened =
        mpg123_replace_reader_handle (decoder, readFromStream, seekInStream, nullptr) == MPG123_OK &&
        mpg123_open_handle (decoder, sourceStream) == MPG123_OK &&
        mpg123_getformat (decoder, &rate, &channels, &encoding) == MPG123_OK;
    // The length comes from scanning every frame header, not from what the first frame claims.
    const bool scanned = opened && mpg123_scan (decoder) == MPG123_OK;
    const auto length = scanned ? (juce::int64) mpg123_length (decoder) : (juce::int64) -1;

    if (! scanned || rate <= 0 || channels < 1 || channels > 2 || encoding != MPG123_ENC_FLOAT_32 ||
        length <= 0)
    {
        mpg123_close (decoder);
        mpg123_delete (decoder);
        return fail();
    }
    // The first read starts from the beginning again.
    mpg123_seek (decoder, 0, SEEK_SET);
    // The reader's `position` begins at zero, which holds only because of the rewind just above.
    return new Mpg123Reader (sourceStream, decoder, rate, channels, length);
}
