/*
 * Gives the destructor of AiMetadata its one definition, outside the header.
 */
#include "core/filterchain/interfaces/detection/AiMetadata.h"

namespace quarn::filterChain {

AiMetadata::~AiMetadata() = default;

}  // namespace quarn::filterChain
