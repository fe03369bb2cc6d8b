#pragma once

// UTF conversion and C string helpers of the older image library.
//
// Narrow texts are UTF-8, wide texts are 32-bit code points (wchar_t is 32 bits
// wide here), and resource values carry UTF-16 on the wire. The six converters
// move a source cursor and a target cursor through caller-given ranges and
// report why they stopped; everything else builds on them.

#include <cstddef>

static_assert(sizeof(wchar_t) == 4, "wide characters of the older library are 32-bit code points");

typedef unsigned int UTF32;
typedef unsigned short UTF16;
typedef unsigned char UTF8;

// Why a conversion stopped.
enum ConversionResult : int {
    conversionOK = 0,     // all of the source converted
    sourceExhausted = 1,  // the source ends inside a sequence
    targetExhausted = 2,  // the target is full
    sourceIllegal = 3,    // the source holds an illegal sequence or value
};

enum ConversionFlags : int {
    strictConversion = 0,
    lenientConversion = 1,  // what every caller inside the library uses
};

extern "C" {

// Continuation bytes announced by a UTF-8 lead byte.
extern const char trailingBytesForUTF8[256];
// Subtracted from a sequence's bytes summed with 6-bit shifts, by continuation count.
extern const UTF32 offsetsFromUTF8[6];
// Lead-byte mark by sequence length.
extern const UTF8 firstByteMark[7];

// Converters: convert [*sourceStart, sourceEnd) into [*targetStart, targetEnd);
// on return *sourceStart is the first unit not converted and *targetStart is
// just after the last unit written. A NUL converts like any other character.
ConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd,
                                     UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd,
                                     UTF32** targetStart, UTF32* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF32** targetStart, UTF32* targetEnd, ConversionFlags flags);

// True when the sequence starting at `source` lies wholly before `sourceEnd`
// and is legal UTF-8.
bool isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd);
// True when the `length` bytes (1 to 4) at `source` form a legal UTF-8 sequence.
bool isLegalUTF8(const UTF8* source, int length);

// UTF-16 units needed for the code points in [begin, end).
unsigned LengthUTF32toUTF16(const unsigned* begin, const unsigned* end);
// UTF-8 bytes needed for the wide characters in [begin, end) (lenient:
// values above U+10FFFF count as the 3-byte replacement character).
unsigned LengthWChartoUTF8(const wchar_t* begin, const wchar_t* end);
// The same for a terminated wide text, without its terminator; 0 for null.
unsigned LengthWChartoUTF8Str(const wchar_t* text);

// Converts the terminated UTF-8 text `src` with its terminator into at most
// `max` wide characters (lenient). Returns the number of characters written
// before the first terminator written (`max` when the target filled up
// without one). A conversion that stops early (illegal or truncated input, or
// the target full) leaves `dst` holding what was converted, unterminated.
size_t wutf8towcs(wchar_t* dst, const char* src, size_t max);
// Converts the terminated wide text `src` with its terminator into at most
// `max` bytes of UTF-8 (lenient; whole sequences only). Returns the number of
// bytes written before the first terminator written (`max` when the target
// filled up without one); a conversion that stops early leaves `dst`
// unterminated.
size_t wcstoutf8(char* dst, const wchar_t* src, size_t max);

// Makes a new 7-bit text from the terminated wide text `src`: characters below
// 0x80 stand for themselves, a backslash is doubled, every other BMP character
// becomes a backslash and four lower-case hexadecimal digits; a character above
// U+FFFF becomes the escapes of its UTF-16 surrogate pair, and a value beyond
// U+10FFFF the escape of U+FFFD. `*out` receives the text (array new; the
// caller frees it with array delete). Returns 0, or -1 (with `*out` null when
// `out` is given) for a null argument or when memory runs out.
long UnicodeToASCII(const wchar_t* src, char** out);
// The inverse: two backslashes give one; a backslash and four hexadecimal
// digits (either case) within the text give that character, and the escapes of
// a high and a following low surrogate give the character of the pair; any
// other backslash stands for itself; any other byte gives the character of its
// unsigned value. `*out` receives a new wide text (array new). Returns 0, or -1
// (with `*out` null when `out` is given) for a null argument or when memory
// runs out.
long ASCIIToUnicode(const char* src, wchar_t** out);

// Characters before the terminating 0 (0 for null).
size_t wstrlen(const wchar_t* s);
// UTF-16 units before the terminating 0 unit (0 for null).
size_t utf16len(const unsigned short* s);

// Buffer-filling wide string functions. Each takes the size of `dst` in wide
// characters (terminator included), never writes beyond it and always
// terminates `dst` when `dstSize` is not 0; text that does not fit is cut.
// They return `dst`.
//
// Copies `src`.
wchar_t* wstrcpy(wchar_t* dst, size_t dstSize, const wchar_t* src);
// Copies the first min(length, n) characters of `src`.
wchar_t* wstrncpy(wchar_t* dst, size_t dstSize, const wchar_t* src, size_t n);
// Appends `src` to the terminated text in `dst`.
wchar_t* wstrcat(wchar_t* dst, size_t dstSize, const wchar_t* src);
// Appends the first min(length, n) characters of `src`.
wchar_t* wstrncat(wchar_t* dst, size_t dstSize, const wchar_t* src, size_t n);

// 0 when equal; otherwise -1 or 1 at the first differing character, comparing
// its bytes from the most significant down as signed 8-bit values; a text that
// ends first orders below.
int wstrcmp(const wchar_t* a, const wchar_t* b);
// As wstrcmp over at most the first `n` characters.
int wstrncmp(const wchar_t* a, const wchar_t* b, size_t n);
// Compares upper-cased characters (current locale): -1 when `a`'s is smaller at
// the first difference, else 1; 0 when both end together.
int wstricmp(const wchar_t* a, const wchar_t* b);
// The first occurrence of `needle` in `hay`; `hay` for an empty needle; null
// when not found, when `hay` is empty or shorter than `needle`.
wchar_t* wstrstr(const wchar_t* hay, const wchar_t* needle);

// In-place case mapping of the current locale; return `s`.
char* strupr(char* s);
char* strlwr(char* s);
char* strtoupper(char* s);
wchar_t* wcsupr(wchar_t* s);
wchar_t* wcslwr(wchar_t* s);
// In-place reversal; return `s` (null for null).
char* strrev(char* s);
wchar_t* wcsrev(wchar_t* s);

// 0 when `n` is 0; otherwise the difference of the upper-cased characters
// where they first differ, `a` ends, or `n` characters have been compared.
int wcsnicmp(const wchar_t* a, const wchar_t* b, size_t n);
// 1 when the lengths differ; otherwise the difference of the first pair of
// upper-cased bytes that differ, 0 when none do.
int strcmp_ncase(const char* a, const char* b);
// Compares upper-cased bytes over the first min(n, longer length) positions.
int strncmp_ncase(const char* a, const char* b, size_t n);

}  // extern "C"
