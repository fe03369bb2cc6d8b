// Files and shared libraries of the operating-system layer (see OsLayer.h).

#include "legacy/platform/OsLayer.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include "legacy/platform/detail/WidePath.h"

namespace {

using VREX::detail::kPathBufferSize;
using VREX::detail::kShortPathBufferSize;
using VREX::detail::narrowPath;

// Access is a set of bits: 3 asks for reading and writing, and other bits are ignored by
// streamMode.
constexpr unsigned kReadAccess = 1u;
constexpr unsigned kWriteAccess = 2u;

// The numbers are part of the interface, as callers pass them as plain unsigned values; they match
// the Win32 creation dispositions.
enum Disposition : unsigned {
    createNew = 1,
    createAlways = 2,
    openExisting = 3,
    openAlways = 4,
    truncateExisting = 5,
};

// "r+" for both kinds of access, "r" for reading, "a" for writing, "" for neither.
std::string streamMode(unsigned access) {
    const bool read = (access & kReadAccess) != 0;
    const bool write = (access & kWriteAccess) != 0;
    if (read && write) {
        return "r+";
    }
    if (read) {
        return "r";
    }
    // Appending is the write-only mode that leaves existing contents alone.
    return write ? "a" : "";
}

// The mode that creates or empties the file: first character 'w'.
std::string creatingMode(const std::string& mode) {
    if (mode.empty()) {
        return "w";
    }
    // Only the first letter changes, so "r+" becomes "w+" and keeps reading possible, while "r"
    // and "a" both become "w".
    std::string result = mode;
    result[0] = 'w';
    return result;
}

FILE* openStream(const std::string& path, const std::string& mode) {
    // An empty mode means that neither access bit was given; it is refused here because fopen has
    // no defined result for it.
    if (mode.empty()) {
        errno = EINVAL;
        return nullptr;
    }
    return std::fopen(path.c_str(), mode.c_str());
}

}  // namespace

