// libFuzzer target for the fast reader of live FFF frames: the input is one frame, loaded into
// a system image adapter that keeps the previous frame's image between inputs. The reader's
// documented refusals (std::logic_error and its kin) are expected; anything else is a finding.
// Run with -rss_limit_mb=6000 -malloc_limit_mb=4200 (a JPEG-LS record is decoded whole).

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "core/formats/alpha/systemimage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static quarn::formats::alpha::SysImg image;
    try {
        image.loadFffFast(quarn::span<std::uint8_t const>(data, size));
    } catch (std::logic_error const&) {
        // "Invalid FFF buffer", "... too many indices", "Too many elements": refused frames.
    }
    return 0;
}
