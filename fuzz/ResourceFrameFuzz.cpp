// libFuzzer target for the resource-tree wire protocol: every decoder over arbitrary bytes
// (request frames, requests proper, replies, sections, notification datagrams).

#include <cstddef>
#include <cstdint>

#include "tests/legacy/resourcetree/WireDecodeAll.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VREX::wiretest::DecodeEverything(data, size);
    return 0;
}
