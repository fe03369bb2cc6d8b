#pragma once

// Text helpers of the core library. Strings hold UTF-8; every function except the
// Unicode conversions works on bytes, and case operations change ASCII letters only.

#include "quarn/tools/optional"

#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

namespace quarn {

std::string toUpper(std::string text);
std::string toLower(std::string text);
// Same length and equal bytes after upper-casing.
bool equalCaseInsensitive(std::string const& a, std::string const& b);

bool startsWith(std::string const& text, std::string const& prefix);
bool endsWith(std::string const& text, std::string const& suffix);
bool contains(std::string const& text, std::string const& part);

// Every occurrence of from replaced by to, left to right; an inserted replacement is
// never scanned again. An empty from leaves the text unchanged.
std::string replaceAll(std::string text, std::string const& from, std::string const& to);
// The same with C strings; a null pointer throws std::invalid_argument.
std::string replaceAll(std::string text, char const* from, char const* to);

// The text without the bytes 0xA0 (Latin-1 no-break space), space, tab, line feed and carriage return.
std::string removeAllWhitespaces(std::string text);

// The pieces between the occurrences of delimiter, empty pieces kept. A text without the
// delimiter, or an empty delimiter, gives one piece: the whole text.
std::vector<std::string> splitString(std::string const& text, std::string const& delimiter);

// The number at the start of the text (leading white space skipped), 0 when there is none,
// the largest or smallest long long when it is out of range.
long long to_longlong(std::string const& text);

// (major, minor, patch) of a text such as "2.5" or "1.2.3"; patch is 0 when missing.
// Empty when there are fewer than two pieces or a piece is no number.
quarn::optional<std::tuple<int, int, int>> parseVersionString(std::string const& text);

// UTF-8 to and from wide strings (one code point per element) and UTF-16. Invalid input
// raises utfcpp's exceptions (utf8::invalid_utf8, utf8::not_enough_room,
// utf8::invalid_code_point, utf8::invalid_utf16); no partial result is returned.
std::wstring utf8ToWstring(std::string const& text);
std::wstring utf8ToWstring(char const* data, std::size_t length);
std::string wstringToUtf8(std::wstring const& text);
std::string wstringToUtf8(wchar_t const* data, std::size_t length);
std::u16string utf8ToUtf16(std::string const& text);
std::u16string utf8ToUtf16(char const* data, std::size_t length);
std::string utf16ToUtf8(std::u16string const& text);
std::string utf16ToUtf8(char16_t const* data, std::size_t length);

}  // namespace quarn
