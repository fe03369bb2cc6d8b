// libFuzzer target for the resource-tree wire protocol: every decoder over arbitrary bytes.
// Built by hand with clang outside the CMake build; see build-resource-frame-fuzz.sh.

#include <cstddef>
#include <cstdint>

#include "tests/legacy/resourcetree/WireDecodeAll.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VREX::wiretest::DecodeEverything(data, size);
    return 0;
}
