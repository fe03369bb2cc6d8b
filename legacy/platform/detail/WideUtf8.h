#pragma once

// Whole-text conversions between UTF-8 and wide characters (32-bit code
// points), for code that keeps both forms of a text equal.

#include <cstddef>

namespace VREX::detail {

// Decodes the `bytes` bytes of UTF-8 at `src` into `dst`, which holds at least
// `bytes` wide characters. Legal sequences give their characters; each byte that
// starts no legal sequence (or a sequence cut off at the end) gives U+FFFD.
// Returns the number of characters written; no terminator is added.
size_t decodeUtf8Replacing(const char* src, size_t bytes, wchar_t* dst);

// Encodes `count` wide characters at `src` as UTF-8 (lenient: surrogates as
// 3-byte sequences, values beyond U+10FFFF as U+FFFD) into `dst`, which holds at
// least LengthWChartoUTF8(src, src + count) bytes. Returns the bytes written;
// no terminator is added.
size_t encodeWideUtf8(const wchar_t* src, size_t count, char* dst);

}  // namespace VREX::detail
