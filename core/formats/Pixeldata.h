#pragma once

// The infrared pixels of a frame: 16-bit signals, rows one after another.

#include <cstdint>
#include <system_error>

#include "core/filterchain/FrameId.h"

namespace quarn::filterChain {
class CPUBufferSpan;
class CPUBufferView;
}  // namespace quarn::filterChain

namespace quarn::formats {

class Pixeldata {
public:
    virtual ~Pixeldata();

    virtual int width() const = 0;
    virtual int height() const = 0;
    // Bytes from one row to the next.
    virtual int stride() const = 0;
    // The first pixel; null when there are none.
    virtual std::uint16_t* getPixeldata() = 0;
    virtual std::uint16_t const* getPixeldata() const = 0;
    virtual filterChain::FrameId getFrameId() const = 0;
    // Replaces the pixels.
    virtual std::error_code setPixelData(filterChain::CPUBufferView const& pixels) = 0;

    // The pixels as a u16c1 window with this object's frame id (empty without pixels).
    filterChain::CPUBufferView getPixelData() const;
    filterChain::CPUBufferSpan getPixelData();

protected:
    Pixeldata() = default;
    Pixeldata(Pixeldata const&) = default;
    Pixeldata& operator=(Pixeldata const&) = default;
};

}  // namespace quarn::formats
