#include "legacy/resourcetree/ResText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "legacy/platform/Utf.h"

namespace VREX {
namespace ResText {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The decimal digits of number, as "%lld" writes them.
void AppendDecimal(std::string& out, long long number) {
    char digits[24];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, number);
    out.append(digits, written.ptr);
}

// The number as "%.<precision>g" writes it in the "C" locale.
std::size_t FormatGeneral(char* text, std::size_t room, double value, int precision) {
    const std::to_chars_result written =
        std::to_chars(text, text + room, value, std::chars_format::general, precision);
    return static_cast<std::size_t>(written.ptr - text);
}

// Whether the text reads back as value, as strtod reads it.
bool ReadsBackAs(const char* text, std::size_t length, double value) {
    double read = 0.0;
    const std::from_chars_result parsed = std::from_chars(text, text + length, read);
    if (parsed.ec != std::errc() || parsed.ptr != text + length) {
        read = std::strtod(std::string(text, length).c_str(), nullptr);
    }
    return read == value;
}

// Appends the text, each character for which escape(c) gives a replacement as that
// replacement; the runs between them go in as one piece each.
template <typename Escape>
void AppendEscaped(std::string& out, const char* text, Escape escape) {
    const char* run = text;
    for (const char* c = text; *c != '\0'; ++c) {
        if (const char* replacement = escape(*c); replacement != nullptr) {
            out.append(run, c);
            out += replacement;
            run = c + 1;
        }
    }
    out.append(run, std::strlen(run));
}

// Whether nothing but white space or a comment follows in the line.
bool EndsField(const char* c) {
    while (*c == ' ' || *c == '\t' || *c == '\r' || *c == '\n' || *c == '\v' || *c == '\f') {
        ++c;
    }
    return *c == '\0' || *c == '#';
}

// Reads an escaped text from c up to the first double quote that is not escaped: \\, \", \r
// and \n stand for a backslash, a double quote, a CR and an LF; any other backslash stands for
// itself. Answers the position after the closing quote, or null when none closes the text.
const char* ReadEscaped(const char* c, std::string& text) {
    text.clear();
    for (;;) {
        // The run up to the next backslash, quote or end goes in as one piece.
        const std::size_t run = std::strcspn(c, "\\\"");
        text.append(c, run);
        c += run;
        if (*c != '\\') {
            break;
        }
        switch (c[1]) {
        case '\\': text += '\\'; ++c; break;
        case '"': text += '"'; ++c; break;
        case 'r': text += '\r'; ++c; break;
        case 'n': text += '\n'; ++c; break;
        default: text += '\\'; break;
        }
        ++c;
    }
    return *c == '"' ? c + 1 : nullptr;
}

struct ArrayDeleter {
    void operator()(char* text) const noexcept { delete[] text; }
};

}  // namespace

void AppendDouble(std::string& out, double value) {
    char text[40];
    std::size_t length = FormatGeneral(text, sizeof text, value, 8);
    // Eight digits are the form files have always had; a number they do not carry exactly is
    // written with all the digits that tell it apart.
    if (!std::isnan(value) && !ReadsBackAs(text, length, value)) {
        length = FormatGeneral(text, sizeof text, value, 17);
    }
    out.append(text, length);
}

void AppendQuotedText(std::string& out, const char* text) {
    if (text == nullptr) {
        text = "";
    }
    if (std::strpbrk(text, "\"\r\n") == nullptr) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    // Plain quotes cannot hold these: the quote would end the text and a line break its line.
    // The backslash before the opening quote marks the escaped form.
    out += "\\\"";
    AppendEscaped(out, text, [](char c) -> const char* {
        switch (c) {
        case '\\': return "\\\\";
        case '"': return "\\\"";
        case '\r': return "\\r";
        case '\n': return "\\n";
        default: return nullptr;
        }
    });
    out += '"';
}

