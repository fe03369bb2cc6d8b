#pragma once

// The emulated camera's file tree: a few constant folder and file records under
// "/fs/user_space" and the listing of each folder. Constant data, safe to read from any thread.
//
// The files of the two work folders are kept under "/fs/user_space/images/workfolderN",
// without the "DCIM" of the folders that list them: a file imports by the reference its
// listing gave, and a path formed from the listed folder and the name is unknown.

#include <cstdint>
#include <string>

#include "quarn/tools/Span.h"

namespace quarn::live::emulator {

struct Dir {
    char const* name;
    char const* path;  // absolute
    std::int64_t ageSeconds;  // dated this long before the listing moment
};

struct File {
    char const* name;
    char const* content;  // what an import delivers as the file's bytes (not size bytes long)
    std::int64_t size;    // what listings report and import progress counts to
    char const* path;     // absolute; import looks the file up by it exactly
    std::int64_t ageSeconds;
};

// One entry of a listing: a folder or a file.
struct Entry {
    Dir const* dir;
    File const* file;
};

// The entries of the folder at the absolute path (compared exactly), in listing order; an
// empty span for a path that has no listing.
span<Entry const> listingOf(std::string const& path);
// Whether the path has a listing.
bool hasListing(std::string const& path);
// The file record with exactly this path; null when none.
File const* getFile(std::string const& path);

}  // namespace quarn::live::emulator
