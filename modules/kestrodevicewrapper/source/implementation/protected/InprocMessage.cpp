#include "modules/kestrodevicewrapper/source/implementation/protected/InprocMessage.h"

#include <algorithm>
#include <thread>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/LogDispatcher.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ZMQSocketEventLoop.h"

#define TWPDW_SOURCE_FILE "InprocMessage"

namespace TWPDeviceWrapper::detail {

namespace {

// How often a waiter looks at whether the answering loop has ended.
constexpr std::chrono::milliseconds kLoopCheckInterval{50};
// How often a request the full queue refused is offered again.
constexpr std::chrono::milliseconds kRoomCheckInterval{1};

}  // namespace

MessageBuilder& MessageBuilder::addText(const std::string& text) {
    add(static_cast<uint32_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
}

MessageBuilder& MessageBuilder::addBytes(const void* data, size_t length) {
    add(static_cast<uint64_t>(length));
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (length > 0) bytes_.insert(bytes_.end(), bytes, bytes + length);
    return *this;
}

const uint8_t* MessageReader::advance(size_t length) {
    if (length > left_) throw std::runtime_error("Malformed in-process message: it ends early");
    const uint8_t* start = at_;
    at_ += length;
    left_ -= length;
    return start;
}

std::string MessageReader::takeText() {
    const auto length = take<uint32_t>();
    const auto* bytes = advance(length);
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

std::pair<const uint8_t*, size_t> MessageReader::takeBytes() {
    const auto length = take<uint64_t>();
    if (length > left_) throw std::runtime_error("Malformed in-process message: it ends early");
    return {advance(static_cast<size_t>(length)), static_cast<size_t>(length)};
}

bool sendWithoutWaiting(zmq::socket_t& socket, zmq::message_t& message) {
    if (socket.send(message, zmq::send_flags::dontwait)) return true;
    // A sender reads its reader's notices of what it has taken only now and then, so a queue that
    // has room may look full. Reading the socket's events takes in those notices; only a queue
    // that is still full then drops the message.
    if ((socket.get(zmq::sockopt::events) & ZMQ_POLLOUT) == 0) return false;
    return socket.send(message, zmq::send_flags::dontwait).has_value();
}

void sendToAddress(zmq::context_t& context, const std::string& address, zmq::message_t message) {
    zmq::socket_t push = makeZMQSocket(context, zmq::socket_type::push);
    push.connect(address);
    sendWithoutWaiting(push, message);
}

bool OrderedPoster::post(const std::string& address, zmq::message_t message) { return offer(address, message); }

bool OrderedPoster::postWhenTaken(const std::string& address, zmq::message_t message,
                                  const std::function<bool()>& giveUp, const std::function<void()>& beforeWaiting) {
    // A refused send leaves the message with its sender, so the same message is offered again.
    for (bool first = true; !offer(address, message); first = false) {
        if (giveUp()) return false;
        if (first && beforeWaiting) beforeWaiting();
        std::this_thread::sleep_for(kRoomCheckInterval);
    }
    return true;
}

bool OrderedPoster::offer(const std::string& address, zmq::message_t& message) {
    std::scoped_lock lock(mutex_);
    auto socket = sockets_.find(address);
    if (socket == sockets_.end()) {
        zmq::socket_t push = makeZMQSocket(context_, zmq::socket_type::push);
        push.connect(address);
        socket = sockets_.emplace(address, std::move(push)).first;
    }
    return sendWithoutWaiting(socket->second, message);
}

bool OrderedPoster::postWithoutLoss(const std::string& address, zmq::message_t message, bool onLoopThread,
                                    const std::function<bool()>& loopEnded) {
    if (offer(address, message)) return true;
    // Any loop thread sends at once, never waiting for another loop (see the header).
    if (onLoopThread || currentlyRunningAnEventLoop()) {
        zmq::socket_t push = makeZMQSocket(context_, zmq::socket_type::push);
        push.connect(address);
        return sendWithoutWaiting(push, message);
    }
    return postWhenTaken(address, std::move(message), loopEnded, [&address] {
        TWPDW_LOG(WARN, "the request queue of %s is full: the message waits for the loop", address.c_str());
    });
}

void OrderedPoster::close() noexcept {
    std::scoped_lock lock(mutex_);
    for (auto& [address, socket] : sockets_) socket.close();
    sockets_.clear();
}

ReplyWait waitForReply(zmq::socket_t& socket, zmq::message_t& reply,
                       std::optional<std::chrono::steady_clock::time_point> deadline,
                       const std::function<bool()>& loopEnded) {
    for (;;) {
        if (socket.recv(reply, zmq::recv_flags::dontwait)) return ReplyWait::received;
        if (loopEnded && loopEnded()) return ReplyWait::loopEnded;
        auto wait = kLoopCheckInterval;
        if (deadline) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= *deadline) return ReplyWait::timedOut;
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
        }
        zmq::pollitem_t item{socket.handle(), 0, ZMQ_POLLIN, 0};
        try {
            zmq::poll(&item, 1, wait);
        } catch (const zmq::error_t& error) {
            if (error.num() != EINTR) throw;
        }
    }
}

}  // namespace TWPDeviceWrapper::detail

#undef TWPDW_SOURCE_FILE
