/*
 * Turns lists of timed MIDI events into files, has the render executable play each at three sample
 * rates, reduces the resulting audio to a fingerprint and compares that with one stored on disk.
 * Fingerprints are compared number by number, and the largest difference decides. The saving and
 * loading functions share one binary layout and the constants below, so a change to either calls
 * for the stored files to be made again. With the environment variable set, the same loop writes
 * fingerprints instead of comparing them.
 */
#include "helpers/ProcessOutput.h"
#include "helpers/TemporaryFolderTest.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>

// Golden renders: MIDI files this test writes, rendered by nolvar-render at three rates, against
// what the instrument rendered when they were stored. A change that moves any render by more than
// 1e-5 of its peak is a change of sound. Each stored render keeps, compactly, the level and mean
// of every 512-frame block and full-precision excerpts every two seconds; a render within the
// tolerance sample for sample passes every one of those checks.
//
// NOLVAR_REGENERATE_GOLDEN=1 stores the current renders instead (only for a deliberate change of
// sound).
namespace
{
constexpr int ticksPerQuarter = 480; // at 120 bpm, 960 ticks a second
constexpr int blockFrames = 512;
// About 23 ms at 44100 Hz. The excerpt length is not kept in the stored files; load relies on this
// constant.
constexpr int excerptFrames = 1024;
constexpr double excerptSpacingSeconds = 2.0;
constexpr double tolerance = 1.0e-5; // of the render's peak

using Event = std::pair<double, juce::MidiMessage>; // seconds, message

juce::MidiMessage on (int note, int velocity = 100)
{
    return juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity);
}
juce::MidiMessage off (int note)
{
    return juce::MidiMessage::noteOff (1, note);
}
juce::MidiMessage cc (int number, int value)
{
    return juce::MidiMessage::controllerEvent (1, number, value);
}
// The 14-bit wheel value: 8192 is the centre, 0 the lowest and 16383 the highest.
juce::MidiMessage bend (int value)
{
    return juce::MidiMessage::pitchWheel (1, value);
}

struct Scenario
{
    const char* name;
    std::vector<Event> events;
};

// The scenario names become file names, so renaming one detaches it from its stored renders.
// Changing any event moves the sound and needs new ones.
std::vector<Scenario> scenarios()
{
    std::vector<Scenario> list;

    // Legato phrases with bends, breath and expression moving.
    list.push_back ({ "legato-bends",
                      { { 0.0, cc (1, 70) },
                        { 0.05, on (60, 96) },
                        { 0.8, on (62, 90) },
                        { 0.85, off (60) },
                        { 1.2, bend (10000) },
                        { 1.5, bend (12000) },
                        { 1.8, bend (8192) },
                        { 2.0, cc (11, 80) },
                        { 2.1, on (65, 110) },
                        { 2.15, off (62) },
                        { 2.6, bend (4000) },
                        { 3.0, bend (0) },
                        { 3.3, bend (8192) },
                        { 3.4, cc (1, 127) },
                        { 3.5, on (69, 70) },
                        { 3.52, off (65) },
                        { 4.2, cc (1, 20) },
                        { 4.6, off (69) } } });

    // Every keyswitch and trill mode, each followed by a note.
    std::vector<Event> keyswitches;
    double t = 0.0;
    // Sends the switches at t and the note 10 ms later, so they are in force when it starts, then
    // moves t on past the note and a gap of 0.35 s. The first call plays from 0.01 to 0.8 s and
    // the second starts at 1.15 s. Switches carry over between calls, so the order of the calls
    // matters.
    auto play = [&] (std::initializer_list<int> switches, int note, double length)
    {
        for (int k : switches)
            keyswitches.push_back ({ t, on (k, 127) });
        keyswitches.push_back ({ t + 0.01, on (note, 100) });
        keyswitches.push_back ({ t + length, off (note) });
        t += length + 0.35;
    };
    play ({ 24 }, 62, 0.8);     // Swell
    play ({ 25 }, 64, 0.8);     // Soft
    play ({ 26 }, 66, 0.5);     // Short
    play ({ 24, 27 }, 67, 1.2); // Fast vibrato
    play ({ 28 }, 69, 1.2);     // Auto vibrato
    play ({ 29 }, 71, 0.8);     // vibrato Off
    play ({ 33, 30 }, 64, 1.2); // Trill +1, continuous
    play ({ 31 }, 62, 1.2);     // Trill +2, continuous
    play ({ 34, 30 }, 65, 0.9); // Once: this note trills ...
    play ({}, 67, 0.9);         // ... this one does not
    play ({ 31, 32 }, 60, 0.8); // a trill chosen and cleared
    play ({ 35, 23 }, 72, 0.6); // notes that switch nothing
    list.push_back ({ "keyswitches-trills", keyswitches });

    // Notes from silence, notes during a release tail, all notes off, soft and loud.
    list.push_back ({ "silence-and-releases",
                      { { 0.3, on (57, 40) },
                        { 0.9, off (57) },
                        { 1.0, on (64, 120) },
                        { 1.4, off (64) },
                        { 1.45, on (59, 90) },
                        { 2.2, cc (123, 0) },
                        { 2.25, on (76, 127) },
                        { 2.3, on (76, 0) }, // velocity 0 releases
                        { 3.5, on (48, 100) },
                        { 4.5, cc (120, 0) } } });

    // A long held note with a continuous trill and fast vibrato.
    list.push_back ({ "long-trill",
                      { { 0.0, on (27, 127) },
                        { 0.0, on (30, 127) },
                        { 0.0, on (33, 127) },
                        { 0.02, on (67, 105) },
                        { 30.0, off (67) } } });
    return list;
}

