#pragma once
// The phone side of the packet protocol for one accessory, run entirely on one loop thread. It
// owns the protocol's phone object, the device's message context, the pull sockets at the fixed
// request addresses, the device delegates, what the sled has told it (sled information, battery,
// frame settings), the TransportCommunicator and the loop.
//
// Bytes from the accessory arrive as messages, go into the phone object's parser and come back
// out as protocol callbacks, which become delegate calls and replies to waiting callers. Bytes
// the phone object sends go out through the transport delegates. While the loop runs, every field
// that changes after construction is read and written on the loop thread only, but for the reply
// time-out (atomic) and poster_, whose sockets callers' threads open and use under its own mutex;
// once the loop has ended, callers' threads remove delegates under a mutex of its own, and the
// destructor takes everything down after the loop has stopped. Callers on other
// threads reach this object through the request addresses (RequestAddresses.h) and the few
// thread-safe members below.
//
// Request messages (MessageBuilder layouts, in this order):
//   callback delegate: add (uint8), delegate pointer, reply address (text)  -> reply: one byte 1
//   frame capture: one byte, 1 start, 0 stop
//   firmware upgrade: the firmware file's path (text)
//   device reboot: requested mode (int32), reply address (text)               -> reply: mode (int32)
//   device option: the option text (text)
//   file open: path (text), mode (int32, 'r' or 'w'), reply address (text)    -> reply: result (int32)
//   file IO: descriptor (int32), read (uint8), close (uint8), data (bytes), reply address (text)
//                                                                               -> reply: result (int32), data (bytes)
//   connectivity change: one byte, 1 up, 0 down
//   inbound config, file IO and frame data: the received bytes

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <zmq.hpp>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/DeviceCallbackDelegate.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ImageFormats/FrameMetadata.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/TransportCommunicator.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ZMQSocketEventLoop.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/InprocMessage.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolPhoneFunctions.h"

namespace TWPDeviceWrapper {

class DeviceImplementation final {
public:
    DeviceImplementation();
    ~DeviceImplementation();
    DeviceImplementation(const DeviceImplementation&) = delete;
    DeviceImplementation& operator=(const DeviceImplementation&) = delete;

    // Thread-safe members.
    bool currentlyRunningOnLoopThread() const noexcept { return loop_->currentlyRunningOnLoopThread(); }
    // The loop ended after a failure: blocking operations then fail at once.
    bool loopHasEnded() const noexcept { return loop_->hasFailed(); }
    zmq::context_t& context() noexcept { return context_; }
    // Receives a waiting message of one of the loop's sockets out of its turn (on the loop
    // thread, through the loop, which then serves that socket again; after the loop, directly).
    bool receiveOutOfTurn(zmq::socket_t& socket, zmq::message_t& message) {
        return loop_ ? loop_->receiveOutOfTurn(socket, message)
                     : socket.recv(message, zmq::recv_flags::dontwait).has_value();
    }
    TransportCommunicator& transportCommunicator() noexcept { return *transport_; }
    // Requests to the loop's fixed addresses, in the order they are posted.
    detail::OrderedPoster& poster() noexcept { return poster_; }
    // How long a file stream or a reboot waits for each answer (10 s).
    std::chrono::milliseconds replyTimeout() const noexcept {
        return std::chrono::milliseconds(replyTimeoutMilliseconds_.load(std::memory_order_relaxed));
    }

    // The caller's side of a delegate request: refused on the loop thread with the deadlock
    // text; otherwise waits, without time limit, for the loop's acknowledgement. An addition is
    // refused with std::runtime_error once the loop has ended, and with zmq::error_t (EAGAIN)
    // when the request queue is full. A removal is never refused: it waits until the full queue
    // takes it, and once the loop has ended it is applied at once, since nothing dispatches any
    // more.
    void sendBlockingCallbackDelegateRequest(bool add, DeviceCallbackDelegate* delegate);
    // The caller's side of a reboot request: refused like a delegate addition (the deadlock text
    // on the loop thread, std::runtime_error once the loop has ended, zmq::error_t (EAGAIN) at
    // once when the request queue is full); waits for the sled's answer for at most the reply
    // time-out (then std::runtime_error).
    DeviceOperatingMode::Value sendBlockingRebootRequest(DeviceOperatingMode::Value mode);
    // Throws the deadlock text on the loop thread.
    void refuseOnLoopThread() const;

private:
    // Tests shorten the reply time-out to see a late answer without waiting 10 s.
    friend struct DeviceImplementationTestAccess;
    void setReplyTimeout(std::chrono::milliseconds timeout) noexcept {
        replyTimeoutMilliseconds_.store(timeout.count(), std::memory_order_relaxed);
    }

