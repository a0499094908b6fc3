#include "Xorshift32.h"

#include "VoiceKernels.h"

#include <array>
#include <cstddef>

namespace
{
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

// Jumps of one, two, four and eight lanes' worth of draws. Built when the program loads, so the
// audio thread never waits for a first-use initialisation.
constexpr int laneDraws = voice_kernels::drawsPerGaussianLane;
const JumpTables jumpOneLane (laneDraws), jumpTwoLanes (2 * laneDraws), jumpFourLanes (4 * laneDraws),
    jumpEightLanes (8 * laneDraws);
} // namespace

void Xorshift32::fillGaussians (float* gaussians, uint32_t* ahead) noexcept
{
    static_assert (voice_kernels::gaussianLanesUsed * voice_kernels::drawsPerGaussianLane ==
                   4 * gaussianBatch);
    static_assert (voice_kernels::gaussianSlots == gaussianSlots);
    static_assert (voice_kernels::drawsAheadOfGaussians == drawsAhead);
    // Lane l starts 16 l draws ahead; the starts come from a tree of jumps three deep.
    alignas (64) uint32_t lanes[voice_kernels::gaussianLaneSlots] {};
    lanes[0] = state;
    lanes[8] = jump (jumpEightLanes, state);
    lanes[4] = jump (jumpFourLanes, state);
    lanes[12] = jump (jumpFourLanes, lanes[8]);
    lanes[2] = jump (jumpTwoLanes, state);
    lanes[6] = jump (jumpTwoLanes, lanes[4]);
    lanes[10] = jump (jumpTwoLanes, lanes[8]);
    for (int l = 1; l <= voice_kernels::gaussianLanesUsed; l += 2)
        lanes[l] = jump (jumpOneLane, lanes[l - 1]);
    voice_kernels::gaussianLanes (lanes, gaussians, ahead);
    state = lanes[voice_kernels::gaussianLanesUsed - 1];
}
