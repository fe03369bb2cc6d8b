#pragma once

// Reading a directory's entries, for the file helpers and CDirectory.

#include <string>
#include <vector>

#include "legacy/platform/CDirectory.h"

namespace VREX::detail {

// The entries of `path` other than "." and "..", sorted by name in byte order.
// False, with errno set, when the directory cannot be read.
bool listDirectory(const std::string& path, std::vector<DirectoryEntry>& entries);

// True when the entry of `directory` is itself a directory; symbolic links are
// not followed. Entries of unknown type are examined with lstat.
bool isDirectoryEntry(const std::string& directory, const DirectoryEntry& entry);

// `directory` + "/" + `name`, without doubling a trailing '/'.
std::string joinPath(const std::string& directory, const std::string& name);

}  // namespace VREX::detail
