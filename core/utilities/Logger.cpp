/*
 * Creates the process logger on the first call, a function-local static initialised once even
 * under concurrent calls.
 */
#include "core/utilities/Logger.h"

#include "core/utilities/InternalLogger.h"

namespace quarn {

Logger* getLogger() {
    static internal::log::Logger logger;
    return &logger;
}

}  // namespace quarn
