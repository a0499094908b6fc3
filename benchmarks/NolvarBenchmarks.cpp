#include "processor/NolvarProcessor.h"

#include <benchmark/benchmark.h>

// Each benchmark reports "realtime": seconds of audio rendered per second of wall time on one core.
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

void reportRealtime (benchmark::State& state)
{
    state.counters["realtime"] =
        benchmark::Counter ((double) state.iterations() * blockSize / rate, benchmark::Counter::kIsRate);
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

void processBlockWithNoteHeld (benchmark::State& state)
{
    NolvarProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
    processor.processBlock (buffer, midi);
    midi.clear();
    for (int i = 0; i < 100; ++i)
        processor.processBlock (buffer, midi);

    for (auto _ : state)
    {
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getWritePointer (0));
    }
    reportRealtime (state);
}
} // namespace

BENCHMARK_CAPTURE (voiceSustained, withVibrato, 0.0f);
BENCHMARK_CAPTURE (voiceSustained, withContinuousTrill, 2.0f);
BENCHMARK (roomReverb);
BENCHMARK (processBlockWithNoteHeld);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