void AppendQuotedUnicode(std::string& out, const wchar_t* text) {
    char* converted = nullptr;
    UnicodeToASCII(text != nullptr ? text : L"", &converted);
    const std::unique_ptr<char, ArrayDeleter> owner(converted);
    out += '"';
    // The conversion leaves these three as they are; written as escapes of the same
    // conversion they cannot end the quote or the line.
    AppendEscaped(out, converted != nullptr ? converted : "", [](char c) -> const char* {
        switch (c) {
        case '"': return "\\0022";
        case '\r': return "\\000d";
        case '\n': return "\\000a";
        default: return nullptr;
        }
    });
    out += '"';
}

void AppendTransparent(std::string& out, const CResourceValue& value) {
    CResourceValue::TRANSPARENT_FRAGMENT_T* fragment = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    if (value.GetTransparent(&fragment, size, revision) != 0) {
        size = 0;
        fragment = nullptr;
    }
    out += "transp ";
    AppendDecimal(out, size);
    constexpr char kContinuation[] = "\r\n# TR ";
    constexpr std::size_t kContinuationLength = sizeof kContinuation - 1;
    // Each continuation line is formed whole and appended as one piece.
    char line[kContinuationLength + 2 * kTransparentBytesPerLine];
    std::memcpy(line, kContinuation, kContinuationLength);
    char* digits = line + kContinuationLength;
    unsigned int onLine = 0;
    unsigned int written = 0;
    for (; fragment != nullptr && written < size; fragment = fragment->next) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(fragment->data);
        for (unsigned int k = 0; k < fragment->length && written < size; ++k, ++written) {
            if (onLine == kTransparentBytesPerLine) {
                out.append(line, digits + 2 * onLine);
                onLine = 0;
            }
            digits[2 * onLine] = kHexDigits[bytes[k] >> 4];
            digits[2 * onLine + 1] = kHexDigits[bytes[k] & 0x0F];
            ++onLine;
        }
    }
    out.append(line, digits + 2 * onLine);
}

void AppendValueField(std::string& out, const CResourceValue& value) {
    switch (value.Type()) {
    case CResourceValue::VALUE_TYPE_BOOL:
        out += value.GetBool() ? "bool true" : "bool false";
        break;
    case CResourceValue::VALUE_TYPE_INT32:
        out += "int32 ";
        AppendDecimal(out, value.GetInt());
        break;
    case CResourceValue::VALUE_TYPE_DOUBLE:
        out += "double ";
        AppendDouble(out, value.GetDouble());
        break;
    case CResourceValue::VALUE_TYPE_ASCII:
        out += "text ";
        AppendQuotedText(out, value.GetAscii());
        break;
    case CResourceValue::VALUE_TYPE_UNICODE:
        out += "unicode ";
        AppendQuotedUnicode(out, value.GetUnicode());
        break;
    case CResourceValue::VALUE_TYPE_TRANSPARENT:
        AppendTransparent(out, value);
        break;
    default:
        break;
    }
}

bool ReadQuotedText(const char* field, std::string& text) {
    if (field[0] == '\\') {
        return field[1] == '"' && ReadEscaped(field + 2, text) != nullptr;
    }
    if (!ReadQuotedRaw(field, text)) {
        return false;
    }
    if (EndsField(field + text.size() + 2)) {
        return true;
    }
    // Earlier versions escaped texts between plain quotes. Such a text holding a quote leaves
    // more text after the first quote; when its escapes close it at the end of the field, that
    // is what was written.
    std::string decoded;
    if (const char* end = ReadEscaped(field + 1, decoded); end != nullptr && EndsField(end)) {
        text = std::move(decoded);
    }
    return true;
}

bool ReadQuotedRaw(const char* quote, std::string& text) {
    const char* close = std::strchr(quote + 1, '"');
    if (close == nullptr) {
        text.clear();
        return false;
    }
    text.assign(quote + 1, static_cast<std::size_t>(close - quote - 1));
    return true;
}

}  // namespace ResText
}  // namespace VREX
