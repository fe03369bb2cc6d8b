#include "legacy/platform/CText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <locale.h>
#include <stdlib.h>

#include "legacy/platform/Utf.h"
#include "legacy/platform/detail/WideUtf8.h"

namespace {

// The narrow text of every string without a buffer of its own. Only ever read.
char g_emptyStr[1] = {'\0'};

constexpr size_t kCapacityStep = 64;
constexpr size_t kNarrowBytesPerChar = 4;
// Lengths beyond this would overflow the buffer arithmetic.
constexpr size_t kMaxLength = (SIZE_MAX / (kNarrowBytesPerChar * sizeof(wchar_t))) - 2 * kCapacityStep;

// The capacity for a text of n characters: the smallest multiple of 64 that is
// at least n + 2.
size_t CapacityFor(size_t n) {
    if (n > kMaxLength) {
        throw std::length_error("CText: text too long");
    }
    return ((n + kCapacityStep + 1) / kCapacityStep) * kCapacityStep;
}

// Fresh buffers hold the empty text. Only the terminator is written: every writer ends the text
// it puts in, so the bytes past it are never read.
char* NewNarrow(size_t capacity) {
    char* narrow = new char[capacity * kNarrowBytesPerChar];
    narrow[0] = '\0';
    return narrow;
}
wchar_t* NewWide(size_t capacity) {
    wchar_t* wide = new wchar_t[capacity];
    wide[0] = L'\0';
    return wide;
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

size_t BoundedLength(const char* s, size_t max) { return s == nullptr ? 0 : strnlen(s, max); }
size_t BoundedLength(const wchar_t* s, size_t max) { return s == nullptr ? 0 : wcsnlen(s, max); }
size_t Length(const char* s) { return s == nullptr ? 0 : std::strlen(s); }
size_t Length(const wchar_t* s) { return s == nullptr ? 0 : std::wcslen(s); }

std::wstring Decode(const char* s, size_t n) {
    std::wstring out(n, L'\0');
    out.resize(VREX::detail::decodeUtf8Replacing(s, n, out.data()));
    return out;
}

std::string Encode(const wchar_t* s, size_t n) {
    std::string out(LengthWChartoUTF8(s, s + n), '\0');
    out.resize(VREX::detail::encodeWideUtf8(s, n, out.data()));
    return out;
}

// The character a single narrow byte stands for in the current locale, or -1.
long ByteToWide(char c) {
    std::mbstate_t state{};
    wchar_t wc = 0;
    const size_t r = std::mbrtowc(&wc, &c, 1, &state);
    if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) {
        return -1;
    }
    return static_cast<long>(static_cast<UTF32>(wc));
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int Sign(long long d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

}  // namespace

// ---- Construction and assignment ----------------------------------------------------------

CText::CText() noexcept : narrow_(g_emptyStr) {}

CText::CText(const CText& other) : narrow_(g_emptyStr) {
    if (other.wide_ != nullptr) {
        AssignWide(other.wide_, std::wcslen(other.wide_));
    } else {
        AssignNarrow(other.narrow_, std::strlen(other.narrow_));
    }
}

CText::CText(CText&& other) noexcept
    : capacity_(other.capacity_), narrow_(other.narrow_), wide_(other.wide_) {
    other.capacity_ = 0;
    other.narrow_ = g_emptyStr;
    other.wide_ = nullptr;
}

CText::CText(const char* text) : narrow_(g_emptyStr) { AssignNarrow(text, Length(text)); }

CText::CText(const char* text, size_t n) : narrow_(g_emptyStr) { AssignNarrow(text, BoundedLength(text, n)); }

CText::CText(char c, size_t n) : narrow_(g_emptyStr) {
    const std::string text(c == '\0' ? 0 : n, c);
    AssignNarrow(text.data(), text.size());
}

CText::CText(const wchar_t* text) : narrow_(g_emptyStr) { AssignWide(text, Length(text)); }

CText::CText(const wchar_t* text, size_t n) : narrow_(g_emptyStr) { AssignWide(text, BoundedLength(text, n)); }

CText::CText(wchar_t c, size_t n) : narrow_(g_emptyStr) {
    const std::wstring text(c == L'\0' ? 0 : n, c);
    AssignWide(text.data(), text.size());
}

CText::CText(int value) : narrow_(g_emptyStr) {
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, "%d", value);
    AssignNarrow(digits, static_cast<size_t>(n));
}

CText::~CText() { FreeBuffers(); }

CText& CText::operator=(const CText& other) {
    if (this != &other) {
        if (other.wide_ != nullptr) {
            AssignWide(other.wide_, std::wcslen(other.wide_));
        } else {
            AssignNarrow(other.narrow_, std::strlen(other.narrow_));
        }
    }
    return *this;
}

CText& CText::operator=(CText&& other) noexcept {
    if (this != &other) {
        FreeBuffers();
        capacity_ = other.capacity_;
        narrow_ = other.narrow_;
        wide_ = other.wide_;
        other.capacity_ = 0;
        other.narrow_ = g_emptyStr;
        other.wide_ = nullptr;
    }
    return *this;
}

CText& CText::operator=(const char* text) {
    AssignNarrow(text, Length(text));
    return *this;
}

CText& CText::operator=(const wchar_t* text) {
    AssignWide(text, Length(text));
    return *this;
}

// ---- Storage ------------------------------------------------------------------------------

bool CText::OnSharedEmpty() const noexcept { return narrow_ == g_emptyStr; }

void CText::FreeBuffers() noexcept {
    if (!OnSharedEmpty()) {
        delete[] narrow_;
    }
    delete[] wide_;
    narrow_ = g_emptyStr;
    wide_ = nullptr;
    capacity_ = 0;
}

void CText::AllocString(CHAR_TYPE_T type, size_t n) {
    if (type == CHAR_TYPE_NARROW && n == 0 && OnSharedEmpty()) {
        delete[] wide_;
        wide_ = nullptr;
        capacity_ = 0;
        return;
    }
    if (n < capacity_ && (wide_ != nullptr) == (type == CHAR_TYPE_WIDE)) {
        return;
    }
    const size_t capacity = CapacityFor(n);
    char* narrow = NewNarrow(capacity);
    wchar_t* wide = type == CHAR_TYPE_WIDE ? NewWide(capacity) : nullptr;
    FreeBuffers();
    narrow_ = narrow;
    wide_ = wide;
    capacity_ = capacity;
}

// Makes room for n characters and a terminator, keeping the text.
void CText::Grow(size_t n) {
    if (n >= capacity_) {
        GrowCapacity(CapacityFor(n));
    }
}

// Moves the text into buffers of the given capacity when that is larger.
void CText::GrowCapacity(size_t capacity) {
    if (capacity <= capacity_) {
        return;
    }
    std::unique_ptr<char[]> narrow(NewNarrow(capacity));
    std::memcpy(narrow.get(), narrow_, std::strlen(narrow_) + 1);
    std::unique_ptr<wchar_t[]> wide;
    if (wide_ != nullptr) {
        wide.reset(NewWide(capacity));
        std::wmemcpy(wide.get(), wide_, std::wcslen(wide_) + 1);
    }
    FreeBuffers();
    narrow_ = narrow.release();
    wide_ = wide.release();
    capacity_ = capacity;
}

void CText::ReAllocString(CHAR_TYPE_T type, size_t n) {
    if (type == CHAR_TYPE_NARROW && n == 0 && wide_ == nullptr && OnSharedEmpty()) {
        return;
    }
    Grow(n);
    if (type == CHAR_TYPE_WIDE) {
        MakeWide();
    } else {
        DropWide();
    }
}

// Gives a narrow-only string its wide form. Bytes that are not UTF-8 become
// U+FFFD, and the narrow form is rebuilt from the result so that both stay equal.
void CText::MakeWide() {
    if (wide_ != nullptr) {
        return;
    }
    const size_t bytes = std::strlen(narrow_);
    Grow(bytes);  // every byte gives at most one character
    std::unique_ptr<wchar_t[]> wide(NewWide(capacity_));
    const size_t count = VREX::detail::decodeUtf8Replacing(narrow_, bytes, wide.get());
    wide[count] = L'\0';
    wide_ = wide.release();
    RebuildNarrow();
}

void CText::DropWide() noexcept {
    delete[] wide_;
    wide_ = nullptr;
}

// Writes the UTF-8 of the wide form into the narrow buffer. The narrow buffer
// holds 4 bytes per unit of capacity and the wide text is shorter than the
// capacity, so it always fits.
void CText::RebuildNarrow() noexcept {
    const size_t bytes = VREX::detail::encodeWideUtf8(wide_, std::wcslen(wide_), narrow_);
    narrow_[bytes] = '\0';
}

// Writes narrow text, leaving the string narrow-only. Buffers are kept when the
// text fits and the string is narrow-only.
void CText::AssignNarrow(const char* text, size_t n) {
    if (n == 0 && wide_ == nullptr && OnSharedEmpty()) {
        return;
    }
    if (wide_ == nullptr && n < capacity_) {
        if (n != 0) {
            std::memmove(narrow_, text, n);
        }
        narrow_[n] = '\0';
        return;
    }
    const size_t capacity = CapacityFor(n);
    char* narrow = NewNarrow(capacity);
    if (n != 0) {
        std::memcpy(narrow, text, n);  // before the old buffers go: text may lie in them
    }
    narrow[n] = '\0';
    FreeBuffers();
    narrow_ = narrow;
    capacity_ = capacity;
}

// Writes wide text into both forms.
void CText::AssignWide(const wchar_t* text, size_t n) {
    if (wide_ != nullptr && n < capacity_) {
        if (n != 0) {
            std::wmemmove(wide_, text, n);
        }
        wide_[n] = L'\0';
        RebuildNarrow();
        return;
    }
    const size_t capacity = CapacityFor(n);
    std::unique_ptr<char[]> narrow(NewNarrow(capacity));
    std::unique_ptr<wchar_t[]> wide(NewWide(capacity));
    if (n != 0) {
        std::wmemcpy(wide.get(), text, n);
    }
    wide[n] = L'\0';
    FreeBuffers();
    narrow_ = narrow.release();
    wide_ = wide.release();
    capacity_ = capacity;
    RebuildNarrow();
}

void CText::AppendNarrow(const char* text, size_t n) {
    if (n == 0) {
        return;
    }
    if (wide_ != nullptr) {
        const std::wstring wide = Decode(text, n);
        AppendWide(wide.data(), wide.size());
        return;
    }
    const std::string copy(text, n);  // text may lie in this string's buffer
    const size_t length = std::strlen(narrow_);
    ReAllocString(CHAR_TYPE_NARROW, length + n);
    std::memcpy(narrow_ + length, copy.data(), n);
    narrow_[length + n] = '\0';
}

void CText::AppendWide(const wchar_t* text, size_t n) {
    MakeWide();
    if (n == 0) {
        return;
    }
    const std::wstring copy(text, n);  // text may lie in this string's buffer
    const size_t length = std::wcslen(wide_);
    ReAllocString(CHAR_TYPE_WIDE, length + n);
    std::wmemcpy(wide_ + length, copy.data(), n);
    wide_[length + n] = L'\0';
    const size_t bytes = std::strlen(narrow_);
    const size_t added = VREX::detail::encodeWideUtf8(copy.data(), n, narrow_ + bytes);
    narrow_[bytes + added] = '\0';
}

// Replaces the text of a narrow-only string in place, growing when needed.
void CText::PutNarrow(const char* text, size_t n) {
    DropWide();
    if (n == 0 && OnSharedEmpty()) {
        return;
    }
    const std::string copy(text, n);
    ReAllocString(CHAR_TYPE_NARROW, n);
    std::memcpy(narrow_, copy.data(), n);
    narrow_[n] = '\0';
}

// Replaces the text of a string with a wide form, growing when needed.
void CText::PutWide(const wchar_t* text, size_t n) {
    const std::wstring copy(text, n);
    ReAllocString(CHAR_TYPE_WIDE, n);
    std::wmemcpy(wide_, copy.data(), n);
    wide_[n] = L'\0';
    RebuildNarrow();
}

// ---- Positions ----------------------------------------------------------------------------

// The byte offset in the narrow form of position pos.
size_t CText::ByteOffset(size_t pos) const noexcept {
    if (wide_ == nullptr) {
        return pos;
    }
    size_t offset = 0;
    for (size_t chars = 0; narrow_[offset] != '\0'; ++offset) {
        if (!IsContinuationByte(narrow_[offset])) {
            if (chars == pos) {
                return offset;
            }
            ++chars;
        }
    }
    return offset;
}

// The position of the character that starts at byte offset in the narrow form.
int CText::PositionOfByte(size_t offset) const noexcept {
    if (wide_ == nullptr) {
        return static_cast<int>(offset);
    }
    int chars = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (!IsContinuationByte(narrow_[i])) {
            ++chars;
        }
    }
    return chars;
}