extern "C" {

// The access bits choose a stream mode and the disposition decides whether it is used as it is or
// turned into a creating one. The unnamed parameters have no effect. The returned stream belongs
// to the caller.
FILE* FCreateFile(const wchar_t* path, unsigned access, unsigned, void*, unsigned disposition, unsigned, void*) {
    std::string narrow;
    if (!narrowPath(path, kPathBufferSize, narrow)) {
        return nullptr;
    }
    const std::string mode = streamMode(access);
    switch (disposition) {
    case createNew:
        // 'x': created only when no file of that name exists, in one step, so an
        // existing file (even one this process cannot read) is never emptied.
        return openStream(narrow, creatingMode(mode) + "x");
    case createAlways:
    case truncateExisting:
        return openStream(narrow, creatingMode(mode));
    case openExisting:
        return openStream(narrow, mode);
    case openAlways: {
        // The plain open comes first so that existing contents survive. The creating mode, which
        // would empty the file, is tried only when the file is missing and writing was asked for;
        // any other failure is returned as it is.
        FILE* stream = openStream(narrow, mode);
        if (stream == nullptr && errno == ENOENT && (access & kWriteAccess) != 0) {
            stream = openStream(narrow, creatingMode(mode));
        }
        return stream;
    }
    default:
        errno = EINVAL;
        return nullptr;
    }
}

// A short read counts as success, and so does reaching the end. Asking for 16 bytes of a 10-byte
// file returns 1 with 10 in *got, and the next call returns 1 with 0, so callers detect the end by
// the count.
int FReadFile(FILE* f, void* buf, unsigned n, unsigned* got, void*) {
    if (got != nullptr) {
        *got = 0;
    }
    if (f == nullptr || (buf == nullptr && n > 0)) {
        errno = EINVAL;
        return 0;
    }
    const size_t count = n > 0 ? std::fread(buf, 1, n, f) : 0;
    if (got != nullptr) {
        *got = static_cast<unsigned>(count);
    }
    if (count > 0 || n == 0) {
        return 1;
    }
    // No bytes arrived: the stream's flags separate the end of the file from a read error.
    return std::ferror(f) == 0 && std::feof(f) != 0 ? 1 : 0;
}

// Returns 1 only when all n bytes were taken, while *put also tells how far a failed write came.
// Bytes may still sit in the stream's buffer until FFlush or closing.
int FWriteFile(FILE* f, const void* data, unsigned n, unsigned* put, void*) {
    if (put != nullptr) {
        *put = 0;
    }
    if (f == nullptr || (data == nullptr && n > 0)) {
        errno = EINVAL;
        return 0;
    }
    const size_t count = n > 0 ? std::fwrite(data, 1, n, f) : 0;
    if (put != nullptr) {
        *put = static_cast<unsigned>(count);
    }
    return count == n ? 1 : 0;
}

unsigned FSetFilePointer(FILE* f, int low, int* high, int method) {
    if (f == nullptr) {
        errno = EINVAL;
        return 0xFFFFFFFFu;
    }
    // With high given, the two halves form one 64-bit offset and low counts as unsigned: low -1
    // with high 0 moves by 4294967295. Without high, low is sign-extended, so -1 means one byte
    // back.
    const uint64_t bits = high != nullptr
                              ? (static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) | static_cast<uint32_t>(low)
                              : static_cast<uint64_t>(static_cast<int64_t>(low));
    // Method 1 counts from the current position, 2 from the end, and any other value from the
    // start.
    const int whence = method == 1 ? SEEK_CUR : method == 2 ? SEEK_END : SEEK_SET;
    // A failed move leaves the position as it was; the position is reported either way.
    fseeko(f, static_cast<off_t>(static_cast<int64_t>(bits)), whence);
    // ftello may set errno itself, so the value left by the move is kept. A successful move does
    // not clear errno; a caller that checks it has to reset it first.
    const int savedError = errno;
    const uint64_t position = static_cast<uint64_t>(ftello(f));
    errno = savedError;
    if (high != nullptr) {
        *high = static_cast<int>(static_cast<uint32_t>(position >> 32));
    }
    return static_cast<unsigned>(position & 0xFFFFFFFFu);
}

int FFlush(FILE* f) {
    if (f == nullptr) {
        errno = EINVAL;
        return 0;
    }
    // Passes the buffered bytes to the operating system, which may still hold them before they
    // reach the disk.
    return std::fflush(f) == 0 ? 1 : 0;
}

int FDeleteFile(const wchar_t* path) {
    std::string narrow;
    if (!narrowPath(path, kPathBufferSize, narrow)) {
        return 0;
    }
    return std::remove(narrow.c_str()) == 0 ? 1 : 0;
}

int FMoveFile(const wchar_t* from, const wchar_t* to) {
    std::string narrowFrom;
    std::string narrowTo;
    if (!narrowPath(from, kPathBufferSize, narrowFrom) || !narrowPath(to, kPathBufferSize, narrowTo)) {
        return 0;
    }
    // An existing target file is replaced, and a move to another file system fails, as rename does
    // not copy.
    return std::rename(narrowFrom.c_str(), narrowTo.c_str()) == 0 ? 1 : 0;
}

FILE* _wfopen(const wchar_t* path, const wchar_t* mode) {
    if (mode == nullptr || mode[0] == L'\0') {
        errno = EINVAL;
        return nullptr;
    }
    std::string narrowMode;
    // Only the first two characters of the mode count: "r+b" opens as "r+".
    for (size_t i = 0; i < 2 && mode[i] != L'\0'; ++i) {
        // Narrowing a character outside ASCII would give another character, so another mode.
        if (mode[i] < 0 || mode[i] > 0x7F) {
            errno = EINVAL;
            return nullptr;
        }
        narrowMode += static_cast<char>(mode[i]);
    }
    std::string narrow;
    if (!narrowPath(path, kPathBufferSize, narrow)) {
        return nullptr;
    }
    return std::fopen(narrow.c_str(), narrowMode.c_str());
}

void* FLoadLibrary(const wchar_t* path) {
    std::string narrow;
    // Library paths have the shorter length limit, unlike the file functions.
    if (!narrowPath(path, kShortPathBufferSize, narrow)) {
        return nullptr;
    }
    // Functions are bound on first use, and the library's symbols are not offered to libraries
    // loaded later.
    void* library = dlopen(narrow.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) {
        // dlopen keeps its reason to itself: tell a missing file from a bad one.
        const bool isPath = narrow.find('/') != std::string::npos;
        // A bare name is searched for by the loader, so there is no single path to test: a missing
        // "./plug.so" gives ENOENT, a missing "plug.so" gives ELIBBAD.
        errno = isPath && access(narrow.c_str(), F_OK) != 0 ? ENOENT : ELIBBAD;
    }
    return library;
}

void* FGetProcAddress(void* library, const char* name) {
    if (library == nullptr || name == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    dlerror();  // a symbol may be null itself: only dlerror tells a missing one
    void* symbol = dlsym(library, name);
    // Reading dlerror also clears it, so this shows just the outcome of the lookup above. A null
    // result without an error is passed on with errno untouched.
    if (dlerror() != nullptr) {
        errno = ENOENT;
        return nullptr;
    }
    return symbol;
}

int FFreeLibrary(void* library) {
    if (library == nullptr) {
        errno = EINVAL;
        return 0;
    }
    // Loads are counted: a library opened twice stays loaded after the first close.
    return dlclose(library) == 0 ? 1 : 0;
}

}  // extern "C"
