#pragma once

// The device-independent interface of the filters that convert pixels between types and
// colour spaces (ConversionType). Only what the filter base's automatic conversion uses is
// declared so far: the pins and the conversion type; the device filters implement it and are
// registered under "ConversionFilter".

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"

namespace quarn::filterChain {

class ConversionFilter : public virtual Filter {
public:
    static char const* getInterfaceName() { return "ConversionFilter"; }

    virtual InputPin* getInputPin() = 0;
    virtual OutputPin* getOutputPin() = 0;
    // Stores a type that differs from the current one and marks the filter dirty; an equal
    // type changes nothing.
    virtual void setConversionType(ConversionType type) = 0;
};

}  // namespace quarn::filterChain
