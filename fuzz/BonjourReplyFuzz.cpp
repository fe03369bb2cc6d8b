// libFuzzer target for the conversion of a DNS-SD resolve reply into the scanner's device record
// and camera: the input carries a service name, a host target and a port (each length-prefixed)
// followed by the raw TXT record. The TXT record is read only within its lengths; a device whose
// kind contains "GEV" is never reported, and every reported camera is a valid network camera
// named by the service.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/live/discovery/BonjourDevice.h"

namespace {

std::string takeBonjourText(std::uint8_t const*& data, std::size_t& size) {
    if (size == 0) return {};
    std::size_t const length = data[0] < size - 1 ? data[0] : size - 1;
    std::string text(reinterpret_cast<char const*>(data + 1), length);
    data += length + 1;
    size -= length + 1;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quarn::live::discovery;
    ResolveReply reply;
    reply.serviceName = takeBonjourText(data, size);
    reply.hostTarget = takeBonjourText(data, size);
    if (size >= 2) {
        reply.portInNetworkOrder = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
        data += 2;
        size -= 2;
    }
    // The TXT bytes in a buffer of their own, so that a read past them is caught.
    std::string const txt(reinterpret_cast<char const*>(data), size);
    reply.txtRecord = quarn::span<std::uint8_t const>(reinterpret_cast<std::uint8_t const*>(txt.data()), txt.size());

    AdapterDescription const adapter{"lo", false, "00:00:00:00:00:00", "127.0.0.1", "255.0.0.0"};
    BonjourDeviceInfo const info = toBonjourDeviceInfo(reply, "127.0.0.192", adapter);
    if (info.name != reply.serviceName || info.hostTarget != reply.hostTarget) __builtin_trap();
    auto const camera = toDiscoveredCamera(info);
    bool const gev = info.deviceKind.find("GEV") != std::string::npos;
    if (camera.has_value() == gev) __builtin_trap();
    if (camera.has_value()) {
        if (camera->identity.deviceId != reply.serviceName || !camera->identity.ipSettings.has_value() ||
            !camera->identity.ipSettings->isValid || camera->state != 1) {
            __builtin_trap();
        }
    }
    return 0;
}
