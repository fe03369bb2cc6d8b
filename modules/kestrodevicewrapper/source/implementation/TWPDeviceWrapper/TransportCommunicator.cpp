#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/TransportCommunicator.h"

#include <stdexcept>

#include <zmq.hpp>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/LogDispatcher.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/RequestAddresses.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/DeviceImplementation.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/InprocMessage.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/TransportCommunicatorImplementation.h"

#define TWPDW_SOURCE_FILE "TransportCommunicator"

namespace TWPDeviceWrapper {

ProtocolChannel::ProtocolChannel(zmq::context_t& context, const char* address)
    : socket_(std::make_unique<zmq::socket_t>(makeZMQSocket(context, zmq::socket_type::push))) {
    socket_->connect(address);
}

ProtocolChannel::~ProtocolChannel() = default;

TransportCommunicator::TransportCommunicator(zmq::context_t* context, DeviceImplementation* device)
    : implementation_(std::make_unique<TransportCommunicatorImplementation>(context, device)),
      config_(*context, TWP_WRAPPER_INCOMING_CONFIG_DATA_ADDRESS),
      fileIO_(*context, TWP_WRAPPER_INCOMING_FILEIO_DATA_ADDRESS),
      frame_(*context, TWP_WRAPPER_INCOMING_FRAME_DATA_ADDRESS),
      context_(*context) {}

TransportCommunicator::~TransportCommunicator() { implementation_.reset(); }

ProtocolChannel& TransportCommunicator::getProtocolChannel(TransportProtocolType::Value type) {
    switch (type) {
        case TransportProtocolType::frame:
            return frame_;
        case TransportProtocolType::fileIO:
            return fileIO_;
        case TransportProtocolType::config:
            return config_;
    }
    throw std::runtime_error("Invalid TransportProtocolType value");
}

void TransportCommunicator::processDataReceivedFromDevice(const void* data, size_t length, ProtocolChannel& channel) {
    zmq::message_t message(data, length);
    detail::sendWithoutWaiting(channel.socket(), message);
}

void TransportCommunicator::addCallbackDelegate(TransportCommunicatorCallbackDelegate* delegate) {
    implementation_->postCallbackDelegateRequest(true, delegate, false);
}

void TransportCommunicator::removeCallbackDelegate(TransportCommunicatorCallbackDelegate* delegate) {
    implementation_->postCallbackDelegateRequest(false, delegate, false);
}

void TransportCommunicator::notifyOfProtocolTransportAvailabilityChange(bool available) {
    const uint8_t state = available ? 1 : 0;
    // A link change lost to a full queue would leave the device with the wrong link, and nobody
    // would hear of it: the notice waits for room instead of being dropped.
    DeviceImplementation& device = implementation_->device();
    const auto loopEnded = [&device] { return device.loopHasEnded(); };
    if (device.currentlyRunningOnLoopThread()) {
        // The device's own loop alone empties its queue, so it cannot wait for room.
        device.poster().postWithoutLoss(CONNECTIVITY_CHANGE_REQUEST_ADDRESS, zmq::message_t(&state, sizeof state), true,
                                        loopEnded);
        return;
    }
    // Even on the thread of another loop (the simulation's, which reports its link from its
    // loop), the notice waits for room rather than taking a socket of its own: a notice sent that
    // way may be served before one queued earlier, and a link that went down and came back would
    // be left down. This is no new kind of wait: the removal of the link's delegate that comes
    // with a link-down notice already waits for room in the same queue.
    device.poster().postWhenTaken(CONNECTIVITY_CHANGE_REQUEST_ADDRESS, zmq::message_t(&state, sizeof state),
                                  loopEnded, [] {
                                      TWPDW_LOG(WARN, "the request queue of %s is full: the message waits for the loop",
                                                CONNECTIVITY_CHANGE_REQUEST_ADDRESS);
                                  });
}

}  // namespace TWPDeviceWrapper

#undef TWPDW_SOURCE_FILE
