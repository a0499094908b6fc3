#pragma once

#include "voice/ScalarMath.h"

// The voice's breath for a breath controller's (or the mod wheel's) value, 0 to 1: soft playing
// takes most of the controller's travel.
inline float breathOfControllerValue (float value) noexcept
{
    return scalar_math::pow (value, 0.55f) * 1.35f + 0.05f;
}
