/*
 * Runs a simulated accessory inside the process, built from a sled protocol object and two event
 * loops joined by in-process ZeroMQ sockets. Host bytes enter through
 * outboundDataReadyForTransport, cross to the main loop and reach the protocol parser, whose
 * callbacks open, read and write files held in memory, answer options, and start upgrades or
 * reboots. What the protocol sends back passes the corruption step and leaves through link_. The
 * camera loop supplies the timing: it paces frame numbers and holds the reboot delay, then reports
 * to the main loop. Other threads change the accessory's state by posting messages, so the state
 * needs no locks; the frame streaming and destroying flags are atomics instead.
 */
#include "modules/kestrodevicewrapper/source/implementation/protected/SimulationImplementation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/LogDispatcher.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/CallbackContainment.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/StoredTestFrames.h"

#define TWPDW_SOURCE_FILE "SimulationImplementation"

namespace TWPDeviceWrapper {

namespace {

// About 103.1 ms, so close to 9.7 frames a second. The camera loop sleeps this long after sending
// a frame number, so the real spacing is the period plus the time the loop itself takes.
constexpr std::chrono::nanoseconds kSimulatedFramePeriod{103092000};
// Spent asleep on the camera loop, so the frame cycle pauses for the same time.
constexpr std::chrono::seconds kSimulatedRebootDelay{1};
constexpr int32_t kSimulatedChannelMask = TransportProtocolType::config | TransportProtocolType::fileIO | TransportProtocolType::frame;
// Thermal data up to and including this length is announced as 80 by 60 and big-endian, longer
// data as 160 by 120 and not big-endian. Stored frames of a third size would need a further case
// in handleReceivedFrame.
constexpr size_t kSmallThermalFrameLength = 11000;
// There is no slash and no space in the set, so names are flat and a path with folders is refused.
constexpr char kSimulatedFileNameCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.()";

// The position in this list is the endpoint number: it must follow the Endpoint enumerators and,
// for the main loop's part, the two handler tables in the constructor. The main loop's endpoints
// come first and the camera loop's two last, because the constructor binds them as two consecutive
// ranges. These are only bases; the addresses really bound are kept in addresses_.
constexpr const char* kSimulationEndpointBases[] = {
    "inproc://SimulationImplementation_bootupSignalReceiver",
    "inproc://SimulationImplementation_communicationCorruptionOptionsUpdate",
    "inproc://SimulationImplementation_firmwareUpgradeKeepalive",
    "inproc://SimulationImplementation_batteryStateUpdateReceiver",
    "inproc://SimulationImplementation_ffcStateUpdateReceiver",
    "inproc://SimulationImplementation_shutterStateUpdateReceiver",
    "inproc://SimulationImplementation_shutterTemperatureUpdateReceiver",
    "inproc://SimulationImplementation_hostConnectivityStatus",
    "inproc://SimulationImplementation_frameReceiver",
    "inproc://SimulationImplementation_inboundTWPConfigData",
    "inproc://SimulationImplementation_inboundTWPFileIOData",
    "inproc://SimulationImplementation_controlRequest",
    "inproc://SimulationImplementation_rebootSignalReceiverSocket",
    "inproc://SimulationImplementation_cameraLoopKeepalive",
};

// The owner pointer is the "this" that the constructor hands to TWProtocol_sled_create. The cast
// holds only while that call passes a SimulationImplementation pointer, not a pointer to a base or
// a wrapper.
SimulationImplementation& simulationImplementationOf(void* owner) noexcept {
    return *static_cast<SimulationImplementation*>(owner);
}

// A single leading "!" is skipped; every other character must be one of the allowed ones.
bool simulatedFileNameIsValid(const std::string& name) noexcept {
    // The search starts at 1 for "!a.bin" and at 0 for "a.bin". "!!a" is refused, since the second
    // "!" is looked up in the set and is not there. An empty name and a lone "!" leave nothing to
    // check and are accepted.
    const size_t start = !name.empty() && name[0] == '!' ? 1 : 0;
    return name.find_first_not_of(kSimulatedFileNameCharacters, start) == std::string::npos;
}

// What marks a buffer as a packet header on a channel: its exact length and its first four bytes.
// The corruption step uses both to tell headers from payloads.
struct SimulatedChannelFraming {
    uint32_t magic;
    size_t headerLength;
};

// Takes exactly one channel. A mask of several channels, or an unknown value, matches no case and
// throws.
SimulatedChannelFraming simulatedChannelFraming(TransportProtocolType::Value channel) {
    switch (channel) {
        case TransportProtocolType::config:
            return {TWPROTOCOL_CONFIG_PACKET_MAGIC, TWPROTOCOL_CONFIG_PACKET_HEADER_LENGTH};
        case TransportProtocolType::fileIO:
            return {TWPROTOCOL_FILEIO_PACKET_MAGIC, TWPROTOCOL_FILEIO_PACKET_HEADER_LENGTH};
        case TransportProtocolType::frame:
            return {TWPROTOCOL_FRAME_PACKET_MAGIC, TWPROTOCOL_FRAME_PACKET_HEADER_LENGTH};
    }
    throw std::runtime_error("Invalid TransportProtocolType value");
}

// Types other than frame and file IO count as config, so this can stay noexcept for the outgoing
// callback. A new packet type would travel on the config channel until it gets a case here.
TransportProtocolType::Value channelOfPacketType(TWProtocolPacketProtocolType type) noexcept {
    switch (type) {
        case TWPROTOCOL_PACKET_PROTOCOL_TYPE_FRAME:
            return TransportProtocolType::frame;
        case TWPROTOCOL_PACKET_PROTOCOL_TYPE_FILEIO:
            return TransportProtocolType::fileIO;
        default:
            return TransportProtocolType::config;
    }
}

}  // namespace

// The value may come from an integer cast out of a message, so an unknown one gives an empty
// string and not a null pointer, which the log's %s could not print.
const char* TransportPacketComponent::asString(Value component) noexcept {
    switch (component) {
        case NONE:
            return "NONE";
        case HEADER:
            return "HEADER";
        case PAYLOAD:
            return "PAYLOAD";
        case ALL:
            return "ALL";
    }
    return "";
}

const char* CommunicationDirection::asString(Value direction) noexcept {
    switch (direction) {
        case DEVICE_BOUND:
            return "DEVICE_BOUND";
        case HOST_BOUND:
            return "HOST_BOUND";
        case BIDIRECTIONAL:
            return "BIDIRECTIONAL";
    }
    return "";
}

// ---------------------------------------------------------------------------------------------
// Construction and destruction

SimulationImplementation::SimulationImplementation(Device& device, zmq::context_t& context)
    : SimulationImplementation(context, std::make_unique<DeviceTransportLink>(device)) {}

// The order of the steps matters. The protocol object gets its callbacks first, then sockets are
// bound, then push sockets connect to the bound addresses, and a loop starts only after its own
// endpoints exist, since its handlers may run from that moment on another thread. The simulation
// owns the link it is given.
SimulationImplementation::SimulationImplementation(zmq::context_t& context, std::unique_ptr<SimulationLink> link)
    : link_(std::move(link)), sled_(TWProtocol_sled_create(this)), context_(context) {
    if (!sled_) throw std::bad_alloc();  // no object is left with a null protocol object to call
    TWProtocolSledDevice* sled = sled_.get();
    TWProtocol_sled_setSledInformationRetrieverCallback(sled, &twpSledInformationRetriever);
    TWProtocol_sled_setCurrentOperatingModeRetrieverCallback(sled, &twpCurrentOperatingMode);
    TWProtocol_sled_setFileOpenerCallback(sled, &twpFileOpener);
    TWProtocol_sled_setFileCloserCallback(sled, &twpFileCloser);
    TWProtocol_sled_setFileReaderCallback(sled, &twpFileReader);
    TWProtocol_sled_setFileWriterCallback(sled, &twpFileWriter);
    TWProtocol_sled_setSetOptionCallback(sled, &twpSetOption);
    TWProtocol_sled_setFreeFilesystemSpaceRetrieverCallback(sled, &twpFreeFilesystemSpace);
    TWPRotocol_sled_setFirmwareUpgradeStarterCallback(sled, &twpFirmwareUpgradeStarterFunction);
    TWProtocol_sled_setRebootFunctionRetrieverCallback(sled, &twpSledRebootFunctionRetriever);
    TWProtocol_sled_parser_setOutgoingBufferCallback(sled, &twpOutgoingBufferCallback);

    // Starts with no corruption in both directions on the three channels, before a loop can carry
    // data.
    storeCommunicationCorruptionOptions(TransportPacketComponent::NONE, kSimulatedChannelMask,
                                        CommunicationDirection::BIDIRECTIONAL);

    // Room for every endpoint before the first loop starts: the loops hold pointers to the
    // sockets, so the lists never grow once a loop is running.
    pullSockets_.reserve(endpointCount);
    addresses_.reserve(endpointCount);
    // Appends to both lists in step, so an endpoint's number is its index in pullSockets_ and
    // addresses_. That holds only if the ranges are bound in rising order from 0 without a gap;
    // the calls below bind the main loop's range and then the camera loop's.
    const auto bindPullSockets = [this](size_t begin, size_t end) {
        for (size_t endpoint = begin; endpoint < end; ++endpoint) {
            pullSockets_.push_back(makeZMQSocket(context_, zmq::socket_type::pull));
            addresses_.push_back(
                bindZMQSocketToUniqueAddress(pullSockets_.back(), kSimulationEndpointBases[endpoint], -1));
        }
    };
    // Reads the bound address from addresses_, so the endpoint's range must have been bound before
    // this is called for it.
    const auto connectedPush = [this](Endpoint endpoint) {
        zmq::socket_t push = makeZMQSocket(context_, zmq::socket_type::push);
        push.connect(addresses_[endpoint]);
        return push;
    };

    // Handlers by endpoint number, in the order of the address bases: entry 0 serves the bootup
    // socket, entry 7 the host connectivity socket. Adding or moving an endpoint means changing
    // the enumerators, the bases, this table and the names below together; a mismatch would still
    // compile and hand a message to a handler that reads another layout.
    static constexpr Handler mainHandlers[mainLoopEndpointCount] = {
        &handleSimulatedBootup,           &handleCommunicationCorruptionOptionsUpdate, &handleFirmwareUpgradeKeepalive,
        &handleSimulatedBatteryStateUpdate, &handleSimulatedFFCStateUpdate,          &handleSimulatedShutterStateUpdate,
        &handleSimulatedShutterTemperatureUpdate, &handleHostConnectivityStatusChange, &handleReceivedFrame,
        &handleInboundTWPConfigData,      &handleInboundTWPFileIOData,                 &handleControlRequest};
    static constexpr const char* mainHandlerNames[mainLoopEndpointCount] = {
        "handleSimulatedBootup",           "handleCommunicationCorruptionOptionsUpdate", "handleFirmwareUpgradeKeepalive",
        "handleSimulatedBatteryStateUpdate", "handleSimulatedFFCStateUpdate",          "handleSimulatedShutterStateUpdate",
        "handleSimulatedShutterTemperatureUpdate", "handleHostConnectivityStatusChange", "handleReceivedFrame",
        "handleInboundTWPConfigData",      "handleInboundTWPFileIOData",                 "handleControlRequest"};
    bindPullSockets(0, mainLoopEndpointCount);
    std::vector<ZMQSocketEventHandler<SimulationImplementation>> mainEntries;
    for (size_t endpoint = 0; endpoint < mainLoopEndpointCount; ++endpoint) {
        mainEntries.push_back({this, &pullSockets_[endpoint], mainHandlers[endpoint], mainHandlerNames[endpoint]});
    }
    // Kept open for the object's lifetime because they are used for each buffer or event. A ZeroMQ
    // socket must not be used by two threads at once, so each one belongs to a single sending
    // side: these two to the caller that delivers host data, the next to the main loop, and the
    // bootup one to the camera loop.
    inboundConfigPush_ = connectedPush(inboundConfigEndpoint);
    inboundFileIOPush_ = connectedPush(inboundFileIOEndpoint);
    firmwareKeepalivePush_ = connectedPush(firmwareKeepaliveEndpoint);
    bootupPush_ = connectedPush(bootupEndpoint);
    // From here the main loop's handlers can run on the loop's own thread.
    mainLoop_ = std::make_unique<ZMQSocketEventLoop<SimulationImplementation>>(context_, "SimulationImplementation",
                                                                               mainEntries);

    bindPullSockets(mainLoopEndpointCount, endpointCount);
    const std::vector<ZMQSocketEventHandler<SimulationImplementation>> cameraEntries = {
        {this, &pullSockets_[rebootEndpoint], &handleSimulatedReboot, "handleSimulatedReboot"},
        {this, &pullSockets_[cameraKeepaliveEndpoint], &cameraThreadBody, "cameraThreadBody"}};
    rebootPush_ = connectedPush(rebootEndpoint);
    cameraKeepalivePush_ = connectedPush(cameraKeepaliveEndpoint);
    // The camera loop's frame step sends on this and on cameraKeepalivePush_, so both are
    // connected before that loop is created.
    framePush_ = connectedPush(frameEndpoint);
    cameraLoop_ = std::make_unique<ZMQSocketEventLoop<SimulationImplementation>>(context_, "SimulationCameraLoop",
                                                                                 cameraEntries);

    // The frame cycle starts at once, before any link comes up.
    const uint8_t keepalive = 1;
    // One message is enough: cameraThreadBody posts the next one itself at the end of each run. A
    // second starting message would set up a second cycle and double the frame rate.
    detail::sendToAddress(context_, addresses_[cameraKeepaliveEndpoint], zmq::message_t(&keepalive, sizeof keepalive));
}

// Stops the threads before touching what they use. The camera loop goes first because its handlers
// send to the main loop, then the main loop, then the link, and the sockets last, when no loop
// thread uses them any more. An exception must not leave a destructor, so a failure is logged and
// the remaining steps of the block are skipped.
SimulationImplementation::~SimulationImplementation() {
    try {
        // Set before the loops stop, because a link-up request may still be waiting in the main
        // loop's queue. changeLinkStatus reads the flag and then does not make the link reachable
        // again.
        destroying_.store(true);
        // A frame pause or reboot delay under way runs to its end before the camera loop stops.
        cameraLoop_.reset();
        mainLoop_.reset();
        // With both loops stopped nothing here joins the phone's side again; after leaving it,
        // nothing there calls this object.
        link_->leave(*this);
        for (zmq::socket_t* push : {&inboundConfigPush_, &inboundFileIOPush_, &firmwareKeepalivePush_, &bootupPush_,
                                    &rebootPush_, &cameraKeepalivePush_, &framePush_}) {
            push->close();
        }
        poster_.close();
        for (zmq::socket_t& pull : pullSockets_) pull.close();
        // Taking the link down frees the descriptor map that bringing it up made; destroying the
        // protocol object only frees the object, so the map would leak.
        if (sled_->aggregateParserState.communicationLinkStatus != 0) {
            TWProtocol_sled_parser_setCommunicationLinkStatus(sled_.get(), 0);
        }
    } catch (const std::exception& error) {
        TWPDW_LOG(PANIC, "Failure while destroying a simulation: %s", error.what());
    }
}

// ---------------------------------------------------------------------------------------------
// Inputs from other threads

// Link changes, battery reports and the other states are never dropped by a full queue: each
// waits for room (or, on a thread that runs an event loop, such as the main loop's own or the
// device's, takes a socket of its own, so that two loops never wait for each other).
void SimulationImplementation::postToMainLoop(size_t endpoint, zmq::message_t message) {
    // The poster is told whether the caller is the main loop itself, as happens when
    // handleSimulatedBootup posts a link change. The last argument lets a wait for room end once
    // the loop has failed, since nobody would empty the queue then.
    poster_.postWithoutLoss(addresses_[endpoint], std::move(message), mainLoop_->currentlyRunningOnLoopThread(),
                            [this] { return mainLoop_->hasFailed(); });
}

// Returns before the link has changed. The message is a single byte without a reply address, which
// is how the handler knows that nobody waits. applyConnectionStatus is the form that waits and
// reports failure.
void SimulationImplementation::setConnectionStatus(bool up) {
    postToMainLoop(hostConnectivityEndpoint, detail::MessageBuilder().add<uint8_t>(up ? 1 : 0).build());
}

// Returns once the main loop has handled the change, and throws if the handler answers 0. While
// the accessory is rebooting, success means that the wish was recorded; the link itself comes up
// after the bootup.
void SimulationImplementation::applyConnectionStatus(bool up) {
    const zmq::message_t reply =
        postAndWaitForReply(hostConnectivityEndpoint, "inproc://SimulationImplementation_connectivityReply",
                            [up](const std::string& replyAddress) {
                                return detail::MessageBuilder().add<uint8_t>(up ? 1 : 0).addText(replyAddress).build();
                            });
    if (detail::MessageReader(reply).take<uint8_t>() != 1) {
        throw std::runtime_error(up ? "The simulation could not bring its link up"
                                    : "The simulation could not take its link down");
    }
}

// Takes effect at the next frame the main loop handles. The frame cycle runs on regardless, so
// streaming resumes at the current stored frame and not at the first one.
void SimulationImplementation::frameStreamControlRequest(bool start) { frameStreamingEnabled_.store(start); }

// The entry point for bytes from the host. The message takes a copy, so the caller may reuse its
// buffer after the call, and parsing happens later on the main loop. Config and file IO have
// separate sockets and queues, so order is kept within a channel but not between the two. Frame
// data travels from the accessory only, hence the exception.
void SimulationImplementation::outboundDataReadyForTransport(const void* data, size_t length,
                                                             TransportProtocolType::Value channel) {
    TWPDW_LOG(VOMIT, "Received %zu bytes of data for protocol %s", length,
              channel == TransportProtocolType::config ? "config" : "fileio");
    zmq::message_t message(data, length);
    switch (channel) {
        case TransportProtocolType::config:
            detail::sendWithoutWaiting(inboundConfigPush_, message);
            return;
        case TransportProtocolType::fileIO:
            detail::sendWithoutWaiting(inboundFileIOPush_, message);
            return;
        default:
            throw std::runtime_error("TWPDeviceWrapper::Simulation received frame data from the host!");
    }
}

// Turns a posted message into a blocking call. The reply socket is bound first, so that its
// address can go into the request and the answer has somewhere to arrive. There is no time limit;
// the wait ends with the reply or with the main loop's failure, which throws. It must not be
// called on the main loop's thread, because the handler that answers could not run while that
// thread waits here.
zmq::message_t SimulationImplementation::postAndWaitForReply(
    size_t endpoint, const char* replyAddressBase, const std::function<zmq::message_t(const std::string&)>& build) {
    zmq::socket_t replySocket = makeZMQSocket(context_, zmq::socket_type::pull);
    const std::string replyAddress = bindZMQSocketToUniqueAddress(replySocket, replyAddressBase, -1);
    postToMainLoop(endpoint, build(replyAddress));
    zmq::message_t reply;
    if (detail::waitForReply(replySocket, reply, std::nullopt, [this] { return mainLoop_->hasFailed(); }) !=
        detail::ReplyWait::received) {
        throw std::runtime_error("The simulation's main loop has ended");
    }
    return reply;
}

// The layout is kind, reply address, then the request's values as one block of bytes.
// handleControlRequest can therefore read the first two without knowing the kind, and gives the
// block to a reader of its own.
zmq::message_t SimulationImplementation::sendControlRequest(ControlRequestKind kind, const detail::MessageBuilder& values) {
    return postAndWaitForReply(controlEndpoint, "inproc://SimulationImplementation_controlReply",
                               [&](const std::string& replyAddress) {
                                   return detail::MessageBuilder()
                                       .add<uint8_t>(kind)
                                       .addText(replyAddress)
                                       .addBytes(values.bytes().data(), values.bytes().size())
                                       .build();
                               });
}

// Waits for the main loop's answer, so data handed in after this returns is treated with the new
// options. Data already queued ahead of the request still meets the old ones.
void SimulationImplementation::setCommunicationCorruptionOptions(TransportPacketComponent::Value component,
                                                                 int32_t protocolMask,
                                                                 CommunicationDirection::Value direction) {
    postAndWaitForReply(corruptionOptionsEndpoint, "inproc://SimulationImplementation_corruptionReply",
                        [&](const std::string& replyAddress) {
                            return detail::MessageBuilder()
                                .addText(replyAddress)
                                .add<int32_t>(component)
                                .add<int32_t>(protocolMask)
                                .add<int32_t>(direction)
                                .build();
                        });
}

// Returns once the generator is seeded. The same seed followed by the same sequence of corrupted
// buffers gives the same damage, which makes a corruption run repeatable.
void SimulationImplementation::setCorruptionSeed(uint32_t seed) {
    sendControlRequest(corruptionSeedRequest, detail::MessageBuilder().add(seed));
}

// Returns without waiting for the change. Like the shutter state and temperature below, the value
// goes out with the metadata of later frames and causes no message of its own to the host.
void SimulationImplementation::setFFCState(FFCState::Value state) {
    postToMainLoop(ffcStateEndpoint, detail::MessageBuilder().add<int32_t>(state).build());
}

void SimulationImplementation::setShutterState(ShutterState::Value state) {
    postToMainLoop(shutterStateEndpoint, detail::MessageBuilder().add<int32_t>(state).build());
}

void SimulationImplementation::setShutterTemperature(float kelvin) {
    postToMainLoop(shutterTemperatureEndpoint, detail::MessageBuilder().add(kelvin).build());
}

// The four fields are resend flag, voltage flag, volts and charging state. The handler reads all
// four whichever flags are set, so the unused state is filled with 0, as setBatteryChargingState
// fills the unused volts.
void SimulationImplementation::setBatteryVoltage(float volts) {
    postToMainLoop(batteryEndpoint,
                   detail::MessageBuilder().add<uint8_t>(0).add<uint8_t>(1).add(volts).add<int32_t>(0).build());
}

void SimulationImplementation::setBatteryChargingState(int32_t state) {
    postToMainLoop(batteryEndpoint,
                   detail::MessageBuilder().add<uint8_t>(0).add<uint8_t>(0).add(0.0f).add<int32_t>(state).build());
}

// Returns what storeFileNow returned on the main loop: 0 when stored, -13 for a refused name, -28
// when the file does not fit. The file is there for the protocol's callbacks once 0 comes back.
int32_t SimulationImplementation::storeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const zmq::message_t reply =
        sendControlRequest(storeFileRequest, detail::MessageBuilder().addText(name).addBytes(bytes.data(), bytes.size()));
    return detail::MessageReader(reply).take<int32_t>();
}

