#pragma once
// Helpers for CP932 (Shift-JIS) text, the engine's native string encoding.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// True for the first byte of a double-byte CP932 character.
inline bool IsLeadByte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
inline bool IsLeadByte(char c) { return IsLeadByte(static_cast<uint8_t>(c)); }

// The character after p (never past the terminator).
const char* CharNext(const char* p);
// The character before p, scanning from start (start when p is at or before it).
const char* CharPrev(const char* start, const char* p);

// Conversions through iconv; bytes that do not convert become '?'.
std::string Cp932ToUtf8(const std::string& text);
std::string Utf8ToCp932(const std::string& text);
// CP932 to Unicode code points (for font rasterising).
std::u32string Cp932ToCodePoints(const std::string& text);

}  // namespace platform
