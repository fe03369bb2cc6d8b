/*
 * Supplies what the hash classes share: text and file hashing built on the virtual Calc and Reset,
 * and a factory that picks a class from an identifier. Both CalcFile overloads open the file and
 * leave the rest to CalcOpenFile.
 */
#include "legacy/platform/CHashFunc.h"

#include <cstring>
#include <memory>

#include "legacy/platform/CCrc32.h"
#include "legacy/platform/CRMD160.h"
#include "legacy/platform/OsLayer.h"

namespace VREX {

namespace {

constexpr size_t kFileBlockSize = 1024;

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

CHashFunc::~CHashFunc() = default;

unsigned CHashFunc::Calc(const char* text) {
    // Null goes on with length 0, because strlen must not see it.
    return text == nullptr ? Calc(text, 0) : Calc(text, std::strlen(text));
}

unsigned CHashFunc::CalcFile(const char* path) {
    if (path == nullptr) {
        return 0;
    }
    return CalcOpenFile(std::fopen(path, "rb"));
}

unsigned CHashFunc::CalcFile(const wchar_t* path) {
    if (path == nullptr) {
        return 0;
    }
    return CalcOpenFile(_wfopen(path, L"rb"));
}

unsigned CHashFunc::CalcOpenFile(std::FILE* opened) {
    // Owns the file from here on, so each return closes it. A failed open returns before Reset and
    // keeps the object's state.
    const FileHandle file(opened);
    if (!file) {
        return 0;
    }
    Reset();
    unsigned value = 0;
    char block[kFileBlockSize];
    for (;;) {
        const size_t got = std::fread(block, 1, sizeof block, file.get());
        if (got == 0) {
            break;
        }
        // Calc keeps folding into the same state, so the last value covers all blocks.
        value = Calc(block, got);
        if (got < sizeof block) {
            break;
        }
    }
    return value;
}

CHashFunc* CHashFunc::StrToNew(const char* id) {
    if (id == nullptr) {
        return nullptr;
    }
    if (std::strncmp(id, "CRC32", kIdLength) == 0) {
        return new CCrc32(CCrc32::kStandardPolynomial, false);
    }
    // The digit is read after four characters matched, so a shorter text is not read past its end.
    // "CRC03" gives type 3.
    if (std::strncmp(id, "CRC0", kIdLength - 1) == 0 && id[4] >= '0' && id[4] <= '4') {
        return new CRMD160(static_cast<CRMD160::RMD_T>(id[4] - '0'));
    }
    return nullptr;
}

void CHashFunc::CopyId(const char* identifier, char** id) {
    if (id == nullptr) {
        return;
    }
    *id = new char[kIdLength + 1];
    std::memcpy(*id, identifier, kIdLength);
    (*id)[kIdLength] = '\0';
}

}  // namespace VREX
