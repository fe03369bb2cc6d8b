/*
 * Edits and measures dotted tree paths as plain narrow text. The changing methods copy the text
 * into a std::string, work out the new text there and assign it back through CText, so a path
 * passed to itself is read before it is overwritten. AppendText holds the joining rule that
 * Append, Insert and MakeAbsolute share. The changing methods return ERR_OK even when they find
 * nothing to do; GetPathChunk is the one that can fail.
 */
#include "legacy/resourcetree/CResourcePath.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourceValue.h"

namespace VREX {

namespace {

constexpr char kSeparator = '.';

std::string NarrowOf(const CText& text) {
    return std::string(text.AsChar(), text.GetLength(CText::CHAR_TYPE_NARROW));
}

// The rule of Append on plain texts.
void AppendText(std::string& path, const std::string& tail) {
    // One dot joins the two sides: "a" with "b" and "a" with ".b" both give "a.b". The empty path
    // takes this branch too, so "" with "b" gives ".b".
    const bool tailAbsolute = !tail.empty() && tail[0] == kSeparator;
    if (path != ".") {
        if (!tail.empty() && !tailAbsolute) {
            path += kSeparator;
        }
        path += tail;
    } else if (tailAbsolute) {
        // The root and the tail each bring a dot, so the tail replaces the root: "." with ".b"
        // gives ".b", not "..b".
        path = tail;
    } else {
        path += tail;
    }
}

}  // namespace

CResourcePath::CResourcePath() = default;

CResourcePath::CResourcePath(const char* text) : CText(text) {}

CResourcePath::CResourcePath(const wchar_t* text) : CText(text) {}

CResourcePath::CResourcePath(unsigned int number) {
    int asSigned = 0;
    // The bits are copied, because converting a value above INT_MAX to int is
    // implementation-defined before C++20.
    std::memcpy(&asSigned, &number, sizeof number);
    Format("%d", asSigned);
}

CResourcePath::CResourcePath(const CResourcePath& other) = default;

CResourcePath::CResourcePath(const CResourceValue& value) : CText(value.GetAsAscii(true)) {}

CResourcePath::~CResourcePath() = default;

CResourcePath& CResourcePath::operator=(const CResourcePath& other) {
    CText::operator=(other);
    return *this;
}

unsigned int CResourcePath::Type() const {
    return GetAt(0) == kSeparator ? 0 : 1;
}

unsigned int CResourcePath::Append(const CResourcePath& tail) {
    std::string path = NarrowOf(*this);
    AppendText(path, NarrowOf(tail));
    CText::operator=(path.c_str());
    return ERR_OK;
}

unsigned int CResourcePath::Insert(const CResourcePath& head) {
    const std::string self = NarrowOf(*this);
    const std::string front = NarrowOf(head);
    std::string path;
    // With a relative head the text grows from the root: ".b" with head "a" goes from "." to ".a"
    // to ".a.b".
    if (Type() == 0 && (front.empty() || front[0] != kSeparator)) {
        path = ".";
    }
    AppendText(path, front);
    AppendText(path, self);
    CText::operator=(path.c_str());
    return ERR_OK;
}

unsigned int CResourcePath::StripPath() {
    const std::string path = NarrowOf(*this);
    const std::size_t dot = path.rfind(kSeparator);
    if (dot != std::string::npos) {
        CText::operator=(path.substr(dot + 1).c_str());
    }
    return ERR_OK;
}

unsigned int CResourcePath::StripName() {
    const std::string path = NarrowOf(*this);
    const std::size_t dot = path.rfind(kSeparator);
    // ".a.b" becomes ".a", but ".a" becomes empty, not the root. The substr temporary lives until
    // the assignment is done.
    CText::operator=(dot == std::string::npos ? "" : path.substr(0, dot).c_str());
    return ERR_OK;
}

unsigned int CResourcePath::StripBeginning(unsigned int count) {
    const std::string path = NarrowOf(*this);
    // The leading dot goes even when count is 0. For ".a.b.c" and count 2, start moves from 1 to 3
    // to 5 and leaves "c".
    std::size_t start = !path.empty() && path[0] == kSeparator ? 1 : 0;
    for (unsigned int i = 0; i < count; ++i) {
        const std::size_t dot = path.find(kSeparator, start);
        if (dot == std::string::npos || dot == 0) {
            break;
        }
        start = dot + 1;
    }
    CText::operator=(path.substr(start).c_str());
    return ERR_OK;
}

unsigned int CResourcePath::Subtract(const CResourcePath& part) {
    const std::string path = NarrowOf(*this);
    const std::string removed = NarrowOf(part);
    const std::size_t at = path.find(removed);
    if (at == std::string::npos) {
        return ERR_OK;
    }
    const std::string before = path.substr(0, at);
    // ".a.b.c" without "b" splits into ".a." and ".c", which join as ".a.c". An empty part is
    // found at 0 and changes nothing.
    std::string after = path.substr(at + removed.size());
    // Between two dots, one of them goes with the removed text.
    if (at > 0 && path[at - 1] == kSeparator && !after.empty() && after[0] == kSeparator) {
        after.erase(0, 1);
    }
    CText::operator=((before + after).c_str());
    return ERR_OK;
}

unsigned int CResourcePath::GetPathChunk(int index, CResourcePath& chunk, int& position) const {
    const std::string path = NarrowOf(*this);
    if (path.empty()) {
        return ERR_BAD_DATA;
    }
    // For ".a.b" and index 1, start moves from 1 to 3, giving "b" at position 3. The root has one
    // empty name, at index 0.
    std::size_t start = path[0] == kSeparator ? 1 : 0;
    std::size_t end = path.find(kSeparator, start);
    for (int i = 0; i < index; ++i) {
        if (end == std::string::npos || end == 0) {
            return ERR_NOT_FOUND;
        }
        start = end + 1;
        end = path.find(kSeparator, start);
    }
    const std::string name =
        end == std::string::npos ? path.substr(start) : path.substr(start, end - start);
    chunk = name.c_str();
    position = static_cast<int>(start);
    return ERR_OK;
}

int CResourcePath::CompareStart(const CResourcePath& other) const {
    // If either path is empty, n is 0 and the two compare as equal.
    const std::size_t n =
        std::min(GetLength(CHAR_TYPE_NARROW), other.GetLength(CHAR_TYPE_NARROW));
    return std::strncmp(AsChar(), other.AsChar(), n);
}

unsigned int CResourcePath::GetLevelsDown() const {
    const std::string path = NarrowOf(*this);
    if (path.empty() || path == ".") {
        return 0;
    }
    return static_cast<unsigned int>(std::count(path.begin(), path.end(), kSeparator));
}

unsigned int CResourcePath::MakeAbsolute() {
    const std::string self = NarrowOf(*this);
    if (self.empty() || self[0] != kSeparator) {
        std::string path = ".";
        AppendText(path, self);
        CText::operator=(path.c_str());
    }
    return ERR_OK;
}

unsigned int CResourcePath::MakeRelative() {
    const std::string self = NarrowOf(*this);
    if (!self.empty() && self[0] == kSeparator) {
        CText::operator=(self.substr(1).c_str());
    }
    return ERR_OK;
}

CResourcePath Append(CResourcePath&& head, const CResourcePath& tail) {
    head.Append(tail);
    // The result is returned by value, since a reference to head would dangle once the caller's
    // temporary is gone.
    return head;
}

CResourcePath Append(const CResourcePath& head, const CResourcePath& tail) {
    CResourcePath path(head);
    path.Append(tail);
    return path;
}

}  // namespace VREX
