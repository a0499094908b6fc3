#pragma once

#include <cstddef>

// Checks a saved-state block before its text goes to the XML parser: JUCE's UTF-8 reading walks
// past the end of a text that ends inside a multi-byte character or holds bytes that can never
// appear in UTF-8. True when the block has the binary header (magic number, non-zero length with
// its top bit clear) and the text it carries, cut to the bytes present, is valid UTF-8.
bool isReadableStateBlock (const void* data, int sizeInBytes) noexcept;

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool isValidUtf8 (const unsigned char* text, size_t length) noexcept;
