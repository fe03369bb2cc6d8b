#pragma once
// Random damage to a protocol frame for the seeded random-input tests: bytes changed, cut, appended, the length
// field of the header rewritten, or a length or offset somewhere inside set large.

#include <cstdint>
#include <random>

#include "legacy/resourcetree/ResWireBytes.h"

namespace VREX {
namespace wiretest {

inline void MutateFrame(ResWire::Bytes& frame, std::mt19937& random) {
    const int mutations = 1 + static_cast<int>(random() % 4);
    for (int m = 0; m < mutations; ++m) {
        switch (random() % 5) {
        case 0:
            if (!frame.empty()) {
                frame[random() % frame.size()] = static_cast<unsigned char>(random());
            }
            break;
        case 1:
            frame.resize(frame.empty() ? 0 : random() % frame.size());
            break;
        case 2:
            frame.push_back(static_cast<unsigned char>(random()));
            break;
        case 3:
            if (frame.size() >= 8) {
                ResWire::PutBe32(frame.data() + 4, static_cast<std::uint32_t>(random()) % (frame.size() + 16));
            }
            break;
        default:
            if (frame.size() > 4) {
                frame[random() % frame.size()] = 0xFF;
            }
            break;
        }
    }
}

}  // namespace wiretest
}  // namespace VREX
