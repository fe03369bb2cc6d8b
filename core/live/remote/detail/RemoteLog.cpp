/*
 * Hands each text to the logger at error or warn level; the exception form first formats its
 * exception into text and then goes through the error form.
 */
#include "core/live/remote/Property.h"

#include "core/utilities/InternalLogger.h"
#include "core/utilities/Logger.h"

namespace quarn::live::remote::detail {

void logRemoteError(std::string const& text) { getLogger()->logWrite(LogLevel::error, text.c_str()); }

void logRemoteWarning(std::string const& text) { getLogger()->logWrite(LogLevel::warn, text.c_str()); }

void logExceptionAfterAnswer(std::exception_ptr const& exception) {
    logRemoteError("Exception after the remote call was answered, dropped: " +
                   quarn::internal::log::formatException(exception));
}

}  // namespace quarn::live::remote::detail