// Changes the reported mode without a reboot: the link stays as it is. A value outside 0 to 2 is
// stored as the invalid mode.
void SimulationImplementation::setOperatingMode(DeviceOperatingMode::Value mode) {
    sendControlRequest(operatingModeRequest, detail::MessageBuilder().add<int32_t>(mode));
}

// ---------------------------------------------------------------------------------------------
// Main loop

void SimulationImplementation::changeLinkStatus(bool up) {
    TWPDW_LOG(INFO, "Simulation communication link is going %s", up ? "UP" : "DOWN");
    // Repeated requests stop here, so the link is not told twice. handleSimulatedBootup relies on
    // this line too and resets linkUp_ before it asks for the link again.
    if (up == linkUp_) return;
    // Before the bootup has finished, a request only updates linkUp_ and keeps the protocol's link
    // down. handleSimulatedBootup then sees the wish: a link requested during a reboot comes up
    // afterwards, and one cancelled during it stays down.
    if (booted_) {
        // A simulation being destroyed does not join the phone's side again.
        if (!up || !destroying_.load()) link_->setReachable(*this, up);
        // For a link going up, the accessory is made reachable before the protocol learns of it,
        // so the protocol does not regard the link as up while the phone's side is still unjoined.
        TWProtocol_sled_parser_setCommunicationLinkStatus(sled_.get(), up ? 1 : 0);
    } else {
        TWProtocol_sled_parser_setCommunicationLinkStatus(sled_.get(), 0);
    }
    // Recorded only once the change is made: a change that throws leaves the old state, so a
    // retry tries again instead of returning at once as if the link had already changed.
    linkUp_ = up;
}

