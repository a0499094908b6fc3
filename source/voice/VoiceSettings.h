#pragma once

#include <cstdint>

// Articulation-dependent settings of the voice, rebuilt by the processor from the performance
// controls. Times are in milliseconds unless stated.
struct VoiceSettings
{
    float attackMs = 750.0f;
    float attackCurve = -0.7f; // envelope = progress^(2^(2 * attackCurve))
    float scoopCents = 60.0f;
    float scoopMs = 900.0f;
    float onsetNoise = 0.0f; // breath-noise burst at a fresh note start, 0..1
    float releaseMs = 300.0f;
    float glideMs = 35.0f;
    float legatoDip = 0.4f; // level dip at a legato note change, 0..1
    float vibratoRateHz = 4.2f;
    float vibratoCents = 15.0f;
    float tremoloDepth = 0.14f;
    float vibratoDelayMs = 400.0f;
    float vibratoFadeMs = 1400.0f;
    float vibratoWander = 0.2f;
    float vibratoVariation = 0.25f; // natural-log spread of the per-note vibrato depth
    float trillInterval = 0.0f;     // semitones, 0 = no trill
    int32_t trillRepeats = 1000;
    float trillDelayMs = 40.0f;
    float trillRiseMs = 16.0f;
    float trillHoldMs = 55.0f;
    float trillFallMs = 34.0f;
    float trillGapMs = 34.0f;
    float trillUpperDipDb = 4.0f;
    float trillAccentDb = 3.0f;
    float trillAccentPull = 0.75f;
    float trillBrightnessDb = 11.0f;
    float brightnessHoldMs = 250.0f;
    float brightnessFadeMs = 1000.0f;
    float jitterAmount = 0.35f;
    float noiseGain = 1.0f;
    float a4Hz = 446.0f;
    float outputGain = 1.0f;
};

static_assert (sizeof (VoiceSettings) == 32 * 4, "VoiceSettings is 32 four-byte fields");