    using Handler = bool (*)(DeviceImplementation*, const zmq::message_t&, bool);

    // Request handlers (loop thread).
    static bool handleCallbackDelegateRequest(DeviceImplementation* self, const zmq::message_t& message, bool more);
    static bool handleFrameCaptureRequest(DeviceImplementation* self, const zmq::message_t& message, bool more);
    static bool handleFirmwareUpgradeRequest(DeviceImplementation* self, const zmq::message_t& message, bool more);
    static bool handleDeviceRebootRequest(DeviceImplementation* self, const zmq::message_t& message, bool more);
    static bool handleDeviceOptionRequest(DeviceImplementation* self, const zmq::message_t& message, bool more);
    static bool handleFileOpenRequest(DeviceImplementation* self, const zmq::message_t& message, bool more);
    // The requester at the reply address stopped waiting for its open: forgets the address and
    // closes the file if it is open already (else the late answer closes it).
    void abandonFileOpenRequest(const std::string& path, const std::string& replyAddress);
    static bool handleFileIORequest(DeviceImplementation* self, const zmq::message_t& message, bool more);
    static bool handleConnectivityChangeRequest(DeviceImplementation* self, const zmq::message_t& message, bool more);
    static bool handleInboundTWPConfigData(DeviceImplementation* self, const zmq::message_t& message, bool more);
    static bool handleInboundTWPFileIOData(DeviceImplementation* self, const zmq::message_t& message, bool more);
    static bool handleInboundTWPFrameData(DeviceImplementation* self, const zmq::message_t& message, bool more);

    // Protocol callbacks (loop thread, inside the phone object's calls), each of the phone
    // object's callback type: the owner first, and file data read-only, as the parsed packet
    // holds it. None lets an exception through: each logs it at PANIC and gives the library its
    // failure result.
    static void twpFrameReceived(void* owner, const uint8_t* thermal, uint64_t thermalLength, const uint8_t* visual,
                                 uint64_t visualLength, const TWProtocolMixedTypeKeyValuePair* pairs, uint64_t count) noexcept;
    static void twpFileOpenRequestResponseReceived(void* owner, int32_t descriptor, const char* path,
                                                   TWProtocolFileOpenMode mode, void* context) noexcept;
    static void twpFileRequestResponseReceived(void* owner, int32_t result, int32_t descriptor, const uint8_t* buffer,
                                               void* context) noexcept;
    static void twpSledInformationReceived(void* owner, TWProtocolSledOperatingMode mode,
                                           const TWProtocolMixedTypeKeyValuePair* pairs, size_t count) noexcept;
    static void twpBatteryVoltageUpdateReceived(void* owner, float volts, int32_t percent) noexcept;
    static void twpBatteryChargingStateUpdateReceived(void* owner, TWProtocolBatteryChargingState state) noexcept;
    static int32_t twpOutgoingBufferCallback(void* owner, const uint8_t* bytes, size_t length,
                                             TWProtocolPacketProtocolType type) noexcept;
    static void twpOptionStatusCallback(void* owner, const char* name, const TWProtocolMixedTypeValueContainer* value) noexcept;
    static void twpFirmwareUpgradeStatusHandlerFunction(void* owner, const char* text,
                                                        TWProtocolFirmwareUpgradeStatusUpdateType kind,
                                                        void* context) noexcept;
    static void twpRebootRequestResultHandlerFunction(void* owner, TWProtocolSledOperatingMode requestedMode,
                                                      TWProtocolSledOperatingMode resultingMode, void* context) noexcept;