bool SimulationImplementation::handleHostConnectivityStatusChange(SimulationImplementation* self,
                                                                  const zmq::message_t& message, bool) {
    detail::MessageReader reader(message);
    const bool up = reader.take<uint8_t>() != 0;
    // The single byte from setConnectionStatus leaves the address empty and no answer is sent. A
    // longer message comes from applyConnectionStatus and carries the address after the flag.
    const std::string replyAddress = message.size() > sizeof(uint8_t) ? reader.takeText() : std::string();
    // A waiting caller is answered whatever the outcome: a link change that throws (the
    // device's transport queue full, say) would otherwise send no reply, and the caller, who
    // waits without a limit, would never return. 1 applied, 0 failed (the loop logs why).
    const auto answer = [&](uint8_t outcome) {
        if (!replyAddress.empty()) {
            detail::sendToAddress(self->context_, replyAddress, zmq::message_t(&outcome, sizeof outcome));
        }
    };
    try {
        self->changeLinkStatus(up);
    } catch (...) {
        answer(0);
        // Passed on after the answer, so that the event loop also learns of the failure when
        // nobody is waiting for a reply.
        throw;
    }
    answer(1);
    return true;
}

// Runs on the main loop when the protocol calls a reboot function. linkUp_ deliberately keeps its
// value: it tells the bootup that the link was up and should return. The new mode is not stored
// yet; it travels to the camera loop, waits out the reboot delay there and comes back as the
// bootup message, so until then the old mode is reported.
void SimulationImplementation::simulateRebootIntoMode(TWProtocolSledOperatingMode mode) {
    if (linkUp_) link_->dropFromAccessory(*this);
    booted_ = false;
    TWProtocol_sled_parser_setCommunicationLinkStatus(sled_.get(), 0);
    zmq::message_t message = detail::MessageBuilder().add<int32_t>(static_cast<int32_t>(mode)).build();
    detail::sendWithoutWaiting(rebootPush_, message);
}

