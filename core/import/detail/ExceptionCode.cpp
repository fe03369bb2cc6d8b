/*
 * Rethrows the held exception so that the catch clauses can sort it by type, and gives an error
 * code that is not zero.
 */
#include "core/import/detail/ExceptionCode.h"

#include <new>
#include <stdexcept>

namespace quarn::import::detail {

std::error_code errorCodeOf(std::exception_ptr const& exception) noexcept {
    try {
        std::rethrow_exception(exception);
    } catch (std::system_error const& e) {
        // A zero code would read as success, so it falls through to io_error.
        if (e.code()) {
            return e.code();
        }
    } catch (std::invalid_argument const&) {
        return std::make_error_code(std::errc::invalid_argument);
    } catch (std::bad_alloc const&) {
        return std::make_error_code(std::errc::not_enough_memory);
    } catch (...) {
    }
    return std::make_error_code(std::errc::io_error);
}

}  // namespace quarn::import::detail
