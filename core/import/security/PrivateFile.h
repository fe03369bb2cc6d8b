#pragma once

// Files that hold private keys: readable and writable by their owner only, from before
// the first byte is written.

#include <string>
#include <system_error>

namespace quarn::import::security {

struct FileWriteOutcome {
    bool opened = false;  // the file was opened (created or truncated)
    std::error_code error;
};

// Creates the file with mode 0600, or sets an existing one to 0600 before truncating
// it, then writes the text.
FileWriteOutcome writePrivateFile(std::string const& path, std::string const& text);

}  // namespace quarn::import::security
