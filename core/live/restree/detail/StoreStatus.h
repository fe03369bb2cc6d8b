#pragma once

// The camera's store status: the full path of the file it completed, a colon and its result
// in hexadecimal.

#include <string>
#include <system_error>

#include "core/live/remote/Property.h"

namespace quarn::live::remote::detail {

// Splits the status at its last colon into the file (written to file) and the result, which
// is returned: zero without a colon, the "VREX internal" code of one to eight hexadecimal
// digits, and "VREX internal" bad data for any other result text.
std::error_code parseStoreStatus(std::string const& status, std::string& file);

// Reads the status until it names the path (returning its result), at most the settings'
// number of attempts, the settings' interval apart; then std::errc::timed_out.
std::error_code waitForFile(Property<std::string> const& status, std::string const& path);

}  // namespace quarn::live::remote::detail
