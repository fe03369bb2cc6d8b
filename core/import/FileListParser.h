#pragma once

// FTP directory listings (the LIST reply in the Unix form of ls -l or the DOS form) as
// file entries, and listings of local folders addressed by "file://" URLs.

// GCC 12 reports false "may be used uninitialized" warnings inside <regex> at low
// optimisation levels; they concern the library's own code, not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>
#include <vector>

#include "core/import/FileObject.h"
#include "quarn/tools/Result.h"
#include "quarn/tools/optional"

namespace quarn::import {

// One entry per recognised line, in the order of the lines; each unrecognised line is
// logged at error level and left out. Never throws for bad input.
std::vector<FileObject> parseFileList(std::string const& text);

// The entry of one listing line (its url empty); empty when the line is not recognised,
// its date does not parse, or its name is unusable as one path component (empty, or
// holding "/", "\" or a control byte; a Unix line's name first loses one trailing "/").
optional<FileObject> parseFile(std::string const& line);

// The pieces joined by "\s+" (none before the first or after the last), compiled in the
// ECMAScript grammar.
std::regex concatRegex(std::vector<char const*> const& pieces);

// The entries of the local folder of a "file://" URL ending in "/", "." and ".."
// included; each url is the given URL followed by the percent-encoded name. A folder
// that cannot be opened gives its error number in the generic category; a URL of another
// scheme gives std::errc::invalid_argument.
Result<std::vector<FileObject>> listLocalFiles(std::string const& url);

}  // namespace quarn::import
