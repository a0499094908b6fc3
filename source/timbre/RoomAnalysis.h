#pragma once

#include "ArticulationAnalysis.h"
#include "RecordingRoom.h"
#include "reverb/RoomReverb.h"
#include "voice/TimbreProfile.h"

#include <vector>

namespace timbre
{
// A room is told by its notes' tails. After a note ends, the direct sound falls as the instrument
// lets it; what the room holds falls on at the room's own rate, a straight line in dB. A tail that
// falls fast and then slowly along such a line is a room's; a tail that falls along one line from
// the start is the instrument's own release.

// The room from the notes' tails (see NoteArticulation::tailDb), told from their median, point by
// point: a room's tail is the same after every note, while the room's ripple is not.
RecordingRoom measureRoom (const ArticulationAnalysis& analysis);

// Each note's release curve without the room's tail: the reverberant sound's line taken away from
// the level (as powers), and the rest made relative to the direct sound's sustained level. Where
// nothing is left the curve is at its floor. A room not found changes nothing.
void removeRoom (ArticulationAnalysis& analysis, const RecordingRoom& room);

// A mono signal through the instrument's room, its two outputs mixed to mono as the fit mixes a
// stereo recording.
std::vector<float> monoThroughRoom (const std::vector<float>& dry, double sampleRate,
                                    const RoomReverb::Parameters& parameters);

// The "Reverb" amount at which the instrument's own room (its decay fixed) holds as much
// reverberant sound, relative to the direct sound of a held note, as the recording's room: the
// instrument plays the note with the timbre through its room, measured in the same band of
// partials. 0 where the recording has no room.
float matchingReverbAmount (const RecordingRoom& room, const TimbreProfile& timbre, double sampleRate,
                            int note);
} // namespace timbre
