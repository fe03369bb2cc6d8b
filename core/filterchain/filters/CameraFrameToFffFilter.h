#pragma once

// Turns a raw camera frame (a BinaryDataObject on "input") into the bytes of a complete FFF
// image, delivered as a BinaryDataObject on "output" (data type fff). The builder is chosen by
// "frameFormat"; the FFF bytes are kept between frames and rebuilt in place, so the delivered
// object stays valid until the next conversion. A frame already converted (same FrameId, filter
// not dirty) is delivered again without converting.
//
// A failed conversion (errc 7, also when the builder throws; its text is logged) empties the
// kept bytes and leaves the last FrameId and the dirty flag as they were, so the same frame is
// tried again.

#include "core/filterchain/Filter.h"
#include "quarn/tools/PropagateConst.h"

#include <cstdint>
#include <memory>

namespace quarn::filterChain {

class BinaryDataObject;

// The raw frame layouts a camera sends.
enum class CameraFrameFormat : std::int32_t {
    undefined = 0,
    fcamFrame = 1,           // pixels, then the camera's FFF header block; needs width and height
    mono16Compressed = 2,    // length word, JPEG-LS pixel stream, camera header block
    mono16Uncompressed = 3,  // pixels, 32 bytes, the camera's FFF image
};

class CameraFrameToFffFilter : public GenericFilter {
public:
    static char const* getInterfaceName();
    static Filter* create();

    CameraFrameToFffFilter();
    ~CameraFrameToFffFilter() override;

    char const* getDescription() const override;
    void release() override;

    InputPin* getInputPin() { return input_; }
    OutputPin* getOutputPin() { return output_; }

    // Registered parameters "frameFormat", "frameWidth", "frameHeight" and
    // "useFffDecompression"; each setter marks the filter dirty only on a change.
    CameraFrameFormat getFrameFormat() const;
    void setFrameFormat(CameraFrameFormat format);
    int getFrameWidth() const;
    void setFrameWidth(int width);
    int getFrameHeight() const;
    void setFrameHeight(int height);
    bool getUseFffDecompression() const;
    void setUseFffDecompression(bool decompress);

protected:
    // errc 2 for an object that is not a BinaryDataObject.
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    FilterResult update(BinaryDataObject const& frame);

    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
    InputPin* input_;
    OutputPin* output_;
};

}  // namespace quarn::filterChain
