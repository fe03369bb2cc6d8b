#pragma once

#include "core/filterchain/FilterResult.h"

namespace quarn::filterChain::detail {

// The failure of code with the filter as origin, logged through logFilterError first.
FilterResult loggedFailure(Filter* filter, errc code);

}  // namespace quarn::filterChain::detail
