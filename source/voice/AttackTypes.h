#pragma once

#include "voice/VoiceSettings.h"

// The instrument's own attack types, as keyswitches choose them: "Swell" (the settings' defaults),
// "Soft" and "Short".
enum class AttackType
{
    swell = 0,
    soft = 1,
    shortAttack = 2
};

inline void applyAttackType (VoiceSettings& s, AttackType type) noexcept
{
    switch (type)
    {
        case AttackType::soft:
            s.attackMs = 250.0f;
            s.attackCurve = -0.4f;
            s.scoopCents = 25.0f;
            s.scoopMs = 350.0f;
            s.onsetNoise = 0.1f;
            s.releaseMs = 250.0f;
            break;
        case AttackType::shortAttack:
            s.attackMs = 60.0f;
            s.attackCurve = 0.0f;
            s.scoopCents = 0.0f;
            s.onsetNoise = 0.5f;
            s.releaseMs = 120.0f;
            break;
        case AttackType::swell:
            break;
    }
}
