/*
 * Makes test recordings with outside programs. Notes or a melody are encoded as MIDI bytes,
 * writeTrack wraps them into a file, fluidsynth renders that to WAV, and readWav turns the result
 * into mono samples; throughSoxReverb can then put a room around them. Each run of a program works
 * in a randomly named temporary folder that is removed afterwards. Failures come back as an empty
 * vector, so callers check for that instead of catching an error.
 */
#include "RecordedInstruments.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace recorded
{
// 16-bit PCM WAV files as fluidsynth writes them, mixed to mono.
bool readWav (const std::filesystem::path& path, std::vector<float>& mono, double& rate)
{
    std::ifstream file (path, std::ios::binary);
    std::vector<char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    auto u32 = [&] (size_t at)
    {
        return (uint32_t) (uint8_t) bytes[at] | (uint32_t) (uint8_t) bytes[at + 1] << 8 |
               (uint32_t) (uint8_t) bytes[at + 2] << 16 | (uint32_t) (uint8_t) bytes[at + 3] << 24;
    };
    auto u16 = [&] (size_t at) { return (uint16_t) ((uint8_t) bytes[at] | (uint8_t) bytes[at + 1] << 8); };
    // A file that could not be opened gives no bytes and ends here too.
    if (bytes.size() < 44 || std::string (bytes.data(), 4) != "RIFF")
        return false;
    int channels = 0, bits = 0;
    // Walks the chunks from the first one after the 12-byte RIFF header, passing over unknown
    // ones. The format chunk has to come before the data, since the channel count and sample width
    // decide how the data is read.
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const std::string id (bytes.data() + at, 4);
        const size_t size = u32 (at + 4);
        if (id == "fmt ")
        {
            channels = u16 (at + 10);
            rate = u32 (at + 12);
            bits = u16 (at + 22);
        }
        else if (id == "data" && channels > 0 && bits == 16)
        {
            // Limited to the bytes really present, in case the chunk states a larger size than the
            // file holds.
            const size_t frames = std::min (size, bytes.size() - at - 8) / (size_t) (2 * channels);
            mono.resize (frames);
            for (size_t i = 0; i < frames; ++i)
            {
                float sum = 0.0f;
                for (int c = 0; c < channels; ++c)
                    sum +=
                        (float) (int16_t) u16 (at + 8 + (i * (size_t) channels + (size_t) c) * 2) / 32768.0f;
                mono[i] = sum / (float) channels;
            }
            return true;
        }
        // Eight bytes of id and size, the content, and a padding byte after content of odd length.
        at += 8 + size + (size & 1);
    }
    return false;
}

// A format-0 MIDI file: a General MIDI program, the notes one after another, each `seconds` long with
// a gap of a tenth of that, at 120 beats a minute (480 ticks a beat: 960 ticks a second).
namespace
{
uint32_t gapTicks (double seconds, double gapSeconds)
{
    // A negative gap selects the default of a tenth of the note: for notes of 1 s that is 96
    // ticks, or 0.1 s. An explicit 0 means no gap.
    return gapSeconds >= 0.0 ? (uint32_t) (gapSeconds * 960.0) : (uint32_t) (seconds * 960.0) / 10;
}
} // namespace

// Gives the start and end in seconds of the notes writeMidi writes for the same arguments. It
// computes in the same whole ticks, so both must change together. With 1 s notes and the default
// gap, the second note starts at (2 * 96 + 960) / 960 = 1.2 s.
std::vector<std::pair<double, double>> noteTimes (size_t count, double seconds, double gapSeconds)
{
    const auto held = (uint32_t) (seconds * 960.0), gap = gapTicks (seconds, gapSeconds);
    std::vector<std::pair<double, double>> times;
    for (size_t k = 0; k < count; ++k)
    {
        const auto start = (double) ((k + 1) * gap + k * held) / 960.0;
        times.push_back ({ start, start + held / 960.0 });
    }
    return times;
}