juce::File writeMidi (const juce::File& file, const std::vector<Event>& events)
{
    juce::MidiMessageSequence sequence;
    // 500000 microseconds a quarter is 120 beats a minute, the tempo that the tick conversion
    // below assumes.
    sequence.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
    // 0.05 s becomes 48 ticks. Rounding takes out the small errors of summed times. Events at the
    // same tick keep their order in the list, so switches sent together arrive as written.
    for (const auto& [seconds, message] : events)
        sequence.addEvent (message, std::round (seconds * 2.0 * ticksPerQuarter));
    sequence.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (ticksPerQuarter);
    midi.addTrack (sequence);
    // An existing file would be appended to, as JUCE opens it at its end.
    file.deleteFile();
    juce::FileOutputStream out (file);
    midi.writeTo (out, 0);
    return file;
}

// The output is 32-bit because one step of 16-bit audio, about 3e-5 of full scale, is already
// coarser than the tolerance.
bool render (const juce::File& midi, const juce::File& wav, int rate)
{
    const juce::StringArray command { NOLVAR_RENDER_EXE, midi.getFullPathName(),
                                      "--output",        wav.getFullPathName(),
                                      "--rate",          juce::String (rate),
                                      "--bits",          "32" };
    const auto run = runProcess (command, 120000);
    if (run.exitCode == 0)
        return true;
    if (run.started)
        std::cout << "the renderer failed (exit code " << run.exitCode << "): " << run.output << "\n";
    return false;
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::FileInputStream (file), true));
    juce::AudioBuffer<float> audio;
    // An unreadable file gives an empty buffer, which the caller catches by its channel count.
    if (reader == nullptr)
        return audio;
    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// The compact form a golden render is kept in.
struct Fingerprint
{
    int rate = 0, frames = 0;
    float peak = 0.0f;
    std::vector<std::array<float, 4>> blocks;                 // rms left, rms right, mean left, mean right
    std::vector<std::pair<int, std::vector<float>>> excerpts; // start frame, interleaved stereo
};

// Reads channels 0 and 1, so the caller has to make sure that the audio is stereo.
Fingerprint fingerprintOf (const juce::AudioBuffer<float>& audio, int rate)
{
    Fingerprint f;
    f.rate = rate;
    f.frames = audio.getNumSamples();
    f.peak = std::max (audio.getMagnitude (0, 0, f.frames), audio.getMagnitude (1, 0, f.frames));
    for (int start = 0; start < f.frames; start += blockFrames)
    {
        // The last block may be shorter: 1100 frames give blocks of 512, 512 and 76. It holds at
        // least one frame, so the divisions below are sound.
        const int n = std::min (blockFrames, f.frames - start);
        std::array<float, 4> block {};
        for (int ch = 0; ch < 2; ++ch)
        {
            double squares = 0.0, sum = 0.0;
            for (int i = 0; i < n; ++i)
            {
                const double x = audio.getSample (ch, start + i);
                squares += x * x;
                sum += x;
            }
            // Left fills places 0 and 2, right 1 and 3. If no sample moves by more than some
            // amount, neither the level nor the mean of a block can move by more, which is why one
            // tolerance serves for blocks and excerpts alike.
            block[(size_t) ch] = (float) std::sqrt (squares / n);
            block[(size_t) ch + 2] = (float) (sum / n);
        }
        f.blocks.push_back (block);
    }
    const int spacing = (int) (excerptSpacingSeconds * rate);
    // Starts 0.1 s in: at 44100 Hz the excerpts begin at frames 4410, 92610 and so on. One that
    // would run past the end is left out, so all have the same length.
    for (int start = rate / 10; start + excerptFrames <= f.frames; start += spacing)
    {
        std::vector<float> samples;
        for (int i = 0; i < excerptFrames; ++i)
            for (int ch = 0; ch < 2; ++ch)
                samples.push_back (audio.getSample (ch, start + i));
        f.excerpts.push_back ({ start, std::move (samples) });
    }
    return f;
}

