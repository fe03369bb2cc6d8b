#include "api/detail/ExceptionCapture.h"

#include <stdexcept>

namespace quarn::api::detail {

namespace {

// Stands in for an exception that is not a C++ one (an Objective-C exception): it derives from
// no standard exception, so it is reported as an unknown failure.
struct ForeignException {};

}  // namespace

std::exception_ptr captureException(std::function<void()> const& work) noexcept {
    try {
        work();
    } catch (...) {
        // The C++ runtime gives no pointer for an Objective-C exception caught here; answering
        // that would read as "returned normally", and work that stopped part-way would be
        // reported as done.
        std::exception_ptr captured = std::current_exception();
        return captured ? captured : std::make_exception_ptr(ForeignException{});
    }
    return nullptr;
}

ClassifiedException classifyException(std::exception_ptr const& captured) noexcept {
    if (!captured) {
        return {};
    }
    try {
        std::rethrow_exception(captured);
    } catch (std::system_error const& error) {
        return {ExceptionKind::systemError, error.code(), error.what()};
    } catch (std::exception const& error) {
        return {ExceptionKind::standardException, {}, error.what()};
    } catch (...) {
        return {ExceptionKind::unknown, {}, {}};
    }
}

std::optional<std::string> logicErrorText(std::exception_ptr const& captured) noexcept {
    if (!captured) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(captured);
    } catch (std::logic_error const& error) {
        try {
            return std::string(error.what());
        } catch (...) {
            return std::nullopt;
        }
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace quarn::api::detail