namespace
{
// MIDI's variable-length number: seven bits a byte, highest group first, with the top bit set on
// all but the last byte. The groups are collected lowest first and then written in reverse, so 960
// becomes 0x87 0x40. The four bytes hold 28 bits, so ticks must stay below 2^28.
void appendDelta (std::vector<uint8_t>& track, uint32_t ticks)
{
    uint8_t bytes[4];
    int n = 0;
    bytes[n++] = ticks & 0x7f;
    while ((ticks >>= 7) > 0)
        bytes[n++] = (uint8_t) (0x80 | (ticks & 0x7f));
    while (n > 0)
        track.push_back (bytes[--n]);
}

// A format-0 file of one track at 120 beats a minute and 480 ticks a beat; the track's end is added.
void writeTrack (const std::filesystem::path& path, std::vector<uint8_t> track)
{
    // The track ends one second after its last event, which leaves time for the final note to die
    // away.
    appendDelta (track, 960);
    track.insert (track.end(), { 0xff, 0x2f, 0x00 });
    std::ofstream out (path, std::ios::binary);
    // The last two header bytes before the track, 0x01e0, are the 480 ticks a beat. No tempo event
    // is written, so the MIDI default of 120 beats a minute applies.
    const uint8_t header[] = { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xe0, 'M', 'T', 'r', 'k' };
    out.write ((const char*) header, sizeof (header));
    const auto length = (uint32_t) track.size();
    // MIDI sizes are big-endian, and this one includes the end marker added above.
    const uint8_t size[] = { (uint8_t) (length >> 24), (uint8_t) (length >> 16), (uint8_t) (length >> 8),
                             (uint8_t) length };
    out.write ((const char*) size, 4);
    out.write ((const char*) track.data(), (std::streamsize) track.size());
}
} // namespace

void writeMidi (const std::filesystem::path& path, int program, const std::vector<int>& notes, double seconds,
                int velocity, double gapSeconds)
{
    std::vector<uint8_t> track;
    appendDelta (track, 0);
    track.insert (track.end(), { 0xc0, (uint8_t) program });
    const auto held = (uint32_t) (seconds * 960.0), gap = gapTicks (seconds, gapSeconds);
    for (int note : notes)
    {
        // The gap comes before each note, so the first one does not start at zero either.
        appendDelta (track, gap);
        track.insert (track.end(), { 0x90, (uint8_t) note, (uint8_t) velocity });
        appendDelta (track, held);
        track.insert (track.end(), { 0x80, (uint8_t) note, 0 });
    }
    writeTrack (path, std::move (track));
}

// Recordings nobody here made: General MIDI instruments of fluid-soundfont-gm, played by fluidsynth.
namespace
{
const std::filesystem::path soundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

} // namespace

bool canPlayRecordedInstruments()
{
    // Looks for the sound font and for fluidsynth on the path. It does not look for sox, whose
    // absence shows as an empty result of throughSoxReverb.
    return std::filesystem::exists (soundFont) && std::system ("command -v fluidsynth > /dev/null 2>&1") == 0;
}

namespace
{
// A MIDI file, written by `write` into a folder of its own, as fluidsynth renders it (reverb and
// chorus off), mixed to mono; empty if it failed.
std::vector<float> renderedByFluidsynth (const std::function<void (const std::filesystem::path&)>& write,
                                         double& rate)
{
    const auto folder =
        std::filesystem::temp_directory_path() / ("nolvar-timbre-" + std::to_string (std::random_device()()));
    std::filesystem::create_directories (folder);
    // The callback must have closed the file when it returns, because fluidsynth opens it next.
    // writeTrack does so through its local stream.
    write (folder / "notes.mid");
    const std::string command = "fluidsynth -ni -q -R 0 -C 0 -g 0.8 -r 44100 -F '" +
                                (folder / "notes.wav").string() + "' '" + soundFont.string() + "' '" +
                                (folder / "notes.mid").string() + "' > /dev/null 2>&1";
    std::vector<float> mono;
    if (std::system (command.c_str()) != 0 || ! readWav (folder / "notes.wav", mono, rate))
        mono.clear();
    std::filesystem::remove_all (folder);
    return mono;
}
} // namespace

std::vector<float> recordedInstrument (int program, const std::vector<int>& notes, double seconds,
                                       int velocity, double& rate, double gapSeconds)
{
    return renderedByFluidsynth ([&] (const std::filesystem::path& midi)
                                 { writeMidi (midi, program, notes, seconds, velocity, gapSeconds); },
                                 rate);
}

