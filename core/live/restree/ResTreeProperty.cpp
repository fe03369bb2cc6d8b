/*
 * Turns a resource value into log-ready text, sparing the property header the import log include.
 */
#include "core/live/restree/ResTreeProperty.h"

#include "core/import/detail/Log.h"

namespace quarn::live::remote::detail {

std::string loggableResourceValue(ResourceValue const& value) {
    return quarn::import::detail::loggable(formatResourceValue(value));
}

}  // namespace quarn::live::remote::detail
