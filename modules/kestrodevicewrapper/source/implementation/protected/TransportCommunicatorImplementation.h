#pragma once
// The device's side of the transport: the set of transport delegates (changed only on the
// device's loop thread, through the request socket that the loop serves) and the dispatch of
// outbound bytes and frame stream requests to them.
//
// A removal posted from another thread marks the delegate before it returns, under the lock that
// every call of a delegate runs under: from then on no dispatch calls it, although the loop
// applies the removal in its own time, and a call already running has ended. A delegate's calls
// must therefore not wait for a thread that is removing a transport delegate.
//
// Request messages: add flag (uint8), delegate pointer, reply address (text; empty for none).
// With a reply address the loop answers one byte once the change is applied, so that a delegate
// about to be destroyed can be sure the device will not call it again.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <zmq.hpp>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/DeviceCallbackDelegate.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ZMQSocketEventLoop.h"

namespace TWPDeviceWrapper {

class DeviceImplementation;

class TransportCommunicatorImplementation final {
public:
    TransportCommunicatorImplementation(zmq::context_t* context, DeviceImplementation* device);
    TransportCommunicatorImplementation(const TransportCommunicatorImplementation&) = delete;
    TransportCommunicatorImplementation& operator=(const TransportCommunicatorImplementation&) = delete;

    // The device loop's entry for the request socket.
    const ZMQSocketEventHandler<DeviceImplementation>& loopEntry() const { return loopEntry_; }
    const std::string& requestAddress() const { return requestAddress_; }
    DeviceImplementation& device() { return *device_; }

    // Posts a change of the delegate set. With waitForIt the call returns once the loop has
    // applied it, or when the device's loop has ended. Made on the loop thread itself (inside a
    // delegate's callback), a waited-for change and every removal are applied at once, after the
    // requests already waiting: a delegate that leaves is not called again, even by the dispatch
    // that is running. Made on another thread, a removal returns once no call of the delegate
    // runs, and no later dispatch calls it.
    void postCallbackDelegateRequest(bool add, TransportCommunicatorCallbackDelegate* delegate, bool waitForIt);

    // Loop thread only.
    void dispatchOutboundDataToDelegates(const void* data, size_t length, TransportProtocolType::Value channel);
    void dispatchFrameStreamControlRequestToDelegates(bool start);

    static bool handleCallbackDelegateRequest(DeviceImplementation* device, const zmq::message_t& message, bool more);

private:
    // Applies the requests already waiting; then, when still no delegate is registered (one
    // whose removal is on its way counts as gone), logs at PANIC "attempted to dispatch <what>,
    // but there are no callback delegates registered" and throws std::runtime_error with
    // "TWPDeviceWrapper::TransportCommunicatorImplementation::" + function + ": " and that text.
    void throwErrorIfNoDelegatesAreRegistered(const std::string& what, const std::string& function);
    void applyCallbackDelegateRequest(const zmq::message_t& message);
    // Adds the delegate to the set, or removes it; on the loop thread only.
    void changeDelegates(bool add, TransportCommunicatorCallbackDelegate* delegate);
    void applyWaitingRequestsThenChange(bool add, TransportCommunicatorCallbackDelegate* delegate);
    // Posts the request; a removal is marked on the way first, under callMutex_.
    void postRequest(bool add, TransportCommunicatorCallbackDelegate* delegate, const std::string& replyAddress);
    // Whether the delegate is registered and no removal of it is on the way; loop thread, under
    // callMutex_.
    bool isCallable(TransportCommunicatorCallbackDelegate* delegate, uint64_t addition) const;
    // Whether any delegate is callable; loop thread.
    bool hasCallableDelegate() const;
    // Calls every delegate registered when the dispatch began and still registered when its turn
    // comes, in address order, each under callMutex_. A callback may change the set: one added
    // during the dispatch is called from the next one on, one removed is not called again.
    template <typename Call>
    void forEachDelegate(Call&& call);

    // Each delegate with the number of the addition that registered it, so that a delegate
    // removed and added again during a dispatch counts as added then. Loop thread only.
    std::map<TransportCommunicatorCallbackDelegate*, uint64_t> delegates_;
    uint64_t additions_ = 0;  // loop thread only
    zmq::context_t& context_;
    DeviceImplementation* device_;
    zmq::socket_t requestSocket_;
    std::string requestAddress_;
    ZMQSocketEventHandler<DeviceImplementation> loopEntry_;
    // Held around each call of a delegate and while a removal from another thread is marked.
    // Recursive: a delegate's call may change the set, which takes it again on the loop thread.
    mutable std::recursive_mutex callMutex_;
    // The removals posted and not yet applied, per delegate; guarded by callMutex_.
    std::map<TransportCommunicatorCallbackDelegate*, size_t> removalsOnTheWay_;
};

}  // namespace TWPDeviceWrapper
