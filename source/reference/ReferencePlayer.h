#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <memory>

// Plays a reference recording next to the instrument: load, play, pause, seek and an A-B loop.
//
// The "Reference reader" thread decodes the file, resamples it to the output rate and writes it
// into a single-producer/single-consumer ring ahead of playback. The audio thread only takes what
// is there: it never waits for the decoder and takes no lock the reader holds. Missing samples
// play as silence and are counted as an underrun; offline rendering may wait for them instead.
//
// Requests (seek, new source, new output rate) reach the reader through a generation counter:
// each request bumps it, the reader starts producing for the newest generation, and the audio
// thread drops whatever it finds of an older one. With the loop on, the reader writes A..B, A..B,
// ... into the ring, so the loop is gapless and sample-exact.
class ReferencePlayer
{
public:
    static constexpr int ringSamples = 65536;
    static constexpr double shortestLoopSeconds = 0.05;

    ReferencePlayer();
    ~ReferencePlayer();

    // [message thread] Replaces the recording with the file. False, and nothing changed, when no
    // registered format that claims the file's extension reads it.
    bool load (const juce::File& file);
    // [message thread] Replaces the recording with an already opened reader (tests inject slow or
    // synthetic readers here). False, and nothing changed, for a reader with no usable audio.
    bool load (std::unique_ptr<juce::AudioFormatReader> reader, const juce::String& name);

    // [message thread] The file name of the recording, empty when none is loaded.
    const juce::String& getName() const noexcept { return name; }
    // [message thread] The file the recording was loaded from; none for an injected reader.
    const juce::File& getFile() const noexcept { return loadedFile; }
    // [message thread] Patterns of every registered format, for a file chooser.
    juce::String getWildcard() const { return formatManager.getWildcardForAllFormats(); }

    // User controls. [any thread] They do nothing while the demo owns the player.
    // Play from the current position; at the end of the recording, from A (loop on) or the start.
    void start() noexcept;
    void stop() noexcept;
    void setPosition (double seconds) noexcept;
    void setLoopStart (double seconds) noexcept;
    void setLoopEnd (double seconds) noexcept;
    void setLoopEnabled (bool shouldLoop) noexcept { loopEnabled.store (shouldLoop); }

    // [any thread]
    bool isPlaying() const noexcept { return playing.load(); }
    double getCurrentPosition() const noexcept;
    double getLengthInSeconds() const noexcept { return lengthSeconds.load(); }
    double getLoopStart() const noexcept { return loopStart.load(); }
    double getLoopEnd() const noexcept { return loopEnd.load(); }
    bool isLoopEnabled() const noexcept { return loopEnabled.load(); }

    // The demo drives the player through these, also from the audio thread; while it owns the
    // player the loop rests and the user controls above are ignored.
    void setOwnedByDemo (bool owned) noexcept { ownedByDemo.store (owned); }
    bool isOwnedByDemo() const noexcept { return ownedByDemo.load(); }
    void cue (double seconds) noexcept; // seek and play
    void halt() noexcept;               // stop; the next block fades out

    // [host thread, audio stopped] A rate of 0 or less leaves the player unprepared (silent).
    void prepareToPlay (double sampleRate) noexcept;

    // [audio thread] Writes numSamples of both channels of `out` from sample 0 (silence when
    // stopped or empty). With waitForReadAhead (offline rendering) it waits for the reader.
    void renderNextBlock (juce::AudioBuffer<float>& out, int numSamples, bool waitForReadAhead) noexcept;

    // [any thread] Blocks that lacked read-ahead data while playing.
    int getUnderrunCount() const noexcept { return underruns.load(); }

private:
    struct Chunk
    {
        juce::uint32 generation = 0;
        double startSeconds = 0.0; // position of the chunk's first sample
        int length = 0;            // samples at the output rate
        bool endOfStream = false;  // the recording ended here (no samples)
        bool afterWrap = false;    // the reader jumped from loopEndUsed to loopStartUsed before it
        bool resampled = false;    // positions within a couple of output samples, else exact
        double loopStartUsed = 0.0, loopEndUsed = 0.0;
    };

    struct LoopRange
    {
        bool active = false;
        double start = 0.0, end = 0.0;
    };
    LoopRange currentLoop() const noexcept;
    void requestSeek (double seconds) noexcept;

    // Audio-thread side of the ring.
    bool takeChunk (bool anyGeneration) noexcept;
    void dropChunk() noexcept;
    int copyFromRing (float* left, float* right, int count) noexcept;
    void fadeOut (float* left, float* right, int numSamples) noexcept;
    int play (float* left, float* right, int numSamples, bool waitForReadAhead) noexcept;

    // Reader-thread side.
    class Reader;
    friend class Reader;

    juce::AudioFormatManager formatManager;
    juce::String name;
    juce::File loadedFile;

    // Shared between the threads.
    std::atomic<bool> playing { false }, atEnd { false }, ownedByDemo { false }, loopEnabled { false };
    std::atomic<double> loopStart { 0.0 }, loopEnd { 0.0 }, lengthSeconds { 0.0 };
    std::atomic<double> outputRate { 0.0 };
    std::atomic<bool> hasSource { false };
    std::atomic<juce::uint32> generation { 1 };
    std::atomic<double> seekTarget { 0.0 };
    std::atomic<juce::uint32> playedGeneration { 0 };
    std::atomic<double> playedSeconds { 0.0 };
    std::atomic<int> underruns { 0 };

    // The ring: audio in `ring`, one Chunk per run of it in `chunks`, written in that order.
    juce::AbstractFifo audioFifo { ringSamples };
    juce::AudioBuffer<float> ring { 2, ringSamples };
    static constexpr int maxChunks = 1024;
    juce::AbstractFifo chunkFifo { maxChunks };
    std::array<Chunk, maxChunks> chunks {};

    // Audio thread only.
    Chunk current;
    int currentRemaining = 0;
    bool hasCurrent = false;
    bool wasPlaying = false;

    std::unique_ptr<Reader> reader;
};
