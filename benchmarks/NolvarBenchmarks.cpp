#include "editor/NolvarEditor.h"
#include "processor/NolvarProcessor.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#if __has_include("matching/RecordingFit.h")
#include "matching/RecordingFit.h"
#define NOLVAR_HAS_TIMBRE_FIT 1
#endif
#if __has_include("matching/RecordingPerformance.h")
#include "matching/RecordingPerformance.h"
#include "presets/FactoryPresets.h"
#define NOLVAR_HAS_PERFORMANCE 1
#endif

#if __has_include("voice/VoiceKernels.h")
#include "voice/VoiceKernels.h"
#define NOLVAR_HAS_VOICE_KERNELS 1
#endif

// Each audio benchmark reports "realtime": seconds of audio rendered per second of wall time on one
// core. Only public interfaces are used, so benchmarks/compare.sh can build this same file against
// an older commit and run both side by side.
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

void reportRealtime (benchmark::State& state, int blocksPerIteration = 1)
{
    state.counters["realtime"] = benchmark::Counter (
        (double) state.iterations() * blocksPerIteration * blockSize / rate, benchmark::Counter::kIsRate);
}

WoodwindVoice sustainedVoice (float trillInterval)
{
    const juce::ScopedNoDenormals noDenormals;
    WoodwindVoice voice;
    voice.prepare (rate);
    voice.breathTarget = 0.92f;
    voice.vibratoDepthTarget = 0.725f;
    voice.settings.trillInterval = trillInterval;
    voice.noteOn (69, 0.8f);
    std::vector<float> warmUp (48000);
    voice.render (warmUp.data(), (int) warmUp.size()); // past the attack, vibrato in
    return voice;
}

// A sustained note with vibrato, and optionally a continuous trill of the given interval.
void voiceSustained (benchmark::State& state, float trillInterval)
{
    const juce::ScopedNoDenormals noDenormals; // as in the audio callback
    auto voice = sustainedVoice (trillInterval);
    std::vector<float> out (blockSize);
    for (auto _ : state)
    {
        voice.render (out.data(), blockSize);
        benchmark::DoNotOptimize (out.data());
    }
    reportRealtime (state);
}

void roomReverb (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals;
    RoomReverb room;
    room.prepare (rate);
    room.setParameters ({ 3.5f, 7000.0f, 14.0f, 0.3f });
    std::vector<float> in (blockSize, 0.0f), left (blockSize), right (blockSize);
    in[0] = 1.0f;
    for (auto _ : state)
    {
        room.process (in.data(), left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
    reportRealtime (state);
}

// A processor holding a note: plain, or with a continuous trill and fast vibrato.
std::unique_ptr<NolvarProcessor> processorWithHeldNote (bool trill)
{
    auto processor = std::make_unique<NolvarProcessor>();
    processor->prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    if (trill)
        for (int keyswitch : { 27, 30, 33 })
            midi.addEvent (juce::MidiMessage::noteOn (1, keyswitch, (juce::uint8) 127), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
    processor->processBlock (buffer, midi);
    midi.clear();
    for (int i = 0; i < 100; ++i)
        processor->processBlock (buffer, midi);
    return processor;
}

void processBlockWithNoteHeld (benchmark::State& state, bool trill)
{
    auto processor = processorWithHeldNote (trill);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getWritePointer (0));
    }
    reportRealtime (state);
}

// One MIDI event on every sample of every block: a breath controller and the pitch wheel
// streaming at their densest.
void processBlockWithAnEventEverySample (benchmark::State& state)
{
    auto processor = processorWithHeldNote (false);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < blockSize; ++i)
        midi.addEvent (i % 2 == 0 ? juce::MidiMessage::controllerEvent (1, 1, 40 + i % 60)
                                  : juce::MidiMessage::pitchWheel (1, 8192 + 16 * (i % 64)),
                       i);
    for (auto _ : state)
    {
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getWritePointer (0));
    }
    reportRealtime (state);
}

// A woodwind section: sixteen instances, each with a held note, one block each per iteration.
void processBlockSixteenInstances (benchmark::State& state)
{
    constexpr int instances = 16;
    std::vector<std::unique_ptr<NolvarProcessor>> section;
    for (int i = 0; i < instances; ++i)
        section.push_back (processorWithHeldNote (i % 2 == 1));
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (auto _ : state)
        for (auto& processor : section)
        {
            processor->processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getWritePointer (0));
        }
    reportRealtime (state); // of the whole section
    state.counters["perInstance"] = benchmark::Counter (
        (double) state.iterations() * instances * blockSize / rate, benchmark::Counter::kIsRate);
}

