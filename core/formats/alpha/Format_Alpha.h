#pragma once

// The alpha format: an image file, an image in memory or a live FFF frame, loaded into one
// system image adapter and seen through one frame over it. The frame is rebuilt in the same
// place on every load that takes another image (its address stays for the life of the
// format), keeping the temperature and distance units the user chose. Registered in the format factory as "Format_Alpha", the
// default kind.
//
// Beyond the format's interface:
// - A load the adapter refuses before its image changes leaves the frame, the selected index,
//   the count and the path as they were, so they keep naming the image the frame shows (a frame
//   over the previous image under another index or path would pass one image off as another):
//   next and previous then return false, first, last and setSelectedIndex throw
//   std::system_error with the loader's code. A load that fails after the adapter took the new
//   image's records (a file's main picture refused by the visual part, a live frame's fusion
//   record of a revision the fusion part does not read, a file that counts no images and is
//   refused as having no frames) is reported the same way, but the adapter then holds the new
//   image, so the index, count, path, loaded flag and frame follow it as after a success (the
//   frame, its fusion data included, rebuilt over what the adapter holds).
// - The burst of an image is its main IR record followed by the Grainlift records (tag 21)
//   whose header and size match the main image; others are skipped, the Grainlift records with
//   a log line.

#include "core/formats/Format.h"
#include "quarn/tools/PropagateConst.h"

namespace quarn::formats::alpha {

class SysImg;

class Format_Alpha final : public Format {
public:
    static constexpr char const formatName[] = "Format_Alpha";

    Format_Alpha();
    ~Format_Alpha() override;
    Format_Alpha(Format_Alpha const&) = delete;
    Format_Alpha& operator=(Format_Alpha const&) = delete;

    // Roots the older image library's folders in the path (empty: a private folder under the
    // temporary directory).
    static void init(char const* path);

    Frame* getFrame() override;
    Frame const* getFrame() const override;
    std::error_code open(char const* path) override;
    std::error_code openBuffer(span<std::uint8_t const> bytes) override;
    std::error_code loadFffFast(span<std::uint8_t const> bytes, filterChain::FrameId frameId) override;
    bool isImageLoaded() const override;
    std::error_code loadNOP(Size irSize, quarn::optional<Size> visualSize) override;
    std::error_code parseCalibrationData(span<std::uint8_t const> text) override;

    void first() override;
    bool next() override;
    bool previous() override;
    void last() override;
    std::uint64_t getSelectedIndex() const override;
    // std::out_of_range "setSelectedIndex: value outside of sequence" at or beyond the count.
    void setSelectedIndex(std::uint64_t index) override;
    std::uint64_t getCount() const override;

    std::unique_ptr<Pixeldata> sr_first() override;
    std::unique_ptr<Pixeldata> sr_next() override;
    unsigned sr_getCount() override;
    std::error_code sr_setPixels(filterChain::CPUBufferView const& pixels, std::int32_t offsetX, std::int32_t offsetY,
                                 double angle, double scale) override;

    bool isIR() const override;
    void rotateImage(RotationAngle angle) override;
    void flipImage(FlipType flip) override;
    double getFrameRate() const override;
    void setFrameRate(double rate) override;

    // The adapter the frame reads (tests reach the image's records through it).
    SysImg& getSysImg();

private:
    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
};

}  // namespace quarn::formats::alpha
