#pragma once

// The file-system side of quarn::filesystem: whole-file reading and writing, existence
// tests, deletion, directory listing, and the executable's and the temporary
// directory. Failures of the operating system come back as error codes of the generic
// category (errno values); nothing here throws for them.

#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "quarn/tools/Result.h"
#include "quarn/tools/Span.h"

namespace quarn::filesystem {

// One directory entry.
struct FileInfo {
    std::string name;  // as the directory lists it
    std::string path;  // the listed directory, a slash, and the name
    std::chrono::system_clock::time_point lastModified;  // whole seconds; the epoch when unknown
    std::int64_t size = 0;                                // bytes; 0 when unknown
    bool isDirectory = false;
};

// The running executable, absolute and with symbolic links resolved; the empty string
// when the platform cannot tell it.
std::string getExecutableFile();
std::string getExecutableDirectory();

// The environment's temporary directory: TMPDIR, else TMP, else TEMP (variables set
// to the empty text are passed over); the empty string when none is set.
std::string getTempDirectory();

// The whole file, in a buffer of the size the file announces: a file that ends early leaves
// the tail zero, a read that fails gives the system's error; an empty file an empty buffer.
Result<std::vector<char>> readFile(std::string const& path);
Result<std::vector<std::uint8_t>> readFileU8(std::string const& path);
Result<std::string> readFileString(std::string const& path);

// Creates or truncates the file and writes all bytes; failures to open, write or
// close are reported.
std::error_code writeFile(std::string const& path, span<std::uint8_t const> data);
// Writes all bytes to a new file beside the path and renames it over the path once complete,
// so that readers never see a partial file and a failure leaves the path as it was (the
// new file is removed).
std::error_code replaceFile(std::string const& path, span<std::uint8_t const> data);

// A file written piece by piece that replaces the path only once it is complete: the bytes go
// to a new file beside the path (made at the first write), which commit renames over the path.
// Until then readers see the path as it was; a file that is not committed is removed when the
// object goes.
class ReplacingFile final {
public:
    explicit ReplacingFile(std::string path);
    ~ReplacingFile();
    ReplacingFile(ReplacingFile const&) = delete;
    ReplacingFile& operator=(ReplacingFile const&) = delete;

    // Appends all bytes; after a failure nothing more is written and commit fails.
    std::error_code write(span<std::uint8_t const> data);
    // Closes the new file (making it empty when nothing was written) and renames it over the
    // path; a failure removes it and leaves the path as it was.
    std::error_code commit();

private:
    std::error_code open();
    void discard() noexcept;

    std::string path_;
    std::string name_;       // the path's last name, which the new file is renamed to
    std::string temporary_;  // the new file's name in the folder; empty until it exists
    int folder_ = -1;        // the folder that holds the path, from the first write to the commit
    int fd_ = -1;
    std::error_code failure_;
};

// Whether the path can be opened for reading (directories included).
bool exists(std::string const& path);

// Removes a file, a symbolic link (not its target) or an empty directory:
// no_such_file_or_directory when there is no such entry, io_error when the removal
// fails.
std::error_code deleteFile(std::string const& path);
std::error_code deleteEmptyDirectory(std::string const& path);

// Removes a directory with everything in it; symbolic links inside it are removed, never
// followed. A path that is itself a link to a directory is listed through: the target's
// contents are removed, then the link (the target stays). The first failure stops the walk.
std::error_code deleteDirectory(std::string const& path);

// The directory's entries in the order the system lists them, "." and ".." included.
Result<std::vector<FileInfo>> getFilesInDirectory(std::string const& path);

}  // namespace quarn::filesystem
