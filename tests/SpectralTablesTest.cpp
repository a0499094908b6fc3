/*
 * Checks the harmonic envelope and noise band levels against values worked out by hand from their
 * coefficients, and the grid lookup that places a frequency's log2 in a segment. The envelope
 * tests cover its terms, its interpolation and its behaviour beyond both ends of the grid; the
 * placement test compares segment and fraction with the grid itself.
 */
#include "voice/SpectralTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

TEST (SpectralTables, WorkedHarmonicValues)
{
    struct Case
    {
        float frequency;
        int partial;
        float b, c, s;
        float expectedDb;
        const char* what;
    };

    const float justBelowTop = harmonicEnvelopeDb (7610.9f, 7, 0.0f, 0.0f, 0.0f);

    // The curvature term is a coefficient times (b - 0.2) squared. At 200 Hz and b = 0 that is
    // -2.406 * 0.04 = -0.09624, which takes the base of -41.689 to -41.78524; b = 1 gives the
    // factor 0.64 and b = 1.3 gives 1.21. Partials 7 and up expect no correction of their own.
    const Case cases[] = {
        { 200.0f, 7, 0.0f, 0.0f, 0.0f, -41.78524f, "grid start: base plus curvature at b = 0" },
        { 100.0f, 7, 0.0f, 0.0f, 0.0f, -41.78524f, "flat below 200 Hz" },
        { 20.0f, 9, 0.0f, 0.0f, 0.0f, -41.78524f, "flat far below 200 Hz" },
        { 15221.852f, 7, 0.0f, 0.0f, 0.0f, justBelowTop - 10.0f, "10 dB per octave above the top" },
        { 200.0f, 1, 0.0f, 0.0f, 0.0f, -41.78524f + 42.193f, "partial 1 correction" },
        { 200.0f, 6, 1.0f, 0.5f, -0.5f,
          -41.689f + 1.803f + 2.246f * 0.5f - 2.406f * 0.64f + 4.811f - 0.914f - 2.797f * 0.5f + 0.41f * 0.5f,
          "partial 6 with every index" },
        { 800.0f, 8, 1.3f, 1.0f, 0.5f, -36.209f + 7.714f * 1.3f + 2.289f + 1.625f * 1.21f,
          "grid point 8, loud" },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (harmonicEnvelopeDb (c.frequency, c.partial, c.b, c.c, c.s), c.expectedDb, 2.0e-3f)
            << c.what;

    // Anchors the level that the row above the top is measured from, which otherwise checks only a
    // difference.
    EXPECT_NEAR (justBelowTop, -51.535f, 0.01f);
}

TEST (SpectralTables, InterpolatesLinearlyInLogFrequency)
{
    // Half way (in octaves) between 800 Hz and 951.366 Hz at b = c = 0.2 (no curvature term).
    const float mid = 800.0f * std::pow (2.0f, 0.125f);
    // The ends are -34.2084 and -35.5326 dB, so the middle is -34.8705. Interpolating in Hz
    // instead would land about 0.029 dB away, well outside the tolerance.
    const float atLow = -36.209f + 7.714f * 0.2f + 2.289f * 0.2f;
    const float atHigh = -37.789f + 9.338f * 0.2f + 1.944f * 0.2f;
    EXPECT_NEAR (harmonicEnvelopeDb (mid, 12, 0.2f, 0.2f, 0.0f), 0.5f * (atLow + atHigh), 2.0e-3f);
}

TEST (SpectralTables, PlacesEveryOctaveInTheSegmentThatHoldsIt)
{
    // The placement the envelope, the kernels' scalar twin and the timbre fit share: exactly
    // grid[k] <= octave < grid[k + 1], clamped to the grid, however the octave falls.
    const auto& grid = spectralGridLog2();
    auto check = [&] (float octave)
    {
        const auto [k, t] = spectralGridPlace (octave);
        // The upper limit stays just under the last grid point, so that the top octave still falls
        // strictly inside segment 20.
        const float clamped = std::clamp (octave, grid[0], grid[21] - 0.0001f);
        // These two stop the check early, because a segment outside 0 to 20 would index past the
        // grid below.
        ASSERT_GE (k, 0) << octave;
        ASSERT_LE (k, 20) << octave;
        EXPECT_LE (grid[(size_t) k], clamped) << octave;
        EXPECT_LT (clamped, grid[(size_t) k + 1]) << octave;
        EXPECT_FLOAT_EQ (t, (clamped - grid[(size_t) k]) / (grid[(size_t) k + 1] - grid[(size_t) k]))
            << octave;
    };
    for (float octave : { -10.0f, 0.0f, grid[0] - 1.0e-6f, grid[21], grid[21] + 3.0f, 40.0f })
        check (octave);
    for (float point : grid) // at each grid point and the float on either side of it
    {
        check (point);
        check (std::nextafter (point, -100.0f));
        check (std::nextafter (point, 100.0f));
    }
    for (float octave = grid[0]; octave < grid[21]; octave += 0.0137f)
        check (octave);

    // An octave exactly on a grid point belongs to the segment that starts there, not the one that
    // ends there.
    EXPECT_EQ (spectralGridPlace (grid[8]).segment, 8);
    EXPECT_EQ (spectralGridPlace (grid[0] - 2.0f).fraction, 0.0f);
    EXPECT_EQ (spectralGridPlace (grid[21] + 2.0f).segment, 20);
}

TEST (SpectralTables, NoiseBands)
{
    EXPECT_NEAR (noiseBandLevelDb (0, 1.0f, 0.0f), -77.847f, 1.0e-4f);
    EXPECT_NEAR (noiseBandLevelDb (16, 0.0f, 1.0f), -88.553f - 2.302f, 1.0e-4f);

    // One-third-octave spacing around 424.264 Hz.
    for (int k = 0; k < numNoiseBands; ++k)
        EXPECT_NEAR (noiseBandCentreHz[(size_t) k], 424.264f * std::pow (2.0f, (k - 4) / 3.0f),
                     0.002f * noiseBandCentreHz[(size_t) k]);
}
