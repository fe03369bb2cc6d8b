#include "core/formats/alpha/TextAnnotations.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "core/formats/alpha/Resource.h"
#include "core/formats/alpha/detail/TextConversion.h"
#include "core/live/restree/ResourceValue.h"
#include "legacy/platform/Utf.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CServerResourceTree.h"

namespace quarn::formats::alpha {

namespace {

constexpr std::size_t kAnnotationHeaderSize = 12;
constexpr std::size_t kMaxAnnotationPairs = 65535;
constexpr std::uint16_t kAnnotationByteOrderWord = 53;
constexpr std::uint16_t kAnnotationFormat = 1;
constexpr std::uint16_t kAnnotationLineLength = 100;
// Index texts longer than this are no index of a block of at most 65535 pairs. An index is also
// refused unless below 65535: a stray index line of 4000000000 would otherwise grow the pairs to
// billions. The header's pair count only reserves room: a block that undercounts is read whole.
constexpr std::size_t kMaxIndexDigits = 9;

void checkAnnotationField(std::string const& field) {
    for (char const c : field) {
        auto const byte = static_cast<unsigned char>(c);
        if (c == '"') throw std::invalid_argument(fmt::format("Field {} contains invalid character: \"", field));
        if (c == '\n') throw std::invalid_argument(fmt::format("Field {} contains invalid character: \\n", field));
        // A NUL would end the field where it is handed on as a C string: the rest would be lost
        // without a word.
        if (byte == 0) throw std::invalid_argument(fmt::format("Field {} contains invalid character: \\x00", field));
    }
}

// The field in the tree's 7-bit text form. The escapes hold 16-bit units, so a character above
// U+FFFF goes in as its UTF-16 surrogate pair, which reads back as one character.
std::string annotationAscii(std::string const& field) {
    std::wstring wide;
    for (char32_t const codePoint : detail::utf8ToCodePoints(field)) {
        if (codePoint > 0xFFFF) {
            char32_t const offset = codePoint - 0x10000;
            wide.push_back(static_cast<wchar_t>(0xD800 + (offset >> 10)));
            wide.push_back(static_cast<wchar_t>(0xDC00 + (offset & 0x3FF)));
        } else {
            wide.push_back(static_cast<wchar_t>(codePoint));
        }
    }
    char* ascii = nullptr;
    if (UnicodeToASCII(wide.c_str(), &ascii) != 0) throw std::bad_alloc();
    std::unique_ptr<char[]> const owned(ascii);
    return std::string(ascii);
}

void putLittleEndian16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The pair count of the header, read in the byte order its first word tells.
std::size_t annotationPairCount(quarn::span<std::uint8_t const> block) {
    bool const bigEndian = block[0] == 0 && block[1] == kAnnotationByteOrderWord;
    return bigEndian ? (std::size_t{block[4]} << 8 | block[5]) : (std::size_t{block[5]} << 8 | block[4]);
}

// The index of a line; out of range unless a decimal number below the limit.
std::size_t annotationIndex(std::string const& text, std::size_t limit) {
    bool const digits = !text.empty() && text.size() <= kMaxIndexDigits &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    std::size_t const index = digits ? std::stoul(text) : limit;
    if (index >= limit) throw std::out_of_range(fmt::format("Text annotation index {} is out of range", text));
    return index;
}

std::vector<std::string> splitAtDots(char const* path) {
    std::vector<std::string> parts(1);
    for (char const* c = path; *c != '\0'; ++c) {
        if (*c == '.') {
            parts.emplace_back();
        } else {
            parts.back().push_back(*c);
        }
    }
    return parts;
}

}  // namespace

void checkInvalidTextAnnotations(quarn::span<TextAnnotation const> annotations) {
    for (TextAnnotation const& annotation : annotations) {
        checkAnnotationField(annotation.first);
        checkAnnotationField(annotation.second);
    }
}

std::vector<std::uint8_t> writeTextAnnotationBlock(quarn::span<TextAnnotation const> annotations) {
    checkInvalidTextAnnotations(annotations);
    if (annotations.size() > kMaxAnnotationPairs) throw std::invalid_argument("Too many text comments");
    std::string text;
    for (std::size_t n = 0; n < annotations.size(); ++n) {
        text += fmt::format(".{0} index\n.{0}.label unicode \"{1}\"\n.{0}.value unicode \"{2}\"\n", n,
                            annotationAscii(annotations[n].first), annotationAscii(annotations[n].second));
    }
    std::vector<std::uint8_t> block((text.size() + 16) & ~std::size_t{3}, 0);
    putLittleEndian16(block, 0, kAnnotationByteOrderWord);
    putLittleEndian16(block, 2, kAnnotationFormat);
    putLittleEndian16(block, 4, static_cast<std::uint16_t>(annotations.size()));
    putLittleEndian16(block, 6, kAnnotationLineLength);
    std::memcpy(block.data() + kAnnotationHeaderSize, text.data(), text.size());
    return block;
}

std::vector<TextAnnotation> readTextAnnotationBlock(quarn::span<std::uint8_t const> block) {
    std::vector<TextAnnotation> pairs;
    if (block.empty()) return pairs;
    if (block.size() < kAnnotationHeaderSize) throw std::invalid_argument("Too many elements");
    std::size_t const count = annotationPairCount(block);
    pairs.reserve(count);
    std::string const text(reinterpret_cast<char const*>(block.data()) + kAnnotationHeaderSize,
                           block.size() - kAnnotationHeaderSize);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string const line = text.substr(start, end - start);
        start = end + 1;

        // The parser's fields each need room for the whole line (up to its first NUL).
        std::size_t const room = std::strlen(line.c_str()) + 1;
        std::vector<char> path(room);
        std::vector<char> typeWord(room);
        std::vector<char> valueText(room);
        VREX::CResourceValue value;
        unsigned int fields = 0;
        unsigned int lineNumber = 0;
        if (VREX::CServerResourceTree::ParseLine(nullptr, line.c_str(), path.data(), typeWord.data(),
                                                  valueText.data(), value, fields, lineNumber, nullptr, 0,
                                                  VREX::CServerResourceTree::INFO_TYPE_SILENT) != 0) {
            continue;
        }
        std::vector<std::string> const parts = splitAtDots(path.data());
        if (parts.size() < 2) continue;
        std::string const word(typeWord.data());
        if (word == "index" || word == "entry") {
            std::size_t const index = annotationIndex(parts[1], kMaxAnnotationPairs);
            if (pairs.size() <= index) pairs.resize(index + 1);
            continue;
        }
        if (parts.size() < 3) throw std::out_of_range("Text annotation path has no field name");
        bool const isLabel = parts[2] == "label";
        if (!isLabel && parts[2] != "value") continue;
        std::size_t const index = annotationIndex(parts[1], pairs.size());
        std::string field = live::remote::textValueToString(toQuarnValue(value).value());
        (isLabel ? pairs[index].first : pairs[index].second) = std::move(field);
    }
    return pairs;
}

}  // namespace quarn::formats::alpha
