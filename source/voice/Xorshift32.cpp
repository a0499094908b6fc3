#include "Xorshift32.h"

#include "VoiceKernels.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace
{
constexpr int jumpDistance = 8;

// The xorshift step is linear over bits, so a fixed number of steps is a fixed 32x32 bit matrix:
// tabulated per input byte, the jump is four lookups combined by XOR.
struct JumpTables
{
    std::array<std::array<uint32_t, 256>, 4> byByte {};

    explicit JumpTables (int jumpDistance)
    {
        std::array<uint32_t, 32> ofBit {};
        for (int bit = 0; bit < 32; ++bit)
        {
            Xorshift32 single (1u << bit);
            for (int step = 0; step < jumpDistance; ++step)
                single.next();
            ofBit[(size_t) bit] = single.getState();
        }

        for (size_t part = 0; part < 4; ++part)
            for (uint32_t value = 0; value < 256; ++value)
            {
                uint32_t jumped = 0;
                for (uint32_t bit = 0; bit < 8; ++bit)
                    if ((value >> bit) & 1u)
                        jumped ^= ofBit[part * 8 + bit];
                byByte[part][value] = jumped;
            }
    }
};

uint32_t jump (const JumpTables& tables, uint32_t x) noexcept
{
    return tables.byByte[0][x & 0xffu] ^ tables.byByte[1][(x >> 8) & 0xffu] ^
           tables.byByte[2][(x >> 16) & 0xffu] ^ tables.byByte[3][x >> 24];
}

const JumpTables& jumpTables() noexcept
{
    static const JumpTables tables (jumpDistance);
    return tables;
}
} // namespace

void Xorshift32::fillGaussians (float* gaussians) noexcept
{
    // Four lanes take the four quarters of the 208 draws: lane l starts 52 l steps ahead.
    static const JumpTables quarter (gaussianBatch);
    uint32_t lanes[4] { state, 0, 0, 0 };
    for (int l = 1; l < 4; ++l)
        lanes[l] = jump (quarter, lanes[l - 1]);
    voice_kernels::gaussianLanes (lanes, gaussians);
    state = lanes[3];
}

void Xorshift32::fill (uint32_t* out, int count) noexcept
{
    if (count < 2 * jumpDistance)
    {
        for (int i = 0; i < count; ++i)
            out[i] = next();
        return;
    }

    // Eight interleaved sub-streams, each jumping eight steps: value i + 8 follows value i.
    for (int i = 0; i < jumpDistance; ++i)
        out[i] = next();
    voice_kernels::jumpAhead (jumpTables().byByte[0].data(), out, count);
    state = out[count - 1];
}
