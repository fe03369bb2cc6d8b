// libFuzzer target for the resource-tree client: every request function answered with arbitrary reply bytes
// (first byte: the protocol version).

#include <cstddef>
#include <cstdint>

#include "tests/legacy/resourcetree/ClientReplayAll.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static VREX::wiretest::ReplayNodes nodes;
    VREX::wiretest::ReplayEveryRequest(data, size, nodes);
    return 0;
}
