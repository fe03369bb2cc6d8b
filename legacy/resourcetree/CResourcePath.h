#pragma once
// The path of a node in a resource tree: the names of the nodes from the root down, joined by
// dots, as a text. A leading dot marks an absolute path and "." alone is the root; the empty
// path stands for no path at all. The class works on the text only: it checks no characters
// and gives no meaning to any name.

#include "legacy/platform/CText.h"

namespace VREX {

class CResourceValue;

class CResourcePath : public CText {
public:
    CResourcePath();
    CResourcePath(const char* text);     // NOLINT: implicit like the texts it stands for
    CResourcePath(const wchar_t* text);  // NOLINT
    // The number formatted as a signed 32-bit integer (4294967295 gives "-1"). Named, never
    // implied: a character, a flag or a negative number would otherwise become a numbered name
    // wherever a path is taken.
    explicit CResourcePath(unsigned int number);
    CResourcePath(const CResourcePath& other);
    // The value's text with its hint applied.
    CResourcePath(const CResourceValue& value);  // NOLINT: a value converts to its text
    ~CResourcePath() override;

    using CText::operator=;
    CResourcePath& operator=(const CResourcePath& other);

    // 0 when the path is absolute (not empty, first character "."), else 1.
    unsigned int Type() const;
    // Adds tail at the end with one dot between; appended to the empty path or the root, a
    // relative tail becomes absolute.
    unsigned int Append(const CResourcePath& tail);
    // Puts head in front, keeping an absolute path absolute.
    unsigned int Insert(const CResourcePath& head);
    // Keeps only the last name.
    unsigned int StripPath();
    // Removes the last name and its dot; a path without a dot becomes empty.
    unsigned int StripName();
    // Removes the leading dot and up to count leading names, never the last name.
    unsigned int StripBeginning(unsigned int count);
    // Removes the first occurrence of part's text (a plain text search, not by names).
    unsigned int Subtract(const CResourcePath& part);
    // The name at index (from 0 after the leading dot) and its position; 0x64070000 on the
    // empty path, 0x640d0000 beyond the last name (chunk and position then stay untouched).
    unsigned int GetPathChunk(int index, CResourcePath& chunk, int& position) const;
    // Compares the first n characters as strncmp does, n being the shorter length.
    int CompareStart(const CResourcePath& other) const;
    // The number of dots; 0 for the root and the empty path.
    unsigned int GetLevelsDown() const;
    unsigned int MakeAbsolute();
    unsigned int MakeRelative();
};

// head with tail appended, applied to head itself and returned as a copy.
CResourcePath Append(CResourcePath&& head, const CResourcePath& tail);
// A new path of head with tail appended; head does not change.
CResourcePath Append(const CResourcePath& head, const CResourcePath& tail);

}  // namespace VREX
