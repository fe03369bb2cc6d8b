#include "modules/kestrodevicewrapper/source/implementation/protected/DeviceImplementation.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/FileIO/FileIOError.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ImageFormats/Frame.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/LogDispatcher.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/RequestAddresses.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/CallbackContainment.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/InprocMessage.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/TransportCommunicatorImplementation.h"

#define TWPDW_SOURCE_FILE "DeviceImplementation"

namespace TWPDeviceWrapper {

namespace {

constexpr const char* kDeadlockText =
    "Attempt to perform a blocking Device method on a DeviceCallbackDelegate callback!Aborting due to imminent deadlock";
constexpr uint8_t kDummyResponse = 1;
constexpr int kContextSocketLimit = 512000;
// A bound on the messages taken from one socket when waiting messages are handled out of turn.
constexpr int kMostWaitingMessages = 100000;

// The accessory's charging current: the device keeps no use for it.
void DeviceImplementation_twpBatteryChargingCurrentUpdateReceived(void*, int32_t) noexcept {}

const char* deviceModeText(int32_t mode) noexcept {
    return DeviceOperatingMode::asString(mode >= 0 && mode <= 2 ? static_cast<DeviceOperatingMode::Value>(mode)
                                                                : DeviceOperatingMode::INVALID);
}

const char* openModeText(int32_t mode) noexcept { return mode == TWPROTOCOL_FILE_OPEN_MODE_READ ? "reading" : "writing"; }

// The value's leading decimal integer; 0 when it has none, the largest size when it is too long
// (saturating keeps an overlong text from wrapping round to a small, wrong size).
size_t leadingDecimalInteger(const std::string& text) noexcept {
    size_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        const auto digit = static_cast<size_t>(c - '0');
        if (value > (std::numeric_limits<size_t>::max() - digit) / 10) return std::numeric_limits<size_t>::max();
        value = value * 10 + digit;
    }
    return value;
}

// The text a debug callback receives for any type of value. Only a string value holds a text
// pointer: reading the string member of a number or flag would follow a wild pointer, so other
// types are written out as text instead.
std::string optionValueText(const TWProtocolMixedTypeValueContainer& value) {
    switch (value.valueType) {
        case TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER: {
            char text[MAX_NUMBER_STRING_LENGTH];
            std::snprintf(text, sizeof text, "%1.15g", value.value.asNumber);
            return text;
        }
        case TWPROTOCOL_MIXED_VALUE_TYPE_BOOLEAN:
            return value.value.asBoolean != 0 ? "true" : "false";
        case TWPROTOCOL_MIXED_VALUE_TYPE_STRING:
            return value.value.asString != nullptr ? value.value.asString : "";
        case TWPROTOCOL_MIXED_VALUE_TYPE_OBJECT:
            return value.value.asObject != nullptr ? value.value.asObject : "";
        default:
            return "";
    }
}

// The text of a file request's immediate result in the log.
const char* immediateResultText(int32_t result) noexcept {
    return result > 0 ? "SUCCESS" : FileIOError::asString(FileIOError::fromIOResult(result));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and destruction

DeviceImplementation::DeviceImplementation() : phone_(TWProtocol_phone_create(this)) {
    if (!phone_) throw std::bad_alloc();  // no object is left with a null protocol object to call
    TWProtocolPhoneDevice* phone = phone_.get();
    TWProtocol_phone_setFrameReceivedCallback(phone, &DeviceImplementation::twpFrameReceived);
    TWProtocol_phone_setFileOpenResponseCallback(phone, &DeviceImplementation::twpFileOpenRequestResponseReceived);
    TWProtocol_phone_setFileRequestResponseCallback(phone, &DeviceImplementation::twpFileRequestResponseReceived);
    TWProtocol_phone_setSledInformationHandlerCallback(phone, &DeviceImplementation::twpSledInformationReceived);
    TWProtocol_phone_setBatteryVoltageUpdateHandlerCallback(phone, &DeviceImplementation::twpBatteryVoltageUpdateReceived);
    TWProtocol_phone_setBatteryChargingStateUpdateHandlerCallback(phone,
                                                                   &DeviceImplementation::twpBatteryChargingStateUpdateReceived);
    TWProtocol_phone_setBatteryChargingCurrentUpdateHandlerCallback(
        phone, &DeviceImplementation_twpBatteryChargingCurrentUpdateReceived);
    TWProtocol_phone_parser_setOutgoingBufferCallback(phone, &DeviceImplementation::twpOutgoingBufferCallback);
    TWProtocol_phone_setOptionStatusHandlerCallback(phone, &DeviceImplementation::twpOptionStatusCallback);
    TWProtocol_setLoggingCallback(&TWPDeviceWrapper_twpLoggingHandlerFunction);

    context_.set(zmq::ctxopt::io_threads, 1);
    context_.set(zmq::ctxopt::max_sockets, kContextSocketLimit);

    static constexpr const char* addresses[socketCount] = {
        CALLBACK_DELEGATE_REQUEST_ADDRESS,      FRAME_CAPTURE_REQUEST_ADDRESS,   FIRMWARE_UPGRADE_REQUEST_ADDRESS,
        DEVICE_REBOOT_REQUEST_ADDRESS,          DEVICE_OPTION_REQUEST_ADDRESS,   FILE_OPEN_REQUEST_ADDRESS,
        FILE_IO_REQUEST_ADDRESS,                CONNECTIVITY_CHANGE_REQUEST_ADDRESS,
        TWP_WRAPPER_INCOMING_CONFIG_DATA_ADDRESS, TWP_WRAPPER_INCOMING_FILEIO_DATA_ADDRESS,
        TWP_WRAPPER_INCOMING_FRAME_DATA_ADDRESS};
    static constexpr Handler handlers[socketCount] = {
        &handleCallbackDelegateRequest, &handleFrameCaptureRequest,       &handleFirmwareUpgradeRequest,
        &handleDeviceRebootRequest,     &handleDeviceOptionRequest,       &handleFileOpenRequest,
        &handleFileIORequest,           &handleConnectivityChangeRequest, &handleInboundTWPConfigData,
        &handleInboundTWPFileIOData,    &handleInboundTWPFrameData};
    static constexpr const char* handlerNames[socketCount] = {
        "handleCallbackDelegateRequest", "handleFrameCaptureRequest",       "handleFirmwareUpgradeRequest",
        "handleDeviceRebootRequest",     "handleDeviceOptionRequest",       "handleFileOpenRequest",
        "handleFileIORequest",           "handleConnectivityChangeRequest", "handleInboundTWPConfigData",
        "handleInboundTWPFileIOData",    "handleInboundTWPFrameData"};

    std::vector<ZMQSocketEventHandler<DeviceImplementation>> entries;
    for (size_t i = 0; i < socketCount; ++i) {
        sockets_[i] = makeZMQSocket(context_, zmq::socket_type::pull);
        // A bind that fails throws and the device is not made: a device whose request address
        // is taken would lose every request sent there, and blocking callers would wait for ever.
        sockets_[i].bind(addresses[i]);
        entries.push_back({this, &sockets_[i], handlers[i], handlerNames[i]});
    }
    transport_ = std::make_unique<TransportCommunicator>(&context_, this);
    entries.push_back(transport_->implementation().loopEntry());
    loop_ = std::make_unique<ZMQSocketEventLoop<DeviceImplementation>>(context_, "DeviceImplementation", entries);
}

DeviceImplementation::~DeviceImplementation() {
    try {
        // The loop's handlers reach the loop through loop_: it ends before the pointer goes.
        loop_->stop();
        loop_.reset();
        // The delegates have left; what is still pending ends with the link (replies to callers
        // that are gone are dropped).
        delegates_.clear();
        // Taking the link down is what frees the phone object's descriptor map and its entries:
        // destroying the phone object frees only the object, so a device destroyed while the
        // link is up would leak them.
        if (phone_->aggregateParserState.communicationLinkStatus != 0) {
            TWProtocol_phone_parser_setCommunicationLinkStatus(phone_.get(), 0);
        }
        transport_.reset();
        replyAddresses_.clear();
        poster_.close();
        for (auto& socket : sockets_) socket.close();
        context_.close();
    } catch (const std::exception& error) {
        // A failure here (closing a socket or the context, in practice) is logged and the process
        // goes on: an exception leaving a destructor would end the caller's process over sockets
        // that are going away anyway, after the loop has already stopped.
        TWPDW_LOG(PANIC, "Failure while destroying a device: %s", error.what());
    }
}

// ---------------------------------------------------------------------------------------------
// Callers' side
//
// The delegate and reboot requests carry their reply address as text, not as a pointer to the
// caller's string: a caller that has stopped waiting (its loop ended, its time ran out) leaves
// nothing behind that the loop could read after it was freed.

void DeviceImplementation::refuseOnLoopThread() const {
    if (currentlyRunningOnLoopThread()) throw std::runtime_error(kDeadlockText);
}

void DeviceImplementation::sendBlockingCallbackDelegateRequest(bool add, DeviceCallbackDelegate* delegate) {
    refuseOnLoopThread();
    if (loopHasEnded()) {
        if (add) throw std::runtime_error("The device's message loop has ended; delegates cannot be changed");
        removeAfterTheLoop(delegate);
        return;
    }
    zmq::socket_t replySocket = makeZMQSocket(context_, zmq::socket_type::pull);
    const std::string replyAddress = bindZMQSocketToUniqueAddress(replySocket, CALLBACK_DELEGATE_REPLY_ADDRESS_BASE, -1);
    zmq::message_t request = detail::MessageBuilder()
                                 .add<uint8_t>(add ? 1 : 0)
                                 .add(reinterpret_cast<uintptr_t>(delegate))
                                 .addText(replyAddress)
                                 .build();
    if (add) {
        // An addition the full queue cannot take would never be answered, and this wait has no
        // time limit: it is refused at once instead.
        if (!poster_.post(CALLBACK_DELEGATE_REQUEST_ADDRESS, std::move(request))) throw zmq::error_t(EAGAIN);
    } else {
        // A removal is never refused: it is made where a delegate goes away, often in a
        // destructor, which cannot handle a failure. A full queue takes it once the loop has read
        // some requests.
        const bool posted = poster_.postWhenTaken(
            CALLBACK_DELEGATE_REQUEST_ADDRESS, std::move(request), [this] { return loopHasEnded(); },
            [delegate] {
                TWPDW_LOG(WARN, "the request queue is full: the removal of callback delegate %p waits for the loop",
                          static_cast<void*>(delegate));
            });
        if (!posted) {
            removeAfterTheLoop(delegate);
            return;
        }
    }
    zmq::message_t reply;
    if (detail::waitForReply(replySocket, reply, std::nullopt, [this] { return loopHasEnded(); }) !=
        detail::ReplyWait::received) {
        if (add) throw std::runtime_error("The device's message loop has ended before it applied the delegate request");
        removeAfterTheLoop(delegate);
    }
}

void DeviceImplementation::removeAfterTheLoop(DeviceCallbackDelegate* delegate) {
    // Nothing dispatches any more and no loop thread uses the set; the lock keeps removals made
    // on several threads apart.
    std::scoped_lock lock(delegatesAfterTheLoopMutex_);
    delegates_.erase(delegate);
}

DeviceOperatingMode::Value DeviceImplementation::sendBlockingRebootRequest(DeviceOperatingMode::Value mode) {
    // The answer is handed out by the loop thread: waiting for it there would deadlock.
    refuseOnLoopThread();
    if (loopHasEnded()) throw std::runtime_error("The device's message loop has ended; the reboot cannot be requested");
    zmq::socket_t replySocket = makeZMQSocket(context_, zmq::socket_type::pull);
    const std::string replyAddress = bindZMQSocketToUniqueAddress(replySocket, "inproc://Device_rebootDevice", -1);
    // A request the full queue cannot take would never be answered: it is refused at once, as a
    // delegate addition is, instead of failing only at the end of the reply time-out.
    if (!poster_.post(DEVICE_REBOOT_REQUEST_ADDRESS,
                      detail::MessageBuilder().add<int32_t>(mode).addText(replyAddress).build())) {
        throw zmq::error_t(EAGAIN);
    }
    zmq::message_t reply;
    // The reply waits for the sled's answer, which a sled that stays silent on a live link never
    // sends: the time limit keeps the caller from being blocked for ever.
    const auto deadline = std::chrono::steady_clock::now() + replyTimeout();
    switch (detail::waitForReply(replySocket, reply, deadline, [this] { return loopHasEnded(); })) {
        case detail::ReplyWait::received:
            break;
        case detail::ReplyWait::timedOut:
            throw std::runtime_error("No answer to the reboot request within the reply time-out");
        case detail::ReplyWait::loopEnded:
            throw std::runtime_error("The device's message loop has ended before the reboot was answered");
    }
    const auto resulting = detail::MessageReader(reply).take<int32_t>();
    return static_cast<DeviceOperatingMode::Value>(resulting);
}

// ---------------------------------------------------------------------------------------------
// Request handlers

template <typename Call>
void DeviceImplementation::forEachDelegate(Call&& call) {
    for (DeviceCallbackDelegate* delegate : delegates_) call(*delegate);
}

bool DeviceImplementation::handleCallbackDelegateRequest(DeviceImplementation* self, const zmq::message_t& message, bool) {
    detail::MessageReader reader(message);
    const bool add = reader.take<uint8_t>() != 0;
    auto* delegate = reinterpret_cast<DeviceCallbackDelegate*>(reader.take<uintptr_t>());
    const std::string replyAddress = reader.takeText();
    TWPDW_LOG(INFO, "received request to %s callback delegate %p", add ? "add" : "remove", static_cast<void*>(delegate));
    if (add) {
        self->delegates_.insert(delegate);
        // The waiting caller gets its answer even when the delegate throws while it is brought up
        // to date.
        try {
            if (self->connected_) delegate->TWPDeviceDidConnect(self->information_);
            if (self->batteryKnown_) delegate->TWPDeviceBatteryVoltageDidChange(self->batteryVoltage_, self->batteryPercentage_);
            if (self->chargingStateKnown_) delegate->TWPDeviceBatteryChargingStateDidChange(self->chargingState_);
        } catch (const std::exception& error) {
            TWPDW_LOG(PANIC, "A delegate raised an exception while it was brought up to date: %s", error.what());
        } catch (...) {
            TWPDW_LOG(PANIC, "A delegate raised an exception while it was brought up to date: %s",
                      "an exception of unknown type");
        }
    } else {
        self->delegates_.erase(delegate);
    }
    detail::sendToAddress(self->context_, replyAddress, zmq::message_t(&kDummyResponse, sizeof kDummyResponse));
    return true;
}

bool DeviceImplementation::handleFrameCaptureRequest(DeviceImplementation* self, const zmq::message_t& message, bool) {
    const bool start = detail::MessageReader(message).take<uint8_t>() != 0;
    TWPDW_LOG(INFO, "received request to %s frame capture", start ? "start" : "stop");
    TWProtocol_phone_parser_resetFrameParser(self->phone_.get());
    if (self->connected_) self->transport_->implementation().dispatchFrameStreamControlRequestToDelegates(start);
    return true;
}

bool DeviceImplementation::handleFirmwareUpgradeRequest(DeviceImplementation* self, const zmq::message_t& message, bool) {
    const std::string path = detail::MessageReader(message).takeText();
    TWPDW_LOG(INFO, "received firmware upgrade request with file at path '%s'", path.c_str());
    std::string text = "Unable to request a firmware upgrade (device not connected)";
    auto kind = FirmwareUpgradeStatusUpdateType::FAILURE;
    if (self->connected_) {
        if (TWProtocol_phone_enqueueFirmwareUpgradeRequest(self->phone_.get(), path.c_str(), nullptr,
                                                           &twpFirmwareUpgradeStatusHandlerFunction) == 0) {
            text = "Firmware upgrade request sent successfully";
            kind = FirmwareUpgradeStatusUpdateType::INFORMATION;
        } else {
            text = "Unable to request a firmware upgrade (unknown failure)";
        }
    }
    self->forEachDelegate([&](DeviceCallbackDelegate& delegate) {
        delegate.TWPDeviceDidReceiveFirmwareUpgradeStatusUpdate(text, kind);
    });
    return true;
}

bool DeviceImplementation::handleDeviceRebootRequest(DeviceImplementation* self, const zmq::message_t& message, bool) {
    detail::MessageReader reader(message);
    const auto requested = reader.take<int32_t>();
    const std::string replyAddress = reader.takeText();
    TWPDW_LOG(INFO, "received device reboot request into mode %s (response socket is at address '%s')",
              deviceModeText(requested), replyAddress.c_str());
    // A requested mode outside 0 to 2 names no mode the sled has, below the range as above it:
    // a negative one goes out as the invalid mode too, rather than wrapping to a huge unsigned
    // mode that has no name to send.
    const auto mode = requested >= 0 && requested < 3 ? static_cast<TWProtocolSledOperatingMode>(requested)
                                                      : TWPROTOCOL_SLED_MODE_INVALID;
    void* token = self->keepReplyAddress(replyAddress);
    self->applyWaitingConnectivityChangesUntilLinkUp();
    if (TWProtocol_phone_enqueueRebootRequest(self->phone_.get(), mode, token, &twpRebootRequestResultHandlerFunction) != 0) {
        twpRebootRequestResultHandlerFunction(self, mode, TWPROTOCOL_SLED_MODE_INVALID, token);
    }
    return true;
}

bool DeviceImplementation::handleDeviceOptionRequest(DeviceImplementation* self, const zmq::message_t& message, bool) {
    const std::string option = detail::MessageReader(message).takeText();
    struct BooleanOption {
        const char* text;
        const char* key;
        uint8_t value;
    };
    static constexpr BooleanOption booleanOptions[] = {{"doFFC,1", "doFFC", 1},       {"autoFFC,1", "autoFFC", 1},
                                                       {"autoFFC,0", "autoFFC", 0},   {"gainMode,0", "gainMode", 0},
                                                       {"gainMode,1", "gainMode", 1}};
    static constexpr char kUvcPrefix[] = "uvcCtrl,";
    constexpr size_t uvcPrefixLength = sizeof kUvcPrefix - 1;
    std::string uvcValue;
    TWProtocolMixedTypeKeyValuePair pair{};
    bool matched = false;
    for (const BooleanOption& candidate : booleanOptions) {
        if (option == candidate.text) {
            pair = TWProtocol_GetMixedTypeKeyValuePairWithBooleanValue(candidate.key, candidate.value);
            matched = true;
            break;
        }
    }
    if (!matched && option.compare(0, uvcPrefixLength, kUvcPrefix) == 0) {
        uvcValue = option.substr(uvcPrefixLength);
        pair = TWProtocol_GetMixedTypeKeyValuePairWithStringValue("uvcCtrl", uvcValue.c_str());
        matched = true;
    }
    if (!matched) pair = TWProtocol_GetMixedTypeKeyValuePairWithStringValue("debugCommand", option.c_str());
    self->applyWaitingConnectivityChangesUntilLinkUp();
    TWProtocol_phone_enqueueOptionChangeRequest(self->phone_.get(), &pair);
    return true;
}

bool DeviceImplementation::handleFileOpenRequest(DeviceImplementation* self, const zmq::message_t& message, bool) {
    detail::MessageReader reader(message);
    const std::string path = reader.takeText();
    const auto mode = static_cast<TWProtocolFileOpenMode>(reader.take<int32_t>());
    const std::string replyAddress = reader.takeText();
    if (static_cast<int>(mode) == FILE_OPEN_ABANDONED_MODE) {
        self->abandonFileOpenRequest(path, replyAddress);
        return true;
    }
    TWPDW_LOG(INFO, "received file open request for path '%s' for %s (response socket is at address '%s')", path.c_str(),
              openModeText(mode), replyAddress.c_str());
    void* token = self->keepReplyAddress(replyAddress);
    self->applyWaitingConnectivityChangesUntilLinkUp();
    const int32_t result = TWProtocol_phone_enqueueOpenFileRequest(self->phone_.get(), path.c_str(), mode, token);
    if (result != 0) {
        TWPDW_LOG(INFO,
                  "Unable to process file open request for path '%s' for %s, received response of '%s' (response socket "
                  "is at address '%s')",
                  path.c_str(), openModeText(mode), FileIOError::asString(FileIOError::fromOpenResult(result)),
                  replyAddress.c_str());
        twpFileOpenRequestResponseReceived(self, result, path.c_str(), mode, token);
    }
    return true;
}

void DeviceImplementation::abandonFileOpenRequest(const std::string& path, const std::string& replyAddress) {
    const auto kept = std::find_if(replyAddresses_.begin(), replyAddresses_.end(),
                                   [&](const auto& entry) { return entry.second.address == replyAddress; });
    // None kept: the open was refused at once, and its answer has gone already.
    if (kept == replyAddresses_.end()) return;
    const uintptr_t token = kept->first;
    replyAddresses_.erase(kept);
    const auto opened = std::find_if(descriptorTokens_.begin(), descriptorTokens_.end(),
                                     [&](const auto& entry) { return entry.second == token; });
    if (opened == descriptorTokens_.end()) {
        TWPDW_LOG(INFO, "The requester of file '%s' stopped waiting; the file is closed if it opens", path.c_str());
        return;
    }
    const int32_t descriptor = opened->first;
    descriptorTokens_.erase(opened);
    TWPDW_LOG(INFO, "The requester of file '%s' stopped waiting; closing its file descriptor %d", path.c_str(), descriptor);
    applyWaitingConnectivityChangesUntilLinkUp();
    TWProtocol_phone_enqueueCloseFileRequest(phone_.get(), descriptor);
}

bool DeviceImplementation::handleFileIORequest(DeviceImplementation* self, const zmq::message_t& message, bool) {
    detail::MessageReader reader(message);
    const auto descriptor = reader.take<int32_t>();
    const bool read = reader.take<uint8_t>() != 0;
    const bool close = reader.take<uint8_t>() != 0;
    const auto [data, length] = reader.takeBytes();
    const std::string replyAddress = reader.takeText();
    const char* operation = close ? "closing" : (read ? "reading" : "writing");
    TWPDW_LOG(DEBUG, "received file IO request for file descriptor %d for %s (%d bytes) (response socket is at address '%s')",
              descriptor, operation, static_cast<int>(length), replyAddress.c_str());
    TWProtocolPhoneDevice* phone = self->phone_.get();
    self->applyWaitingConnectivityChangesUntilLinkUp();
    int32_t result = 0;
    bool replyNow = true;
    if (close && !self->holdsDescriptor(replyAddress, descriptor)) {
        // A close ends only a descriptor its requester holds. A stream that gave up waiting
        // closes its file after the request it abandoned; if that request's answer ended the
        // descriptor first, the accessory may have given the number to another requester's file
        // since, which this close must not end. To this requester the file is not open.
        result = -2;
    } else if (close) {
        result = TWProtocol_phone_enqueueCloseFileRequest(phone, descriptor);
        replyNow = read || result < 0;
        // A descriptor the phone has let go of gets no more answers.
        if (!TWProtocol_FileDescriptorMap_descriptorExists(descriptor, phone->fileDescriptorInformationMap)) {
            const auto kept = self->descriptorTokens_.find(descriptor);
            if (kept != self->descriptorTokens_.end()) {
                self->forgetReplyAddress(reinterpret_cast<void*>(kept->second));
                self->descriptorTokens_.erase(kept);
            }
        }
    } else if (read) {
        result = TWProtocol_phone_enqueueReadFromFileRequest(phone, descriptor);
        replyNow = result != 0;
    } else {
        result = TWProtocol_phone_enqueueWriteToFileRequest(phone, descriptor, data, length);
    }
    if (replyNow) {
        TWPDW_LOG(INFO, "File IO request for file descriptor %d for %s returning immediately after enqueueing with twp status %d (%s)",
                  descriptor, operation, result, immediateResultText(result));
        TWPDW_LOG(DEBUG, "Received file response of %d for file descriptor %d with buffer %p (response socket address is %s)",
                  result, descriptor, static_cast<const void*>(nullptr), replyAddress.c_str());
        self->replyToFileRequest(replyAddress, result, nullptr, 0);
        // A read or write refused here fails its stream, which sends nothing more (not even a
        // close): its kept reply address and descriptor would otherwise stay until the link drops.
        if (!close && result < 0 && self->holdsDescriptor(replyAddress, descriptor)) {
            const auto kept = self->descriptorTokens_.find(descriptor);
            self->forgetReplyAddress(reinterpret_cast<void*>(kept->second));
            self->descriptorTokens_.erase(kept);
        }
    }
    return true;
}

bool DeviceImplementation::handleConnectivityChangeRequest(DeviceImplementation* self, const zmq::message_t& message, bool) {
    const bool up = detail::MessageReader(message).take<uint8_t>() != 0;
    if (up) {
        self->applyConnectivityChange(true);
        return true;
    }
    // The accessory's last words (a reboot's status, say) were sent before it reported the link
    // down, but on other sockets: they are handled first.
    self->handleWaitingInboundData();
    if (self->linkIsBackUpAlready()) {
        // The link went down and came back before this report was served, and what the accessory
        // sent on the new link (its sled information among it) may have been handled already: the
        // stale link-down restarts the link's protocol state but does not end the connection.
        TWProtocol_phone_parser_setCommunicationLinkStatus(self->phone_.get(), 0);
        TWProtocol_phone_parser_setCommunicationLinkStatus(self->phone_.get(), 1);
        return true;
    }
    self->applyConnectivityChange(false);
    return true;
}

bool DeviceImplementation::linkIsBackUpAlready() {
    bool up = false;
    zmq::message_t message;
    while (receiveOutOfTurn(sockets_[connectivityChangeSocket], message)) {
        up = detail::MessageReader(message).take<uint8_t>() != 0;
    }
    return up;
}

void DeviceImplementation::applyConnectivityChange(bool up) {
    TWProtocol_phone_parser_setCommunicationLinkStatus(phone_.get(), up ? 1 : 0);
    if (up) return;
    batteryKnown_ = false;
    chargingStateKnown_ = false;
    connected_ = false;
    forEachDelegate([](DeviceCallbackDelegate& delegate) { delegate.TWPDeviceDidDisconnect(); });
}

void DeviceImplementation::handleWaitingInboundData() {
    static constexpr SocketIndex dataSockets[] = {inboundConfigSocket, inboundFileIOSocket, inboundFrameSocket};
    static constexpr TWProtocolPacketProtocolType kinds[] = {TWPROTOCOL_PACKET_PROTOCOL_TYPE_CONFIG,
                                                             TWPROTOCOL_PACKET_PROTOCOL_TYPE_FILEIO,
                                                             TWPROTOCOL_PACKET_PROTOCOL_TYPE_FRAME};
    zmq::message_t message;
    for (size_t i = 0; i < 3; ++i) {
        for (int taken = 0; taken < kMostWaitingMessages && receiveOutOfTurn(sockets_[dataSockets[i]], message);
             ++taken) {
            parseInbound(message, kinds[i]);
        }
    }
}

// Requests and data that need the link may be served before the link's own message, which was
// posted first but to another address: while the link is down, the waiting link changes are
// applied first.
void DeviceImplementation::applyWaitingConnectivityChangesUntilLinkUp() {
    zmq::message_t message;
    while (phone_->aggregateParserState.communicationLinkStatus == 0 &&
           receiveOutOfTurn(sockets_[connectivityChangeSocket], message)) {
        applyConnectivityChange(detail::MessageReader(message).take<uint8_t>() != 0);
    }
}

void DeviceImplementation::parseInbound(const zmq::message_t& message, TWProtocolPacketProtocolType type) {
    applyWaitingConnectivityChangesUntilLinkUp();
    const int32_t result = TWProtocol_phone_parser_parseIncomingBuffer(
        phone_.get(), static_cast<const uint8_t*>(message.data()), message.size(), type);
    if (type == TWPROTOCOL_PACKET_PROTOCOL_TYPE_FRAME && result == -1) TWProtocol_phone_parser_resetFrameParser(phone_.get());
}

bool DeviceImplementation::handleInboundTWPConfigData(DeviceImplementation* self, const zmq::message_t& message, bool) {
    self->parseInbound(message, TWPROTOCOL_PACKET_PROTOCOL_TYPE_CONFIG);
    return true;
}

bool DeviceImplementation::handleInboundTWPFileIOData(DeviceImplementation* self, const zmq::message_t& message, bool) {
    self->parseInbound(message, TWPROTOCOL_PACKET_PROTOCOL_TYPE_FILEIO);
    return true;
}

bool DeviceImplementation::handleInboundTWPFrameData(DeviceImplementation* self, const zmq::message_t& message, bool) {
    self->parseInbound(message, TWPROTOCOL_PACKET_PROTOCOL_TYPE_FRAME);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Replies

void* DeviceImplementation::keepReplyAddress(const std::string& address) {
    const uintptr_t token = nextReplyToken_++;
    replyAddresses_.emplace(token, KeptReplyAddress{address, zmq::socket_t()});
    return reinterpret_cast<void*>(token);
}

std::string* DeviceImplementation::keptReplyAddress(void* context) {
    const auto kept = replyAddresses_.find(reinterpret_cast<uintptr_t>(context));
    return kept != replyAddresses_.end() ? &kept->second.address : nullptr;
}

bool DeviceImplementation::holdsDescriptor(const std::string& replyAddress, int32_t descriptor) {
    const auto held = descriptorTokens_.find(descriptor);
    if (held == descriptorTokens_.end()) return false;
    const std::string* address = keptReplyAddress(reinterpret_cast<void*>(held->second));
    return address != nullptr && *address == replyAddress;
}

void DeviceImplementation::forgetReplyAddress(void* context) { replyAddresses_.erase(reinterpret_cast<uintptr_t>(context)); }

void DeviceImplementation::sendReply(const std::string& address, zmq::message_t message) {
    for (auto& [token, kept] : replyAddresses_) {
        if (kept.address != address) continue;
        if (kept.socket.handle() == nullptr) {
            kept.socket = makeZMQSocket(context_, zmq::socket_type::push);
            kept.socket.connect(address);
        }
        detail::sendWithoutWaiting(kept.socket, message);
        return;
    }
    detail::sendToAddress(context_, address, std::move(message));
}

// The bytes read travel inside the reply, not as a heap buffer handed to the stream: a reply
// that reaches a stream which has given up, or none at all, leaks nothing.
void DeviceImplementation::replyToFileRequest(const std::string& address, int32_t result, const uint8_t* buffer,
                                              size_t length) {
    sendReply(address, detail::MessageBuilder().add(result).addBytes(buffer, length).build());
}

// ---------------------------------------------------------------------------------------------
// Protocol callbacks

namespace {

DeviceImplementation& deviceImplementationOf(void* owner) noexcept { return *static_cast<DeviceImplementation*>(owner); }

}  // namespace

void DeviceImplementation::twpFrameReceived(void* owner, const uint8_t* thermal, uint64_t thermalLength,
                                            const uint8_t* visual, uint64_t visualLength,
                                            const TWProtocolMixedTypeKeyValuePair* pairs, uint64_t count) noexcept {
    detail::containCallback(TWPDW_SOURCE_FILE, "twpFrameReceived", [&] {
        deviceImplementationOf(owner).frameReceived(thermal, thermalLength, visual, visualLength, pairs, count);
    });
}

void DeviceImplementation::frameReceived(const uint8_t* thermal, uint64_t thermalLength, const uint8_t* visual,
                                         uint64_t visualLength, const TWProtocolMixedTypeKeyValuePair* pairs,
                                         uint64_t count) {
    const FrameMetadata metadata = readFrameMetadata(pairs, static_cast<size_t>(count), frameSettings_);
    const std::optional<Frame> frame = decodeAccessoryFrame(thermal, static_cast<size_t>(thermalLength), visual,
                                                            static_cast<size_t>(visualLength), metadata);
    if (!frame) return;
    forEachDelegate([&](DeviceCallbackDelegate& delegate) { delegate.TWPDeviceDidReceiveFrame(*frame); });
}

void DeviceImplementation::twpFileOpenRequestResponseReceived(void* owner, int32_t descriptor, const char* path,
                                                              TWProtocolFileOpenMode mode, void* context) noexcept {
    detail::containCallback(TWPDW_SOURCE_FILE, "twpFileOpenRequestResponseReceived", [&] {
        DeviceImplementation& self = deviceImplementationOf(owner);
        const std::string* address = self.keptReplyAddress(context);
        TWPDW_LOG(INFO,
                  "Received file open request response for file '%s' open for %s with a file descriptor of %d (response "
                  "socket address is %s)",
                  path != nullptr ? path : "", openModeText(mode), descriptor, address != nullptr ? address->c_str() : "gone");
        if (address == nullptr) {
            // Its requester stopped waiting: nobody would ever close the file, and its path would
            // stay open until the link drops.
            if (descriptor > 0) TWProtocol_phone_enqueueCloseFileRequest(self.phone_.get(), descriptor);
            return;
        }
        self.sendReply(*address, detail::MessageBuilder().add(descriptor).build());
        if (descriptor > 0) {
            self.descriptorTokens_[descriptor] = reinterpret_cast<uintptr_t>(context);
        } else {
            self.forgetReplyAddress(context);
        }
    });
}

void DeviceImplementation::twpFileRequestResponseReceived(void* owner, int32_t result, int32_t descriptor,
                                                          const uint8_t* buffer, void* context) noexcept {
    detail::containCallback(TWPDW_SOURCE_FILE, "twpFileRequestResponseReceived", [&] {
        DeviceImplementation& self = deviceImplementationOf(owner);
        const std::string* address = self.keptReplyAddress(context);
        TWPDW_LOG(DEBUG, "Received file response of %d for file descriptor %d with buffer %p (response socket address is %s)",
                  result, descriptor, static_cast<const void*>(buffer), address != nullptr ? address->c_str() : "gone");
        if (address == nullptr) return;
        const bool hasData = result > 0 && buffer != nullptr;
        self.replyToFileRequest(*address, result, hasData ? buffer : nullptr, hasData ? static_cast<size_t>(result) : 0);
        if (result <= 0) {
            // The descriptor has ended: the phone forgot it before this call.
            self.forgetReplyAddress(context);
            self.descriptorTokens_.erase(descriptor);
        }
    });
}

void DeviceImplementation::twpSledInformationReceived(void* owner, TWProtocolSledOperatingMode mode,
                                                      const TWProtocolMixedTypeKeyValuePair* pairs, size_t count) noexcept {
    detail::containCallback(TWPDW_SOURCE_FILE, "twpSledInformationReceived",
                            [&] { deviceImplementationOf(owner).sledInformationReceived(mode, pairs, count); });
}

void DeviceImplementation::sledInformationReceived(TWProtocolSledOperatingMode mode,
                                                   const TWProtocolMixedTypeKeyValuePair* pairs, size_t count) {
    TWPDW_LOG(INFO, "Received twp sled information with %d pairs!", static_cast<int>(count));
    std::map<std::string, std::string> values;
    values["operatingMode"] = deviceModeText(mode <= 2 ? static_cast<int32_t>(mode) : 3);
    for (size_t i = 0; pairs != nullptr && i < count; ++i) {
        const TWProtocolMixedTypeKeyValuePair& pair = pairs[i];
        if (pair.valueContainer.valueType == TWPROTOCOL_MIXED_VALUE_TYPE_STRING && pair.valueContainer.value.asString != nullptr) {
            values[pair.key] = pair.valueContainer.value.asString;
        } else {
            TWPDW_LOG(WARN, "Encountered non-string deviceInformation with key '%s', ignoring", pair.key);
        }
    }
    if (const auto bigEndian = values.find("bigEndianThermal"); bigEndian != values.end()) {
        frameSettings_.bigEndianThermal = bigEndian->second != "0";
    }
    if (const auto width = values.find("thermalWidth"); width != values.end()) {
        frameSettings_.thermalWidth = leadingDecimalInteger(width->second);
    }
    if (const auto height = values.find("thermalHeight"); height != values.end()) {
        frameSettings_.thermalHeight = leadingDecimalInteger(height->second);
    }
    information_ = DeviceInformation(values);
    connected_ = true;
    forEachDelegate([&](DeviceCallbackDelegate& delegate) { delegate.TWPDeviceDidConnect(information_); });
}

void DeviceImplementation::twpBatteryVoltageUpdateReceived(void* owner, float volts, int32_t percent) noexcept {
    detail::containCallback(TWPDW_SOURCE_FILE, "twpBatteryVoltageUpdateReceived", [&] {
        DeviceImplementation& self = deviceImplementationOf(owner);
        TWPDW_LOG(INFO, "received battery voltage update with %fv and %d%%", static_cast<double>(volts), percent);
        if (!self.connected_) {
            TWPDW_LOG(DEBUG, "twpBatteryVoltageUpdateReceived() called in disconnected state");
            return;
        }
        if (volts < 0) {
            TWPDW_LOG(WARN, "received negative battery voltage update! (%f)", static_cast<double>(volts));
            self.batteryVoltage_ = BATTERY_VOLTAGE_BAD;
        } else {
            self.batteryVoltage_ = volts;
        }
        if (percent < 0) {
            TWPDW_LOG(WARN, "received negative battery percentage update! (%d)", percent);
            percent = 0;
        } else if (percent > 100) {
            TWPDW_LOG(WARN, "received 'overcharged' battery percentage update! (%d)", percent);
            percent = 100;
        }
        self.batteryPercentage_ = percent;
        self.batteryKnown_ = true;
        self.forEachDelegate([&](DeviceCallbackDelegate& delegate) {
            delegate.TWPDeviceBatteryVoltageDidChange(self.batteryVoltage_, self.batteryPercentage_);
        });
    });
}

void DeviceImplementation::twpBatteryChargingStateUpdateReceived(void* owner, TWProtocolBatteryChargingState state) noexcept {
    detail::containCallback(TWPDW_SOURCE_FILE, "twpBatteryChargingStateUpdateReceived", [&] {
        DeviceImplementation& self = deviceImplementationOf(owner);
        if (!self.connected_) {
            TWPDW_LOG(INFO, "Received battery charging state update with TWPDeviceWrapper state %s in device disconnected state",
                      BatteryChargingState::asString(self.chargingState_));
            return;
        }
        self.chargingState_ = state < 10 ? static_cast<BatteryChargingState::Value>(state) : BatteryChargingState::BAD;
        self.chargingStateKnown_ = true;
        TWPDW_LOG(INFO, "received battery charging state update with TWPDeviceWrapper state %s",
                  BatteryChargingState::asString(self.chargingState_));
        if (self.chargingState_ == BatteryChargingState::BAD) {
            TWPDW_LOG(WARN, "received invalid battery charging state! (TWProtocolBatteryChargingState = %d)",
                      static_cast<int>(state));
        }
        self.forEachDelegate(
            [&](DeviceCallbackDelegate& delegate) { delegate.TWPDeviceBatteryChargingStateDidChange(self.chargingState_); });
    });
}

int32_t DeviceImplementation::twpOutgoingBufferCallback(void* owner, const uint8_t* bytes, size_t length,
                                                        TWProtocolPacketProtocolType type) noexcept {
    const bool sent = detail::containCallback(TWPDW_SOURCE_FILE, "twpOutgoingBufferCallback", [&] {
        TransportCommunicatorImplementation& transport = deviceImplementationOf(owner).transport_->implementation();
        switch (type) {
            case TWPROTOCOL_PACKET_PROTOCOL_TYPE_CONFIG:
                transport.dispatchOutboundDataToDelegates(bytes, length, TransportProtocolType::config);
                break;
            case TWPROTOCOL_PACKET_PROTOCOL_TYPE_FILEIO:
                transport.dispatchOutboundDataToDelegates(bytes, length, TransportProtocolType::fileIO);
                break;
            default:
                throw std::runtime_error("FATAL ERROR: attempt to send frame data from the host to the device!");
        }
    });
    return sent ? static_cast<int32_t>(length) : -1;
}

void DeviceImplementation::twpOptionStatusCallback(void* owner, const char* name,
                                                   const TWProtocolMixedTypeValueContainer* value) noexcept {
    detail::containCallback(TWPDW_SOURCE_FILE, "twpOptionStatusCallback", [&] {
        if (name != nullptr && value != nullptr) deviceImplementationOf(owner).optionStatusReceived(name, *value);
    });
}

void DeviceImplementation::optionStatusReceived(const char* name, const TWProtocolMixedTypeValueContainer& value) {
    const std::string option = name;
    const bool isBoolean = value.valueType == TWPROTOCOL_MIXED_VALUE_TYPE_BOOLEAN;
    const bool isNumber = value.valueType == TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER;
    const bool booleanOption = option == "autoFFC" || option == "doFFC" || option == "gainMode";
    // A value of another type is ignored: the flag or number would be read from the wrong member
    // of the value and be garbage.
    if ((booleanOption && !isBoolean) || (option == "uvcCtrl" && !isNumber)) {
        TWPDW_LOG(WARN, "Ignoring the status of option '%s': its value has type %d", name, static_cast<int>(value.valueType));
        return;
    }
    const bool flag = isBoolean && value.value.asBoolean != 0;
    if (option == "autoFFC") {
        forEachDelegate([&](DeviceCallbackDelegate& delegate) { delegate.TWPDeviceDidReceiveAutoFFCCallback(flag); });
    } else if (option == "doFFC") {
        forEachDelegate([&](DeviceCallbackDelegate& delegate) { delegate.TWPDeviceDidReceiveForceFFCCallback(flag); });
    } else if (option == "gainMode") {
        forEachDelegate([&](DeviceCallbackDelegate& delegate) { delegate.TWPDeviceDidReceiveGainModeCallback(flag ? 1 : 0); });
    } else if (option == "uvcCtrl") {
        const double number = value.value.asNumber;
        // Clamped, NaN to 0: converting a number outside the 32-bit range to an integer is
        // undefined behaviour.
        const int32_t v = std::isnan(number)                                        ? 0
                          : number <= std::numeric_limits<int32_t>::min()          ? std::numeric_limits<int32_t>::min()
                          : number >= std::numeric_limits<int32_t>::max()          ? std::numeric_limits<int32_t>::max()
                                                                                    : static_cast<int32_t>(number);
        const bool accepted = v >= 0;
        const int reported = accepted ? static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)) : v;
        forEachDelegate([&](DeviceCallbackDelegate& delegate) { delegate.TWPDeviceDidReceiveUVCCallback(accepted, reported); });
    } else {
        const std::string text = optionValueText(value);
        forEachDelegate([&](DeviceCallbackDelegate& delegate) { delegate.TWPDeviceDidReceiveDebugCallback(text); });
    }
}

void DeviceImplementation::twpFirmwareUpgradeStatusHandlerFunction(void* owner, const char* text,
                                                                   TWProtocolFirmwareUpgradeStatusUpdateType kind,
                                                                   void* context) noexcept {
    detail::containCallback(TWPDW_SOURCE_FILE, "twpFirmwareUpgradeStatusHandlerFunction", [&] {
        TWPDW_LOG(DEBUG, "Received firmware upgrade status string '%s' of TWProtocol status message type %d with context %p",
                  text != nullptr ? text : "", static_cast<int>(kind), context);
        const auto mapped = kind == TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_SUCCESS ? FirmwareUpgradeStatusUpdateType::SUCCESS
                            : kind == TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_INFO  ? FirmwareUpgradeStatusUpdateType::INFORMATION
                                                                               : FirmwareUpgradeStatusUpdateType::FAILURE;
        const std::string status = text != nullptr ? text : "";
        deviceImplementationOf(owner).forEachDelegate([&](DeviceCallbackDelegate& delegate) {
            delegate.TWPDeviceDidReceiveFirmwareUpgradeStatusUpdate(status, mapped);
        });
    });
}

void DeviceImplementation::twpRebootRequestResultHandlerFunction(void* owner, TWProtocolSledOperatingMode requestedMode,
                                                                 TWProtocolSledOperatingMode resultingMode,
                                                                 void* context) noexcept {
    detail::containCallback(TWPDW_SOURCE_FILE, "twpRebootRequestResultHandlerFunction", [&] {
        DeviceImplementation& self = deviceImplementationOf(owner);
        TWPDW_LOG(DEBUG, "Received reboot request result with mode %d and requested reboot mode %d with context %p",
                  static_cast<int>(resultingMode), static_cast<int>(requestedMode), context);
        const int32_t reply = resultingMode < 3 ? static_cast<int32_t>(resultingMode) : 3;
        const std::string* address = self.keptReplyAddress(context);
        TWPDW_LOG(DEBUG, "responding to reboot request into mode %s with mode %s, sending response to '%s'",
                  deviceModeText(requestedMode <= 2 ? static_cast<int32_t>(requestedMode) : 3), deviceModeText(reply),
                  address != nullptr ? address->c_str() : "gone");
        if (address == nullptr) return;
        self.sendReply(*address, detail::MessageBuilder().add(reply).build());
        self.forgetReplyAddress(context);
    });
}

}  // namespace TWPDeviceWrapper

#undef TWPDW_SOURCE_FILE
