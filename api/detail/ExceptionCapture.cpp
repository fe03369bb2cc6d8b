#include "api/detail/ExceptionCapture.h"

#include <stdexcept>

namespace quarn::api::detail {

std::exception_ptr captureException(std::function<void()> const& work) noexcept {
    try {
        work();
    } catch (...) {
        return std::current_exception();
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
