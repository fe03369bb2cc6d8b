/*
 * Keeps one colour table in a GL texture and skips the upload when the frame id and shift match
 * what was last stored. An upload checks the table, folds its entries into rows no wider than the
 * limit, pads them in a staging vector and records the new state after success. The record is
 * cleared before the GL upload, so a failed attempt is not mistaken for a held table.
 */
#include "core/filterchain/gl/filters/ColorLutTexture.h"

#include "core/filterchain/ColorLut.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/detail/TeardownRecord.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quarn::filterChain {

namespace {
// Zero or a negative value leaves the context's limit in force. A table already held is not laid
// out again when the cap changes, because the skip test does not look at it.
std::atomic<int> colorLutWidthCap{0};
}  // namespace

namespace detail {
void setColorLutTextureWidthCapForTesting(int width) { colorLutWidthCap.store(width); }
}  // namespace detail

// An empty uploadedFrame means that no upload can be skipped. The staging vector stays between
// uploads so its capacity can be reused.
struct ColorLutTexture::Impl {
    GLBuffer texture;
    quarn::optional<FrameId> uploadedFrame;
    int shift = -1;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> staging;
};

ColorLutTexture::ColorLutTexture() : Impl_(std::make_unique<Impl>()) {}

ColorLutTexture::~ColorLutTexture() { release(); }

// The null test lets the destructor follow an explicit release without noting the teardown twice.
void ColorLutTexture::release() {
    if (!Impl_) return;
    Impl_ = nullptr;
    detail::noteTeardown("LUT texture");
}

int ColorLutTexture::entriesNeeded(int shift) {
    if (shift < 0 || shift > 31) return 0;
    // Shift 0 gives 65536 entries, shift 4 gives 4096, and shifts from 16 to 31 give 1.
    return static_cast<int>((std::uint32_t{65535} >> shift) + 1);
}

errc ColorLutTexture::upload(ColorLut const& lut, std::shared_ptr<GLContext> const& context) {
    auto& impl = *Impl_;
    int const shift = lut.getLutShift();
    int const needed = entriesNeeded(shift);
    auto const entries = lut.getConstLut();
    if (needed == 0 || entries.data() == nullptr || entries.size() < static_cast<std::size_t>(needed)) {
        return errc::invalidInput;
    }
    impl.texture.setContext(context);
    if (impl.uploadedFrame && *impl.uploadedFrame == lut.getFrameId() && impl.shift == shift) return {};

    int largest = impl.texture.getMaxWidth();
    int const cap = colorLutWidthCap.load();
    if (cap > 0) largest = std::min(largest, cap);
    if (largest < 1) return errc::executionFailed;
    int const width = std::min(needed, largest);
    // Rounds up: 4096 entries at a limit of 1000 make 5 rows, whose 5000 texels end in 904 zero
    // ones.
    int const height = (needed + width - 1) / width;
    std::size_t const rowBytes = static_cast<std::size_t>(width) * 3;
    // The table's entries, then zeros up to the end of the last row.
    impl.staging.assign(rowBytes * static_cast<std::size_t>(height), 0);
    // Copies just the entries the shift can reach; a longer table's remainder is ignored.
    std::memcpy(impl.staging.data(), entries.data(), static_cast<std::size_t>(needed) * 3);
    impl.uploadedFrame.reset();
    if (!impl.texture.upload(impl.staging.data(), static_cast<int>(rowBytes), width, height, PixelType::u8c3)) {
        return errc::executionFailed;
    }
    impl.uploadedFrame = lut.getFrameId();
    impl.shift = shift;
    impl.width = width;
    impl.height = height;
    return {};
}

GLBuffer const& ColorLutTexture::texture() const { return Impl_->texture; }
int ColorLutTexture::width() const { return Impl_->width; }
int ColorLutTexture::height() const { return Impl_->height; }
int ColorLutTexture::shift() const { return Impl_->shift; }

}  // namespace quarn::filterChain
