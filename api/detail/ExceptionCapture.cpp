#include "api/detail/ExceptionCapture.h"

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

}  // namespace quarn::api::detail
