#include "modules/kestrodevicewrapper/source/implementation/protected/TransportCommunicatorImplementation.h"

#include <cerrno>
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
    if (!add && device_->loopHasEnded()) {
        // Nothing dispatches any more, and no loop would answer.
        removeAfterTheLoop(delegate);
        return;
    }
    zmq::socket_t replySocket;
    std::string replyAddress;
    if (waitForIt) {
        replySocket = makeZMQSocket(context_, zmq::socket_type::pull);
        replyAddress = bindZMQSocketToUniqueAddress(replySocket, "inproc://TransportCommunicator_delegateRequestReply", -1);
    }
    if (!postRequest(add, delegate, replyAddress) || !waitForIt) return;
    zmq::message_t reply;
    detail::waitForReply(replySocket, reply, std::nullopt, [this] { return device_->loopHasEnded(); });
}

// The reply address travels as text, not as a pointer to the caller's string, which would be
// gone by the time the loop reads a request nobody waits for.
bool TransportCommunicatorImplementation::postRequest(bool add, TransportCommunicatorCallbackDelegate* delegate,
                                                      const std::string& replyAddress) {
    zmq::message_t request = detail::MessageBuilder()
                                 .add<uint8_t>(add ? 1 : 0)
                                 .add(reinterpret_cast<uintptr_t>(delegate))
                                 .addText(replyAddress)
                                 .build();
    // An addition the queue cannot take would leave the set as it is while the caller believes it
    // changed (and a waited-for one would wait for ever): it is refused instead.
    if (add) {
        if (!device_->poster().post(requestAddress_, std::move(request))) throw zmq::error_t(EAGAIN);
        return true;
    }
    // A removal is never refused: it is made where a delegate goes away, often in a destructor,
    // which cannot handle a failure. The loop applies it in its own time; until then the mark
    // keeps every dispatch from calling the delegate.
    std::unique_lock lock(callStateMutex_);
    ++removalsOnTheWay_[delegate];
    lock.unlock();
    bool posted = false;
    try {
        // A full queue takes the removal once the loop has read some requests. The lock is not
        // held meanwhile: the loop needs it to dispatch and to apply requests.
        posted = device_->poster().postWhenTaken(
            requestAddress_, std::move(request), [this] { return device_->loopHasEnded(); },
            [delegate] {
                TWPDW_LOG(WARN, "the request queue is full: the removal of callback delegate %p waits for the loop",
                          static_cast<void*>(delegate));
            });
    } catch (...) {
        lock.lock();
        if (--removalsOnTheWay_[delegate] == 0) removalsOnTheWay_.erase(delegate);
        throw;
    }
    lock.lock();
    if (!posted) {
        // The loop ended before it took the removal: nothing dispatches any more.
        changeDelegates(false, delegate);
        if (--removalsOnTheWay_[delegate] == 0) removalsOnTheWay_.erase(delegate);
        return false;
    }
    // A call of this delegate already under way ends before the removal returns; calls of other
    // delegates are none of its business.
    callEnded_.wait(lock, [&] { return callsUnderWay_.count(delegate) == 0; });
    return true;
}

void TransportCommunicatorImplementation::removeAfterTheLoop(TransportCommunicatorCallbackDelegate* delegate) {
    // No loop thread uses the set any more; the lock keeps removals made on several threads
    // apart.
    std::scoped_lock lock(callStateMutex_);
    changeDelegates(false, delegate);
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
    if (!add) {
        // Every posted removal was marked on its way.
        std::scoped_lock lock(callStateMutex_);
        const auto marked = removalsOnTheWay_.find(delegate);
        if (marked != removalsOnTheWay_.end() && --marked->second == 0) removalsOnTheWay_.erase(marked);
    }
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

bool TransportCommunicatorImplementation::isCallable(TransportCommunicatorCallbackDelegate* delegate,
                                                     uint64_t addition) const {
    const auto still = delegates_.find(delegate);
    return still != delegates_.end() && still->second == addition && removalsOnTheWay_.count(delegate) == 0;
}

template <typename Call>
void TransportCommunicatorImplementation::forEachDelegate(Call&& call) {
    // The set may change under a callback (a transport that leaves, a simulation destroyed in its
    // callback): the dispatch walks a copy and asks the set before each call. A removal from
    // another thread is seen by the next call, and waits for the call of its delegate under way.
    // No lock is held during a call, so a removal never waits for another delegate's call.
    const std::vector<std::pair<TransportCommunicatorCallbackDelegate*, uint64_t>> registered(delegates_.begin(),
                                                                                           delegates_.end());
    for (const auto& [delegate, addition] : registered) {
        {
            std::scoped_lock lock(callStateMutex_);
            if (!isCallable(delegate, addition)) continue;
            ++callsUnderWay_[delegate];
        }
        // Counted off however the call ends, so that a waiting removal is never left waiting.
        struct CallUnderWay {
            TransportCommunicatorImplementation& self;
            TransportCommunicatorCallbackDelegate* delegate;
            ~CallUnderWay() {
                std::scoped_lock lock(self.callStateMutex_);
                const auto running = self.callsUnderWay_.find(delegate);
                if (--running->second == 0) self.callsUnderWay_.erase(running);
                self.callEnded_.notify_all();
            }
        } const underWay{*this, delegate};
        call(*delegate);
    }
}

bool TransportCommunicatorImplementation::hasCallableDelegate() const {
    std::scoped_lock lock(callStateMutex_);
    for (const auto& [delegate, addition] : delegates_) {
        if (isCallable(delegate, addition)) return true;
    }
    return false;
}

void TransportCommunicatorImplementation::throwErrorIfNoDelegatesAreRegistered(const std::string& what,
                                                                               const std::string& function) {
    if (hasCallableDelegate()) return;
    // A delegate added just before the data flowed may still wait in the request socket; a
    // delegate whose removal is on its way counts as gone. The waiting requests are applied
    // before the refusal: the request socket is another socket than the data's, so otherwise
    // the first bytes or frame-stream request after an addition could find the set still empty
    // and be refused and lost (a request that never reaches the accessory, its caller waiting
    // for an answer that cannot come).
    zmq::message_t request;
    while (!hasCallableDelegate() && device_->receiveOutOfTurn(requestSocket_, request)) {
        applyCallbackDelegateRequest(request);
    }
    if (hasCallableDelegate()) return;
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
