#include "core/live/FactoryBase.h"

#include <stdexcept>

#include "core/import/detail/Log.h"

namespace quarn::live::utility::detail {

void refuseEmptyCreator() { quarn::import::detail::logAndThrow<std::invalid_argument>("creator must not be empty"); }

}  // namespace quarn::live::utility::detail