// Position of the first `needle` in `haystack` (a narrow text shaped like this
// string's narrow form) at or after position start.
int CText::FindBytes(const char* haystack, const char* needle, size_t start) const {
    if (needle == nullptr || *needle == '\0' || start > GetLength()) {
        return -1;
    }
    const char* hit = std::strstr(haystack + ByteOffset(start), needle);
    return hit == nullptr ? -1 : PositionOfByte(static_cast<size_t>(hit - haystack));
}

// ---- Access and conversion ----------------------------------------------------------------

wchar_t* CText::AsWChar() {
    MakeWide();
    return wide_;
}

size_t CText::GetLength() const noexcept {
    return wide_ != nullptr ? std::wcslen(wide_) : std::strlen(narrow_);
}

size_t CText::GetLength(CHAR_TYPE_T type) const noexcept {
    if (type == CHAR_TYPE_WIDE) {
        return wide_ != nullptr ? std::wcslen(wide_) : 0;
    }
    return std::strlen(narrow_);
}

size_t CText::GetSizeInBytes() const noexcept {
    return wide_ != nullptr ? sizeof(wchar_t) * std::wcslen(wide_) : std::strlen(narrow_);
}

void CText::SetType(CHAR_TYPE_T type) {
    if (type == CHAR_TYPE_WIDE) {
        MakeWide();
    } else {
        DropWide();
    }
}

