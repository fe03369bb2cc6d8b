#pragma once
// Frame packets of the simulated accessory, as its sled side writes them: the stored frame pairs
// in turn, each with the metadata the simulation sends. Shared by the accessory tests and benchmarks.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/kestrodevicewrapper/source/implementation/protected/StoredTestFrames.h"
#include "tests/modules/kestrodevicewrapper/implementation/DeviceWrapperTestSupport.h"

namespace dwtest {

inline std::vector<std::vector<uint8_t>> storedFramePackets(size_t count) {
    dwtest::SledPacketWriter writer;
    std::vector<std::vector<uint8_t>> packets;
    for (size_t i = 0; i < count; ++i) {
        const TWPDeviceWrapper::StoredTestFrame& stored =
            TWPDeviceWrapper::storedTestFrame(i % TWPDeviceWrapper::kStoredTestFramePairCount);
        packets.push_back(writer.frame(
            std::vector<uint8_t>(stored.thermal, stored.thermal + stored.thermalLength),
            std::vector<uint8_t>(stored.visual, stored.visual + stored.visualLength),
            {dwtest::textPair("shutterState", "OFF"), dwtest::textPair("ffcState", "FFC_VALID_RAD"),
             dwtest::numberPair("shutterTemperature", 300.5), dwtest::numberPair("thermalWidth", 160),
             dwtest::numberPair("thermalHeight", 120), dwtest::booleanPair("bigEndianThermal", false)}));
    }
    return packets;
}

}  // namespace dwtest
