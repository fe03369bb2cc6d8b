/*
 * Writes dump files and works out the names of files related to them. OutputFile keeps a failure
 * flag that no later success clears, so one look at the last Close covers every write before it.
 * The name functions only edit strings and never touch the disk; on a refusal they return false
 * and leave the output string as it was.
 */
#include "legacy/resourcetree/detail/RscFiles.h"

#include <cstring>
#include <vector>

#include "legacy/platform/Utf.h"

namespace VREX {
namespace detail {

namespace {

bool HoldsSeparator(const char* text) {
    return std::strpbrk(text, "/\\") != nullptr;
}

}  // namespace

OutputFile::OutputFile(const char* name) : mFile(std::fopen(name, "wb")) {}

OutputFile::~OutputFile() {
    Close();
}

void OutputFile::Write(const char* text, std::size_t length) {
    if (mFile == nullptr || std::fwrite(text, 1, length, mFile) != length) {
        mFailed = true;
    }
}

bool OutputFile::Close() {
    if (mFile != nullptr) {
        // Buffered text may reach the disk only here, so a full disk can show up first in fclose.
        // The stream is gone even when fclose fails, hence the pointer is cleared either way and a
        // second Close does nothing.
        if (std::fclose(mFile) != 0) {
            mFailed = true;
        }
        mFile = nullptr;
    }
    return !mFailed;
}

bool OutputFile::Reopen(const char* name) {
    Close();
    mFile = std::fopen(name, "ab");
    if (mFile == nullptr) {
        mFailed = true;
    }
    return mFile != nullptr;
}

std::string LastPathComponent(const std::string& path) {
    std::size_t cut = path.rfind('\\');
    if (cut == std::string::npos) {
        cut = path.rfind('/');
    }
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool DerivedMountFileName(const char* fileName, const char* rel, std::string& derived) {
    if (fileName == nullptr || rel == nullptr || HoldsSeparator(rel)) {
        return false;
    }
    const std::string name(fileName);
    const std::size_t lastComponent = name.size() - LastPathComponent(name).size();
    std::size_t dot = name.rfind('.');
    // A dot in a directory name is no extension: for "dir.d/conf" the last component starts at 6
    // and the dot is at 3, so "a" gives "dir.d/conf__a".
    if (dot == std::string::npos || dot < lastComponent) {
        dot = name.size();
    }
    derived = name.substr(0, dot) + "__" + rel + name.substr(dot);
    return true;
}

bool ChainedFileName(const wchar_t* current, const char* name, std::wstring& chained) {
    if (current == nullptr || name == nullptr || *name == '\0' || HoldsSeparator(name) ||
        std::strstr(name, "..") != nullptr) {
        return false;
    }
    const std::wstring path(current);
    std::size_t cut = path.rfind(L'\\');
    if (cut == std::wstring::npos) {
        cut = path.rfind(L'/');
    }
    const std::size_t length = std::strlen(name);
    // UTF-8 never decodes to more characters than it has bytes, so length + 1 elements are enough,
    // and the zero set in the last one ends the text whatever the conversion wrote.
    std::vector<wchar_t> wide(length + 1);
    wutf8towcs(wide.data(), name, wide.size());
    wide.back() = L'\0';
    chained = (cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1)) + wide.data();
    return true;
}

bool FileBelowDirectory(const std::string& directory, const char* name, std::string& path) {
    if (directory.empty() || name == nullptr || *name == '\0' || *name == '/' || std::strchr(name, '\\') != nullptr) {
        return false;
    }
    const std::string relative(name);
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = relative.find('/', start);
        const std::string component = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Each component is compared whole: "a/../b" fails at its second one and "a/" at the empty
        // one after the slash, while "..a" is an ordinary name.
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    path = directory;
    if (path.back() != '/') {
        path += '/';
    }
    path += relative;
    return true;
}

}  // namespace detail
}  // namespace VREX