void CText::Sync(CHAR_TYPE_T type) {
    if (type == CHAR_TYPE_WIDE) {
        MakeWide();
        RebuildNarrow();
    } else {
        DropWide();
    }
}

void CText::Empty() noexcept {
    if (!OnSharedEmpty()) {
        narrow_[0] = '\0';
    }
    if (wide_ != nullptr) {
        wide_[0] = L'\0';
    }
}

int CText::ToInt() const noexcept {
    const char* p = narrow_;
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = std::min<long long>(value * 10 + (*p - '0'), static_cast<long long>(INT_MAX) + 1);
    }
    value = negative ? -value : std::min<long long>(value, INT_MAX);
    return static_cast<int>(value);
}

double CText::ToFloat() const noexcept {
    std::string text(narrow_);
    const size_t comma = text.find(',');
    if (comma != std::string::npos) {
        text[comma] = '.';
    }
    size_t begin = 0;
    while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    if (begin < text.size() && text[begin] == '+') {
        ++begin;
    }
    double value = 0.0;
    const auto result = std::from_chars(text.data() + begin, text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // A number beyond double's range is still a number: the C library's reading gives the infinity or the
        // signed zero (or the subnormal) it rounds to, where from_chars leaves the value alone. Read in the "C"
        // locale, so that the result does not depend on the process's locale.
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        return cLocale != static_cast<locale_t>(nullptr) ? strtod_l(text.c_str() + begin, nullptr, cLocale) : 0.0;
    }
    return result.ec == std::errc() ? value : 0.0;
}

