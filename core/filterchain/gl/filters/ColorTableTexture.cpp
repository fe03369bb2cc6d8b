/*
 * Uploads a colour table into a texture owned by the caller, with the texture's own size and frame
 * id as the record of what it holds. The table is checked first, then the layout is computed from
 * its shift and the width limit, and matching size and id end the call early. The id is cleared
 * before an upload and set again after success, so a failure leads to a new attempt next time.
 */
#include "core/filterchain/gl/filters/ColorTableTexture.h"

#include "core/filterchain/ColorLut.h"
#include "core/filterchain/gl/GLBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quarn::filterChain {

namespace {
// Read at each upload call before the size comparison, so a changed cap that alters the layout
// causes a new upload.
std::atomic<int> colorLutWidthCap{0};
}  // namespace

namespace detail {
void setColorLutTextureWidthCapForTesting(int width) { colorLutWidthCap.store(width); }
}  // namespace detail

int colorTableEntriesNeeded(int shift) {
    if (shift < 0 || shift > 31) return 0;
    return static_cast<int>((std::uint32_t{65535} >> shift) + 1);
}

// Meant for a table that colorTableFits has turned down: it tests the shift alone, so an empty
// table with a valid shift is also reported as too short.
char const* colorTableRefusal(ColorLut const& lut) {
    int const shift = lut.getLutShift();
    return shift < 0 || shift > 31 ? "The color table's shift is outside 0 to 31"
                                   : "The color table is too short for its shift";
}

bool colorTableFits(ColorLut const& lut) {
    int const needed = colorTableEntriesNeeded(lut.getLutShift());
    auto const entries = lut.getConstLut();
    // The zero test is needed because a bad shift needs 0 entries, which a table of any size would
    // satisfy.
    return needed != 0 && entries.data() != nullptr && entries.size() >= static_cast<std::size_t>(needed);
}

errc uploadColorTable(GLBuffer& texture, ColorLut const& lut, std::shared_ptr<GLContext> const& context) {
    if (!colorTableFits(lut)) return errc::invalidInput;
    int const needed = colorTableEntriesNeeded(lut.getLutShift());
    auto const entries = lut.getConstLut();
    texture.setContext(context);
    int largest = texture.getMaxWidth();
    int const cap = colorLutWidthCap.load();
    if (cap > 0) largest = std::min(largest, cap);
    if (largest < 1) return errc::executionFailed;
    int const width = std::min(needed, largest);
    int const height = (needed + width - 1) / width;
    // The size catches a changed shift under an unchanged id: going from shift 4 to shift 2 raises
    // the need from 4096 to 16384 entries, so width or height differs.
    if (texture.width == width && texture.height == height && texture.getFrameId() == lut.getFrameId()) return {};

    std::size_t const rowBytes = static_cast<std::size_t>(width) * 3;
    // The table's entries, then zeros up to the end of the last row.
    std::vector<std::uint8_t> staging(rowBytes * static_cast<std::size_t>(height), 0);
    std::memcpy(staging.data(), entries.data(), static_cast<std::size_t>(needed) * 3);
    // Until this upload succeeds the texture holds no table.
    texture.setFrameId(FrameId{});
    if (!texture.upload(staging.data(), static_cast<int>(rowBytes), width, height, PixelType::u8c3)) {
        return errc::executionFailed;
    }
    texture.setFrameId(lut.getFrameId());
    return {};
}

}  // namespace quarn::filterChain
