#pragma once

// A sink for whole frames: remembers the last frame that reached "input" (or, through any
// other pin, the current frame of its pipeline's format) and writes it out as an image file
// into memory. The frame is not owned; it stays valid while the format that produced it keeps
// it.

#include "core/filterchain/Filter.h"
#include "core/image/FileFormat.h"
#include "quarn/tools/PropagateConst.h"

#include <memory>
#include <system_error>
#include <vector>

namespace quarn::formats {
class Frame;
}  // namespace quarn::formats

namespace quarn::filterChain {

class ImageSinkFilter : public GenericFilter {
public:
    static char const* getInterfaceName();
    static Filter* create();

    ImageSinkFilter();
    ~ImageSinkFilter() override;

    char const* getDescription() const override;
    void release() override;

    // The frame written as an image file of the format into bytes; errc 1 of the filter
    // category without a current frame, else what the frame's saveTo returns.
    std::error_code getImageData(std::vector<char>& bytes, image::FileFormat format) const;

protected:
    // errc 22 through another pin outside a pipeline, errc 2 when no frame results; logged.
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

}  // namespace quarn::filterChain
