#pragma once
// The gate between a device and whatever carries the accessory's bytes. Bytes received from the
// accessory enter through processDataReceivedFromDevice on the channel they came from; outbound
// bytes and frame stream requests leave through the registered TransportCommunicatorCallbackDelegate
// objects, called on the device's loop thread; the carrier reports the link with
// notifyOfProtocolTransportAvailabilityChange.
//
// Threads: every operation may be called from any thread. Most return at once; the exceptions,
// detailed at each operation below, are a delegate removal (waits for a call of that delegate
// under way, and for room in a full queue), a link notice (waits for room in a full queue unless
// made on the device's loop thread) and a delegate addition (throws EAGAIN on a full queue). Each
// channel's socket must be used by one thread at a time (the thread that delivers the
// accessory's data).

#include <cstddef>
#include <memory>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/DeviceCallbackDelegate.h"

namespace zmq {
class context_t;
class socket_t;
}  // namespace zmq

namespace quarn::live {
class KestroCamera;
}  // namespace quarn::live

namespace TWPDeviceWrapper {

class DeviceImplementation;
class DeviceTransportLink;
class TransportCommunicatorImplementation;

// One channel's way into the device: a push socket connected to the device's inbound address.
class ProtocolChannel final {
public:
    ProtocolChannel(zmq::context_t& context, const char* address);
    ~ProtocolChannel();
    ProtocolChannel(const ProtocolChannel&) = delete;
    ProtocolChannel& operator=(const ProtocolChannel&) = delete;

    zmq::socket_t& socket() { return *socket_; }

private:
    std::unique_ptr<zmq::socket_t> socket_;
};

class TransportCommunicator final {
public:
    TransportCommunicator(zmq::context_t* context, DeviceImplementation* device);
    ~TransportCommunicator();
    TransportCommunicator(const TransportCommunicator&) = delete;
    TransportCommunicator& operator=(const TransportCommunicator&) = delete;

    // config for 1, fileIO for 2, frame for 4; any other value throws std::runtime_error
    // "Invalid TransportProtocolType value".
    ProtocolChannel& getProtocolChannel(TransportProtocolType::Value type);

    // Sends a copy of the bytes as one message on the channel. A full queue drops them without
    // notice; other failures throw zmq::error_t.
    void processDataReceivedFromDevice(const void* data, size_t length, ProtocolChannel& channel);

    // Posted to the device's loop and applied there; adding returns at once. Once a removal
    // returns, on any thread, the delegate is not called again (it is free to be destroyed):
    // made on another thread, the removal waits for a call of that delegate under way, if any
    // (not for calls of other delegates), and no later dispatch calls it; made inside a dispatch,
    // it applies at once. A delegate's calls must therefore not wait for a thread that is
    // removing that delegate. Adding twice keeps one entry; removing an absent delegate changes
    // nothing. An addition that the device's full request queue cannot take (its loop has fallen
    // some thousand requests behind) throws zmq::error_t with EAGAIN and changes nothing; a
    // removal waits until the queue takes it, and once the loop has ended it applies at once.
    void addCallbackDelegate(TransportCommunicatorCallbackDelegate* delegate);
    void removeCallbackDelegate(TransportCommunicatorCallbackDelegate* delegate);

    // Posts the link state to the device's loop; returns at once, unless the loop's queue is full:
    // the notice then waits until the loop has read some (it is never dropped), so that notices
    // keep their order, also on the thread of another loop. Only the device's own loop thread
    // never waits: it sends the notice at once on a pipe of its own.
    void notifyOfProtocolTransportAvailabilityChange(bool available);

private:
    // The device's loop dispatches here; the camera, simulated link and tests post delegate requests that wait.
    friend class DeviceImplementation;
    friend class TransportCommunicatorImplementation;
    friend class DeviceTransportLink;
    friend class ::quarn::live::KestroCamera;
    friend struct TransportCommunicatorTestAccess;
    TransportCommunicatorImplementation& implementation() { return *implementation_; }

    std::unique_ptr<TransportCommunicatorImplementation> implementation_;
    ProtocolChannel config_;
    ProtocolChannel fileIO_;
    ProtocolChannel frame_;
    zmq::context_t& context_;
};

}  // namespace TWPDeviceWrapper