    void parseInbound(const zmq::message_t& message, TWProtocolPacketProtocolType type);
    // Before data is parsed or a request made while the link is down, and before a link down is
    // applied: the messages already waiting on the connectivity socket, or on the three data
    // sockets.
    void applyWaitingConnectivityChangesUntilLinkUp();
    void handleWaitingInboundData();
    void applyConnectivityChange(bool up);
    // Takes every link change waiting on the connectivity socket: whether the last one is a
    // link-up (false when none waits).
    bool linkIsBackUpAlready();

    // Replies to a kept address leave through one socket kept with it, so that they arrive in
    // the order sent (an immediate reply and a late status of the accessory, say); others through
    // a socket of their own.
    void sendReply(const std::string& address, zmq::message_t message);
    void replyToFileRequest(const std::string& address, int32_t result, const uint8_t* buffer, size_t length);
    // The device keeps each waiting caller's reply address under a token that the protocol
    // carries as its context; a token that is no longer kept finds nothing.
    void* keepReplyAddress(const std::string& address);
    std::string* keptReplyAddress(void* context);
    void forgetReplyAddress(void* context);
    // Whether the descriptor is open for the requester at this reply address.
    bool holdsDescriptor(const std::string& replyAddress, int32_t descriptor);
    void frameReceived(const uint8_t* thermal, uint64_t thermalLength, const uint8_t* visual, uint64_t visualLength,
                       const TWProtocolMixedTypeKeyValuePair* pairs, uint64_t count);
    void sledInformationReceived(TWProtocolSledOperatingMode mode, const TWProtocolMixedTypeKeyValuePair* pairs,
                                 size_t count);
    void optionStatusReceived(const char* name, const TWProtocolMixedTypeValueContainer& value);

    template <typename Call>
    void forEachDelegate(Call&& call);
    // Applies a removal on the caller's thread once the loop has ended.
    void removeAfterTheLoop(DeviceCallbackDelegate* delegate);

    enum SocketIndex : size_t {
        callbackDelegateSocket,
        frameCaptureSocket,
        firmwareUpgradeSocket,
        deviceRebootSocket,
        deviceOptionSocket,
        fileOpenSocket,
        fileIOSocket,
        connectivityChangeSocket,
        inboundConfigSocket,
        inboundFileIOSocket,
        inboundFrameSocket,
        socketCount
    };

    struct PhoneDeviceDeleter {
        void operator()(TWProtocolPhoneDevice* phone) const noexcept { TWProtocol_phone_destroy(phone); }
    };

    FrameSettings frameSettings_;
    std::unique_ptr<TWProtocolPhoneDevice, PhoneDeviceDeleter> phone_;
    std::set<DeviceCallbackDelegate*> delegates_;  // the loop's; after the loop, under the mutex below
    std::mutex delegatesAfterTheLoopMutex_;
    zmq::context_t context_;
    std::array<zmq::socket_t, socketCount> sockets_;
    detail::OrderedPoster poster_{context_};
    std::unique_ptr<ZMQSocketEventLoop<DeviceImplementation>> loop_;
    bool connected_ = false;
    DeviceInformation information_;
    bool chargingStateKnown_ = false;
    BatteryChargingState::Value chargingState_ = BatteryChargingState::BAD;
    bool batteryKnown_ = false;
    float batteryVoltage_ = BATTERY_VOLTAGE_BAD;
    int batteryPercentage_ = 0;
    std::unique_ptr<TransportCommunicator> transport_;

    struct KeptReplyAddress {
        std::string address;
        zmq::socket_t socket;  // connected on the first reply
    };
    std::map<uintptr_t, KeptReplyAddress> replyAddresses_;  // by token
    std::map<int32_t, uintptr_t> descriptorTokens_;     // the reply token of each open descriptor
    uintptr_t nextReplyToken_ = 1;
    std::atomic<int64_t> replyTimeoutMilliseconds_{10000};
};

}  // namespace TWPDeviceWrapper
