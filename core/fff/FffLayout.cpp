/*
 * Holds the rules that the FFF builders share. Sizes and lengths are checked by functions that
 * throw, so a caller can run them before it writes anything, while swapStruct and isHeaderFff
 * report failure through their result. The setters write only the fields they derive from their
 * arguments and leave the rest of the record as it was.
 */
#include "core/fff/FffLayout.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "core/fff/detail/FieldAccess.h"

namespace quarn::fff {

bool swapStruct(span<std::uint8_t> bytes, std::int16_t const* layout) {
    if (layout == nullptr) return false;
    std::size_t at = 0;
    for (; *layout != 0; ++layout) {
        const std::int16_t code = *layout;
        const std::size_t width = code == -1 ? 2 : code == -2 ? 4 : code > 0 ? static_cast<std::size_t>(code) : 0;
        // at never exceeds bytes.size(), so the subtraction cannot wrap. After a false return the
        // fields before this one stay reversed.
        if (width == 0 || width > bytes.size() - at) return false;
        if (code == -1) {
            detail::storeU16(bytes.data() + at, detail::loadU16(bytes.data() + at, true), false);
        } else if (code == -2) {
            detail::storeU32(bytes.data() + at, detail::loadU32(bytes.data() + at, true), false);
        }
        at += width;
    }
    return true;
}

bool isHeaderFff(void const* header) {
    return header != nullptr && std::memcmp(header, "FFF", 4) == 0;
}

void checkGeometricSize(Size size) {
    if (size.width <= 0 || size.height <= 0) {
        throw std::invalid_argument("Size dimensions must be greater than 0");
    }
    if (size.width > kMaxDimension || size.height > kMaxDimension) {
        throw std::invalid_argument(fmt::format("Size dimensions must not exceed USHRT_MAX ({})", kMaxDimension));
    }
}

void setGeometricSize(GEOMETRIC_INFO_T& geometry, Size size) {
    // Checked before the first write, so a throw leaves geometry unchanged.
    checkGeometricSize(size);
    geometry.imageWidth = static_cast<std::uint16_t>(size.width);
    geometry.imageHeight = static_cast<std::uint16_t>(size.height);
    geometry.firstValidX = 0;
    geometry.lastValidX = static_cast<std::uint16_t>(size.width - 1);
    geometry.firstValidY = 0;
    geometry.lastValidY = static_cast<std::uint16_t>(size.height - 1);
}

void setImageTimeInfo(IMAGEINFO_T& info, MicrosecondTimePoint time, std::chrono::minutes offset) {
    // floor instead of truncation keeps the milliseconds in 0..999 for times before 1970 too:
    // -0.25 s splits into -1 s and 750 ms.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time - seconds);
    info.imageTime = static_cast<std::uint32_t>(seconds.time_since_epoch().count());
    info.imageMilliTime = static_cast<std::uint32_t>(millis.count());
    // Local time two hours ahead of UTC (offset 120) gives -120.
    info.timeZoneBias = static_cast<std::int16_t>(-offset.count());
}

bool fitsImageLength(std::uint64_t length) {
    return length <= std::numeric_limits<std::uint32_t>::max();
}

void checkImageLength(std::uint64_t length) {
    if (!fitsImageLength(length)) {
        throw std::invalid_argument(fmt::format("FFF image too large ({} bytes)", length));
    }
}

}  // namespace quarn::fff
