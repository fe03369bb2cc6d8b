#pragma once
// The input of the camera-frame fuzz target: byte 0 picks the converter (its value modulo 4:
// fcam frame, uncompressed, compressed and kept, compressed and decoded), bytes 1 and 2 are
// the frame's width and height less one (used by the first two), the rest is the frame.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzing {

enum class CameraConverter : std::uint8_t { fcam = 0, uncompressed = 1, keepCompressed = 2, decompress = 3 };

struct CameraFrameInput {
    CameraConverter converter;
    int width;
    int height;
    const std::uint8_t* frame;
    std::size_t size;
};

inline bool decodeCameraFrameInput(const std::uint8_t* data, std::size_t size, CameraFrameInput& input) {
    if (size < 3) return false;
    input = {static_cast<CameraConverter>(data[0] % 4), data[1] + 1, data[2] + 1, data + 3, size - 3};
    return true;
}

inline std::vector<std::uint8_t> encodeCameraFrameInput(CameraConverter converter, int width, int height,
                                                        const std::vector<std::uint8_t>& frame) {
    std::vector<std::uint8_t> input{static_cast<std::uint8_t>(converter), static_cast<std::uint8_t>(width - 1),
                                    static_cast<std::uint8_t>(height - 1)};
    input.insert(input.end(), frame.begin(), frame.end());
    return input;
}

}  // namespace fuzzing
