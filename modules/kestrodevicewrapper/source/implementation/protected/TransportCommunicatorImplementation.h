#pragma once
// The device's side of the transport: the set of transport delegates (changed only on the
// device's loop thread, through the request socket that the loop serves) and the dispatch of
// outbound bytes and frame stream requests to them.
//
// A removal posted from another thread marks the delegate before it returns: from then on no
// dispatch calls it, although the loop applies the removal in its own time. It then waits until
// no call of that delegate runs; calls of other delegates do not hold it up. A delegate's calls
// must therefore not wait for a thread that is removing that same delegate.
//
// An addition that the request socket's queue cannot take (the loop has fallen some thousand
// requests behind) is refused with zmq::error_t (EAGAIN) and changes nothing; it is never dropped
// as if it had been posted. A removal is never refused nor dropped: it waits until the queue takes
// it, and once the loop has ended it is applied at once, since nothing dispatches any more.
//
// Request messages: add flag (uint8), delegate pointer, reply address (text; empty for none).
// With a reply address the loop answers one byte once the change is applied, so that a delegate
// about to be destroyed can be sure the device will not call it again.

#include <condition_variable>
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
    // that is running. Made on another thread, a removal returns once no call of that delegate
    // runs, and no later dispatch calls it. An addition the full queue cannot take throws
    // zmq::error_t (EAGAIN) and changes nothing; a removal waits until the queue takes it.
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
    // Posts the request: an addition throws zmq::error_t (EAGAIN) when the queue is full, a
    // removal waits until the queue takes it. A removal is marked on the way first, and returns
    // once no call of the delegate runs. Returns false when the loop had ended and the removal
    // was applied here instead (no answer will come).
    bool postRequest(bool add, TransportCommunicatorCallbackDelegate* delegate, const std::string& replyAddress);
    // Applies a removal on the caller's thread once the loop has ended.
    void removeAfterTheLoop(TransportCommunicatorCallbackDelegate* delegate);
    // Whether the delegate is registered and no removal of it is on the way; loop thread, under
    // callStateMutex_.
    bool isCallable(TransportCommunicatorCallbackDelegate* delegate, uint64_t addition) const;
    // Whether any delegate is callable; loop thread.
    bool hasCallableDelegate() const;
    // Calls every delegate registered when the dispatch began and still registered when its turn
    // comes, in address order, each counted as under way while it runs (no lock is held during a
    // call). A callback may change the set: one added during the dispatch is called from the next
    // one on, one removed is not called again.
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
    // Guards the two maps below; held only briefly, never while a delegate runs, so that a
    // removal waits for the calls of the delegate it removes and for no other.
    mutable std::mutex callStateMutex_;
    std::condition_variable callEnded_;  // a call of a delegate has ended
    // The removals posted and not yet applied, per delegate; guarded by callStateMutex_.
    std::map<TransportCommunicatorCallbackDelegate*, size_t> removalsOnTheWay_;
    // The calls running on the loop thread, per delegate (a call may lead to another dispatch);
    // guarded by callStateMutex_.
    std::map<TransportCommunicatorCallbackDelegate*, size_t> callsUnderWay_;
};

}  // namespace TWPDeviceWrapper
