#pragma once

// Two independent readings of a live frame's bytes for the live tests: the older library's, which
// opens the frame from memory as it opens a radiometric file, and the python3 conversion oracle's,
// which reads an FFF file's own records apart from any C++ code.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CMeasureConv.h"
#include "legacy/systemimage/CPixelData.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "core/live/streaming/Stream.h"

namespace quarn::live::livetest {

template <typename T>
T fffField(std::vector<std::uint8_t> const& fff, size_t offset) {
    T value{};
    std::memcpy(&value, fff.data() + offset, sizeof value);
    return value;
}

// The picture size of the record in an index slot of a little-endian FFF image, read by the
// layout of the format: the index offset at byte 24, 32-byte slots, the record's offset at
// byte 12 of its slot, and width and height at bytes 2 and 4 of its geometric header.
inline streaming::Resolution fffRecordPictureSize(std::vector<std::uint8_t> const& fff, size_t slot) {
    auto const indexOffset = fffField<std::uint32_t>(fff, 24);
    auto const recordOffset = fffField<std::uint32_t>(fff, indexOffset + 32 * slot + 12);
    return {fffField<std::uint16_t>(fff, recordOffset + 2), fffField<std::uint16_t>(fff, recordOffset + 4)};
}

// One live frame opened as the older library opens a radiometric file, from memory.
class OpenedLiveFrame {
public:
    explicit OpenedLiveFrame(std::vector<std::uint8_t> const& bytes)
        : buffer_(VREX::CImageBuffer::READ_FFF_PARTS), container_(nullptr) {
        status_ = container_.InitStandalone();
        if (status_ != ERR_OK) return;
        // The reader takes FFF bytes over; they must come from new[].
        auto* copy = new char[bytes.size()];
        std::memcpy(copy, bytes.data(), bytes.size());
        status_ = buffer_.ReadBuffer(copy, static_cast<unsigned int>(bytes.size()), 0);
        if (status_ != ERR_OK) return;
        status_ = container_.RecallBuffer(buffer_, CSystemImage::SYSIMG_TYPE_MAIN, false);
    }

    unsigned int status() const { return status_; }

    // The infrared record's header, or null.
    GEOMETRIC_INFO_T const* infrared() {
        std::uint32_t size = 0;
        unsigned char const* record = image().GetPixelData()->GetDataBlock(size);
        if (record == nullptr || size < sizeof(GEOMETRIC_INFO_T)) return nullptr;
        return reinterpret_cast<GEOMETRIC_INFO_T const*>(record);
    }
    std::uint16_t count(int x, int y) {
        GEOMETRIC_INFO_T const* header = infrared();
        auto const* pixels = reinterpret_cast<std::uint16_t const*>(header + 1);
        return pixels[static_cast<std::size_t>(y) * header->imageWidth + x];
    }
    double kelvin(int x, int y) {
        return image().GetBasicImageData()->GetMeasureConv()->ImgToDblTemp(count(x, y), nullptr);
    }

private:
    CSystemImage& image() { return container_.GetCurrentSysimg(); }

    VREX::CImageBuffer buffer_;
    CSystemImageContainer container_;
    unsigned int status_ = ERR_OK;
};

struct LiveOraclePixel {
    int x = 0;
    int y = 0;
    long count = 0;
    double kelvin = 0.0;
};

// The python oracle's temperatures of the pixels of an FFF file.
inline std::vector<LiveOraclePixel> liveOraclePixels(std::string const& path,
                                                     std::vector<std::pair<int, int>> const& pixels) {
    std::string command =
        std::string(CALVORA_PYTHON3) + " " + CALVORA_SOURCE_DIR + "/tests/core/formats/pixel_temperatures.py " + path;
    for (auto const& [x, y] : pixels) command += " " + std::to_string(x) + "," + std::to_string(y);
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    std::string output;
    char chunk[4096];
    for (std::size_t n; pipe && (n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) output.append(chunk, n);
    std::vector<LiveOraclePixel> answers;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string kind;
        int state = 0;
        LiveOraclePixel pixel;
        if (fields >> kind && kind == "pixel" && fields >> pixel.x >> pixel.y >> pixel.count >> pixel.kelvin >> state) {
            answers.push_back(pixel);
        } else {
            ADD_FAILURE() << "oracle: " << line;
        }
    }
    return answers;
}

}  // namespace quarn::live::livetest