// ---- Character access ---------------------------------------------------------------------

char CText::GetAt(size_t i) const noexcept { return i < std::strlen(narrow_) ? narrow_[i] : '\0'; }

wchar_t CText::GetAtW(size_t i) const noexcept {
    if (wide_ != nullptr && i < std::wcslen(wide_)) {
        return wide_[i];
    }
    if (i >= std::strlen(narrow_)) {
        return L'\0';
    }
    const long wc = ByteToWide(narrow_[i]);
    return wc < 0 ? L'\0' : static_cast<wchar_t>(wc);
}

void CText::SetAt(size_t i, char c) {
    if (wide_ == nullptr) {
        if (i < std::strlen(narrow_)) {
            narrow_[i] = c;
        }
        return;
    }
    // With a wide form the character goes into the wide form and the narrow form is rebuilt
    // from it. Writing the byte into the narrow form as well would break the rule that the
    // narrow form holds the UTF-8 of the wide text: a byte of 0x80 or above is no UTF-8
    // character, and after a character beyond ASCII byte i is no longer character i.
    const long wc = ByteToWide(c);
    if (wc >= 0) {
        SetAtW(i, static_cast<wchar_t>(wc));
    }
}

void CText::SetAtW(size_t i, wchar_t c) {
    if (wide_ == nullptr && static_cast<UTF32>(c) < 0x80u) {
        if (i < std::strlen(narrow_)) {
            narrow_[i] = static_cast<char>(c);
        }
        return;
    }
    MakeWide();  // a character beyond ASCII needs the wide form to stay whole
    if (i < std::wcslen(wide_)) {
        wide_[i] = c;
        RebuildNarrow();
    }
}