bool SimulationImplementation::handleSimulatedBootup(SimulationImplementation* self, const zmq::message_t& message, bool) {
    const auto mode = detail::MessageReader(message).take<int32_t>();
    self->operatingMode_ = static_cast<TWProtocolSledOperatingMode>(mode);
    self->booted_ = true;
    // linkUp_ is still true from before the reboot, or was set during it. With it reset to false,
    // changeLinkStatus(false) logs and returns, and the posted request then finds a difference and
    // really brings the link up. Without the reset that request would return at once and the link
    // would stay down after a reboot.
    if (self->linkUp_) {
        self->linkUp_ = false;
        self->changeLinkStatus(false);
        self->setConnectionStatus(true);
    }
    return true;
}

bool SimulationImplementation::handleCommunicationCorruptionOptionsUpdate(SimulationImplementation* self,
                                                                          const zmq::message_t& message, bool) {
    detail::MessageReader reader(message);
    // The fields must be read in the order in which setCommunicationCorruptionOptions adds them:
    // address, component, mask, direction. The answer is sent after the options are stored, since
    // the caller takes it as proof that they apply.
    const std::string replyAddress = reader.takeText();
    const auto component = static_cast<TransportPacketComponent::Value>(reader.take<int32_t>());
    const auto mask = reader.take<int32_t>();
    const auto direction = static_cast<CommunicationDirection::Value>(reader.take<int32_t>());
    TWPDW_LOG(INFO,
              "Received communication corruption options update to change packet corruption to %s for %s communication with "
              "protocol(s) %d",
              TransportPacketComponent::asString(component), CommunicationDirection::asString(direction), mask);
    self->storeCommunicationCorruptionOptions(component, mask, direction);
    const uint8_t done = 1;
    detail::sendToAddress(self->context_, replyAddress, zmq::message_t(&done, sizeof done));
    return true;
}

// Writes one entry for each chosen pair of direction and channel and leaves the others as they
// were. The host-bound direction with the config bit alone changes one entry; both directions with
// the full channel mask change six. Corruption is switched off by storing NONE for the same pairs.
void SimulationImplementation::storeCommunicationCorruptionOptions(TransportPacketComponent::Value component,
                                                                   int32_t protocolMask,
                                                                   CommunicationDirection::Value direction) {
    for (const int32_t directionBit : {CommunicationDirection::DEVICE_BOUND, CommunicationDirection::HOST_BOUND}) {
        if ((direction & directionBit) == 0) continue;
        for (const int32_t channelBit :
             {TransportProtocolType::config, TransportProtocolType::fileIO, TransportProtocolType::frame}) {
            if ((protocolMask & channelBit) != 0) corruptionOptions_[{directionBit, channelBit}] = component;
        }
    }
}

