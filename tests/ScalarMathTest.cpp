/*
 * Sweeps the voice's scalar functions over the input range listed for each and bounds the worst
 * error against a double-precision reference, then pins the results at zero, infinity, NaN and
 * inputs that overflow or underflow. The sweep runs from a table whose rows pair a function with
 * its reference and range, so covering another function takes one more row. A row is judged by its
 * largest error alone, and a failure prints the input where that arose.
 */
#include "voice/ScalarMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

// The voice's own control-rate functions against the C library's, computed in double: across the
// ranges the voice uses them in, they must agree to float precision.
TEST (ScalarMath, AgreesWithTheLibraryToFloatPrecision)
{
    struct Case
    {
        const char* name;
        std::function<float (float)> ours;
        std::function<double (double)> exact;
        float from, to;
    };
    // The exponent 0.3f is widened to double for the reference so that both sides raise to the
    // same number. Against a double 0.3, the exponent's rounding alone would show as about 1.6e-7
    // at x = 1.0e-6, over the limit.
    const Case cases[] = {
        { "exp2", scalar_math::exp2, [] (double x) { return std::exp2 (x); }, -140.0f, 127.0f },
        { "exp", scalar_math::exp, [] (double x) { return std::exp (x); }, -100.0f, 88.0f },
        { "decibels to gain", scalar_math::decibelsToGain,
          [] (double x) { return std::pow (10.0, x / 20.0); }, -200.0f, 100.0f },
        { "log2", scalar_math::log2, [] (double x) { return std::log2 (x); }, 1.0e-40f, 1.0e30f },
        { "gain to decibels", scalar_math::gainToDecibels, [] (double x) { return 20.0 * std::log10 (x); },
          1.0e-12f, 1.0e6f },
        { "pow 0.3", [] (float x) { return scalar_math::pow (x, 0.3f); },
          [] (double x) { return std::pow (x, (double) 0.3f); }, 1.0e-6f, 1.0f },
        { "pow 4", [] (float x) { return scalar_math::pow (x, 4.0f); },
          [] (double x) { return std::pow (x, 4.0); }, 1.0e-6f, 1.0f },
        { "sin", scalar_math::sin, [] (double x) { return std::sin (x); }, -20.0f, 20.0f },
        { "cos", [] (float x) { return scalar_math::sinCos (x).cosine; },
          [] (double x) { return std::cos (x); }, -20.0f, 20.0f },
    };
    for (const auto& c : cases)
    {
        // Wide positive ranges are stepped by equal ratios, or small inputs would get almost no
        // points. For log2 this float quotient overflows to infinity and still compares as
        // greater; the sweep itself divides in double and gets 1.0e70.
        const bool logarithmic = c.from > 0.0f && c.to / c.from > 1000.0f;
        constexpr int steps = 200000;
        double worst = 0.0;
        float worstAt = 0.0f;
        for (int i = 0; i <= steps; ++i)
        {
            const double w = (double) i / steps;
            const auto x = (float) (logarithmic ? c.from * std::pow ((double) c.to / c.from, w)
                                                : c.from + (c.to - c.from) * w);
            // Taken at x after its rounding to float, so the sweep point's own rounding is not
            // charged to the function.
            const double exact = c.exact ((double) x);
            // Relative to the value, or to 1 where the value passes through zero.
            const double error =
                std::abs ((double) c.ours (x) - exact) /
                std::max (std::abs (exact), c.name == std::string ("sin") || c.name == std::string ("cos") ||
                                                    c.name == std::string ("log2") ||
                                                    c.name == std::string ("gain to decibels")
                                                ? 1.0
                                                : (double) std::numeric_limits<float>::min());
            if (error > worst)
            {
                worst = error;
                worstAt = x;
            }
        }
        EXPECT_LT (worst, 1.5e-7) << c.name << " is off by " << worst << " at " << worstAt;
    }
}

TEST (ScalarMath, HandlesTheEdges)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ (scalar_math::exp2 (-1000.0f), 0.0f);
    EXPECT_EQ (scalar_math::exp2 (200.0f), inf);
    EXPECT_EQ (scalar_math::exp2 (0.0f), 1.0f);
    EXPECT_TRUE (std::isnan (scalar_math::exp (std::nanf (""))));
    EXPECT_EQ (scalar_math::log2 (0.0f), -inf);
    EXPECT_EQ (scalar_math::log2 (inf), inf);
    EXPECT_TRUE (std::isnan (scalar_math::log2 (-1.0f)));
    EXPECT_EQ (scalar_math::log2 (1.0f), 0.0f);
    // The smallest subnormal float is 2^-149, hence exactly -149.
    EXPECT_FLOAT_EQ (scalar_math::log2 (std::numeric_limits<float>::denorm_min()), -149.0f);
    EXPECT_EQ (scalar_math::gainToDecibels (0.0f), -inf);
    EXPECT_EQ (scalar_math::pow (0.0f, 2.0f), 0.0f);
    EXPECT_EQ (scalar_math::pow (1.0f, 7.0f), 1.0f);
    EXPECT_EQ (scalar_math::pow (0.5f, 0.0f), 1.0f);
    EXPECT_TRUE (std::isnan (scalar_math::sin (inf)));
    EXPECT_EQ (scalar_math::sin (0.0f), 0.0f);
}
