#include "modules/kestrodevicewrapper/source/implementation/protected/TransportCommunicatorImplementation.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/LogDispatcher.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/DeviceImplementation.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/InprocMessage.h"

#define TWPDW_SOURCE_FILE "TransportCommunicatorImplementation"

namespace TWPDeviceWrapper {

TransportCommunicatorImplementation::TransportCommunicatorImplementation(zmq::context_t* context, DeviceImplementation* device)
    : context_(*context), device_(device), requestSocket_(makeZMQSocket(*context, zmq::socket_type::pull)) {
    requestAddress_ = bindZMQSocketToUniqueAddress(
        requestSocket_, "inproc://TransportCommunicatorImplementation_callbackDelegateRequestReceiver", -1);
    loopEntry_ = {device_, &requestSocket_, &TransportCommunicatorImplementation::handleCallbackDelegateRequest,
                  "handleCallbackDelegateRequest"};
}

void TransportCommunicatorImplementation::postCallbackDelegateRequest(bool add, TransportCommunicatorCallbackDelegate* delegate,
                                                                      bool waitForIt) {
    if ((waitForIt || !add) && device_->currentlyRunningOnLoopThread()) {
        // On the loop thread the set belongs to this thread, and waiting for the loop would never
        // end; a delegate that leaves from inside a callback must not be called by the rest of
        // the dispatch either, nor by the next ones of the same handler.
        applyWaitingRequestsThenChange(add, delegate);
        return;
    }
    zmq::socket_t replySocket;
    std::string replyAddress;
    if (waitForIt) {
        replySocket = makeZMQSocket(context_, zmq::socket_type::pull);
        replyAddress = bindZMQSocketToUniqueAddress(replySocket, "inproc://TransportCommunicator_delegateRequestReply", -1);
    }
    device_->poster().post(requestAddress_,
                          detail::MessageBuilder()
                              .add<uint8_t>(add ? 1 : 0)
                              .add(reinterpret_cast<uintptr_t>(delegate))
                              .addText(replyAddress)
                              .build());
    if (!waitForIt) return;
    zmq::message_t reply;
    detail::waitForReply(replySocket, reply, std::nullopt, [this] { return device_->loopHasEnded(); });
}

bool TransportCommunicatorImplementation::handleCallbackDelegateRequest(DeviceImplementation* device,
                                                                        const zmq::message_t& message, bool) {
    device->transportCommunicator().implementation().applyCallbackDelegateRequest(message);
    return true;
}

void TransportCommunicatorImplementation::applyCallbackDelegateRequest(const zmq::message_t& message) {
    detail::MessageReader reader(message);
    const bool add = reader.take<uint8_t>() != 0;
    auto* delegate = reinterpret_cast<TransportCommunicatorCallbackDelegate*>(reader.take<uintptr_t>());
    const std::string replyAddress = reader.takeText();
    TWPDW_LOG(INFO, "received request to %s callback delegate %p", add ? "add" : "remove", static_cast<void*>(delegate));
    changeDelegates(add, delegate);
    if (!replyAddress.empty()) {
        const uint8_t done = 1;
        detail::sendToAddress(context_, replyAddress, zmq::message_t(&done, sizeof done));
    }
}

void TransportCommunicatorImplementation::applyWaitingRequestsThenChange(bool add,
                                                                         TransportCommunicatorCallbackDelegate* delegate) {
    // The requests already waiting come first, so that none of them changes the set back
    // afterwards.
    zmq::message_t waiting;
    while (device_->receiveOutOfTurn(requestSocket_, waiting)) applyCallbackDelegateRequest(waiting);
    changeDelegates(add, delegate);
}

void TransportCommunicatorImplementation::changeDelegates(bool add, TransportCommunicatorCallbackDelegate* delegate) {
    if (add) {
        // A delegate added twice keeps its first registration.
        delegates_.emplace(delegate, ++additions_);
    } else {
        delegates_.erase(delegate);
    }
}

template <typename Call>
void TransportCommunicatorImplementation::forEachDelegate(Call&& call) {
    // The set may change under a callback (a transport that leaves, a simulation destroyed in its
    // callback): the dispatch walks a copy and asks the set before each call.
    const std::vector<std::pair<TransportCommunicatorCallbackDelegate*, uint64_t>> registered(delegates_.begin(),
                                                                                           delegates_.end());
    for (const auto& [delegate, addition] : registered) {
        const auto still = delegates_.find(delegate);
        if (still == delegates_.end() || still->second != addition) continue;
        call(*delegate);
    }
}

void TransportCommunicatorImplementation::throwErrorIfNoDelegatesAreRegistered(const std::string& what,
                                                                               const std::string& function) {
    if (!delegates_.empty()) return;
    // A delegate added just before the data flowed may still wait in the request socket.
    zmq::message_t request;
    while (delegates_.empty() && device_->receiveOutOfTurn(requestSocket_, request)) {
        applyCallbackDelegateRequest(request);
    }
    if (!delegates_.empty()) return;
    const std::string text = "attempted to dispatch " + what + ", but there are no callback delegates registered";
    TWPDW_LOG(PANIC, "%s", text.c_str());
    throw std::runtime_error("TWPDeviceWrapper::TransportCommunicatorImplementation::" + function + ": " + text);
}

void TransportCommunicatorImplementation::dispatchOutboundDataToDelegates(const void* data, size_t length,
                                                                          TransportProtocolType::Value channel) {
    throwErrorIfNoDelegatesAreRegistered("outbound data", "dispatchOutboundDataToDelegates");
    forEachDelegate([&](TransportCommunicatorCallbackDelegate& delegate) {
        delegate.outboundDataReadyForTransport(data, length, channel);
    });
}

void TransportCommunicatorImplementation::dispatchFrameStreamControlRequestToDelegates(bool start) {
    throwErrorIfNoDelegatesAreRegistered("frame stream control request", "dispatchFrameStreamControlRequestToDelegates");
    forEachDelegate([&](TransportCommunicatorCallbackDelegate& delegate) { delegate.frameStreamControlRequest(start); });
}

}  // namespace TWPDeviceWrapper

#undef TWPDW_SOURCE_FILE