// A pair without an entry counts as uncorrupted.
TransportPacketComponent::Value SimulationImplementation::corruptionFor(CommunicationDirection::Value direction,
                                                                        TransportProtocolType::Value channel) const {
    const auto stored = corruptionOptions_.find({direction, channel});
    return stored != corruptionOptions_.end() ? stored->second : TransportPacketComponent::NONE;
}

// Damages a buffer in place, so callers pass a copy. ALL applies to the whole buffer without
// looking at it. HEADER and PAYLOAD choose whole buffers and rely on a header arriving in a buffer
// of its own: a header joined with its payload has the wrong length and is treated as payload.
void SimulationImplementation::corruptProtocolBufferWithPacketInstrospection(uint8_t* bytes, size_t length,
                                                                             TransportProtocolType::Value channel,
                                                                             TransportPacketComponent::Value component) {
    if (component == TransportPacketComponent::NONE || length == 0) return;
    if (component != TransportPacketComponent::ALL) {
        const SimulatedChannelFraming framing = simulatedChannelFraming(channel);
        uint32_t magic = 0;
        // Puts the magic together from little-endian bytes, whatever the machine's own byte order:
        // 78 56 34 12 gives 0x12345678. A buffer shorter than four bytes keeps 0 and is not read
        // past its end.
        if (length >= 4) {
            magic = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                    static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
        }
        const bool isHeader = length == framing.headerLength && magic == framing.magic;
        // Returns when the buffer's kind and the chosen component differ: a header with PAYLOAD
        // chosen, or a payload with HEADER chosen. NONE and ALL have been dealt with above, so the
        // component is one of those two here.
        if (isHeader != (component == TransportPacketComponent::HEADER)) return;
    }
    for (size_t i = 0; i < length; ++i) {
        const auto draw = static_cast<uint32_t>(corruptionRandom_());
        // The low byte of the draw decides and also supplies the change. Low bytes 0 to 49, 100 to
        // 149 and 200 to 249 pass, 150 of 256 or about 59 percent. A low byte of 120 gives 20 and
        // the data byte is XORed with 120; 75 leaves it alone, and 0 passes but changes nothing.
        // One draw is used per byte, changed or not, so the pattern depends only on the seed and
        // the lengths corrupted before.
        if ((draw % 256) % 100 < 50) bytes[i] ^= static_cast<uint8_t>(draw & 0xFF);
    }
}

void SimulationImplementation::handleInboundData(const zmq::message_t& message, TransportProtocolType::Value channel) {
    const bool config = channel == TransportProtocolType::config;
    TWPDW_LOG(VOMIT, config ? "Received %zu bytes of config data" : "Received %zu bytes of file IO data", message.size());
    const auto* bytes = static_cast<const uint8_t*>(message.data());
    // Declared outside the block because "bytes" may point into it until the parser call has
    // returned.
    std::vector<uint8_t> corrupted;
    const TransportPacketComponent::Value component = corruptionFor(CommunicationDirection::DEVICE_BOUND, channel);
    if (component != TransportPacketComponent::NONE) {
        corrupted.assign(bytes, bytes + message.size());
        corruptProtocolBufferWithPacketInstrospection(corrupted.data(), corrupted.size(), channel, component);
        bytes = corrupted.data();
    }
    TWProtocol_sled_parser_parseIncomingBuffer(sled_.get(), bytes, message.size(),
                                               config ? TWPROTOCOL_PACKET_PROTOCOL_TYPE_CONFIG
                                                      : TWPROTOCOL_PACKET_PROTOCOL_TYPE_FILEIO);
}

bool SimulationImplementation::handleInboundTWPConfigData(SimulationImplementation* self, const zmq::message_t& message, bool) {
    self->handleInboundData(message, TransportProtocolType::config);
    return true;
}

bool SimulationImplementation::handleInboundTWPFileIOData(SimulationImplementation* self, const zmq::message_t& message, bool) {
    self->handleInboundData(message, TransportProtocolType::fileIO);
    return true;
}

// The whole upgrade happens in this one step: progress and success go out back to back, with no
// delay and no reboot. It runs as a message of its own, so the protocol's call that started the
// upgrade has returned before these reports are sent.
bool SimulationImplementation::handleFirmwareUpgradeKeepalive(SimulationImplementation* self, const zmq::message_t&, bool) {
    TWPDW_LOG(INFO, "Finishing firmware upgrade");
    TWProtocol_sled_sendFirmwareUpgradeStatusUpdate(self->sled_.get(), "Firmware upgrade in progress...",
                                                    TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_INFO);
    TWProtocol_sled_sendFirmwareUpgradeStatusUpdate(self->sled_.get(), "Firmware upgraded successfully!",
                                                    TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_SUCCESS);
    return true;
}

bool SimulationImplementation::sendVoltageStep() {
    // The charge is a straight line from 3.4 V for 0 percent to 4.2 V for 100: 3.6 V gives about
    // 25. The cast cuts off the fraction, and voltages beyond either end are not clamped, so 4.4 V
    // gives about 125.
    static const float voltageRange = 4.2f - 3.4f;
    const float volts = batteryVoltage_;
    const auto percentage = static_cast<int32_t>(((volts - 3.4f) * 100.0f) / voltageRange);
    TWPDW_LOG(INFO, "Simulation battery voltage state update enqueued with voltage of %f and calculated percentage %d",
              static_cast<double>(volts), percentage);
    return TWProtocol_sled_sendBatteryVoltageUpdate(sled_.get(), volts, percentage) >= 0;
}

void SimulationImplementation::sendChargingStateStep() {
    TWPDW_LOG(INFO, "Simulation battery charging state change enqueue with new state of %s",
              BatteryChargingState::asString(static_cast<BatteryChargingState::Value>(batteryChargingState_)));
    // The simulated accessory knows states 0 to 4; a negative one is refused too, where it would
    // otherwise pass the protocol's upper-bound check as an enumerator that has no name.
    const bool known = batteryChargingState_ >= 0 && batteryChargingState_ < 5;
    TWProtocol_sled_sendBatteryChargingStateUpdate(
        sled_.get(), known ? static_cast<TWProtocolBatteryChargingState>(batteryChargingState_) : TWPROTOCOL_BATTERY_STATE_INVALID);
}