// The order of these writes is the file format, and load reads in the same order. Both counts go
// before their data so that load can size its vectors.
void save (const Fingerprint& f, const juce::File& file)
{
    juce::MemoryOutputStream out;
    out.write ("NVG1", 4);
    out.writeInt (f.rate);
    out.writeInt (f.frames);
    out.writeFloat (f.peak);
    out.writeInt ((int) f.blocks.size());
    for (const auto& block : f.blocks)
        for (float v : block)
            out.writeFloat (v);
    out.writeInt ((int) f.excerpts.size());
    for (const auto& [start, samples] : f.excerpts)
    {
        out.writeInt (start);
        for (float v : samples)
            out.writeFloat (v);
    }
    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.getData(), out.getDataSize());
}

std::optional<Fingerprint> load (const juce::File& file)
{
    juce::MemoryBlock data;
    // The tag, rate, frame count and peak take 16 bytes, so anything shorter cannot hold a header.
    // A missing file gives the same empty result.
    if (! file.loadFileAsData (data) || data.getSize() < 16 || std::memcmp (data.getData(), "NVG1", 4) != 0)
        return {};
    juce::MemoryInputStream in (data, false);
    in.skipNextBytes (4);
    Fingerprint f;
    f.rate = in.readInt();
    f.frames = in.readInt();
    f.peak = in.readFloat();
    // A negative count is taken as zero, since cast to an unsigned size it would become enormous.
    f.blocks.resize ((size_t) juce::jmax (0, in.readInt()));
    for (auto& block : f.blocks)
        for (auto& v : block)
            v = in.readFloat();
    f.excerpts.resize ((size_t) juce::jmax (0, in.readInt()));
    for (auto& [start, samples] : f.excerpts)
    {
        start = in.readInt();
        // Two channels interleaved: 2048 values for each excerpt.
        samples.resize ((size_t) excerptFrames * 2);
        for (auto& v : samples)
            v = in.readFloat();
    }
    // Bytes left over mean that the file was written with another layout, for example longer
    // excerpts, so it is rejected.
    if (in.isExhausted() && in.getNumBytesRemaining() == 0)
        return f;
    return {};
}

class GoldenRender : public TemporaryFolderTest
{
};
} // namespace

TEST_F (GoldenRender, RendersMatchTheStoredOnes)
{
    // Being set is enough; the value is not looked at.
    const bool regenerate = std::getenv ("NOLVAR_REGENERATE_GOLDEN") != nullptr;
    const juce::File goldenFolder (NOLVAR_GOLDEN_DIR);

    for (const auto& scenario : scenarios())
    {
        // One MIDI file serves all three rates, so four scenarios make twelve renders.
        const auto midi =
            writeMidi (folder.getChildFile (juce::String (scenario.name) + ".mid"), scenario.events);
        for (const int rate : { 44100, 48000, 96000 })
        {
            const juce::String name = juce::String (scenario.name) + "-" + juce::String (rate);
            const auto wav = folder.getChildFile (name + ".wav");
            ASSERT_TRUE (render (midi, wav, rate)) << name;
            const auto audio = readWav (wav);
            // Has to come before the fingerprint, which reads the second channel.
            ASSERT_EQ (audio.getNumChannels(), 2) << name;
            const auto now = fingerprintOf (audio, rate);
            const auto goldenFile = goldenFolder.getChildFile (name + ".golden");

            if (regenerate)
            {
                save (now, goldenFile);
                continue;
            }

            const auto golden = load (goldenFile);
            ASSERT_TRUE (golden.has_value()) << "no stored render " << goldenFile.getFullPathName();
            // The loops below index both fingerprints with the sizes of the new one, so differing
            // sizes have to stop the test here.
            ASSERT_EQ (now.frames, golden->frames) << name;
            ASSERT_EQ (now.blocks.size(), golden->blocks.size()) << name;
            ASSERT_EQ (now.excerpts.size(), golden->excerpts.size()) << name;
            // Guards against a stored render that is nearly silent, which would make the relative
            // tolerance meaningless.
            ASSERT_GT (golden->peak, 0.01f) << name;

            // The tolerance scales with the stored peak: a peak of 0.5 allows a difference of
            // 5e-6.
            const double allowed = tolerance * golden->peak;
            double worst = 0.0;
            for (size_t b = 0; b < now.blocks.size(); ++b)
                for (size_t k = 0; k < 4; ++k)
                    worst = std::max (worst, (double) std::abs (now.blocks[b][k] - golden->blocks[b][k]));
            for (size_t e = 0; e < now.excerpts.size(); ++e)
                for (size_t i = 0; i < now.excerpts[e].second.size(); ++i)
                    worst = std::max (
                        worst, (double) std::abs (now.excerpts[e].second[i] - golden->excerpts[e].second[i]));

            std::cout << name << ": largest difference " << worst / golden->peak << " of the peak\n";
            EXPECT_LE (worst, allowed) << name << " moved by " << worst / golden->peak << " of its peak";
        }
    }
    // Reported as skipped, so that a run which only stored renders is not mistaken for one that
    // compared them.
    if (regenerate)
        GTEST_SKIP() << "stored the current renders in " << goldenFolder.getFullPathName();
}
