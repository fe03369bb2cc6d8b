// libFuzzer target for the phone side of the accessory protocol: a phone device with every
// callback set, the link up, one read and one write open and an upgrade and a reboot pending,
// fed the input's pieces on the channels it names (see twptest::decodeFuzzInput).

#include <cstddef>
#include <cstdint>

#include "tests/modules/kestrodevicewrapper/twp/TWProtocol/TwpPeers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    twptest::PhonePeer phone([](const uint8_t*, size_t length, TWProtocolPacketProtocolType) {
        return static_cast<int32_t>(length);
    });
    phone.keepFrames_ = false;
    TWProtocolPhoneDevice* device = phone.device();
    TWProtocol_phone_parser_setCommunicationLinkStatus(device, 1);
    TWProtocol_phone_enqueueOpenFileRequest(device, "/calibration.zip", TWPROTOCOL_FILE_OPEN_MODE_READ, nullptr);
    TWProtocol_phone_enqueueOpenFileRequest(device, "/upload.bin", TWPROTOCOL_FILE_OPEN_MODE_WRITE, nullptr);
    phone.requestReboot(TWPROTOCOL_SLED_MODE_UPDATER);
    twptest::decodeFuzzInput(data, size, [&](TWProtocolPacketProtocolType channel, const uint8_t* bytes, size_t length) {
        if (TWProtocol_phone_parser_parseIncomingBuffer(device, bytes, length, channel) < 0) {
            TWProtocol_phone_parser_resetFrameParser(device);
        }
        // Once sled information has arrived an upgrade can be pending too.
        if (!device->aggregateParserState.firmwareUpgradeInProgress) phone.requestUpgrade("/firmware.bin");
    });
    return 0;
}
