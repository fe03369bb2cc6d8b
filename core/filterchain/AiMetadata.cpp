/*
 * Defines the AiMetadata destructor out of line, with the default behaviour.
 */
#include "core/filterchain/AiMetadata.h"

namespace quarn::filterChain {

AiMetadata::~AiMetadata() = default;

}  // namespace quarn::filterChain