// One message type serves three cases. The resend flag repeats both current values, and its volts
// and state fields are fillers that are not stored. Otherwise the second flag chooses between a
// new voltage and a new charging state. A value equal to the current one sends nothing to the
// host.
bool SimulationImplementation::handleSimulatedBatteryStateUpdate(SimulationImplementation* self,
                                                                 const zmq::message_t& message, bool) {
    detail::MessageReader reader(message);
    const bool resend = reader.take<uint8_t>() != 0;
    const bool voltage = reader.take<uint8_t>() != 0;
    const auto volts = reader.take<float>();
    const auto state = reader.take<int32_t>();
    const auto stateText = [](int32_t value) {
        return BatteryChargingState::asString(static_cast<BatteryChargingState::Value>(value));
    };
    if (resend) {
        self->sendVoltageStep();
        self->sendChargingStateStep();
    } else if (!voltage) {
        TWPDW_LOG(INFO, "Simulation battery charging state change received with new value of %s", stateText(state));
        if (state == self->batteryChargingState_) {
            TWPDW_LOG(WARN,
                      "Received a request to change the simulated battery charging state to %s, but it is already at that "
                      "value (no change)!",
                      stateText(state));
            return true;
        }
        self->batteryChargingState_ = state;
        self->sendChargingStateStep();
    } else {
        TWPDW_LOG(INFO, "Simulation battery voltage state change received with new value of %f", static_cast<double>(volts));
        // An exact comparison, which suits its purpose of noticing the same value set twice; the
        // slightest difference is stored and sent.
        if (volts == self->batteryVoltage_) {
            TWPDW_LOG(WARN,
                      "Received a request to change the simulated battery voltage state to %f, but it is already at that "
                      "value (no change)!",
                      static_cast<double>(volts));
            return true;
        }
        self->batteryVoltage_ = volts;
        self->sendVoltageStep();
    }
    return true;
}

bool SimulationImplementation::handleSimulatedFFCStateUpdate(SimulationImplementation* self, const zmq::message_t& message,
                                                             bool) {
    const auto state = static_cast<FFCState::Value>(detail::MessageReader(message).take<int32_t>());
    TWPDW_LOG(INFO, "Simulation FFC state changing to %s (%d)", FFCState::asString(state), static_cast<int>(state));
    self->ffcState_ = state;
    return true;
}

bool SimulationImplementation::handleSimulatedShutterStateUpdate(SimulationImplementation* self,
                                                                 const zmq::message_t& message, bool) {
    const auto state = static_cast<ShutterState::Value>(detail::MessageReader(message).take<int32_t>());
    TWPDW_LOG(INFO, "Simulation shutter state changing to %s (%d)", ShutterState::asString(state), static_cast<int>(state));
    self->shutterState_ = state;
    return true;
}

bool SimulationImplementation::handleSimulatedShutterTemperatureUpdate(SimulationImplementation* self,
                                                                       const zmq::message_t& message, bool) {
    const auto kelvin = detail::MessageReader(message).take<float>();
    TWPDW_LOG(INFO, "Simulation shutter temperature changing to %f", static_cast<double>(kelvin));
    self->shutterTemperature_ = kelvin;
    return true;
}

// Only the number of a stored frame travels between the loops; the image data is looked up here.
// The shutter and FFC values are read at this moment, so a frame carries the state the main loop
// holds when it handles the frame, not when the camera loop produced it.
bool SimulationImplementation::handleReceivedFrame(SimulationImplementation* self, const zmq::message_t& message, bool) {
    const auto index = detail::MessageReader(message).take<uint32_t>();
    if (index >= kStoredTestFramePairCount) return true;
    const StoredTestFrame& stored = storedTestFrame(index);
    const bool small = stored.thermalLength <= kSmallThermalFrameLength;
    TWProtocolMixedTypeKeyValuePair pairs[] = {
        TWProtocol_GetMixedTypeKeyValuePairWithStringValue("shutterState", ShutterState::asTransportString(self->shutterState_)),
        TWProtocol_GetMixedTypeKeyValuePairWithStringValue("ffcState", getTransportStringFromFFCState(self->ffcState_)),
        TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("shutterTemperature", self->shutterTemperature_),
        TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("thermalWidth", small ? 80 : 160),
        TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("thermalHeight", small ? 60 : 120),
        TWProtocol_GetMixedTypeKeyValuePairWithBooleanValue("bigEndianThermal", small ? 1 : 0)};
    // The list is handed over without a count, so the closing nullptr marks its end. A pair added
    // above must be added here as well, in front of it.
    TWProtocolMixedTypeKeyValuePair* const list[] = {&pairs[0], &pairs[1], &pairs[2], &pairs[3], &pairs[4], &pairs[5], nullptr};
    if (self->frameStreamingEnabled_.load()) {
        TWPDW_LOG(DEBUG, "Received simulated frame! Sending down the wire to the Device instance");
        TWProtocol_sled_enqueueImageFrame(self->sled_.get(), stored.thermal, stored.thermalLength, stored.visual,
                                          stored.visualLength, list);
    } else {
        TWPDW_LOG(VOMIT, "Received simulated frame! IGNORING (frame streaming not enabled)");
    }
    return true;
}

bool SimulationImplementation::handleControlRequest(SimulationImplementation* self, const zmq::message_t& message, bool) {
    detail::MessageReader reader(message);
    const auto kind = static_cast<ControlRequestKind>(reader.take<uint8_t>());
    const std::string replyAddress = reader.takeText();
    const auto [valueBytes, valueLength] = reader.takeBytes();
    detail::MessageReader values(valueBytes, valueLength);
    // Stays 0 for the requests that have no result of their own. An answer is sent in those cases
    // too, and for an unknown kind, because the caller is blocked until one arrives.
    int32_t result = 0;
    switch (kind) {
        case storeFileRequest: {
            const std::string name = values.takeText();
            const auto [bytes, length] = values.takeBytes();
            result = self->storeFileNow(name, std::vector<uint8_t>(bytes, bytes + length));
            break;
        }
        case operatingModeRequest: {
            const auto mode = values.take<int32_t>();
            // The range is checked before the cast, so a number without a mode is reported as the
            // invalid mode.
            self->operatingMode_ = mode >= 0 && mode <= 2 ? static_cast<TWProtocolSledOperatingMode>(mode)
                                                          : TWPROTOCOL_SLED_MODE_INVALID;
            break;
        }
        case corruptionSeedRequest:
            self->corruptionRandom_.seed(values.take<uint32_t>());
            break;
    }
    detail::sendToAddress(self->context_, replyAddress, detail::MessageBuilder().add(result).build());
    return true;
}

