/*
 * Converts text between UTF-8, UTF-16 and UTF-32, turns wide text into backslash-escaped ASCII and
 * back, and supplies copy, compare and case helpers for narrow and wide strings. The converters
 * are templates that move a source and a target cursor forward together and, on stopping early,
 * leave the source cursor at the character they could not finish. runConverter puts them behind
 * the C interface's pointer-to-pointer arguments, while the string functions and the two
 * VREX::detail functions call them directly in lenient mode. Wide text is handled as one code
 * point per wchar_t. Sizing functions such as LengthWChartoUTF8 must count exactly what the
 * converters write, since encodeWideUtf8 takes its target limit from one.
 */
#include "legacy/platform/Utf.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <new>

#include "legacy/platform/detail/WideUtf8.h"

namespace {

constexpr UTF32 kReplacementChar = 0xFFFDu;
constexpr UTF32 kMaxBmp = 0xFFFFu;
constexpr UTF32 kMaxLegalUtf32 = 0x10FFFFu;
constexpr UTF32 kHighSurrogateFirst = 0xD800u;
constexpr UTF32 kHighSurrogateLast = 0xDBFFu;
constexpr UTF32 kLowSurrogateFirst = 0xDC00u;
constexpr UTF32 kLowSurrogateLast = 0xDFFFu;
constexpr UTF32 kSupplementaryBase = 0x10000u;
// Each half of a surrogate pair carries 10 bits of the value left after subtracting
// kSupplementaryBase.
constexpr int kHalfShift = 10;
constexpr UTF32 kHalfMask = 0x3FFu;

bool isHighSurrogate(UTF32 c) { return c >= kHighSurrogateFirst && c <= kHighSurrogateLast; }
bool isLowSurrogate(UTF32 c) { return c >= kLowSurrogateFirst && c <= kLowSurrogateLast; }
bool isSurrogate(UTF32 c) { return c >= kHighSurrogateFirst && c <= kLowSurrogateLast; }

// Expects a checked high and low half. 0xD83D and 0xDE00 give (0x3D << 10) + 0x200 + 0x10000 =
// 0x1F600.
UTF32 joinSurrogates(UTF32 high, UTF32 low) {
    return ((high - kHighSurrogateFirst) << kHalfShift) + (low - kLowSurrogateFirst) + kSupplementaryBase;
}
// Inverse of joinSurrogates, for values from U+10000 up only: a smaller one would wrap in the
// subtraction. U+1F600 leaves 0xF600, whose upper bits 0x3D give 0xD83D and whose low ten bits
// 0x200 give 0xDE00.
UTF32 highSurrogateOf(UTF32 c) { return kHighSurrogateFirst + ((c - kSupplementaryBase) >> kHalfShift); }
UTF32 lowSurrogateOf(UTF32 c) { return kLowSurrogateFirst + ((c - kSupplementaryBase) & kHalfMask); }

// Code unit <-> value, for the unit types the converters run on.
template <class Unit> UTF32 valueOf(Unit u) {
    // The cast to the unsigned unit type comes before widening. Where char is signed, the byte
    // 0xE9 would otherwise widen to 0xFFFFFFE9, which is neither a usable table index nor the
    // right value.
    if constexpr (sizeof(Unit) == 1) {
        return static_cast<UTF8>(u);
    } else if constexpr (sizeof(Unit) == 2) {
        return static_cast<UTF16>(u);
    } else {
        return static_cast<UTF32>(u);
    }
}
template <class Unit> Unit unitOf(UTF32 v) { return static_cast<Unit>(v); }

// Gives 0 rather than a negative count when the cursor is not before the end, so callers can
// compare it with the units they need.
template <class Ptr> std::ptrdiff_t room(Ptr begin, Ptr end) { return begin < end ? end - begin : 0; }

// Bytes of the UTF-8 form of a value; values beyond U+10FFFF are not counted here.
int utf8Bytes(UTF32 c) {
    if (c < 0x80u) return 1;
    if (c < 0x800u) return 2;
    if (c < 0x10000u) return 3;
    return 4;
}

// Writes the `bytes`-long UTF-8 sequence of `c` at `out`, filling from the last byte.
template <class Out> void writeUtf8(UTF32 c, int bytes, Out* out) {
    // U+20AC in three bytes: the low six bits 0x2C become 0xAC, the next six 0x82, and the
    // remaining 2 joins the mark 0xE0 to give E2 82 AC.
    constexpr UTF32 kContinuationMark = 0x80u;
    constexpr UTF32 kContinuationMask = 0x3Fu;
    for (int i = bytes - 1; i > 0; --i) {
        out[i] = unitOf<Out>((c & kContinuationMask) | kContinuationMark);
        c >>= 6;
    }
    // For a single byte the loop does not run and the mark is 0, so ASCII goes out unchanged.
    out[0] = unitOf<Out>(c | firstByteMark[bytes]);
}

// ---- Generic converters over any unit types ------------------------------------------

// Code points to UTF-8.
template <class In, class Out>
ConversionResult toUtf8FromUtf32(const In*& src, const In* srcEnd, Out*& dst, Out* dstEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    while (src < srcEnd) {
        UTF32 c = valueOf(*src);
        // Only strict mode stops at a surrogate value; in lenient mode it is written as an
        // ordinary three-byte sequence.
        if (flags == strictConversion && isSurrogate(c)) {
            result = sourceIllegal;
            break;
        }
        int bytes = 0;
        if (c <= kMaxLegalUtf32) {
            bytes = utf8Bytes(c);
        } else {
            // A value beyond U+10FFFF is replaced in both modes and the loop goes on. The result
            // can therefore be sourceIllegal although the whole source was converted; the source
            // cursor tells the two cases apart.
            c = kReplacementChar;
            bytes = 3;
            result = sourceIllegal;
        }
        // A character is written whole or not at all. The source cursor stays on it, so a call
        // with more room can resume there.
        if (room(dst, dstEnd) < bytes) {
            result = targetExhausted;
            break;
        }
        writeUtf8(c, bytes, dst);
        dst += bytes;
        ++src;
    }
    return result;
}

// Code points to UTF-16.
template <class In, class Out>
ConversionResult toUtf16FromUtf32(const In*& src, const In* srcEnd, Out*& dst, Out* dstEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    while (src < srcEnd) {
        if (dst >= dstEnd) {
            result = targetExhausted;
            break;
        }
        const UTF32 c = valueOf(*src);
        if (c <= kMaxBmp) {
            // Unlike the UTF-8 direction, lenient mode does not pass a lone surrogate value
            // through: in UTF-16 it could pair up with a neighbouring unit, so U+FFFD takes its
            // place.
            if (isSurrogate(c)) {
                if (flags == strictConversion) {
                    result = sourceIllegal;
                    break;
                }
                *dst++ = unitOf<Out>(kReplacementChar);
            } else {
                *dst++ = unitOf<Out>(c);
            }
        } else if (c > kMaxLegalUtf32) {
            if (flags == strictConversion) {
                result = sourceIllegal;  // recorded; the value is skipped
            } else {
                *dst++ = unitOf<Out>(kReplacementChar);
            }
        } else {
            // Both halves must fit before either is written, so the target never ends in half a
            // pair from this branch.
            if (room(dst, dstEnd) < 2) {
                result = targetExhausted;
                break;
            }
            *dst++ = unitOf<Out>(highSurrogateOf(c));
            *dst++ = unitOf<Out>(lowSurrogateOf(c));
        }
        ++src;
    }
    return result;
}

// Reads one UTF-16 character at `src`: joins a surrogate pair, or reports why it
// cannot. On success `next` is past the character.
template <class In>
ConversionResult readUtf16(const In* src, const In* srcEnd, ConversionFlags flags, UTF32& c, const In*& next) {
    c = valueOf(*src);
    next = src + 1;
    if (isHighSurrogate(c)) {
        // The low half may still be to come, so this is reported as exhausted and not as illegal,
        // in lenient mode too.
        if (next >= srcEnd) {
            return sourceExhausted;
        }
        const UTF32 low = valueOf(*next);
        if (isLowSurrogate(low)) {
            c = joinSurrogates(c, low);
            // Only a joined pair consumes the second unit. In lenient mode an unmatched high
            // surrogate is returned as its own value, and the unit after it is read in the next
            // round.
            ++next;
        } else if (flags == strictConversion) {
            return sourceIllegal;
        }
    } else if (flags == strictConversion && isLowSurrogate(c)) {
        return sourceIllegal;
    }
    return conversionOK;
}

// UTF-16 to code points.
template <class In, class Out>
ConversionResult toUtf32FromUtf16(const In*& src, const In* srcEnd, Out*& dst, Out* dstEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    while (src < srcEnd) {
        UTF32 c = 0;
        const In* next = nullptr;
        result = readUtf16(src, srcEnd, flags, c, next);
        if (result != conversionOK) {
            break;
        }
        // The source is read before the target is checked, so malformed input is reported even
        // when the target is already full.
        if (dst >= dstEnd) {
            result = targetExhausted;
            break;
        }
        *dst++ = unitOf<Out>(c);
        src = next;
    }
    return result;
}

// UTF-16 to UTF-8.
template <class In, class Out>
ConversionResult toUtf8FromUtf16(const In*& src, const In* srcEnd, Out*& dst, Out* dstEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    while (src < srcEnd) {
        UTF32 c = 0;
        const In* next = nullptr;
        result = readUtf16(src, srcEnd, flags, c, next);
        if (result != conversionOK) {
            break;
        }
        // An unpaired surrogate let through in lenient mode counts, and is written, as three
        // bytes.
        const int bytes = utf8Bytes(c);  // a joined pair never exceeds U+10FFFF
        if (room(dst, dstEnd) < bytes) {
            result = targetExhausted;
            break;
        }
        writeUtf8(c, bytes, dst);
        dst += bytes;
        src = next;
    }
    return result;
}

// Reads one UTF-8 sequence at `src`. On success `c` is its value and `next` is
// past it; otherwise the cursor is to stay at the lead byte.
template <class In>
ConversionResult readUtf8(const In* src, const In* srcEnd, UTF32& c, const In*& next) {
    const int extra = trailingBytesForUTF8[valueOf(*src)];
    // Length is tested before legality, so a lead byte that announces more bytes than remain gives
    // sourceExhausted whatever follows it. Nothing past srcEnd is read.
    if (extra >= srcEnd - src) {
        return sourceExhausted;
    }
    UTF8 bytes[6] = {};
    for (int i = 0; i <= extra && i < 6; ++i) {  // extra is at most 5
        bytes[i] = static_cast<UTF8>(valueOf(src[i]));
    }
    // This refuses sequences longer than four bytes, surrogates and values beyond U+10FFFF, so the
    // sum below runs only for well-formed input.
    if (!isLegalUTF8(bytes, extra + 1)) {
        return sourceIllegal;
    }
    // The bytes are summed with their marker bits still in, and one subtraction then removes all
    // the markers. C3 A9 gives (0xC3 << 6) + 0xA9 = 0x3169, less 0x3080 = 0xE9.
    c = 0;
    for (int i = 0; i <= extra; ++i) {
        c = (c << 6) + bytes[i];
    }
    c -= offsetsFromUTF8[extra];
    next = src + extra + 1;
    return conversionOK;
}

// UTF-8 to UTF-16.
template <class In, class Out>
ConversionResult toUtf16FromUtf8(const In*& src, const In* srcEnd, Out*& dst, Out* dstEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    while (src < srcEnd) {
        UTF32 c = 0;
        const In* next = nullptr;
        const ConversionResult read = readUtf8(src, srcEnd, c, next);
        if (read != conversionOK) {
            result = read;
            break;
        }
        if (dst >= dstEnd) {
            result = targetExhausted;
            break;
        }
        if (c <= kMaxBmp) {
            if (isSurrogate(c)) {
                if (flags == strictConversion) {
                    result = sourceIllegal;
                    break;
                }
                *dst++ = unitOf<Out>(kReplacementChar);
            } else {
                *dst++ = unitOf<Out>(c);
            }
        } else if (c > kMaxLegalUtf32) {
            result = sourceIllegal;
            if (flags == strictConversion) {
                break;
            }
            *dst++ = unitOf<Out>(kReplacementChar);
        } else {
            // A four-byte sequence needs two target units; with one left the source cursor stays
            // at the lead byte and nothing is written for it.
            if (room(dst, dstEnd) < 2) {
                result = targetExhausted;
                break;
            }
            *dst++ = unitOf<Out>(highSurrogateOf(c));
            *dst++ = unitOf<Out>(lowSurrogateOf(c));
        }
        src = next;
    }
    return result;
}

// UTF-8 to code points.
template <class In, class Out>
ConversionResult toUtf32FromUtf8(const In*& src, const In* srcEnd, Out*& dst, Out* dstEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    while (src < srcEnd) {
        UTF32 c = 0;
        const In* next = nullptr;
        const ConversionResult read = readUtf8(src, srcEnd, c, next);
        if (read != conversionOK) {
            result = read;
            break;
        }
        if (dst >= dstEnd) {
            result = targetExhausted;
            break;
        }
        if (c > kMaxLegalUtf32) {
            result = sourceIllegal;
            *dst++ = unitOf<Out>(kReplacementChar);
        } else if (isSurrogate(c)) {
            if (flags == strictConversion) {
                result = sourceIllegal;
                break;
            }
            *dst++ = unitOf<Out>(kReplacementChar);
        } else {
            *dst++ = unitOf<Out>(c);
        }
        src = next;
    }
    return result;
}

// Runs a converter on the C interface's cursor pointers.
template <class In, class Out, class Converter>
ConversionResult runConverter(Converter convert, const In** sourceStart, const In* sourceEnd, Out** targetStart,
                              Out* targetEnd, ConversionFlags flags) {
    // The early returns here and below leave the caller's cursors as they were. A null source
    // counts as empty only if its end is null as well.
    if (sourceStart == nullptr || targetStart == nullptr) {
        return sourceIllegal;
    }
    const In* src = *sourceStart;
    Out* dst = *targetStart;
    if (src == nullptr) {
        return sourceEnd == nullptr ? conversionOK : sourceIllegal;
    }
    // A null target is accepted when there is nothing to convert. With input waiting, a null end
    // as well means a target of no size, hence targetExhausted.
    if (dst == nullptr && src < sourceEnd) {
        return targetEnd == nullptr ? targetExhausted : sourceIllegal;
    }
    // The cursors are stored back whatever the result, so after an error the caller sees how far
    // the conversion got and how much it wrote.
    const ConversionResult result = convert(src, sourceEnd, dst, targetEnd, flags);
    *sourceStart = src;
    *targetStart = dst;
    return result;
}

// Characters of the first `written` units of `dst` before a terminator, or
// `written` when none of them is one.
template <class Unit> size_t lengthWithin(const Unit* dst, size_t written) {
    for (size_t i = 0; i < written; ++i) {
        if (dst[i] == Unit(0)) {
            return i;
        }
    }
    return written;
}

// Hexadecimal digit value, or -1.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Both letter cases are read, though UnicodeToASCII writes lower case only.
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr int kEscapeDigits = 4;
// The backslash counts too: an escape such as \00e9 takes 5 bytes.
constexpr size_t kEscapeLength = 1 + kEscapeDigits;

// The value of the escape "\xxxx" at `p` (which must hold a backslash), or -1
// when the four digits are not all there.
long escapeValueAt(const char* p) {
    long value = 0;
    for (int i = 1; i <= kEscapeDigits; ++i) {
        const int digit = hexValue(p[i]);  // stops at the terminator before reading past it
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

// The difference of two 32-bit character values may not fit in an int; clamping keeps its sign,
// where a plain cast could flip it.
int clampToInt(long long d) {
    if (d > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (d < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(d);
}

// The mapping follows the current C locale. The unsigned result makes comparisons order characters
// by value even where wchar_t is signed.
UTF32 upperW(wchar_t c) { return static_cast<UTF32>(std::towupper(static_cast<wint_t>(c))); }
// std::toupper is defined only for unsigned char values and EOF, so a negative char has to be cast
// first.
int upperB(char c) { return std::toupper(static_cast<unsigned char>(c)); }

// The bound is tested before the character, so s[max] is never read. A result equal to max means
// no terminator was found within the range.
size_t boundedWideLength(const wchar_t* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n] != L'\0') {
        ++n;
    }
    return n;
}

}  // namespace

extern "C" {

// Indexed by the first byte of a sequence, it gives how many bytes follow. It has an entry even
// for bytes that cannot start a sequence, so it says nothing about legality; isLegalUTF8 decides
// that.
const char trailingBytesForUTF8[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5,
};

// Indexed by the number of trailing bytes: the sum of marker bits that readUtf8 subtracts. For two
// bytes it is (0xC0 << 6) + 0x80 = 0x3080.
const UTF32 offsetsFromUTF8[6] = {0x00000000u, 0x00003080u, 0x000E2080u, 0x03C82080u, 0xFA082080u, 0x82082080u};

// Indexed by the total length of the sequence, not by its trailing bytes as the two tables above
// are.
const UTF8 firstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

ConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd, UTF16** targetStart,
                                     UTF16* targetEnd, ConversionFlags flags) {
    return runConverter(toUtf16FromUtf32<UTF32, UTF16>, sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

// If the source ends in a high surrogate the result is sourceExhausted with the cursor on it, so a
// caller working in chunks can carry that unit over to the next one.
ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd, UTF32** targetStart,
                                     UTF32* targetEnd, ConversionFlags flags) {
    return runConverter(toUtf32FromUtf16<UTF16, UTF32>, sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags) {
    return runConverter(toUtf8FromUtf16<UTF16, UTF8>, sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

// Malformed UTF-8 stops the conversion in lenient mode as well. A sequence cut off by the end of
// the source leaves the cursor at its lead byte, ready to be carried over.
ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd, UTF16** targetStart,
                                    UTF16* targetEnd, ConversionFlags flags) {
    return runConverter(toUtf16FromUtf8<UTF8, UTF16>, sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags) {
    return runConverter(toUtf8FromUtf32<UTF32, UTF8>, sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd, UTF32** targetStart,
                                    UTF32* targetEnd, ConversionFlags flags) {
    return runConverter(toUtf32FromUtf8<UTF8, UTF32>, sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

// The length is not checked against the lead byte: callers must pass the one that
// trailingBytesForUTF8 gives for it, as both callers here do.
bool isLegalUTF8(const UTF8* source, int length) {
    if (source == nullptr || length < 1 || length > 4) {
        return false;
    }
    const UTF8 lead = source[0];
    // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong two-byte forms,
    // and leads above 0xF4 would exceed U+10FFFF.
    if ((lead >= 0x80 && lead <= 0xC1) || lead > 0xF4) {
        return false;
    }
    for (int i = 1; i < length; ++i) {
        if (source[i] < 0x80 || source[i] > 0xBF) {
            return false;
        }
    }
    if (length >= 2) {
        const UTF8 second = source[1];
        // These leads narrow the range of the second byte further than the loop above did; for the
        // others the loop was enough.
        switch (lead) {
            case 0xE0: return second >= 0xA0;  // no overlong 3-byte forms
            case 0xED: return second <= 0x9F;  // no surrogates
            case 0xF0: return second >= 0x90;  // no overlong 4-byte forms
            case 0xF4: return second <= 0x8F;  // nothing beyond U+10FFFF
            default: break;
        }
    }
    return true;
}

// Judges only the first sequence, not the whole range. An empty range or a sequence cut off by
// sourceEnd is not legal.
bool isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd) {
    if (source == nullptr || source >= sourceEnd) {
        return false;
    }
    const int length = trailingBytesForUTF8[*source] + 1;
    if (length > sourceEnd - source) {
        return false;
    }
    return isLegalUTF8(source, length);
}

unsigned LengthUTF32toUTF16(const unsigned* begin, const unsigned* end) {
    unsigned units = 0;
    for (const unsigned* p = begin; p != nullptr && p < end; ++p) {
        // A value beyond U+10FFFF counts as one unit, the U+FFFD that lenient conversion writes
        // for it. Strict conversion skips it, so there the count is an upper bound.
        units += (*p >= kSupplementaryBase && *p <= kMaxLegalUtf32) ? 2u : 1u;
    }
    return units;
}

unsigned LengthWChartoUTF8(const wchar_t* begin, const wchar_t* end) {
    unsigned bytes = 0;
    for (const wchar_t* p = begin; p != nullptr && p < end; ++p) {
        const UTF32 c = static_cast<UTF32>(*p);
        // The 3 is the size of U+FFFD, which toUtf8FromUtf32 writes for values out of range. The
        // two must agree, because encodeWideUtf8 uses this count as its target limit.
        bytes += c <= kMaxLegalUtf32 ? static_cast<unsigned>(utf8Bytes(c)) : 3u;
    }
    return bytes;
}

// The terminator is not counted, so a buffer for wcstoutf8 needs one byte more.
unsigned LengthWChartoUTF8Str(const wchar_t* text) {
    return text == nullptr ? 0u : LengthWChartoUTF8(text, text + std::wcslen(text));
}

// Returns the characters stored before the terminator, at most max. A terminator is stored only
// when conversion reaches the one in src: "abc" with max 3 fills all three places and returns 3.
size_t wutf8towcs(wchar_t* dst, const char* src, size_t max) {
    if (dst == nullptr || src == nullptr || max == 0) {
        return 0;
    }
    const char* cursor = src;
    wchar_t* out = dst;
    // The + 1 makes the source's own terminator part of the input, and lengthWithin then leaves it
    // out of the count.
    toUtf32FromUtf8(cursor, src + std::strlen(src) + 1, out, dst + max, lenientConversion);
    return lengthWithin(dst, static_cast<size_t>(out - dst));
}

// Stops before a character whose bytes do not all fit: two three-byte characters with max 4 give 3
// bytes and a result of 3. As in wutf8towcs, the terminator is stored only if there is room left
// for it.
size_t wcstoutf8(char* dst, const wchar_t* src, size_t max) {
    if (dst == nullptr || src == nullptr || max == 0) {
        return 0;
    }
    const wchar_t* cursor = src;
    char* out = dst;
    toUtf8FromUtf32(cursor, src + std::wcslen(src) + 1, out, dst + max, lenientConversion);
    return lengthWithin(dst, static_cast<size_t>(out - dst));
}

// Returns 0 and a new[] array that the caller owns, or -1 with *out null (when out itself is not
// null). The text is walked twice, first to measure and then to write.
long UnicodeToASCII(const wchar_t* src, char** out) {
    if (out == nullptr) {
        return -1;
    }
    *out = nullptr;
    if (src == nullptr) {
        return -1;
    }
    // Units that the text takes once wide values are replaced by their UTF-16 units. A character
    // above U+FFFF goes out as the escapes of its surrogate pair, not of its low 16 bits: those
    // would read back as another character (U+1F600 as U+F600).
    auto forEachUnit = [src](auto&& emit) {
        for (const wchar_t* p = src; *p != L'\0'; ++p) {
            const UTF32 c = static_cast<UTF32>(*p);
            if (c <= kMaxBmp) {
                emit(c);
            } else if (c <= kMaxLegalUtf32) {
                emit(highSurrogateOf(c));
                emit(lowSurrogateOf(c));
            } else {
                emit(kReplacementChar);
            }
        }
    };
    size_t length = 0;
    // Both passes go through forEachUnit, so the size measured here must match what the second
    // pass writes. An é and a backslash take 5 + 2 = 7 bytes, plus the terminator.
    forEachUnit([&length](UTF32 unit) { length += unit == '\\' ? 2 : unit < 0x80u ? 1 : kEscapeLength; });
    // The nothrow form turns a failed allocation into -1 instead of an exception leaving a C
    // function.
    char* text = new (std::nothrow) char[length + 1];
    if (text == nullptr) {
        return -1;
    }
    static const char kHexDigits[] = "0123456789abcdef";
    char* w = text;
    forEachUnit([&w](UTF32 unit) {
        if (unit == '\\') {
            *w++ = '\\';
            *w++ = '\\';
        } else if (unit < 0x80u) {
            *w++ = static_cast<char>(unit);
        } else {
            *w++ = '\\';
            // Four digits are enough because forEachUnit has already split or replaced everything
            // above 0xFFFF.
            for (int shift = 12; shift >= 0; shift -= 4) {
                *w++ = kHexDigits[(unit >> shift) & 0xFu];
            }
        }
    });
    *w = '\0';
    *out = text;
    return 0;
}

// Reverses UnicodeToASCII with the same return values and ownership. Bytes outside escapes are
// widened one by one to the same value, not decoded as UTF-8.
long ASCIIToUnicode(const char* src, wchar_t** out) {
    if (out == nullptr) {
        return -1;
    }
    *out = nullptr;
    if (src == nullptr) {
        return -1;
    }
    const size_t length = std::strlen(src);
    // Every character written uses up at least one source byte, so the source length is always
    // enough.
    wchar_t* text = new (std::nothrow) wchar_t[length + 1];
    if (text == nullptr) {
        return -1;
    }
    wchar_t* w = text;
    const char* p = src;
    while (*p != '\0') {
        if (*p != '\\') {
            *w++ = static_cast<wchar_t>(static_cast<unsigned char>(*p++));
            continue;
        }
        // The doubled backslash has to be tested before the escape: in \\00e9 the first two bytes
        // are one literal backslash and 00e9 stays plain text.
        if (p[1] == '\\') {
            *w++ = L'\\';
            p += 2;
            continue;
        }
        const long value = escapeValueAt(p);
        // A backslash without four hex digits stands for itself, and what follows is read as
        // ordinary text: \12 gives three characters.
        if (value < 0) {
            *w++ = L'\\';
            ++p;
            continue;
        }
        p += kEscapeLength;
        UTF32 c = static_cast<UTF32>(value);
        // The escapes of a surrogate pair give back the one character they were written for.
        if (isHighSurrogate(c) && p[0] == '\\') {
            const long low = escapeValueAt(p);
            // If the second escape is not a low surrogate, p stays in front of it; the high half
            // is stored alone and the next round reads that escape by itself.
            if (low >= 0 && isLowSurrogate(static_cast<UTF32>(low))) {
                c = joinSurrogates(c, static_cast<UTF32>(low));
                p += kEscapeLength;
            }
        }
        *w++ = static_cast<wchar_t>(c);
    }
    *w = L'\0';
    *out = text;
    return 0;
}

size_t wstrlen(const wchar_t* s) {
    return s == nullptr ? 0 : std::wcslen(s);
}

size_t utf16len(const unsigned short* s) {
    size_t n = 0;
    while (s != nullptr && s[n] != 0) {
        ++n;
    }
    return n;
}

// Copies at most n characters, cut to dstSize - 1, and always terminates when dstSize is not 0. A
// null src gives an empty text, and the rest of the buffer is not padded as std::wcsncpy would do.
// "hello" into a size of 4 gives "hel".
wchar_t* wstrncpy(wchar_t* dst, size_t dstSize, const wchar_t* src, size_t n) {
    if (dst == nullptr || dstSize == 0) {
        return dst;
    }
    const size_t count = src == nullptr ? 0 : boundedWideLength(src, n < dstSize - 1 ? n : dstSize - 1);
    if (count != 0) {
        // memmove, so that src may overlap dst.
        std::memmove(dst, src, count * sizeof(wchar_t));
    }
    dst[count] = L'\0';
    return dst;
}

wchar_t* wstrcpy(wchar_t* dst, size_t dstSize, const wchar_t* src) {
    return wstrncpy(dst, dstSize, src, std::numeric_limits<size_t>::max());
}

// dstSize is the size of the whole buffer, not the free part. With size 8 and "abc" in place, 5
// places remain: up to 4 characters and the terminator.
wchar_t* wstrncat(wchar_t* dst, size_t dstSize, const wchar_t* src, size_t n) {
    if (dst == nullptr) {
        return dst;
    }
    const size_t used = boundedWideLength(dst, dstSize);
    if (used == dstSize) {
        return dst;  // not a terminated text within its buffer: leave it alone
    }
    wstrncpy(dst + used, dstSize - used, src, n);
    return dst;
}

wchar_t* wstrcat(wchar_t* dst, size_t dstSize, const wchar_t* src) {
    return wstrncat(dst, dstSize, src, std::numeric_limits<size_t>::max());
}

// Null sorts before any text, and this is decided before n is looked at, so a null and a non-null
// argument differ even for n = 0. Returns -1, 0 or 1.
int wstrncmp(const wchar_t* a, const wchar_t* b, size_t n) {
    if (a == b) {
        return 0;
    }
    if (a == nullptr || b == nullptr) {
        return a == nullptr ? -1 : 1;
    }
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            // The end of a text is settled before the bytes are compared, so a shorter text sorts
            // first even against a character whose byte is negative when signed.
            if (a[i] == L'\0') return -1;
            if (b[i] == L'\0') return 1;
            const UTF32 x = static_cast<UTF32>(a[i]);
            const UTF32 y = static_cast<UTF32>(b[i]);
            // Characters are ordered by their four bytes as signed values, highest byte first, not
            // by code point: é (0xE9, which is -23) sorts before a (0x61). Data sorted with this
            // order depends on it.
            for (int shift = 24; shift >= 0; shift -= 8) {
                const auto bx = static_cast<std::int8_t>(static_cast<std::uint8_t>(x >> shift));
                const auto by = static_cast<std::int8_t>(static_cast<std::uint8_t>(y >> shift));
                if (bx != by) {
                    return bx < by ? -1 : 1;
                }
            }
        }
        if (a[i] == L'\0') {
            return 0;
        }
    }
    return 0;
}

int wstrcmp(const wchar_t* a, const wchar_t* b) {
    return wstrncmp(a, b, std::numeric_limits<size_t>::max());
}

// Orders by upper-cased character value, so its order can differ from that of wstrcmp, which
// compares signed bytes.
int wstricmp(const wchar_t* a, const wchar_t* b) {
    if (a == b) {
        return 0;
    }
    if (a == nullptr || b == nullptr) {
        return a == nullptr ? -1 : 1;
    }
    for (size_t i = 0;; ++i) {
        const UTF32 x = upperW(a[i]);
        const UTF32 y = upperW(b[i]);
        // A terminator differs from any other character here, so the loop ends no later than the
        // end of the shorter text.
        if (x != y) {
            return x < y ? -1 : 1;
        }
        if (b[i] == L'\0') {
            return a[i] == L'\0' ? 0 : 1;
        }
    }
}

// The result points into hay, and the cast only drops const: it may be written through only if hay
// itself is writable. An empty needle matches at the start.
wchar_t* wstrstr(const wchar_t* hay, const wchar_t* needle) {
    if (hay == nullptr || needle == nullptr) {
        return nullptr;
    }
    if (*needle == L'\0') {
        return const_cast<wchar_t*>(hay);
    }
    const wchar_t* found = *hay == L'\0' ? nullptr : std::wcsstr(hay, needle);
    return const_cast<wchar_t*>(found);
}

// Changes the text in place, byte by byte in the current C locale, so multi-byte characters are
// not mapped as a whole. Null is returned as it came.
char* strupr(char* s) {
    for (char* p = s; p != nullptr && *p != '\0'; ++p) {
        *p = static_cast<char>(upperB(*p));
    }
    return s;
}

char* strlwr(char* s) {
    for (char* p = s; p != nullptr && *p != '\0'; ++p) {
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    return s;
}

char* strtoupper(char* s) {
    return strupr(s);
}

// Each character maps to exactly one, so the length stays the same and the buffer needs no spare
// room.
wchar_t* wcsupr(wchar_t* s) {
    for (wchar_t* p = s; p != nullptr && *p != L'\0'; ++p) {
        *p = static_cast<wchar_t>(upperW(*p));
    }
    return s;
}

wchar_t* wcslwr(wchar_t* s) {
    for (wchar_t* p = s; p != nullptr && *p != L'\0'; ++p) {
        *p = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*p)));
    }
    return s;
}

char* strrev(char* s) {
    if (s != nullptr) {
        // r starts at the terminator and steps back only after l < r holds, so an empty text never
        // moves it before the start. The swap works on bytes, which reverses those within a
        // multi-byte character as well.
        for (char *l = s, *r = s + std::strlen(s); l < r && l < --r; ++l) {
            const char t = *l;
            *l = *r;
            *r = t;
        }
    }
    return s;
}

wchar_t* wcsrev(wchar_t* s) {
    if (s != nullptr) {
        for (wchar_t *l = s, *r = s + std::wcslen(s); l < r && l < --r; ++l) {
            const wchar_t t = *l;
            *l = *r;
            *r = t;
        }
    }
    return s;
}

// Returns the clamped difference of the upper-cased characters, not just its sign: "abc" against
// "ABD" gives -1 for n = 3 and 0 for n = 2. With n = 0 even a null argument compares equal, unlike
// in wstrncmp.
int wcsnicmp(const wchar_t* a, const wchar_t* b, size_t n) {
    if (n == 0 || a == b) {
        return 0;
    }
    if (a == nullptr || b == nullptr) {
        return a == nullptr ? -1 : 1;
    }
    for (size_t i = 0;; ++i) {
        const UTF32 x = upperW(a[i]);
        const UTF32 y = upperW(b[i]);
        // Stopping at i + 1 == n keeps the loop from reading beyond n characters, so neither text
        // needs a terminator within them.
        if (x != y || a[i] == L'\0' || i + 1 == n) {
            return clampToInt(static_cast<long long>(x) - static_cast<long long>(y));
        }
    }
}

// A test for equality rather than an order: texts of different length give 1 whichever comes
// first. Null counts as an empty text, so null and "" are equal.
int strcmp_ncase(const char* a, const char* b) {
    const char* x = a == nullptr ? "" : a;
    const char* y = b == nullptr ? "" : b;
    if (std::strlen(x) != std::strlen(y)) {
        return 1;
    }
    for (; *x != '\0'; ++x, ++y) {
        const int d = upperB(*x) - upperB(*y);
        if (d != 0) {
            return d;
        }
    }
    return 0;
}

// Unlike strcmp_ncase it does not compare lengths first, so its sign gives an order: a shorter
// text differs at its terminator and sorts first.
int strncmp_ncase(const char* a, const char* b, size_t n) {
    const char* x = a == nullptr ? "" : a;
    const char* y = b == nullptr ? "" : b;
    for (size_t i = 0; i < n; ++i) {
        const int d = upperB(x[i]) - upperB(y[i]);
        if (d != 0) {
            return d;
        }
        // Both texts end here, since the characters are equal; going on would read past the
        // terminators.
        if (x[i] == '\0') {
            return 0;
        }
    }
    return 0;
}

}  // extern "C"

namespace VREX::detail {

// dst must hold `bytes` characters. That is enough because each one written, replacements
// included, uses up at least one source byte. No terminator is added, and zero bytes in the source
// are converted like others.
size_t decodeUtf8Replacing(const char* src, size_t bytes, wchar_t* dst) {
    const char* cursor = src;
    const char* const end = src + bytes;
    wchar_t* out = dst;
    while (cursor < end) {
        // The converter handles everything up to the next bad byte, which is then replaced and
        // skipped alone. E2 82 41 gives U+FFFD, U+FFFD and A, so a broken sequence does not
        // swallow the valid text after it.
        if (toUtf32FromUtf8(cursor, end, out, dst + bytes, lenientConversion) != conversionOK) {
            *out++ = static_cast<wchar_t>(kReplacementChar);
            ++cursor;
        }
    }
    return static_cast<size_t>(out - dst);
}

// dst needs the bytes LengthWChartoUTF8 counts for the same range. No terminator is added, and
// zero characters within the count are encoded too.
size_t encodeWideUtf8(const wchar_t* src, size_t count, char* dst) {
    const wchar_t* cursor = src;
    char* out = dst;
    // The caller sized the target; a value beyond U+10FFFF reports sourceIllegal
    // and still converts, so only the end of the source stops the loop.
    toUtf8FromUtf32(cursor, src + count, out, dst + LengthWChartoUTF8(src, src + count), lenientConversion);
    return static_cast<size_t>(out - dst);
}

}  // namespace VREX::detail
