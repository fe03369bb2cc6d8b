#pragma once

// Error lines of the remote-control templates. The templates are header-only; the logger
// stays behind this small function so that their users need not include it.

#include <exception>
#include <string>

namespace quarn::live::remote::detail {

void logRemoteError(std::string const& text);
void logRemoteWarning(std::string const& text);

// Logs an exception that was raised after an operation had already been answered, and so
// can no longer be reported to its caller.
void logExceptionAfterAnswer(std::exception_ptr const& exception);

}  // namespace quarn::live::remote::detail
