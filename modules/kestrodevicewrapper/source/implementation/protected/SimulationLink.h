#pragma once
// Where the simulated accessory meets the phone side: the three device-facing points of a
// SimulationImplementation (its bytes out, its bytes in, the link and streaming state) behind
// one small interface with two forms.
//
// - DeviceTransportLink: in process, over a Device's TransportCommunicator. The simulation
//   joins the device's transport delegates while it is reachable and reports the link to the
//   device; its bytes enter the device's channels in pieces of at most 1024 bytes.
// - ByteStreamLink: for byte streams such as accessory sessions. The carrier of the streams
//   drives the simulation: the link is up while its configuration stream is connected
//   (setConnectionStatus), frames are sent while a frame stream is open
//   (frameStreamControlRequest), and the phone's bytes of each channel come in through
//   outboundDataReadyForTransport. The simulation's bytes go to the carrier's sink, and when the
//   accessory becomes unreachable (a reboot) the carrier drops its streams.
//
// Bytes in arrive on the simulation's delegate operations (TransportCommunicatorCallbackDelegate)
// in both forms.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/DeviceCallbackDelegate.h"

namespace TWPDeviceWrapper {

class Device;

class SimulationLink {
public:
    virtual ~SimulationLink() = default;
    // The sled's bytes for the phone on one channel; called on the simulation's main loop.
    virtual void sendToHost(const uint8_t* bytes, size_t length, TransportProtocolType::Value channel) = 0;
    // The link came up or went down as the phone's side reported it; called on the simulation's
    // main loop.
    virtual void setReachable(TransportCommunicatorCallbackDelegate& simulation, bool reachable) = 0;
    // The simulated accessory went away on its own (a reboot); called on the simulation's main
    // loop. The phone's side reports the link down in its own time.
    virtual void dropFromAccessory(TransportCommunicatorCallbackDelegate& simulation) = 0;
    // Called once before the simulation is destroyed: when it returns, nothing on the phone's
    // side calls the simulation any more.
    virtual void leave(TransportCommunicatorCallbackDelegate& simulation) = 0;
};

class DeviceTransportLink final : public SimulationLink {
public:
    explicit DeviceTransportLink(Device& device) : device_(device) {}
    void sendToHost(const uint8_t* bytes, size_t length, TransportProtocolType::Value channel) override;
    void setReachable(TransportCommunicatorCallbackDelegate& simulation, bool reachable) override;
    void dropFromAccessory(TransportCommunicatorCallbackDelegate& simulation) override {
        setReachable(simulation, false);
    }
    void leave(TransportCommunicatorCallbackDelegate& simulation) override;

private:
    Device& device_;
};

class ByteStreamLink final : public SimulationLink {
public:
    using Sink = std::function<void(const uint8_t* bytes, size_t length, TransportProtocolType::Value channel)>;

    // The sink and the dropping of the streams are called on the simulation's main loop.
    ByteStreamLink(Sink sink, std::function<void()> dropStreams)
        : sink_(std::move(sink)), dropStreams_(std::move(dropStreams)) {}
    void sendToHost(const uint8_t* bytes, size_t length, TransportProtocolType::Value channel) override {
        sink_(bytes, length, channel);
    }
    // The carrier reported the change itself: its streams are already as they should be. Dropping
    // them here would race with a stream that connected since.
    void setReachable(TransportCommunicatorCallbackDelegate&, bool) override {}
    void dropFromAccessory(TransportCommunicatorCallbackDelegate&) override { dropStreams_(); }
    void leave(TransportCommunicatorCallbackDelegate&) override {}

private:
    Sink sink_;
    std::function<void()> dropStreams_;
};

}  // namespace TWPDeviceWrapper
