#pragma once
// The line forms of ".rsc" resource text: the type words and value fields that the dump writes
// and the reload reads, shared by every writer of such lines (the dump and the journal).
//
// A value line is the path, one space, the type word and, for most types, one space and the
// value field:
//
//   .cam.on bool true
//   .cam.width int32 320
//   .cam.gain double 1.5
//   .cam.title text "C:\images\front"
//   .cam.note text \"Front \"door\"\r\n"
//   .cam.label unicode "gr\00fcn"
//   .cam.blob transp 3
//   # TR 0a0b0c
//
// Text values are written between double quotes as they are, backslashes included. A text that
// holds a double quote, a CR or an LF, which would end the quote or the line early, is written
// in its escaped form instead: a backslash before the opening quote marks it, and a backslash,
// a double quote, a CR and an LF inside are written as \\, \", \r and \n.
// Wide texts are written as 7-bit text: characters below 128 as they are, a backslash doubled,
// every other character (and the double quote, CR and LF) as a backslash and four lower-case
// hexadecimal digits, characters above U+FFFF as the escapes of their UTF-16 surrogate pair.
// Doubles are written with "%.8g" when that reads back as the same number, else with "%.17g".

#include <cstddef>
#include <string>

#include "legacy/resourcetree/CResourceValue.h"

namespace VREX {
namespace ResText {

// Bytes of a transparent value per "# TR " continuation line.
inline constexpr unsigned int kTransparentBytesPerLine = 32;

// Appends the type word and the value field of a value line for the value ("int32 5",
// "text \"a\"", ...). A transparent value appends "transp" and its byte count followed by its
// continuation lines, each after a CR LF; the caller ends the last line. A value of another
// type appends nothing.
void AppendValueField(std::string& out, const CResourceValue& value);

// The pieces of AppendValueField.
void AppendDouble(std::string& out, double value);
void AppendQuotedText(std::string& out, const char* text);
void AppendQuotedUnicode(std::string& out, const wchar_t* text);
void AppendTransparent(std::string& out, const CResourceValue& value);

// Reads the quoted value of a "text" line; field points at its opening double quote, or at the
// backslash before it that marks the escaped form. Between plain quotes the text is every
// character up to the next double quote. In the escaped form it ends at the first double quote
// that is not escaped; \\, \", \r and \n stand for a backslash, a double quote, a CR and an LF,
// and any other backslash stands for itself. Earlier versions escaped texts between plain
// quotes: when the plain reading leaves more than white space or a comment after its closing
// quote and the escapes close the text at the end of the field, the escaped reading is taken.
// False when no double quote closes the text.
bool ReadQuotedText(const char* field, std::string& text);
// Reads a quoted field as it stands, up to the next double quote (the form of wide texts,
// whose escapes ASCIIToUnicode resolves). False when no double quote closes it.
bool ReadQuotedRaw(const char* quote, std::string& text);

}  // namespace ResText
}  // namespace VREX
