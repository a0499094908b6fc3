#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

// The voice's control-rate exponentials, logarithms and sines, in plain double arithmetic: within
// a few parts in 1e11 of the exact value before rounding to float (as close as the C library's
// float functions), the same on every platform, and as cheap everywhere as the fastest C library
// (MinGW's float functions cost ten to twenty times glibc's).
namespace scalar_math
{
namespace detail
{
// 2^y for |y| < 1022.
inline double exp2Double (double y) noexcept
{
    const int whole = (int) (y + 1024.5) - 1024; // y rounded, halves up
    const double f = y - (double) whole;         // [-0.5, 0.5]
    // e^(f ln 2) by its Taylor series: the eleventh term is below 1e-12 of the sum, so the
    // float rounds as the exact value does but for one value in several thousand. Evaluated in
    // pairs of terms (Estrin's scheme), so the chain of dependent operations is short.
    const double t = f * 0.6931471805599453;
    const double t2 = t * t, t4 = t2 * t2, t8 = t4 * t4;
    const double low = (1.0 + t) + t2 * (0.5 + t * (1.0 / 6.0));
    const double middle = (1.0 / 24.0 + t * (1.0 / 120.0)) + t2 * (1.0 / 720.0 + t * (1.0 / 5040.0));
    const double high = (1.0 / 40320.0 + t * (1.0 / 362880.0)) + t2 * (1.0 / 3628800.0);
    const double p = (low + t4 * middle) + t8 * high;
    const uint64_t bits = (uint64_t) (whole + 1023) << 52;
    double scale;
    std::memcpy (&scale, &bits, sizeof scale);
    return p * scale;
}

// Natural logarithm of a positive, finite float.
inline double logPositive (float x) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    int exponent = (int) ((bits >> 23) & 0xffu) - 127;
    if (exponent == -127) // subnormal: count the mantissa's leading zeros
    {
        const float scaled = x * 8388608.0f; // 2^23
        std::memcpy (&bits, &scaled, sizeof bits);
        exponent = (int) ((bits >> 23) & 0xffu) - 127 - 23;
    }
    const uint32_t mantissaBits = (bits & 0x7fffffu) | 0x3f800000u;
    float mantissaFloat;
    std::memcpy (&mantissaFloat, &mantissaBits, sizeof mantissaFloat);
    double m = mantissaFloat; // [1, 2)
    if (m > 1.4142135623730951)
    {
        m *= 0.5;
        ++exponent;
    }
    // ln m = 2 atanh t with t = (m - 1) / (m + 1), |t| < 0.172: six terms leave 2e-11.
    const double t = (m - 1.0) / (m + 1.0);
    const double t2 = t * t, t4 = t2 * t2;
    const double s = ((1.0 + t2 * (1.0 / 3.0)) + t4 * (1.0 / 5.0 + t2 * (1.0 / 7.0))) +
                     (t4 * t4) * (1.0 / 9.0 + t2 * (1.0 / 11.0));
    return 2.0 * t * s + (double) exponent * 0.6931471805599453;
}

inline float exp2Float (double y) noexcept
{
    if (! (y > -150.0)) // far below the smallest float, or NaN
        return y != y ? std::numeric_limits<float>::quiet_NaN() : 0.0f;
    if (y >= 128.0)
        return std::numeric_limits<float>::infinity();
    return (float) exp2Double (y);
}

inline double logOrSpecial (float x, bool& special, float& value) noexcept
{
    special = ! (x > 0.0f && x <= std::numeric_limits<float>::max());
    if (special)
        value = x == 0.0f  ? -std::numeric_limits<float>::infinity()
                : x > 0.0f ? x // infinity
                           : std::numeric_limits<float>::quiet_NaN();
    return special ? 0.0 : logPositive (x);
}
} // namespace detail

inline float exp2 (float x) noexcept
{
    return detail::exp2Float ((double) x);
}

inline float exp (float x) noexcept
{
    return detail::exp2Float ((double) x * 1.4426950408889634);
}

// 10^(decibels / 20).
inline float decibelsToGain (float decibels) noexcept
{
    return detail::exp2Float ((double) decibels * 0.16609640474436813);
}

inline float log2 (float x) noexcept
{
    bool special;
    float value;
    const double ln = detail::logOrSpecial (x, special, value);
    return special ? value : (float) (ln * 1.4426950408889634);
}

// 20 log10 (x).
inline float gainToDecibels (float x) noexcept
{
    bool special;
    float value;
    const double ln = detail::logOrSpecial (x, special, value);
    return special ? (value == 0.0f ? value : 20.0f * value) : (float) (ln * 8.685889638065037);
}

// base^power for base >= 0 (0 for a zero base and a positive power).
inline float pow (float base, float power) noexcept
{
    if (base == 0.0f)
        return power > 0.0f ? 0.0f : power == 0.0f ? 1.0f : std::numeric_limits<float>::infinity();
    if (base == 1.0f || power == 0.0f)
        return 1.0f;
    bool special;
    float value;
    const double ln = detail::logOrSpecial (base, special, value);
    if (special)
        return std::numeric_limits<float>::quiet_NaN();
    return detail::exp2Float (ln * 1.4426950408889634 * (double) power);
}

struct SineAndCosine
{
    float sine, cosine;
};

// sin (x) and cos (x) for |x| < 1e6.
inline SineAndCosine sinCos (float x) noexcept
{
    if (! (x > -1.0e6f && x < 1.0e6f))
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        return { x != x ? x : nan, x != x ? x : nan };
    }
    // x = quadrant pi / 2 + r with |r| <= pi / 4, in double.
    const double turns = (double) x * 0.6366197723675814; // 2 / pi
    const int quadrant = (int) (turns + 1048576.5) - 1048576;
    const double r =
        ((double) x - (double) quadrant * 1.5707963267948966) - (double) quadrant * 6.123233995736766e-17;
    const double r2 = r * r;
    // Taylor series to r^11 and r^12: below 1e-11 for |r| <= pi / 4.
    const double r4 = r2 * r2, r8 = r4 * r4;
    const double sinePart =
        ((-1.0 / 6.0 + r2 * (1.0 / 120.0)) + r4 * (-1.0 / 5040.0 + r2 * (1.0 / 362880.0))) +
        r8 * (-1.0 / 39916800.0);
    const double s = r + (r * r2) * sinePart;
    const double c = ((1.0 - r2 * 0.5) + r4 * (1.0 / 24.0 - r2 * (1.0 / 720.0))) +
                     r8 * ((1.0 / 40320.0 - r2 * (1.0 / 3628800.0)) + r4 * (1.0 / 479001600.0));
    switch (quadrant & 3)
    {
        case 0:
            return { (float) s, (float) c };
        case 1:
            return { (float) c, (float) -s };
        case 2:
            return { (float) -s, (float) -c };
        default:
            return { (float) -c, (float) s };
    }
}

inline float sin (float x) noexcept
{
    return sinCos (x).sine;
}
} // namespace scalar_math
