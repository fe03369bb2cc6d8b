#pragma once
// The in-process messages of the device wrapper and the simulated accessory carry values:
// numbers in this machine's byte order, texts and byte runs with their lengths. The one pointer
// they carry is a callback delegate's own address, in the device's and the transport's delegate
// requests: the loop keeps it in its delegate set and calls through it. The device's caller waits
// until the loop has applied the request (and a removal made after the loop has ended is applied
// by the caller itself), so no request with that address is left for the loop after the delegate
// goes. The transport's addition returns at once and its removal waits only for a call of that
// delegate under way (and for room in a full request queue), so a request with the address may
// still be queued after the delegate is
// gone. That is safe: applying a request only inserts the address into the set or erases it,
// never calling through it; requests are applied in the order they were posted, so a queued
// addition is undone by the removal behind it; and a removal marks the delegate before it is
// posted, so no dispatch calls it while the removal waits in the queue. No message points
// into the sender's own request memory: a sender that gave up leaves nothing to be read after it
// is freed, and a dropped message leaks nothing. These layouts never leave the process.
//
// Also here: the short-lived sockets of one request and the bounded wait for a reply.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <zmq.hpp>

namespace TWPDeviceWrapper::detail {

class MessageBuilder {
public:
    template <typename Value>
    MessageBuilder& add(const Value& value) {
        static_assert(std::is_trivially_copyable_v<Value>);
        const size_t at = bytes_.size();
        bytes_.resize(at + sizeof value);
        std::memcpy(bytes_.data() + at, &value, sizeof value);
        return *this;
    }
    // A 32-bit length and the text's bytes.
    MessageBuilder& addText(const std::string& text);
    // A 64-bit length and the bytes.
    MessageBuilder& addBytes(const void* data, size_t length);

    zmq::message_t build() const { return zmq::message_t(bytes_.data(), bytes_.size()); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Reads what a MessageBuilder wrote, in the same order. A message too short for what is read
// throws std::runtime_error.
class MessageReader {
public:
    explicit MessageReader(const zmq::message_t& message)
        : at_(static_cast<const uint8_t*>(message.data())), left_(message.size()) {}
    MessageReader(const uint8_t* bytes, size_t length) : at_(bytes), left_(length) {}

    template <typename Value>
    Value take() {
        static_assert(std::is_trivially_copyable_v<Value>);
        Value value;
        std::memcpy(&value, advance(sizeof value), sizeof value);
        return value;
    }
    std::string takeText();
    // The bytes stay in the message.
    std::pair<const uint8_t*, size_t> takeBytes();

private:
    const uint8_t* advance(size_t length);

    const uint8_t* at_;
    size_t left_;
};

// Sends without waiting; returns whether the message was queued. A full queue (EAGAIN, after the
// socket has taken in its reader's notices of what it has read) drops the message and returns
// false; callers that may drop it ignore the result. Other failures throw zmq::error_t.
bool sendWithoutWaiting(zmq::socket_t& socket, zmq::message_t& message);

// Sends one message to the address through a push socket of its own, connected for this one
// send and closed again (for replies, each to an address of its own).
void sendToAddress(zmq::context_t& context, const std::string& address, zmq::message_t message);

// Posts requests to fixed addresses so that the requests to one address arrive in the order they
// were posted, whichever threads post them: one push socket per address, kept and used under a
// mutex. (Short-lived sockets would each bring a pipe of their own, and a receiver takes from
// its pipes in turn, so two requests of one caller could change places.) post never waits: a full
// queue drops the message, and post returns false then. postWhenTaken offers the message again
// until the queue takes it.
class OrderedPoster {
public:
    explicit OrderedPoster(zmq::context_t& context) : context_(context) {}
    OrderedPoster(const OrderedPoster&) = delete;
    OrderedPoster& operator=(const OrderedPoster&) = delete;

    bool post(const std::string& address, zmq::message_t message);
    // Like post, but a message the full queue cannot take is offered again, a millisecond apart
    // and without holding the poster between offers, until the queue takes it (true) or giveUp()
    // holds (false; the message was not posted). beforeWaiting() is called once, before the
    // first wait.
    bool postWhenTaken(const std::string& address, zmq::message_t message, const std::function<bool()>& giveUp,
                       const std::function<void()>& beforeWaiting);
    // For messages whose loss nobody would hear of (a link change, a command the caller takes as
    // given): like post, but a message the full queue cannot take is not dropped. On a thread
    // that runs no event loop it is offered again as postWhenTaken does, after a WARN line, until
    // the queue takes it (true) or loopEnded() holds (false: nothing reads the queue any more).
    // A thread that runs an event loop never waits here: on the loop thread that reads the
    // address (onLoopThread), which alone would empty the queue, waiting would never end, and a
    // thread of another loop could wait for a loop that is itself waiting for room in this
    // thread's own full queue. There the message goes through a push socket of its own instead,
    // whose new pipe always takes it (it may then be served before messages queued earlier).
    bool postWithoutLoss(const std::string& address, zmq::message_t message, bool onLoopThread,
                         const std::function<bool()>& loopEnded);
    // Closes the sockets; must come before the context closes.
    void close() noexcept;

private:
    bool offer(const std::string& address, zmq::message_t& message);

    zmq::context_t& context_;
    std::mutex mutex_;
    std::map<std::string, zmq::socket_t> sockets_;  // guarded by mutex_
};

enum class ReplyWait { received, timedOut, loopEnded };

// Waits for one message on the socket: until the deadline (none: without limit), or until
// loopEnded() reports that the loop that would answer has ended.
ReplyWait waitForReply(zmq::socket_t& socket, zmq::message_t& reply,
                       std::optional<std::chrono::steady_clock::time_point> deadline,
                       const std::function<bool()>& loopEnded);

}  // namespace TWPDeviceWrapper::detail
