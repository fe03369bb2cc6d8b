#pragma once

// The per-frame data model through which the core library sees a radiometric image: a Format
// is an opened image (file or buffer) seen as a sequence of frames.

#include "quarn/tools/Size.h"
#include "quarn/tools/optional"

#include <system_error>

namespace quarn::formats {

class Format {
public:
    virtual ~Format();

    // Makes an empty image of the infrared size (and the visual size, when given) as the
    // current frame; a zero code on success.
    virtual std::error_code loadNOP(Size irSize, quarn::optional<Size> visualSize) = 0;

protected:
    Format() = default;
    Format(Format const&) = default;
    Format& operator=(Format const&) = default;
};

}  // namespace quarn::formats
