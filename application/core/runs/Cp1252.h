// Code page 1252, the code page of rich text's \'hh escapes in our logs.
#pragma once

#include <cstdint>

// The character of a byte (U+FFFD for the five bytes the code page leaves out).
char16_t FromCp1252(uint8_t b);
// The byte of a character above ASCII; false when the code page has none for it.
bool ToCp1252(char16_t c, uint8_t& b);
