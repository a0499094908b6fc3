#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Recordings nobody here made: General MIDI instruments of fluid-soundfont-gm (Debian's sampled
// soundfont) played by fluidsynth. Standard library only, so the tests and the reports share it.
namespace recorded
{
// General MIDI programs, counted from 0.
inline constexpr int oboe = 68, englishHorn = 69, bassoon = 70;

// Whether fluidsynth and the soundfont are installed (scripts/setup installs both).
bool canPlayRecordedInstruments();

// The notes one after another at a velocity, each `seconds` long after a gap (a tenth of that when
// negative), as fluidsynth renders the program (reverb and chorus off), mixed to mono. Empty if it
// failed.
std::vector<float> recordedInstrument (int program, const std::vector<int>& notes, double seconds,
                                       int velocity, double& rate, double gapSeconds = -1.0);

// A format-0 MIDI file of those notes (120 beats a minute, 960 ticks a second).
void writeMidi (const std::filesystem::path& path, int program, const std::vector<int>& notes, double seconds,
                int velocity, double gapSeconds = -1.0);

// Where those notes start and end in the recording, seconds.
std::vector<std::pair<double, double>> noteTimes (size_t count, double seconds, double gapSeconds = -1.0);

// A 16-bit PCM WAV file (as fluidsynth writes them), mixed to mono.
bool readWav (const std::filesystem::path& path, std::vector<float>& mono, double& rate);

// A phrase as a player plays it: notes (General MIDI note numbers) that start where the one
// before ends (slurred) or after a rest (tongued), at their own velocities, some swelling and
// fading with expression (CC11) inside the note, some with a vibrato played on the pitch wheel.
struct PhraseNote
{
    int note = 60;
    double startSeconds = 0.0, endSeconds = 0.5;
    int velocity = 85;
    bool swell = false;        // CC11 from 70 up to 127 at the middle and down to 90
    double vibratoCents = 0.0; // peak, at 5.2 Hz from 0.3 s into the note
};

// A melody among the pitches from lowest to highest (about 30 s): held notes slurred in twos and
// threes, tongued ones after short rests, swells and vibrato on the long notes, velocities 40 to
// 120. seed varies the melody. It wanders from the middle in small steps, or climbs from the
// lowest note to the highest and back, so that it passes through the whole range.
enum class MelodySpan
{
    wander,
    wholeRange
};
std::vector<PhraseNote> melody (int lowest, int highest, unsigned seed, MelodySpan span = MelodySpan::wander);

// The phrase as fluidsynth renders the program (reverb and chorus off), mixed to mono; empty if it
// failed.
std::vector<float> recordedPhrase (int program, const std::vector<PhraseNote>& phrase, double& rate);

// A recording put in a room by sox's reverb (the effect's arguments, for example
// "50 50 80 100 20 -4"), its two channels mixed to mono, two seconds of tail added. Empty when sox
// is not installed or failed.
std::vector<float> throughSoxReverb (const std::vector<float>& mono, double rate,
                                     const std::string& arguments);
} // namespace recorded
