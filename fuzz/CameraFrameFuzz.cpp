// libFuzzer target for the converters of raw camera frames into FFF images (see
// CameraFrameFuzzInput.h for the input). Each frame is converted twice, the second time into
// the first result's vector, and every image made is read back by the project's FFF reader.
// JPEG-LS streams that announce more than 4 million pixels are not decoded: their size alone
// would exceed the fuzzer's memory limit.

#include <charls/charls.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/fff/CameraFrameConverters.h"
#include "fuzz/CameraFrameFuzzInput.h"
#include "legacy/fileformats/CFFFfileFormat.h"
#include "legacy/fileformats/CImageBuffer.h"

namespace {

using quarn::fff::FrameResult;

constexpr std::uint64_t kMaxDecodedPixels = 1u << 22;

bool decodable(const std::uint8_t* frame, std::size_t size) {
    if (size < 4) return true;
    const std::uint64_t length = (std::uint64_t{frame[0]} << 24) | (frame[1] << 16) | (frame[2] << 8) | frame[3];
    if (length > size - 4) return true;  // refused as a short frame
    try {
        charls::jpegls_decoder decoder;
        decoder.source(frame + 4, static_cast<std::size_t>(length));
        decoder.read_header();
        return std::uint64_t{decoder.frame_info().width} * decoder.frame_info().height <= kMaxDecodedPixels;
    } catch (const charls::jpegls_error&) {
        return true;
    }
}

FrameResult convert(const fuzzing::CameraFrameInput& input, std::vector<std::uint8_t> buffer) {
    const quarn::span<const std::uint8_t> frame(input.frame, input.size);
    switch (input.converter) {
    case fuzzing::CameraConverter::fcam:
        return quarn::fff::createFffFromFcamFrame(frame, input.width, input.height, std::move(buffer));
    case fuzzing::CameraConverter::uncompressed:
        try {
            return quarn::fff::createFffFromMono16Uncompressed(frame, input.width, input.height, std::move(buffer));
        } catch (const std::invalid_argument&) {
            return {false, {}};  // a frame shorter than its pixels
        }
    case fuzzing::CameraConverter::keepCompressed:
        return quarn::fff::createFffFromMono16Compressed(frame, quarn::fff::Compression::keepCompressed,
                                                         std::move(buffer));
    case fuzzing::CameraConverter::decompress:
        break;
    }
    return quarn::fff::createFffFromMono16Compressed(frame, quarn::fff::Compression::decompress, std::move(buffer));
}

void readBack(const std::vector<std::uint8_t>& image) {
    if (image.empty()) return;
    VREX::CImageBuffer buffer(VREX::CImageBuffer::READ_FFF_PARTS);
    char* copy = new char[image.size()];
    std::memcpy(copy, image.data(), image.size());
    VREX::CFFFfileFormat().ReadFile(buffer, copy, static_cast<unsigned>(image.size()), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::CameraFrameInput input{};
    if (!fuzzing::decodeCameraFrameInput(data, size, input)) return 0;
    if (input.converter == fuzzing::CameraConverter::decompress && !decodable(input.frame, input.size)) return 0;
    FrameResult first = convert(input, {});
    readBack(first.second);
    const FrameResult second = convert(input, std::move(first.second));
    readBack(second.second);
    return 0;
}
