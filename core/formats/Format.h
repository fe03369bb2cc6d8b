#pragma once

// The per-frame data model through which the core library sees a radiometric image: a Format
// is an opened image (file or buffer) seen as a sequence of frames, and owns the currently
// selected Frame. Operations that can fail return a std::error_code (codes of "VREX format" or
// of the older library's "VREX internal" category); success is value 0 of the system category.
// A format and its frame are used by one thread at a time.

#include <cstdint>
#include <memory>
#include <system_error>

#include "core/filterchain/FrameId.h"
#include "quarn/tools/FlipType.h"
#include "quarn/tools/RotationAngle.h"
#include "quarn/tools/Size.h"
#include "quarn/tools/Span.h"
#include "quarn/tools/optional"

namespace quarn::filterChain {
class CPUBufferView;
}

namespace quarn::formats {

class Frame;
class Pixeldata;

class Format {
public:
    virtual ~Format();

    // The current frame, owned by the format; null until something was loaded.
    virtual Frame* getFrame() = 0;
    virtual Frame const* getFrame() const = 0;
    // Opens an image file.
    virtual std::error_code open(char const* path) = 0;
    // Opens an image held in memory.
    virtual std::error_code openBuffer(span<std::uint8_t const> bytes) = 0;
    // Loads one live FFF frame by the fast reader; the frame gets the caller's id.
    virtual std::error_code loadFffFast(span<std::uint8_t const> bytes, filterChain::FrameId frameId) = 0;
    virtual bool isImageLoaded() const = 0;
    // Makes an empty image of the infrared size (and the visual size, when given).
    virtual std::error_code loadNOP(Size irSize, quarn::optional<Size> visualSize) = 0;
    // Fills the image's radiometric calibration from camera calibration text.
    virtual std::error_code parseCalibrationData(span<std::uint8_t const> text) = 0;

    // Navigation among the frames of a multi-image file.
    virtual void first() = 0;
    virtual bool next() = 0;      // false at the end
    virtual bool previous() = 0;  // false at frame 0
    virtual void last() = 0;
    virtual std::uint64_t getSelectedIndex() const = 0;
    // std::out_of_range for an index at or beyond the count.
    virtual void setSelectedIndex(std::uint64_t index) = 0;
    virtual std::uint64_t getCount() const = 0;

    // The frames of the image's Grainlift burst, one by one; null at the end.
    virtual std::unique_ptr<Pixeldata> sr_first() = 0;
    virtual std::unique_ptr<Pixeldata> sr_next() = 0;
    virtual unsigned sr_getCount() = 0;
    // Replaces the infrared image by a Grainlift result and moves the image's geometry to match.
    virtual std::error_code sr_setPixels(filterChain::CPUBufferView const& pixels, std::int32_t offsetX,
                                         std::int32_t offsetY, double angle, double scale) = 0;

    // The image holds infrared pixels.
    virtual bool isIR() const = 0;
    virtual void rotateImage(RotationAngle angle) = 0;
    virtual void flipImage(FlipType flip) = 0;
    virtual double getFrameRate() const = 0;
    virtual void setFrameRate(double rate) = 0;

protected:
    Format() = default;
    Format(Format const&) = default;
    Format& operator=(Format const&) = default;
};

}  // namespace quarn::formats
