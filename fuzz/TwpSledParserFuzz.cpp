// libFuzzer target for the sled side of the accessory protocol: a sled device whose callbacks
// keep small files in memory, with the link up, fed the input's pieces on the channels it names
// (see twptest::decodeFuzzInput).

#include <cstddef>
#include <cstdint>

#include "tests/modules/kestrodevicewrapper/twp/TWProtocol/TwpPeers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    twptest::SledPeer sled([](const uint8_t*, size_t length, TWProtocolPacketProtocolType) {
        return static_cast<int32_t>(length);
    });
    sled.files_["/calibration.zip"] = twptest::Bytes(3000, 0x5A);
    sled.files_["/firmware.bin"] = twptest::Bytes(10, 1);
    sled.freeSpace_ = 1u << 20;
    TWProtocolSledDevice* device = sled.device();
    TWProtocol_sled_parser_setCommunicationLinkStatus(device, 1);
    twptest::decodeFuzzInput(data, size, [&](TWProtocolPacketProtocolType channel, const uint8_t* bytes, size_t length) {
        if (TWProtocol_sled_parser_parseIncomingBuffer(device, bytes, length, channel) < 0) {
            // As the owner would after a failure: start the link over.
            TWProtocol_sled_parser_setCommunicationLinkStatus(device, 0);
            TWProtocol_sled_parser_setCommunicationLinkStatus(device, 1);
        }
        // A written file must not grow without bound.
        for (auto& [path, content] : sled.files_) {
            if (content.size() > (4u << 20)) content.clear();
        }
    });
    return 0;
}
