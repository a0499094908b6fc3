#pragma once

#include "ScalarMath.h"
#include "VoiceSettings.h"

#include <algorithm>
#include <array>

// A release that follows a recording's decay instead of falling linearly: the level, in dB
// relative to the level at the note-off, at equally spaced times from the note-off to the
// settings' release time, where the note falls silent. Read at control rate.
struct ReleaseCurve
{
    static constexpr int points = 16;
    std::array<float, points> levelDb {};

    bool operator== (const ReleaseCurve& other) const noexcept { return levelDb == other.levelDb; }

    // The gain at a fraction (0..1) of the release time.
    float gainAt (float fraction) const noexcept
    {
        if (! (fraction < 1.0f))
            return 0.0f;
        const float x = std::max (fraction, 0.0f) * (float) (points - 1);
        const int i = std::min ((int) x, points - 2);
        const float db =
            levelDb[(size_t) i] + (x - (float) i) * (levelDb[(size_t) i + 1] - levelDb[(size_t) i]);
        return scalar_math::decibelsToGain (db);
    }
};

// How a release departs from the design's linear fall of settings.releaseMs, if at all: along a
// recorded curve, and lasting longer or shorter with the note's dynamic index b (the time doubles
// per `doublingPerDynamic` units of b above the reference), as recorded releases often do.
struct ReleaseShape
{
    bool useCurve = false;
    ReleaseCurve curve;
    float doublingPerDynamic = 0.0f;
    float referenceDynamic = 0.0f;

    bool operator== (const ReleaseShape& o) const noexcept
    {
        return useCurve == o.useCurve && (! useCurve || curve == o.curve) &&
               doublingPerDynamic == o.doublingPerDynamic && referenceDynamic == o.referenceDynamic;
    }
};

// How notes start, end and sing, fitted to a recording: the settings-record values that the
// "Recorded" attack type plays (each Swell's until fitted). The attack may differ from register to register
// (the recording's notes grouped where their attacks differ); everything else is one value.
struct RecordedArticulation
{
    static constexpr int maxRegisters = 16;

    struct Attack
    {
        float lowestNote = 0.0f, highestNote = 127.0f; // the recorded notes it was fitted on
        float attackMs = VoiceSettings {}.attackMs;
        float attackCurve = VoiceSettings {}.attackCurve;
        bool operator== (const Attack& o) const noexcept
        {
            return lowestNote == o.lowestNote && highestNote == o.highestNote && attackMs == o.attackMs &&
                   attackCurve == o.attackCurve;
        }
    };

    int registers = 1;
    std::array<Attack, maxRegisters> attacks {};
    float scoopCents = VoiceSettings {}.scoopCents;
    float scoopMs = VoiceSettings {}.scoopMs;
    float onsetNoise = VoiceSettings {}.onsetNoise;
    float releaseMs = VoiceSettings {}.releaseMs;
    float legatoDip = VoiceSettings {}.legatoDip;
    float vibratoRateHz = VoiceSettings {}.vibratoRateHz;
    float vibratoCents = VoiceSettings {}.vibratoCents;
    float tremoloDepth = VoiceSettings {}.tremoloDepth;
    float vibratoDelayMs = VoiceSettings {}.vibratoDelayMs;
    float vibratoFadeMs = VoiceSettings {}.vibratoFadeMs;
    float brightnessHoldMs = VoiceSettings {}.brightnessHoldMs;
    float brightnessFadeMs = VoiceSettings {}.brightnessFadeMs;
    ReleaseShape release;

    bool operator== (const RecordedArticulation& o) const noexcept
    {
        for (int r = 0; r < registers && r < maxRegisters; ++r)
            if (! (attacks[(size_t) r] == o.attacks[(size_t) r]))
                return false;
        return registers == o.registers && scoopCents == o.scoopCents && scoopMs == o.scoopMs &&
               onsetNoise == o.onsetNoise && releaseMs == o.releaseMs && legatoDip == o.legatoDip &&
               vibratoRateHz == o.vibratoRateHz && vibratoCents == o.vibratoCents &&
               tremoloDepth == o.tremoloDepth && vibratoDelayMs == o.vibratoDelayMs &&
               vibratoFadeMs == o.vibratoFadeMs && brightnessHoldMs == o.brightnessHoldMs &&
               brightnessFadeMs == o.brightnessFadeMs && release == o.release;
    }

    // A note's attack: its register's, between two registers a blend of both (the time
    // geometrically), beyond them the nearest one's.
    Attack attackFor (float note) const noexcept
    {
        const int count = std::clamp (registers, 1, maxRegisters);
        const Attack* below = nullptr;
        const Attack* above = nullptr;
        for (int r = 0; r < count; ++r)
        {
            const auto& attack = attacks[(size_t) r];
            if (note >= attack.lowestNote && note <= attack.highestNote)
                return attack;
            if (attack.highestNote < note && (below == nullptr || attack.highestNote > below->highestNote))
                below = &attack;
            if (attack.lowestNote > note && (above == nullptr || attack.lowestNote < above->lowestNote))
                above = &attack;
        }
        if (below == nullptr || above == nullptr)
            return below != nullptr ? *below : above != nullptr ? *above : attacks[0];
        const float t = (note - below->highestNote) / (above->lowestNote - below->highestNote);
        Attack blend = *below;
        blend.attackMs = below->attackMs * scalar_math::pow (above->attackMs / below->attackMs, t);
        blend.attackCurve = below->attackCurve + t * (above->attackCurve - below->attackCurve);
        return blend;
    }

    // The recorded onset, release, brightness and vibrato, for a note.
    void applyTo (VoiceSettings& s, float note) const noexcept
    {
        const auto attack = attackFor (note);
        s.attackMs = attack.attackMs;
        s.attackCurve = attack.attackCurve;
        s.scoopCents = scoopCents;
        s.scoopMs = scoopMs;
        s.onsetNoise = onsetNoise;
        s.releaseMs = releaseMs;
        s.legatoDip = legatoDip;
        s.brightnessHoldMs = brightnessHoldMs;
        s.brightnessFadeMs = brightnessFadeMs;
        s.vibratoRateHz = vibratoRateHz;
        s.vibratoCents = vibratoCents;
        s.tremoloDepth = tremoloDepth;
        s.vibratoDelayMs = vibratoDelayMs;
        s.vibratoFadeMs = vibratoFadeMs;
    }
};
