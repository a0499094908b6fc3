#pragma once

namespace timbre
{
// The room a recording was made in, as the fit found it from its notes' tails.
struct RecordingRoom
{
    float t60Seconds = 0.0f;       // the reverberant sound's 60 dB decay; 0 where no room was found
    float reverberantDb = -200.0f; // the reverberant sound re the direct sound while a note is held
    float matchingReverb = 0.0f;   // the "Reverb" amount whose reverberant level comes closest

    bool found() const noexcept { return t60Seconds > 0.0f; }
    bool operator== (const RecordingRoom& o) const noexcept
    {
        return t60Seconds == o.t60Seconds && reverberantDb == o.reverberantDb &&
               matchingReverb == o.matchingReverb;
    }
};
} // namespace timbre
