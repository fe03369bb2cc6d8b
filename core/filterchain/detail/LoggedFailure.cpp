/*
 * Turns an error code into a logged result, so a caller can report and return in one statement.
 */
#include "core/filterchain/detail/LoggedFailure.h"

namespace quarn::filterChain::detail {

FilterResult loggedFailure(Filter* filter, errc code) {
    FilterResult const result{make_error_code(code), filter};
    logFilterError(result);
    return result;
}

}  // namespace quarn::filterChain::detail
