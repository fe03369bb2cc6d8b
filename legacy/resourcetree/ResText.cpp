#include "legacy/resourcetree/ResText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "legacy/platform/Utf.h"

namespace VREX {
namespace ResText {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendDecimal(std::string& out, long long number) {
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%lld", number);
    out.append(digits, static_cast<std::size_t>(length));
}

struct ArrayDeleter {
    void operator()(char* text) const noexcept { delete[] text; }
};

}  // namespace

void AppendDouble(std::string& out, double value) {
    char text[40];
    int length = std::snprintf(text, sizeof text, "%.8g", value);
    // Eight digits are the form files have always had; a number they do not carry exactly is
    // written with all the digits that tell it apart.
    if (!std::isnan(value) && std::strtod(text, nullptr) != value) {
        length = std::snprintf(text, sizeof text, "%.17g", value);
    }
    out.append(text, static_cast<std::size_t>(length));
}

void AppendQuotedText(std::string& out, const char* text) {
    out += '"';
    for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) {
        switch (*c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += *c; break;
        }
    }
    out += '"';
}

void AppendQuotedUnicode(std::string& out, const wchar_t* text) {
    char* converted = nullptr;
    UnicodeToASCII(text != nullptr ? text : L"", &converted);
    const std::unique_ptr<char, ArrayDeleter> owner(converted);
    out += '"';
    // The conversion leaves these three as they are; written as escapes of the same
    // conversion they cannot end the quote or the line.
    for (const char* c = converted != nullptr ? converted : ""; *c != '\0'; ++c) {
        switch (*c) {
        case '"': out += "\\0022"; break;
        case '\r': out += "\\000d"; break;
        case '\n': out += "\\000a"; break;
        default: out += *c; break;
        }
    }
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
    out += "\r\n# TR ";
    unsigned int onLine = 0;
    unsigned int written = 0;
    for (; fragment != nullptr && written < size; fragment = fragment->next) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(fragment->data);
        for (unsigned int k = 0; k < fragment->length && written < size; ++k, ++written) {
            if (onLine == kTransparentBytesPerLine) {
                out += "\r\n# TR ";
                onLine = 0;
            }
            out += kHexDigits[bytes[k] >> 4];
            out += kHexDigits[bytes[k] & 0x0F];
            ++onLine;
        }
    }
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

bool ReadQuotedText(const char* quote, std::string& text) {
    text.clear();
    const char* c = quote + 1;
    for (; *c != '\0' && *c != '"'; ++c) {
        if (*c != '\\') {
            text += *c;
            continue;
        }
        switch (c[1]) {
        case '\\': text += '\\'; ++c; break;
        case '"': text += '"'; ++c; break;
        case 'r': text += '\r'; ++c; break;
        case 'n': text += '\n'; ++c; break;
        default: text += '\\'; break;
        }
    }
    if (*c == '"') {
        return true;
    }
    // Written without escapes: a backslash right before the closing quote was part of the text.
    return ReadQuotedRaw(quote, text);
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
