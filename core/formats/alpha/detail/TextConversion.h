#pragma once

// Lenient text conversions of the system image adapter: texts from images are read whatever
// they hold, and texts from callers are written whatever bytes they are.

#include <cstddef>
#include <string>

namespace quarn::formats::alpha::detail {

// 16- or 32-bit code units as UTF-8: a surrogate pair gives one character, any other invalid
// code point U+FFFD.
std::string unitsToUtf8(char16_t const* units, std::size_t length);
std::string unitsToUtf8(wchar_t const* units, std::size_t length);

// The code points of UTF-8 text; a byte sequence that is not UTF-8 gives U+FFFD.
std::u32string utf8ToCodePoints(std::string const& text);

}  // namespace quarn::formats::alpha::detail
