#pragma once

// The CPU dead-pixel replacement filter: once both the u16c1 image ("input IR") and the u8c1
// dead-pixel map ("input DeadPixelMap") of a frame have arrived, in either order, every pixel
// whose map value exceeds "deadPixelValue" becomes the mean of its left and right neighbours
// (column 1 for both at the first column, width − 2 for both at the last). Out of place into
// the filter's u16c1 output; an image delivered in place to an inline filter is mended in
// place, left to right, so a replaced left neighbour enters with its new value (an image of
// another type or device in its u16c1 conversion, which is then the buffer delivered).
//
// An image and a map of different sizes, or an image under 2 columns, give errc 2. A
// "replaceType" other than average logs "Unknown replacement type" and delivers the image
// unchanged (out of place: copied).

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/correction/ReplaceDeadPixelsFilter.h"

namespace quarn::filterChain {

class CPUReplaceDeadPixelsFilter : public CPUFilter, public ReplaceDeadPixelsFilter {
public:
    static Filter* create();

    CPUReplaceDeadPixelsFilter();
    ~CPUReplaceDeadPixelsFilter() override;

    void release() override;

    // The replacement of one frame into target (in place) or the output buffer (target null),
    // then the delivery. A frame whose image and map ids are those of the last replacement is
    // delivered again while the filter is clean; the image's id is the one it arrived with,
    // before the stamp of an image mended in place is renewed. Such a frame last mended into
    // the output and now delivered in place takes the output's result instead (see
    // inPlaceRepeatNeedsComputing); that copy, delivered again for a copy, has the output filled
    // from it (see fillFromInPlaceResult).
    FilterResult update(CPUBuffer const& ir, CPUBuffer* target, CPUBuffer const* map);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    // The update of both forms: writable is the received object in place, null out of place.
    FilterResult updateImpl(Object const& object, InputPin const& pin, Object* writable);

    CPUBuffer const* pendingIr_ = nullptr;
    CPUBuffer* inPlaceTarget_ = nullptr;
    CPUBuffer const* pendingMap_ = nullptr;
    CPUBuffer output_;
};

}  // namespace quarn::filterChain