// ---- Appending and concatenation ----------------------------------------------------------

CText& CText::operator+=(const CText& other) {
    AppendNarrow(other.narrow_, std::strlen(other.narrow_));
    return *this;
}

CText& CText::operator+=(const char* text) {
    AppendNarrow(text, Length(text));
    return *this;
}

CText& CText::operator+=(const wchar_t* text) {
    AppendWide(text, Length(text));
    return *this;
}

CText& CText::operator+=(char c) {
    if (c == '\0') {
        return *this;
    }
    if (wide_ != nullptr) {
        const wchar_t wc = static_cast<wchar_t>(static_cast<unsigned char>(c));
        AppendWide(&wc, 1);
    } else {
        AppendNarrow(&c, 1);
    }
    return *this;
}

CText& CText::operator+=(wchar_t c) {
    MakeWide();
    if (c != L'\0') {
        AppendWide(&c, 1);
    }
    return *this;
}

void CText::ConcatCopy(const char* text) { *this += text; }
void CText::ConcatCopy(const wchar_t* text) { *this += text; }
void CText::ConcatCopy(char c) { *this += c; }
void CText::ConcatCopy(wchar_t c) { *this += c; }

void CText::ConcatCopy(const char* a, const char* b) {
    std::string text(a == nullptr ? "" : a);
    text += b == nullptr ? "" : b;
    AssignNarrow(text.data(), text.size());
}

void CText::ConcatCopy(const wchar_t* a, const wchar_t* b) {
    std::wstring text(a == nullptr ? L"" : a);
    text += b == nullptr ? L"" : b;
    AssignWide(text.data(), text.size());
}

void CText::ConcatCopy(const char* a, const wchar_t* b) {
    std::wstring text = Decode(a == nullptr ? "" : a, Length(a));
    text += b == nullptr ? L"" : b;
    AssignWide(text.data(), text.size());
}

void CText::ConcatCopy(const wchar_t* a, const char* b) {
    std::wstring text(a == nullptr ? L"" : a);
    text += Decode(b == nullptr ? "" : b, Length(b));
    AssignWide(text.data(), text.size());
}

void CText::TextCopy(size_t n, const char* text) { AssignNarrow(text, BoundedLength(text, n)); }

void CText::TextCopy(size_t n, const wchar_t* text) { AssignWide(text, BoundedLength(text, n)); }

void CText::TextCopy(CText& dst, size_t n, size_t index, size_t extra) const {
    const size_t length = GetLength();
    const size_t from = std::min(index, length);
    const size_t count = std::min(n, length - from);
    const bool dstWide = dst.wide_ != nullptr;
    if (wide_ != nullptr) {
        const std::wstring part(wide_ + from, count);
        if (dstWide) {
            dst.Grow(count + extra);
            dst.PutWide(part.data(), part.size());
        } else {
            const std::string narrow = Encode(part.data(), part.size());
            dst.PutNarrow(narrow.data(), narrow.size());
            dst.Grow(count + extra);
        }
    } else {
        const std::string part(narrow_ + from, count);
        if (dstWide) {
            const std::wstring wide = Decode(part.data(), part.size());
            dst.Grow(count + extra);
            dst.PutWide(wide.data(), wide.size());
        } else {
            dst.PutNarrow(part.data(), part.size());
            dst.Grow(count + extra);
        }
    }
}

// ---- Substrings ---------------------------------------------------------------------------

CText CText::Mid(size_t pos, size_t n) const {
    const size_t length = GetLength();
    if (pos > length) {
        return CText();
    }
    n = std::min(n, length - pos);
    if (pos == 0 && n == length) {
        return *this;
    }
    if (wide_ != nullptr) {
        const std::string narrow = Encode(wide_ + pos, n);
        return CText(narrow.c_str(), narrow.size());
    }
    return CText(narrow_ + pos, n);
}

CText CText::Mid(size_t pos) const {
    const size_t length = GetLength();
    return pos > length ? CText() : Mid(pos, length - pos);
}

CText CText::Left(size_t n) const { return n >= GetLength() ? *this : Mid(0, n); }

CText CText::Right(size_t n) const {
    const size_t length = GetLength();
    return n >= length ? *this : Mid(length - n, n);
}

CText CText::SpanIncluding(const char* set) const {
    const size_t count = set == nullptr ? 0 : std::strspn(narrow_, set);
    return count >= std::strlen(narrow_) ? *this : CText(narrow_, count);
}

