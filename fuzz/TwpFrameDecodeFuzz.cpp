// libFuzzer target for the reading of accessory frames: the input (TwpFrameDecodeFuzzInput.h)
// becomes the sled's frame settings, a frame's metadata pairs and its two parts, which are read
// and decoded as the device does on its loop. A frame is decoded exactly when its sizes fit its
// thermal part, and then its pixels are the plain decoding of that part.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "fuzz/TwpFrameDecodeFuzzInput.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ImageFormats/FrameMetadata.h"
#include "tests/modules/kestrodevicewrapper/implementation/DeviceWrapperTestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzing::FrameDecodeInput input = fuzzing::FrameDecodeInputReader(data, size).read();
    const std::vector<TWProtocolMixedTypeKeyValuePair> pairs = input.packetPairs();
    TWPDeviceWrapper::FrameSettings settings;
    settings.thermalWidth = input.settingsWidth;
    settings.thermalHeight = input.settingsHeight;
    settings.bigEndianThermal = input.settingsBigEndian;

    const TWPDeviceWrapper::FrameMetadata metadata =
        TWPDeviceWrapper::readFrameMetadata(pairs.empty() ? nullptr : pairs.data(), pairs.size(), settings);
    const std::optional<TWPDeviceWrapper::Frame> frame = TWPDeviceWrapper::decodeAccessoryFrame(
        input.thermal, input.thermalLength, input.visual, input.visualLength, metadata);

    const size_t width = metadata.thermalWidth, height = metadata.thermalHeight;
    const std::optional<uint64_t> minimum = TWPDeviceWrapper::NativeThermalImage::minimumRawLength(width, height);
    const bool fits = width > 0 && height > 0 && minimum && *minimum <= input.thermalLength;
    if (frame.has_value() != fits) std::abort();
    if (!frame) return 0;

    const TWPDeviceWrapper::NativeThermalImage& image = frame->thermalImage;
    if (image.imageWidth() != height || image.imageHeight() != width) std::abort();
    const std::vector<uint16_t> expected =
        dwtest::plainThermalDecode(input.thermal, width, height, metadata.bigEndianThermal);
    for (size_t i = 0; i < expected.size(); ++i) {
        if (image.pixelData()[i] != expected[i]) std::abort();
    }
    if (frame->visualImage.pixelDataLength() != input.visualLength) std::abort();
    return 0;
}
