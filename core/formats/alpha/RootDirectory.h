#pragma once

#include <string>

namespace quarn::formats::alpha {

// Roots the older image library's folders (temporary, system, include, binary, map and image
// folders) in a directory. A non-empty path is used as given, with a separator appended when it
// lacks one. The empty path means a private directory of the process: made once, mode 0700,
// under the temporary directory (or, when none is known, the executable's directory) and
// removed at exit when it is empty. When no directory can be had the folders are left unset.
void initRootDirectory(std::string const& path);

}  // namespace quarn::formats::alpha
