/*
 * Runs work through captureException and classifyException, and turns whatever it threw into one
 * log line and a false answer.
 */
#include "api/detail/Refusals.h"

#include <string>

#include "api/detail/ExceptionCapture.h"
#include "core/utilities/Logger.h"

namespace quarn::api::detail {

bool runOrLogRefusal(char const* member, std::function<void()> const& work) noexcept {
    ClassifiedException const refusal = classifyException(captureException(work));
    if (refusal.kind == ExceptionKind::none) {
        return true;
    }
    // This function is noexcept, so a throw while building or writing the line would end the
    // process.
    try {
        std::string line = std::string(member) + ": ";
        switch (refusal.kind) {
            case ExceptionKind::systemError:
                // Only the code's own text is logged; the what() text kept in refusal.message is
                // dropped.
                line += refusal.code.message();
                break;
            case ExceptionKind::standardException:
                line += refusal.message;
                break;
            default:
                line += "Unknown internal error";
                break;
        }
        getLogger()->logWrite(LogLevel::error, line.c_str());
    } catch (...) {
        // Logging is best effort; the refusal is still answered.
    }
    return false;
}

}  // namespace quarn::api::detail
