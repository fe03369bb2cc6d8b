/*
 * Feeds the simulated sled's bytes into a Device's TransportCommunicator as received device data,
 * and has the simulation join or quit that transport's delegates as the link changes.
 */
#include "modules/kestrodevicewrapper/source/implementation/protected/SimulationLink.h"

#include <algorithm>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Device.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/TransportCommunicator.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/TransportCommunicatorImplementation.h"

namespace TWPDeviceWrapper {

namespace {
constexpr size_t kDeviceTransportPieceLength = 1024;
}  // namespace

void DeviceTransportLink::sendToHost(const uint8_t* bytes, size_t length, TransportProtocolType::Value channel) {
    TransportCommunicator& transport = device_.transportCommunicator();
    ProtocolChannel& target = transport.getProtocolChannel(channel);
    // Pieces go out in stream order: 2500 bytes become 1024, 1024 and 452, and a zero length sends
    // nothing.
    for (size_t at = 0; at < length; at += kDeviceTransportPieceLength) {
        transport.processDataReceivedFromDevice(bytes + at, std::min(kDeviceTransportPieceLength, length - at), target);
    }
}

void DeviceTransportLink::setReachable(TransportCommunicatorCallbackDelegate& simulation, bool reachable) {
    TransportCommunicator& transport = device_.transportCommunicator();
    // In both directions the delegate list request comes before the availability announcement
    // below.
    if (reachable) {
        transport.addCallbackDelegate(&simulation);
    } else {
        transport.removeCallbackDelegate(&simulation);
    }
    transport.notifyOfProtocolTransportAvailabilityChange(reachable);
}

void DeviceTransportLink::leave(TransportCommunicatorCallbackDelegate& simulation) {
    // Unlike setReachable, this announces no availability change; the simulation is destroyed
    // next, so no delegate call may reach it after the return.
    device_.transportCommunicator().implementation().postCallbackDelegateRequest(false, &simulation, true);
}

}  // namespace TWPDeviceWrapper
