#pragma once

// While it lives, GL buffers of the 32-bit float types take their 16-bit float storage, as on
// a context that cannot render to 32-bit floats.

#include "core/filterchain/gl/GLBuffer.h"

namespace quarn::filterChain::test {

class HalfFloatStorageScope {
public:
    HalfFloatStorageScope() { detail::setForceHalfFloatStorageForTesting(true); }
    ~HalfFloatStorageScope() { detail::setForceHalfFloatStorageForTesting(false); }
    HalfFloatStorageScope(HalfFloatStorageScope const&) = delete;
    HalfFloatStorageScope& operator=(HalfFloatStorageScope const&) = delete;
};

}  // namespace quarn::filterChain::test