CText CText::SpanExcluding(const char* set) const {
    const size_t count = set == nullptr ? std::strlen(narrow_) : std::strcspn(narrow_, set);
    return count >= std::strlen(narrow_) ? *this : CText(narrow_, count);
}

// ---- Searching ----------------------------------------------------------------------------

int CText::Find(char c) const noexcept { return Find(c, 0); }

int CText::Find(char c, size_t start) const noexcept {
    if (c == '\0' || start >= GetLength()) {
        return -1;
    }
    const char* hit = std::strchr(narrow_ + ByteOffset(start), c);
    return hit == nullptr ? -1 : PositionOfByte(static_cast<size_t>(hit - narrow_));
}

int CText::Find(const char* s) const { return Find(s, 0); }

int CText::Find(const char* s, size_t start) const { return FindBytes(narrow_, s, start); }

int CText::Find(const wchar_t* s) const { return Find(s, 0); }

int CText::Find(const wchar_t* s, size_t start) const {
    if (s == nullptr || start > GetLength()) {
        return -1;
    }
    if (wide_ != nullptr) {
        // An empty pattern is found where the search starts.
        const wchar_t* hit = std::wcsstr(wide_ + start, s);
        return hit == nullptr ? -1 : static_cast<int>(hit - wide_);
    }
    const std::string needle = Encode(s, std::wcslen(s));
    return FindBytes(narrow_, needle.c_str(), start);
}

int CText::Find(wchar_t c) const noexcept { return Find(c, 0); }

int CText::Find(wchar_t c, size_t start) const noexcept {
    if (wide_ == nullptr || c == L'\0' || start >= std::wcslen(wide_)) {
        return -1;
    }
    const wchar_t* hit = std::wcschr(wide_ + start, c);
    return hit == nullptr ? -1 : static_cast<int>(hit - wide_);
}

int CText::FindNoCase(const char* s) const { return FindNoCase(s, 0); }

