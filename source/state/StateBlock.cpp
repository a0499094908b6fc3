/*
 * Decides whether a block of saved state can be handed on as text, reading no byte beyond the size
 * given. The header is checked first, then the text behind it goes through the UTF-8 check, which
 * also serves text that has no header.
 */
#include "StateBlock.h"

#include <cstdint>

namespace
{
constexpr uint32_t stateMagic = 0x21324356; // "VC2!", as JUCE writes it

// Built byte by byte, so neither the block's alignment nor the machine's byte order matters.
uint32_t readLittleEndian32 (const unsigned char* bytes) noexcept
{
    return (uint32_t) bytes[0] | ((uint32_t) bytes[1] << 8) | ((uint32_t) bytes[2] << 16) |
           ((uint32_t) bytes[3] << 24);
}
} // namespace

bool isValidUtf8 (const unsigned char* text, size_t length) noexcept
{
    for (size_t i = 0; i < length;)
    {
        const unsigned char lead = text[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        // Only the first continuation byte ever has a narrower range; later ones may be anything
        // from 0x80 to 0xbf.
        unsigned char low = 0x80, high = 0xbf; // allowed range of the first continuation byte
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            if (lead == 0xe0)
                low = 0xa0; // no overlong forms
            else if (lead == 0xed)
                high = 0x9f; // no surrogates
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            if (lead == 0xf0)
                low = 0x90;
            else if (lead == 0xf4)
                high = 0x8f; // nothing above U+10FFFF
        }
        else
            return false;

        // Must precede the reads below. With two bytes left, E2 82, extra is 2 and 2 <= 2 refuses
        // the text before a third byte is touched.
        if (length - i <= extra)
            return false; // cut inside the character
        if (text[i + 1] < low || text[i + 1] > high)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if ((text[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

bool isReadableStateBlock (const void* data, int sizeInBytes) noexcept
{
    // The header takes 8 bytes, so at least one byte of text must follow.
    if (data == nullptr || sizeInBytes <= 8)
        return false;

    const auto* bytes = static_cast<const unsigned char*> (data);
    if (readLittleEndian32 (bytes) != stateMagic)
        return false;

    const uint32_t length = readLittleEndian32 (bytes + 4);
    if (length == 0 || (length & 0x80000000u) != 0)
        return false;

    // Only the bytes present are read, as JUCE's reader does.
    const size_t present = (size_t) sizeInBytes - 8;
    // A stated length of 100 in a 58-byte block checks the 50 bytes present; a length of 20 checks
    // 20 and ignores the rest.
    return isValidUtf8 (bytes + 8, length < present ? length : present);
}