// Creates or replaces a whole file and keeps bytesUsed_ equal to the sum of the file sizes. Both
// checks come before the first change, so a refused file leaves an existing one of that name
// untouched.
int32_t SimulationImplementation::storeFileNow(const std::string& name, const std::vector<uint8_t>& bytes) {
    if (!simulatedFileNameIsValid(name)) return -13;
    const auto existing = files_.find(name);
    const size_t replaced = existing != files_.end() ? existing->second.size() : 0;
    // The old file's bytes are credited first, since they are about to go. With a capacity of 1000
    // and 900 in use, replacing a 300-byte file by 350 bytes gives 950 and fits, while a new file
    // of 350 would give 1250 and is refused.
    if (bytesUsed_ - replaced + bytes.size() > kFileSystemCapacity) return -28;
    bytesUsed_ = bytesUsed_ - replaced + bytes.size();
    files_[name] = bytes;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Camera loop

bool SimulationImplementation::handleSimulatedReboot(SimulationImplementation* self, const zmq::message_t& message, bool) {
    // Blocks the camera loop, so no frame number is produced while the accessory is down. The
    // message holds the mode to boot into and is passed on unchanged as the bootup message.
    std::this_thread::sleep_for(kSimulatedRebootDelay);
    zmq::message_t bootup(message.data(), message.size());
    detail::sendWithoutWaiting(self->bootupPush_, bootup);
    return true;
}

// One turn of the frame cycle: send a frame number, wait a period, then post the message that
// causes the next turn. Waking up through the loop each time, instead of looping here, lets a
// reboot or the loop's end take its turn between two frames, after one period at most.
bool SimulationImplementation::cameraThreadBody(SimulationImplementation* self, const zmq::message_t&, bool) {
    const uint32_t index = self->frameIndex_;
    // Wraps after the last stored pair, so three pairs would give 0, 1, 2, 0. frameIndex_ is used
    // on the camera loop and needs no lock.
    self->frameIndex_ = (self->frameIndex_ + 1) % kStoredTestFramePairCount;
    zmq::message_t frame = detail::MessageBuilder().add(index).build();
    detail::sendWithoutWaiting(self->framePush_, frame);
    std::this_thread::sleep_for(kSimulatedFramePeriod);
    const uint8_t keepalive = 1;
    zmq::message_t next(&keepalive, sizeof keepalive);
    // Without this message the cycle ends and no further frames come. It is sent after the sleep,
    // so that the sleep sets the pace.
    detail::sendWithoutWaiting(self->cameraKeepalivePush_, next);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Sled protocol callbacks (main loop)

int32_t SimulationImplementation::twpSledInformationRetriever(void* owner, TWProtocolMixedTypeKeyValuePair** pairs) noexcept {
    // Fills a list that passes to the caller: the array comes from malloc and the value strings
    // from the protocol's own allocator, while the keys are literals that must not be freed. If
    // the array cannot be allocated, the caller sees a null list and a count of 0.
    static constexpr const char* information[][2] = {
        {"serialNumberBoard", "SIM SNB"},         {"partNumberBoard", "SIM PNB"},
        {"versionBoard", "SIM VB"},               {"serialNumberCorelet", "SIM SNC"},
        {"versionCorelet", "SIM VC"},             {"versionTallowinFactoryESW", "SIM TFESW"},
        {"versionTallowinOperationalESW", "SIM TOESW"}, {"versionTallowinUpdaterESW", "SIM TUESW"},
        {"versionTallowinAPI", "SIM TAPI"},       {"gitRevision", "SIM GR"}};
    constexpr size_t count = sizeof information / sizeof information[0];
    int32_t result = 0;
    *pairs = nullptr;
    detail::containCallback(TWPDW_SOURCE_FILE, "twpSledInformationRetriever", [&] {
        SimulationImplementation& self = simulationImplementationOf(owner);
        auto* list = static_cast<TWProtocolMixedTypeKeyValuePair*>(std::malloc(count * sizeof(TWProtocolMixedTypeKeyValuePair)));
        if (list == nullptr) throw std::bad_alloc();
        for (size_t i = 0; i < count; ++i) {
            list[i] = TWProtocol_GetMixedTypeKeyValuePairWithStringValue(information[i][0],
                                                                          TWProtocolAllocAndCopyString(information[i][1]));
        }
        *pairs = list;
        // Set before the battery report is posted, so a failure of that post still leaves the
        // caller with a complete list and its count of ten.
        result = static_cast<int32_t>(count);
        // The battery follows each time the sled tells who it is.
        self.postToMainLoop(batteryEndpoint,
                            detail::MessageBuilder().add<uint8_t>(1).add<uint8_t>(0).add(-1.0f).add<int32_t>(255).build());
    });
    return result;
}

// Read without a lock because the protocol calls this on the main loop, where the bootup and
// control handlers write the value.
TWProtocolSledOperatingMode SimulationImplementation::twpCurrentOperatingMode(void* owner) noexcept {
    return simulationImplementationOf(owner).operatingMode_;
}

// Returns a positive descriptor, -13 for a refused name, -2 when a file to be read does not exist,
// or -1 when an exception was contained.
int32_t SimulationImplementation::twpFileOpener(void* owner, const char* name, TWProtocolFileOpenMode mode) noexcept {
    int32_t result = -1;
    detail::containCallback(TWPDW_SOURCE_FILE, "twpFileOpener", [&] {
        SimulationImplementation& self = simulationImplementationOf(owner);
        // Taken before the checks, so a refused open uses up a number as well. Counting on from
        // the last one means that a closed descriptor's number does not come back soon and get
        // mistaken for a newer file.
        const uint32_t descriptor = ++self.lastDescriptor_;
        const std::string path = name != nullptr ? name : "";
        if (!simulatedFileNameIsValid(path)) {
            result = -13;
            return;
        }
        if (mode == TWPROTOCOL_FILE_OPEN_MODE_READ) {
            if (self.files_.count(path) == 0) {
                result = -2;
                return;
            }
        } else {
            // Modes other than reading start from an empty file, new or existing. Its old bytes
            // leave the count before clear() makes their number unknown; with the two swapped,
            // bytesUsed_ would stay too high by the old size.
            std::vector<uint8_t>& file = self.files_[path];
            self.bytesUsed_ -= file.size();
            file.clear();
        }
        // The path is stored, not a pointer to the bytes, so each read or write looks the file up
        // again. A file replaced while open is then read in its new form from the old position.
        self.descriptors_[descriptor] = {path, mode, 0};
        result = static_cast<int32_t>(descriptor);
    });
    return result;
}

void SimulationImplementation::twpFileCloser(void* owner, int32_t descriptor) noexcept {
    detail::containCallback(TWPDW_SOURCE_FILE, "twpFileCloser", [&] {
        TWPDW_LOG(INFO, "Closing file descriptor %d", descriptor);
        // Erasing an unknown descriptor does nothing, so closing twice is harmless. The file
        // itself stays.
        simulationImplementationOf(owner).descriptors_.erase(static_cast<uint32_t>(descriptor));
    });
}

// Copies from the descriptor's position and moves it on. From a 10-byte file at position 8, a
// request for 16 bytes returns 2 and the next returns 0, which marks the end. An unknown
// descriptor gives -2.
int32_t SimulationImplementation::twpFileReader(void* owner, int32_t descriptor, uint8_t* destination,
                                                uint64_t count) noexcept {
    int32_t result = -2;
    detail::containCallback(TWPDW_SOURCE_FILE, "twpFileReader", [&] {
        SimulationImplementation& self = simulationImplementationOf(owner);
        const auto open = self.descriptors_.find(static_cast<uint32_t>(descriptor));
        if (open == self.descriptors_.end()) return;
        const auto file = self.files_.find(open->second.path);
        const size_t fileLength = file != self.files_.end() ? file->second.size() : 0;
        const size_t position = open->second.position;
        // The file may have been replaced by a shorter one since the last read. The test keeps the
        // unsigned subtraction from wrapping to a huge number.
        const size_t left = position < fileLength ? fileLength - position : 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, left));
        TWPDW_LOG(DEBUG, "Reading %zu bytes of data from FD=%d at index %zu/%zu", n, descriptor, position, fileLength);
        // A file that is no longer found has length 0, so n is 0 and the end iterator is not
        // dereferenced here.
        if (n > 0) std::memcpy(destination, file->second.data() + position, n);
        open->second.position += n;
        result = static_cast<int32_t>(n);
    });
    return result;
}