int CText::FindNoCase(const char* s, size_t start) const {
    if (s == nullptr) {
        return -1;
    }
    std::string haystack(narrow_);
    std::string needle(s);
    for (auto* text : {&haystack, &needle}) {
        for (char& c : *text) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return FindBytes(haystack.c_str(), needle.c_str(), start);
}

int CText::FindNoCase(const wchar_t* s) const { return FindNoCase(s, 0); }

int CText::FindNoCase(const wchar_t* s, size_t start) const {
    if (s == nullptr || *s == L'\0' || start > GetLength()) {
        return -1;
    }
    std::wstring needle(s);
    for (wchar_t& c : needle) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    if (wide_ != nullptr) {
        std::wstring haystack(wide_);
        for (wchar_t& c : haystack) {
            c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        }
        const size_t hit = haystack.find(needle, start);
        return hit == std::wstring::npos ? -1 : static_cast<int>(hit);
    }
    const std::string narrowNeedle = Encode(needle.data(), needle.size());
    return FindNoCase(narrowNeedle.c_str(), start);
}

int CText::FindOneOf(const char* set) const noexcept {
    if (set == nullptr) {
        return -1;
    }
    const char* hit = std::strpbrk(narrow_, set);
    return hit == nullptr ? -1 : static_cast<int>(hit - narrow_);
}

int CText::ReverseFind(char c) const noexcept {
    if (c == '\0') {
        return -1;
    }
    const char* hit = std::strrchr(narrow_, c);
    return hit == nullptr ? -1 : PositionOfByte(static_cast<size_t>(hit - narrow_));
}

int CText::ReverseFind(wchar_t c) const {
    if (c == L'\0') {
        return -1;
    }
    if (wide_ != nullptr) {
        const wchar_t* hit = std::wcsrchr(wide_, c);
        return hit == nullptr ? -1 : static_cast<int>(hit - wide_);
    }
    if (static_cast<UTF32>(c) < 0x80u) {
        return ReverseFind(static_cast<char>(c));
    }
    // The last occurrence of the character's UTF-8 in the narrow form.
    const std::string needle = Encode(&c, 1);
    const size_t hit = std::string_view(narrow_).rfind(needle);
    return hit == std::string_view::npos ? -1 : static_cast<int>(hit);
}

// ---- Comparing ----------------------------------------------------------------------------

int CText::Compare(const CText& other) const noexcept { return std::strcmp(narrow_, other.narrow_); }

int CText::Compare(const char* s) const noexcept { return s == nullptr ? -1 : std::strcmp(narrow_, s); }

int CText::Compare(const wchar_t* s) const noexcept {
    if (s == nullptr || wide_ == nullptr) {
        return -1;
    }
    size_t i = 0;
    while (wide_[i] != L'\0' && wide_[i] == s[i]) {
        ++i;
    }
    return Sign(static_cast<long long>(static_cast<UTF32>(wide_[i])) - static_cast<UTF32>(s[i]));
}

int CText::CompareNoCase(const CText& other) const noexcept { return CompareNoCase(other.narrow_); }

int CText::CompareNoCase(const char* s) const noexcept {
    if (s == nullptr) {
        return -1;
    }
    size_t i = 0;
    while (narrow_[i] != '\0' && LowerAscii(narrow_[i]) == LowerAscii(s[i])) {
        ++i;
    }
    return static_cast<unsigned char>(LowerAscii(narrow_[i])) - static_cast<unsigned char>(LowerAscii(s[i]));
}

int CText::CompareNoCase(const wchar_t* s) const noexcept {
    if (s == nullptr || wide_ == nullptr) {
        return -1;
    }
    return wcsnicmp(wide_, s, std::max(std::wcslen(wide_), std::wcslen(s)));
}

// ---- Changing in place --------------------------------------------------------------------

void CText::Format(const char* format, ...) {
    if (format == nullptr) {
        AssignNarrow("", 0);
        return;
    }
    // A first pass into a small buffer reports the whole length; a longer result is formatted
    // once more into a buffer of exactly that size. The text and the capacity are those that
    // growing the buffer in 100-byte steps gives, in two passes instead of one per 100 bytes.
    std::vector<char> buffer(100);
    for (int pass = 0; pass < 2; ++pass) {
        va_list args;
        va_start(args, format);
        const int written = std::vsnprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        if (written < 0) {
            // A conversion the platform cannot perform: retrying cannot help.
            break;
        }
        if (static_cast<size_t>(written) < buffer.size()) {
            AssignNarrow(buffer.data(), static_cast<size_t>(written));
            return;
        }
        buffer.resize(static_cast<size_t>(written) + 1);
    }
    AssignNarrow("", 0);
}

void CText::MakeUpper() {
    if (wide_ != nullptr) {
        for (wchar_t* p = wide_; *p != L'\0'; ++p) {
            *p = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(*p)));
        }
        RebuildNarrow();
    } else if (!OnSharedEmpty()) {
        strupr(narrow_);
    }
}

void CText::MakeLower() {
    if (wide_ != nullptr) {
        for (wchar_t* p = wide_; *p != L'\0'; ++p) {
            *p = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*p)));
        }
        RebuildNarrow();
    } else if (!OnSharedEmpty()) {
        strlwr(narrow_);
    }
}

// Reverses the order of the characters. A narrow-only text is reversed by
// UTF-8 sequences, so that its characters stay whole.
void CText::MakeReverse() {
    if (wide_ != nullptr) {
        wcsrev(wide_);
        RebuildNarrow();
        return;
    }
    const size_t length = std::strlen(narrow_);
    if (length < 2) {
        return;
    }
    std::string reversed;
    reversed.reserve(length);
    size_t end = length;
    while (end > 0) {
        size_t begin = end - 1;
        // Walk back over continuation bytes to the lead byte (a stray
        // continuation byte stands alone).
        size_t lead = begin;
        while (lead > 0 && IsContinuationByte(narrow_[lead]) && end - lead < 4) {
            --lead;
        }
        const unsigned char first = static_cast<unsigned char>(narrow_[lead]);
        const size_t span = end - lead;
        if (!IsContinuationByte(narrow_[lead]) && static_cast<size_t>(trailingBytesForUTF8[first]) + 1 == span &&
            isLegalUTF8(reinterpret_cast<const UTF8*>(narrow_ + lead), static_cast<int>(span))) {
            begin = lead;
        }
        reversed.append(narrow_ + begin, end - begin);
        end = begin;
    }
    std::memcpy(narrow_, reversed.data(), length);
}

void CText::TrimLeft() {
    if (wide_ != nullptr) {
        size_t count = 0;
        while (wide_[count] != L'\0' && std::iswspace(static_cast<wint_t>(wide_[count]))) {
            ++count;
        }
        TrimLeft(count);
        return;
    }
    size_t count = 0;
    while (narrow_[count] != '\0' && std::isspace(static_cast<unsigned char>(narrow_[count]))) {
        ++count;
    }
    if (count != 0) {
        std::memmove(narrow_, narrow_ + count, std::strlen(narrow_ + count) + 1);
    }
}

