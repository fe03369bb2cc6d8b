#pragma once
// Where the supervisor takes configuration from, and the folders it makes for itself.
//
// Configuration (factory settings, "startup.rsc", "oneshot.rsc") is loaded only from a folder
// that belongs to this process's user or to root, that neither the group nor others may write,
// and whose path holds no symbolic link; a file must be a regular file with the same owner and
// write rules. The folders the supervisor makes below the hidden temporary folder are its own:
// owner-only, and an existing one that belongs to somebody else is refused.

#include <string>
#include <vector>

namespace VREX::supervisor_detail {

// Whether configuration may be read from the folder (see above). Refusals of an existing folder
// are logged.
bool IsTrustedFolder(const std::string& folder);
// Whether the configuration file may be read: a trusted folder and a trusted regular file.
bool IsTrustedFile(const std::string& file);

// Makes the folder and the missing folders above it, down from `base` (which must exist),
// owner-only (0700); an existing level of the path below base must be a folder of this user
// (it is made owner-only). False, logged, when a level is refused or cannot be made.
bool MakeOwnerOnlyFolder(const std::string& base, const std::string& relative);

// The names of the regular files of a folder in byte-wise ascending order (none when the
// folder cannot be read).
std::vector<std::string> SortedFileNames(const std::string& folder);

}  // namespace VREX::supervisor_detail
