#pragma once
// The forty stored frame pairs that the simulated accessory replays: pair i is a thermal frame
// in the raw layout of a 160 x 120 sensor (39,852 bytes, little-endian, the telemetry's 32-bit
// word at byte offset 44 holding i + 1) and a baseline JPEG of 1440 x 1080 pixels. The data is
// made at build time by modules/kestrodevicewrapper/tools/GenerateStoredTestFrames.cpp and
// lives for the whole process.

#include <cstddef>
#include <cstdint>

namespace TWPDeviceWrapper {

constexpr size_t kStoredTestFramePairCount = 40;

struct StoredTestFrame {
    const uint8_t* thermal;
    uint32_t thermalLength;
    const uint8_t* visual;
    uint32_t visualLength;
};

// The pair at index 0 to 39.
const StoredTestFrame& storedTestFrame(size_t index);

}  // namespace TWPDeviceWrapper