void CText::TrimRight() {
    if (wide_ != nullptr) {
        size_t length = std::wcslen(wide_);
        while (length > 0 && std::iswspace(static_cast<wint_t>(wide_[length - 1]))) {
            --length;
        }
        wide_[length] = L'\0';
        RebuildNarrow();
        return;
    }
    size_t length = std::strlen(narrow_);
    while (length > 0 && std::isspace(static_cast<unsigned char>(narrow_[length - 1]))) {
        --length;
    }
    if (!OnSharedEmpty()) {
        narrow_[length] = '\0';
    }
}

void CText::TrimLeft(size_t n) {
    // The shared empty text is left alone: its buffer holds one byte, and a capacity set over
    // it would let the next narrow write of under 64 bytes run into the text every empty
    // string shares.
    if (OnSharedEmpty()) {
        return;
    }
    const size_t length = GetLength();
    n = std::min(n, length);
    const size_t remaining = length - n;
    const size_t capacity = CapacityFor(remaining);
    GrowCapacity(capacity);  // the capacity never claims more than the buffers hold
    if (wide_ != nullptr) {
        std::unique_ptr<wchar_t[]> wide(NewWide(capacity));
        std::wmemcpy(wide.get(), wide_ + n, remaining);
        wide[remaining] = L'\0';
        delete[] wide_;
        wide_ = wide.release();
        capacity_ = capacity;
        RebuildNarrow();
    } else {
        std::memmove(narrow_, narrow_ + n, remaining + 1);
        capacity_ = capacity;  // the narrow buffer stays: it is at least as large
    }
}

void CText::TrimRight(size_t n) {
    const size_t length = GetLength();
    n = std::min(n, length);
    if (n == 0) {
        return;
    }
    if (wide_ != nullptr) {
        wide_[length - n] = L'\0';
        RebuildNarrow();
    } else {
        narrow_[length - n] = '\0';
    }
}

int CText::Replace(char from, char to) {
    DropWide();  // the string is left narrow-only, also when nothing is replaced
    if (from == to || from == '\0') {
        return 0;
    }
    int count = 0;
    for (char* p = narrow_; *p != '\0'; ++p) {
        if (*p == from) {
            *p = to;
            ++count;
        }
    }
    return count;
}

int CText::Replace(wchar_t from, wchar_t to) {
    MakeWide();
    if (from == to || from == L'\0') {
        return 0;
    }
    int count = 0;
    for (wchar_t* p = wide_; *p != L'\0'; ++p) {
        if (*p == from) {
            *p = to;
            ++count;
        }
    }
    if (count != 0) {
        RebuildNarrow();
    }
    return count;
}

int CText::Replace(const char* from, const char* to) {
    DropWide();  // the string is left narrow-only, also when nothing is replaced
    if (from == nullptr || *from == '\0' || *narrow_ == '\0') {
        return 0;
    }
    const std::string_view pattern(from);
    const std::string_view replacement(to == nullptr ? "" : to);
    const std::string_view text(narrow_);
    std::string result;
    int count = 0;
    size_t done = 0;
    for (size_t hit = text.find(pattern); hit != std::string_view::npos; hit = text.find(pattern, done)) {
        result.append(text.substr(done, hit - done));
        result.append(replacement);
        done = hit + pattern.size();
        ++count;
    }
    if (count == 0) {
        return 0;
    }
    result.append(text.substr(done));
    PutNarrow(result.data(), result.size());
    return count;
}

// ---- Concatenation into new strings -------------------------------------------------------

CText operator+(const CText& a, const CText& b) {
    CText result;
    result.ConcatCopy(a.AsChar(), b.AsChar());
    return result;
}

CText operator+(const CText& a, const char* b) {
    CText result;
    result.ConcatCopy(a.AsChar(), b);
    return result;
}

CText operator+(const char* a, const CText& b) {
    CText result;
    result.ConcatCopy(a, b.AsChar());
    return result;
}

CText operator+(const CText& a, const wchar_t* b) {
    CText result(a);
    result += b;
    return result;
}

CText operator+(const wchar_t* a, const CText& b) {
    CText result(a);
    result += b;
    return result;
}