std::vector<float> throughSoxReverb (const std::vector<float>& mono, double rate,
                                     const std::string& arguments)
{
    const auto folder =
        std::filesystem::temp_directory_path() / ("nolvar-room-" + std::to_string (std::random_device()()));
    std::filesystem::create_directories (folder);
    {
        // 16-bit PCM, mono.
        std::vector<uint8_t> bytes;
        // Appends the lowest `count` bytes of a value, lowest first, as WAV files need.
        auto put = [&] (uint32_t value, int count)
        {
            for (int k = 0; k < count; ++k)
                bytes.push_back ((uint8_t) (value >> (8 * k)));
        };
        auto text = [&] (const char* four) { bytes.insert (bytes.end(), four, four + 4); };
        const auto dataBytes = (uint32_t) (2 * mono.size());
        // 36 is the 44-byte header without its first eight bytes. The fields that follow are PCM,
        // one channel, the rate, bytes a second, bytes a frame and bits a sample.
        text ("RIFF"), put (36 + dataBytes, 4), text ("WAVE"), text ("fmt "), put (16, 4), put (1, 2),
            put (1, 2);
        put ((uint32_t) rate, 4), put ((uint32_t) rate * 2, 4), put (2, 2), put (16, 2), text ("data");
        put (dataBytes, 4);
        for (const float x : mono)
            put ((uint16_t) (int16_t) std::lround (std::clamp (x, -1.0f, 32767.0f / 32768.0f) * 32768.0f), 2);
        std::ofstream (folder / "dry.wav", std::ios::binary)
            .write ((const char*) bytes.data(), (std::streamsize) bytes.size());
    }
    // The padding adds two seconds of silence for the reverberation to ring out in, so the result
    // is longer than the input.
    const std::string command = "sox '" + (folder / "dry.wav").string() + "' -b 16 '" +
                                (folder / "wet.wav").string() + "' pad 0 2 reverb " + arguments +
                                " > /dev/null 2>&1";
    std::vector<float> wet;
    double wetRate = 0.0;
    // The header holds the rate as a whole number, so a fractional rate fails this comparison and
    // gives an empty result.
    if (std::system (command.c_str()) != 0 || ! readWav (folder / "wet.wav", wet, wetRate) || wetRate != rate)
        wet.clear();
    std::filesystem::remove_all (folder);
    return wet;
}
std::vector<PhraseNote> melody (int lowest, int highest, unsigned seed, MelodySpan span)
{
    // The same seed repeats the same phrase with the same standard library. All choices draw from
    // this one generator in sequence, so adding, removing or reordering a draw changes the notes
    // after it.
    std::mt19937 random (seed);
    auto uniform = [&] (double from, double to)
    { return std::uniform_real_distribution<double> (from, to) (random); };
    std::vector<PhraseNote> phrase;
    double t = 0.3;
    int pitch = (lowest + highest) / 2;
    // Checked only between groups: the last one starts before 29 s, but three long notes can carry
    // it up to 7.8 s further.
    while (t < 29.0)
    {
        // A group of one to three notes slurred together, then a rest (tongued) or not.
        const int group = 1 + (int) (random() % 3);
        const int velocity = 40 + (int) (random() % 81);
        for (int k = 0; k < group; ++k)
        {
            PhraseNote note;
            if (span == MelodySpan::wholeRange)
            {
                // Up from the lowest note to the highest by the middle of the phrase and back down.
                const double rise = 0.5 - 0.5 * std::cos (6.283185307179586 * t / 29.0);
                const int centre = lowest + (int) std::lround (rise * (highest - lowest));
                // Within three semitones of the moving centre. The clamp matters near the ends of
                // the range, where the random step could leave it; lowest must not exceed highest.
                pitch = std::clamp (centre + (int) (random() % 7) - 3, lowest, highest);
            }
            else
                pitch = std::clamp (pitch + (int) (random() % 9) - 4, lowest, highest);
            note.note = pitch;
            note.velocity = std::clamp (velocity + (int) (random() % 21) - 10, 30, 127);
            // One note in three on average is long, and only long ones can have a swell or
            // vibrato.
            const bool held = random() % 3 == 0;
            const double length = held ? uniform (1.4, 2.6) : uniform (0.35, 0.8);
            note.startSeconds = t;
            note.endSeconds = t + length;
            note.swell = held && random() % 2 == 0;
            note.vibratoCents = held ? uniform (8.0, 22.0) : 0.0;
            phrase.push_back (note);
            // No gap inside a group, so a note starts at exactly the time the one before it ends.
            t += length;
        }
        t += random() % 2 == 0 ? uniform (0.12, 0.5) : 0.0;
    }
    return phrase;
}

