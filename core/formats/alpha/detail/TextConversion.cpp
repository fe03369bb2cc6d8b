/*
 * Converts text between code units, UTF-8 and code points without failing on malformed input. Both
 * directions put U+FFFD in place of what is invalid before the throwing library calls see it.
 */
#include "core/formats/alpha/detail/TextConversion.h"

#include <cstdint>
#include <iterator>

#include <utf8.h>

namespace quarn::formats::alpha::detail {

namespace {

constexpr char32_t kReplacementCodePoint = 0xFFFD;

bool isHighSurrogateUnit(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogateUnit(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

template <typename Unit>
std::string codeUnitsToUtf8(Unit const* units, std::size_t length) {
    std::string result;
    result.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        auto codePoint = static_cast<std::uint32_t>(units[i]);
        if (isHighSurrogateUnit(codePoint) && i + 1 < length &&
            isLowSurrogateUnit(static_cast<std::uint32_t>(units[i + 1]))) {
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the low unit is then
            // skipped so it is not read again.
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (static_cast<std::uint32_t>(units[i + 1]) - 0xDC00);
            ++i;
        } else if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
            // A lone surrogate or a value above 0x10FFFF would make utf8::append throw.
            codePoint = kReplacementCodePoint;
        }
        utf8::append(codePoint, std::back_inserter(result));
    }
    return result;
}

}  // namespace

std::string unitsToUtf8(char16_t const* units, std::size_t length) { return codeUnitsToUtf8(units, length); }

std::string unitsToUtf8(wchar_t const* units, std::size_t length) { return codeUnitsToUtf8(units, length); }

std::u32string utf8ToCodePoints(std::string const& text) {
    std::string valid;
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid), kReplacementCodePoint);
    std::u32string codePoints;
    // A code point takes at least one byte, so the byte count is enough room.
    codePoints.reserve(valid.size());
    for (auto it = valid.begin(); it != valid.end();) codePoints.push_back(static_cast<char32_t>(utf8::next(it, valid.end())));
    return codePoints;
}

}  // namespace quarn::formats::alpha::detail