// What the spectrum's 20 Hz timer costs: both transforms and the repaint of its area of the
// 690-pixel window, as the window's own repaint would draw it.
void editorSpectrumRefresh (benchmark::State& state)
{
    auto processor = processorWithHeldNote (true);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < 40; ++i)
        processor->processBlock (buffer, midi); // the taps hold a spectrum

    NolvarEditor editor (*processor, true);
    auto* view = dynamic_cast<SpectrumView*> (editor.findChildWithID ("spectrum"));
    if (view == nullptr)
    {
        state.SkipWithError ("no spectrum view");
        return;
    }
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    const auto area = view->getBoundsInParent();
    for (auto _ : state)
    {
        view->updateSpectra();
        juce::Graphics g (image);
        g.reduceClipRegion (area);
        editor.paintEntireComponent (g, false);
    }
    state.counters["msPerRefresh"] = benchmark::Counter (
        (double) state.iterations() * 1.0e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Heap an instance holds once prepared, in bytes (everything it allocated and still owns).
long long heapOfAPreparedInstance (double sampleRate)
{
    // Small blocks come from the arenas, large ones are mapped on their own: count both.
    auto inUse = []
    {
        const auto info = mallinfo2();
        return (long long) info.uordblks + (long long) info.hblkhd;
    };
    const auto before = inUse();
    auto processor = std::make_unique<NolvarProcessor>();
    processor->prepareToPlay (sampleRate, blockSize);
    juce::Thread::sleep (50); // the reader thread settles
    return inUse() - before;
}
#if NOLVAR_HAS_TIMBRE_FIT
// 30 s of a monophonic recording (the instrument's own, twenty notes with vibrato at 44.1 kHz), in
// a temporary WAV file.
juce::File thirtySecondRecording (double& seconds)
{
    constexpr double recordingRate = 44100.0;
    seconds = 30.0;
    const auto file = juce::File::createTempFile (".wav");
    WoodwindVoice voice;
    voice.prepare (recordingRate);
    voice.vibratoDepthTarget = 1.0f;
    juce::AudioBuffer<float> audio (1, (int) (seconds * recordingRate));
    const int noteLength = audio.getNumSamples() / 20;
    for (int n = 0; n < 20; ++n)
    {
        const int note = 58 + (n * 7) % 30;
        voice.noteOn (note, 0.5f + 0.02f * (float) n);
        voice.render (audio.getWritePointer (0, n * noteLength), noteLength);
        voice.noteOff (note);
    }
    audio.applyGain (0.5f);
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
        file.createOutputStream().release(), recordingRate, 1, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

// Fitting the timbre to it: reading, analysis, the noise calibration and the fit. "realtime" here
// is seconds of recording fitted per second.
void fitThirtySecondRecording (benchmark::State& state)
{
    double seconds = 0.0;
    const auto file = thirtySecondRecording (seconds);
    for (auto _ : state)
    {
        RecordingFit fit (file);
        const auto outcome = fit.run();
        if (outcome.error.isNotEmpty())
            state.SkipWithError (outcome.error.toRawUTF8());
        benchmark::DoNotOptimize (outcome.fit.profile);
    }
    state.counters["realtime"] =
        benchmark::Counter ((double) state.iterations() * seconds, benchmark::Counter::kIsRate);
    file.deleteFile();
}

#if NOLVAR_HAS_PERFORMANCE
// Finding the performance in it, with the factory oboe (its breath found on the voice): reading,
// analysis and the performance's MIDI.
void performThirtySecondRecording (benchmark::State& state)
{
    double seconds = 0.0;
    const auto file = thirtySecondRecording (seconds);
    const auto profile = timbre::parseProfileFile (shippedTimbreText ("oboe.profile").toStdString());
    for (auto _ : state)
    {
        RecordingPerformance performing (file, profile.file, 446.0f);
        const auto outcome = performing.run();
        if (outcome.error.isNotEmpty())
            state.SkipWithError (outcome.error.toRawUTF8());
        benchmark::DoNotOptimize (outcome.midi);
    }
    state.counters["realtime"] =
        benchmark::Counter ((double) state.iterations() * seconds, benchmark::Counter::kIsRate);
    file.deleteFile();
}
#endif
#endif
} // namespace

BENCHMARK_CAPTURE (voiceSustained, withVibrato, 0.0f);
BENCHMARK_CAPTURE (voiceSustained, withContinuousTrill, 2.0f);
BENCHMARK (roomReverb);
BENCHMARK_CAPTURE (processBlockWithNoteHeld, plain, false);
BENCHMARK_CAPTURE (processBlockWithNoteHeld, trillAndFastVibrato, true);
BENCHMARK (processBlockWithAnEventEverySample);
BENCHMARK (processBlockSixteenInstances);
BENCHMARK (editorSpectrumRefresh)->Unit (benchmark::kMillisecond);
#if NOLVAR_HAS_TIMBRE_FIT
BENCHMARK (fitThirtySecondRecording)->Unit (benchmark::kMillisecond)->UseRealTime();
#endif
#if NOLVAR_HAS_PERFORMANCE
BENCHMARK (performThirtySecondRecording)->Unit (benchmark::kMillisecond)->UseRealTime();
#endif

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
#ifdef NOLVAR_HAS_VOICE_KERNELS
    if (juce::SystemStats::getEnvironmentVariable ("NOLVAR_SIMD_LIMIT", {}) == "avx2")
        voice_kernels::disableAvx512();
    std::printf ("voice kernels: %s\n", voice_kernels::instructionSetName());
#endif
    for (const double sampleRate : { 48000.0, 192000.0 })
        std::printf ("heap of a prepared instance at %.0f Hz: %.1f KiB\n", sampleRate,
                     (double) heapOfAPreparedInstance (sampleRate) / 1024.0);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
