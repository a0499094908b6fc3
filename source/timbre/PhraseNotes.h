#pragma once

#include "RecordingAnalysis.h"

#include <vector>

namespace timbre
{
// The notes of a monophonic phrase as they were played: the analysis's notes (its pitch track),
// split where the same pitch is struck again (tongued, or re-struck at once), with misread
// overtones and the pitch track's dropouts mended; each one's sound from where its attack starts
// (or, slurred, where the note before gives way to it) to where its level starts to fall away for
// good. Found on the level, the period and the short spectrum's novelty rather than on the pitch
// track's breaks, so a room's ringing through a rest does not join two notes.
struct PhraseNote
{
    int firstFrame = 0, lastFrame = 0; // its pitched frames in the analysis
    float midiPitch = 0.0f;            // on the recording's scale (A4 = 440 Hz)
    double startSeconds = 0.0, endSeconds = 0.0;
    bool slurredFromPrevious = false; // no break in the sound: the note before ends where this starts
    int releaseFrame =
        -1;             // where its release starts (the top of the fall), -1 when it runs to its last frame
    int deepFrame = -1; // where that fall is deep (15 dB)
};

struct PhraseNoteSettings
{
    // How far an end may follow the release's fall beyond its top (the key let go a little later,
    // from about where the level has got to); 0 for none.
    double followSeconds = 0.0;
    float followDb = 0.0f;
    // Whether a row of like dips in a note's level is its vibrato swinging (through a room, or a
    // sample's own tremolo), not the note struck again and again.
    bool likeDipsSwing = false;
    double swingSeconds = 0.25; // how far apart such dips may be
    // Whether a short stretch of pitch far quieter than the note before is that note ringing on in
    // a room, not a note played.
    bool dropRinging = false;
    // Whether a slur's change of note is where the pitch starts moving toward the next note's (a
    // glide, or a room mixing the two) rather than about where the pitch track reads the next.
    bool changeWherePitchLeaves = false;
    // Whether a note struck again at once at its own pitch, with no dip in level, is told by the
    // burst of novelty its attack makes in the short spectrum.
    bool struckAgainByNovelty = false;
    // Whether a note that starts soon after the sound before it fell into near silence (25 dB
    // down) is tongued, not slurred: a quick release into the next note's attack.
    bool tonguedAfterSilence = false;
};

std::vector<PhraseNote> findPhraseNotes (const RecordingAnalysis& analysis,
                                         const PhraseNoteSettings& settings);
} // namespace timbre
