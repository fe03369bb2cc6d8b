#pragma once

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/gl/filters/GLPBOFilter.h"

namespace quarn::filterChain {

// The transfer filter's host buffer, which its users see only as the object it delivers.
struct GLPBOFilterHostAccess {
    static CPUBuffer const* hostBuffer(GLPBOFilter const& filter) { return filter.getHostBuffer(); }
};

}  // namespace quarn::filterChain
