// libFuzzer target for the thermal image file's outside data: the radiometric-file test over
// bytes, which must answer without throwing and read only the bytes given, then opening the
// bytes as an image, whose refusals are exceptions and nothing worse.

#include <cstddef>
#include <cstdint>
#include <exception>

#include "core/image/ThermalImageFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    quarn::span<std::uint8_t const> const bytes(data, size);
    (void)quarn::image::ThermalImageFile::isThermalImage(bytes);
    try {
        quarn::image::ThermalImageFile file(bytes);
        (void)file.getWidth();
    } catch (std::exception const&) {
        // A refused file; the sanitizers judge the way there.
    }
    return 0;
}