int32_t SimulationImplementation::twpFileWriter(void* owner, int32_t descriptor, const uint8_t* source, uint64_t count) noexcept {
    int32_t result = -2;
    detail::containCallback(TWPDW_SOURCE_FILE, "twpFileWriter", [&] {
        SimulationImplementation& self = simulationImplementationOf(owner);
        const auto open = self.descriptors_.find(static_cast<uint32_t>(descriptor));
        if (open == self.descriptors_.end()) return;
        // A block is written whole or not at all: if it does not fit, nothing is added and -28 is
        // returned.
        if (self.bytesUsed_ + count > kFileSystemCapacity) {
            TWPDW_LOG(INFO, "Unable to write %zu bytes of data to FD=%d, simulated filesystem is full (%zu/%zu bytes used)!",
                      static_cast<size_t>(count), descriptor, self.bytesUsed_, kFileSystemCapacity);
            result = -28;
            return;
        }
        std::vector<uint8_t>& file = self.files_[open->second.path];
        TWPDW_LOG(DEBUG, "Writing %zu bytes of data to FD=%d (current length is %zu)", static_cast<size_t>(count), descriptor,
                  file.size());
        // Writes append to the file; the descriptor's position serves reads only. bytesUsed_ grows
        // by the same count straight after, which keeps it equal to the stored total.
        file.insert(file.end(), source, source + count);
        self.bytesUsed_ += count;
        result = static_cast<int32_t>(count);
    });
    return result;
}

TWProtocolMixedTypeValueContainer SimulationImplementation::twpSetOption(void*, const char* name,
                                                                         const TWProtocolMixedTypeValueContainer* value) noexcept {
    TWProtocolMixedTypeValueContainer answer{};
    // The answer for an unknown option, the number -1, is prepared first, so it is also returned
    // if the body ends early through an exception.
    answer.valueType = TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER;
    answer.value.asNumber = -1;
    detail::containCallback(TWPDW_SOURCE_FILE, "twpSetOption", [&] {
        const std::string option = name != nullptr ? name : "";
        // These options are acknowledged but change nothing in the simulation: no FFC is run and
        // no gain is switched. The host sees its own flag come back as the result.
        if (option == "autoFFC" || option == "doFFC" || option == "gainMode") {
            TWPDW_LOG(DEBUG, "Received %s setOption.", option.c_str());
            answer.valueType = TWPROTOCOL_MIXED_VALUE_TYPE_BOOLEAN;
            // The requested flag is echoed; a value of another type is not a flag.
            answer.value.asBoolean =
                value != nullptr && value->valueType == TWPROTOCOL_MIXED_VALUE_TYPE_BOOLEAN ? value->value.asBoolean : 0;
            return;
        }
        TWPDW_LOG(DEBUG, "WARNING: Received unexpected option for setOption, returning -1 error value.");
    });
    return answer;
}

uint64_t SimulationImplementation::twpFreeFilesystemSpace(void*, int32_t) noexcept { return kFileSystemCapacity; }

int32_t SimulationImplementation::twpFirmwareUpgradeStarterFunction(void* owner, const char* path) noexcept {
    int32_t result = -1;
    detail::containCallback(TWPDW_SOURCE_FILE, "twpFirmwareUpgradeStarterFunction", [&] {
        SimulationImplementation& self = simulationImplementationOf(owner);
        const std::string file = path != nullptr ? path : "";
        TWPDW_LOG(INFO, "received request to start firmware upgrade with file at path '%s'", file.c_str());
        // The file must have been stored or written before under exactly this name. Only its
        // presence is checked, not its contents.
        if (self.files_.count(file) == 0) {
            TWPDW_LOG(WARN, "firmware upgrade failed to start! file at path '%s' does not exist!", file.c_str());
            return;
        }
        TWPDW_LOG(INFO, "firmware upgrade starting!");
        const uint8_t keepalive = 1;
        zmq::message_t message(&keepalive, sizeof keepalive);
        // The upgrade goes on in handleFirmwareUpgradeKeepalive after this callback has returned.
        // Success is reported only once the message has been sent; an exception in sending leaves
        // the result at -1.
        detail::sendWithoutWaiting(self.firmwareKeepalivePush_, message);
        result = 0;
    });
    return result;
}

// The protocol wants a plain function pointer that takes the owner and no mode. A lambda can
// become one only without captures, so each mode has its own lambda with the mode written into it.
// Other modes give null, meaning there is no reboot function for them.
TWProtocolSledRebootFunction SimulationImplementation::twpSledRebootFunctionRetriever(void*,
                                                                                    TWProtocolSledOperatingMode mode) noexcept {
    switch (mode) {
        case TWPROTOCOL_SLED_MODE_OPERATIONAL:
            return [](void* owner) {
                detail::containCallback(TWPDW_SOURCE_FILE, "rebootIntoOperational", [&] {
                    simulationImplementationOf(owner).simulateRebootIntoMode(TWPROTOCOL_SLED_MODE_OPERATIONAL);
                });
            };
        case TWPROTOCOL_SLED_MODE_UPDATER:
            return [](void* owner) {
                detail::containCallback(TWPDW_SOURCE_FILE, "rebootIntoUpdater", [&] {
                    simulationImplementationOf(owner).simulateRebootIntoMode(TWPROTOCOL_SLED_MODE_UPDATER);
                });
            };
        case TWPROTOCOL_SLED_MODE_FACTORY:
            return [](void* owner) {
                detail::containCallback(TWPDW_SOURCE_FILE, "rebootIntoFactory", [&] {
                    simulationImplementationOf(owner).simulateRebootIntoMode(TWPROTOCOL_SLED_MODE_FACTORY);
                });
            };
        default:
            return nullptr;
    }
}

// The way out for what the protocol sends, frames included. The return value is the full length,
// or -1 when the body threw, so the protocol learns of a failed send without an exception crossing
// its code.
int32_t SimulationImplementation::twpOutgoingBufferCallback(void* owner, const uint8_t* bytes, size_t length,
                                                            TWProtocolPacketProtocolType type) noexcept {
    const bool sent = detail::containCallback(TWPDW_SOURCE_FILE, "twpOutgoingBufferCallback", [&] {
        SimulationImplementation& self = simulationImplementationOf(owner);
        const TransportProtocolType::Value channel = channelOfPacketType(type);
        const TransportPacketComponent::Value component = self.corruptionFor(CommunicationDirection::HOST_BOUND, channel);
        // The usual case passes the protocol's own buffer on without a copy. Empty buffers go the
        // same way, as there is nothing in them to corrupt.
        if (component == TransportPacketComponent::NONE || length == 0) {
            self.link_->sendToHost(bytes, length, channel);
            return;
        }
        // The protocol's buffer may be stored data: the corruption works on a copy.
        std::vector<uint8_t> corrupted(bytes, bytes + length);
        self.corruptProtocolBufferWithPacketInstrospection(corrupted.data(), corrupted.size(), channel, component);
        self.link_->sendToHost(corrupted.data(), corrupted.size(), channel);
    });
    return sent ? static_cast<int32_t>(length) : -1;
}

}  // namespace TWPDeviceWrapper

#undef TWPDW_SOURCE_FILE
