#pragma once
// File names and files of ".rsc" dumps and reloads: the output file that remembers every
// failed write, the marker name of text in memory, the names of the files that mounted trees
// are dumped to and chained from, and the check that keeps a file below a given directory.

#include <cstddef>
#include <cstdio>
#include <string>

namespace VREX {
namespace detail {

// The file name a dump into memory passes on; recognised by its address, so that a real file
// of that name is still a file.
inline constexpr char kInMemoryName[] = "<inmemory>";
inline bool IsInMemoryName(const char* fileName) {
    return fileName == kInMemoryName;
}

// A file written from the start ("wb"), which remembers whether every write and close
// succeeded.
class OutputFile {
public:
    explicit OutputFile(const char* name);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool IsOpen() const { return mFile != nullptr; }
    void Write(const char* text, std::size_t length);
    // Closes the file; false when a write, this close or an earlier close failed.
    bool Close();
    // Opens the file again for appending; false (and remembered) when it cannot be.
    bool Reopen(const char* name);

private:
    std::FILE* mFile = nullptr;
    bool mFailed = false;
};

// The last component of a path: after the last "\", else after the last "/", else all of it.
std::string LastPathComponent(const std::string& path);

// The file a mounted tree at the path rel (its absolute path without the leading dot) is
// dumped to beside fileName: "__" and rel put before the last "." of the file name's last
// component ("conf.rsc" and "a.b" give "conf__a.b.rsc"), or appended when that component has
// no ".". False when rel holds a path separator, which would lead out of the directory.
bool DerivedMountFileName(const char* fileName, const char* rel, std::string& derived);

// The file a "chainload" line names: name in the directory of the file being read (the
// current directory when that has none). False for an empty name, or one that holds a path
// separator or "..": a chained file comes from the same directory only.
bool ChainedFileName(const wchar_t* current, const char* name, std::wstring& chained);

// directory + "/" + name when name stays below directory: relative, without "\", and none of
// its "/"-separated components empty, "." or "..". False otherwise, and for an empty
// directory.
bool FileBelowDirectory(const std::string& directory, const char* name, std::string& path);

}  // namespace detail
}  // namespace VREX