std::vector<float> recordedPhrase (int program, const std::vector<PhraseNote>& phrase, double& rate)
{
    // Events at 960 ticks a second, as (tick, bytes); note-offs before note-ons at the same tick.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> events;
    auto at = [] (double seconds) { return (uint32_t) std::lround (seconds * 960.0); };
    events.push_back ({ 0, { 0xc0, (uint8_t) program } });
    // Expression starts at 100, the level each swell returns to when its note is over.
    events.push_back ({ 0, { 0xb0, 11, 100 } });
    for (const auto& note : phrase)
    {
        events.push_back ({ at (note.startSeconds), { 0x90, (uint8_t) note.note, (uint8_t) note.velocity } });
        events.push_back ({ at (note.endSeconds), { 0x80, (uint8_t) note.note, 0 } });
        const double length = note.endSeconds - note.startSeconds;
        // Controller values are renewed every 20 ms for as long as the note lasts.
        for (double t = 0.0; t < length; t += 0.02)
        {
            if (note.swell)
            {
                const double x = t / length;
                // Expression climbs from 70 to 127 at the middle of the note and falls towards 90
                // at its end; a quarter of the way in it is 98.5.
                const double value = x < 0.5 ? 70.0 + 57.0 * (x / 0.5) : 127.0 - 37.0 * ((x - 0.5) / 0.5);
                events.push_back (
                    { at (note.startSeconds + t), { 0xb0, 11, (uint8_t) std::lround (value) } });
            }
            // Vibrato sets in after 0.3 s, and its sine starts from zero there, so the pitch does
            // not jump.
            if (note.vibratoCents > 0.0 && t >= 0.3)
            {
                // A bend range of two semitones: 8192 steps are 200 cents.
                const double cents = note.vibratoCents * std::sin (6.283185307179586 * 5.2 * (t - 0.3));
                // Centred on 8192 and limited to 14 bits, then sent as two 7-bit halves, the low
                // one first. A bend of 20 cents gives 9011, sent as 51 and 70.
                const auto bend = (uint32_t) std::clamp (8192.0 + cents / 200.0 * 8192.0, 0.0, 16383.0);
                events.push_back (
                    { at (note.startSeconds + t), { 0xe0, (uint8_t) (bend & 0x7f), (uint8_t) (bend >> 7) } });
            }
        }
        // Brings the bend back to its centre (64 * 128 = 8192), so that the next note does not
        // start off pitch.
        events.push_back ({ at (note.endSeconds), { 0xe0, 0, 64 } });
        if (note.swell)
            events.push_back ({ at (note.endSeconds), { 0xb0, 11, 100 } });
    }
    // Slurred notes share a tick, and a note-off placed after the note-on would cut short a
    // repeated note. Other events of one tick keep the order they were added in, so the program
    // change stays first and the resets above come before the next note's start.
    std::stable_sort (events.begin(), events.end(),
                      [] (const auto& a, const auto& b)
                      {
                          return a.first < b.first || (a.first == b.first && (a.second[0] & 0xf0) == 0x80 &&
                                                       (b.second[0] & 0xf0) != 0x80);
                      });

    std::vector<uint8_t> track;
    uint32_t now = 0;
    for (const auto& [tick, bytes] : events)
    {
        // Tracks store the distance from the previous event. The sort above keeps this from going
        // negative, which would wrap in unsigned arithmetic.
        appendDelta (track, tick - now);
        now = tick;
        track.insert (track.end(), bytes.begin(), bytes.end());
    }
    return renderedByFluidsynth ([&] (const std::filesystem::path& midi) { writeTrack (midi, track); }, rate);
}
} // namespace recorded
