#pragma once
// The sled side of the packet protocol, played in process. It runs two loops of its own:
// - the main loop ("SimulationImplementation") owns the sled protocol object and every piece of
//   state but the frame index: link and boot state, operating mode, the flat file system,
//   battery, FFC and shutter states, corruption options;
// - the camera loop ("SimulationCameraLoop") paces the frames (one stored pair every
//   103.092 ms, from construction on, whether or not anything listens) and delays reboots by
//   one second, both with plain sleeps: destruction waits for the one under way.
// Every input, including those from its own callbacks, reaches the state as a message on one of
// the main loop's endpoints. The phone side is reached through a SimulationLink.
//
// In-process messages (MessageBuilder layouts): operating mode int32; link status: one byte, then
// optionally a reply address (text) that gets one byte once the change is applied;
// battery: resend (uint8), kind (uint8, 0 charging state, else voltage), voltage (float),
// charging state (int32); FFC state and shutter state int32, shutter temperature float;
// corruption options: reply address (text), component, protocol mask, direction (int32 each);
// frame: the stored pair's index (uint32); keepalives one byte; inbound data the phone's bytes;
// control requests: kind (uint8), reply address (text), then the kind's values.
// These carry values, not pointers: the frame message names the stored pair by its index rather
// than by pointers and lengths, so a message still queued when the simulation goes away points at
// nothing; the battery message has no unread padding bytes; the corruption options and the reply
// addresses travel as text, so no sender's string has to outlive a message it may never see read.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <zmq.hpp>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/DeviceCallbackDelegate.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ImageFormats/Frame.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Simulation.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ZMQSocketEventLoop.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/InprocMessage.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/SimulationLink.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolSledFunctions.h"

namespace TWPDeviceWrapper {

class SimulationImplementation final : public TransportCommunicatorCallbackDelegate {
public:
    static constexpr size_t kFileSystemCapacity = 16777216;

    // Serves the device in this process, through a DeviceTransportLink; the context is the
    // device's.
    SimulationImplementation(Device& device, zmq::context_t& context);
    // Serves the phone's side through the link given (a byte-stream carrier, or the device form).
    SimulationImplementation(zmq::context_t& context, std::unique_ptr<SimulationLink> link);
    ~SimulationImplementation() override;
    SimulationImplementation(const SimulationImplementation&) = delete;
    SimulationImplementation& operator=(const SimulationImplementation&) = delete;

    // Any thread: the accessory is plugged in (the link comes up) or pulled out.
    void setConnectionStatus(bool up);
    // The same, but waits until the main loop has applied the change and told the phone's side,
    // so that whatever the caller reports to the phone's side afterwards arrives after it. Any
    // thread but the simulation's own. A change that fails on the main loop (logged there) throws
    // std::runtime_error here instead of leaving the caller waiting for a reply.
    void applyConnectionStatus(bool up);
    // Any thread: whether the link is up as the main loop last applied it (a change asked for with
    // setConnectionStatus shows once applied).
    bool isLinkUp() const { return linkUp_.load(); }

    // The phone's bytes of a channel (config or fileIO; frame bytes throw std::runtime_error
    // "TWPDeviceWrapper::Simulation received frame data from the host!"), and the frame stream's
    // state. One thread at a time.
    void outboundDataReadyForTransport(const void* data, size_t length, TransportProtocolType::Value channel) override;
    void frameStreamControlRequest(bool start) override;

    // Control inputs (any thread but the simulation's own; see Simulation).
    void setCommunicationCorruptionOptions(TransportPacketComponent::Value component, int32_t protocolMask,
                                           CommunicationDirection::Value direction);
    void setCorruptionSeed(uint32_t seed);
    void setFFCState(FFCState::Value state);
    void setShutterState(ShutterState::Value state);
    void setShutterTemperature(float kelvin);
    void setBatteryVoltage(float volts);
    void setBatteryChargingState(int32_t state);
    int32_t storeFile(const std::string& name, const std::vector<uint8_t>& bytes);
    void setOperatingMode(DeviceOperatingMode::Value mode);

private:
    struct FileDescriptorState {
        std::string path;
        TWProtocolFileOpenMode mode;
        size_t position;
    };
    enum ControlRequestKind : uint8_t { storeFileRequest = 1, operatingModeRequest = 2, corruptionSeedRequest = 3 };
    using Handler = bool (*)(SimulationImplementation*, const zmq::message_t&, bool);

    // Main loop endpoints.
    static bool handleSimulatedBootup(SimulationImplementation* self, const zmq::message_t& message, bool more);
    static bool handleCommunicationCorruptionOptionsUpdate(SimulationImplementation* self, const zmq::message_t& message,
                                                           bool more);
    static bool handleFirmwareUpgradeKeepalive(SimulationImplementation* self, const zmq::message_t& message, bool more);
    static bool handleSimulatedBatteryStateUpdate(SimulationImplementation* self, const zmq::message_t& message, bool more);
    static bool handleSimulatedFFCStateUpdate(SimulationImplementation* self, const zmq::message_t& message, bool more);
    static bool handleSimulatedShutterStateUpdate(SimulationImplementation* self, const zmq::message_t& message, bool more);
    static bool handleSimulatedShutterTemperatureUpdate(SimulationImplementation* self, const zmq::message_t& message,
                                                        bool more);
    static bool handleHostConnectivityStatusChange(SimulationImplementation* self, const zmq::message_t& message, bool more);
    static bool handleReceivedFrame(SimulationImplementation* self, const zmq::message_t& message, bool more);
    static bool handleInboundTWPConfigData(SimulationImplementation* self, const zmq::message_t& message, bool more);
    static bool handleInboundTWPFileIOData(SimulationImplementation* self, const zmq::message_t& message, bool more);
    static bool handleControlRequest(SimulationImplementation* self, const zmq::message_t& message, bool more);
    // Camera loop endpoints.
    static bool handleSimulatedReboot(SimulationImplementation* self, const zmq::message_t& message, bool more);
    static bool cameraThreadBody(SimulationImplementation* self, const zmq::message_t& message, bool more);

    // Sled protocol callbacks (main loop). None lets an exception through.
    static int32_t twpSledInformationRetriever(void* owner, TWProtocolMixedTypeKeyValuePair** pairs) noexcept;
    static TWProtocolSledOperatingMode twpCurrentOperatingMode(void* owner) noexcept;
    static int32_t twpFileOpener(void* owner, const char* name, TWProtocolFileOpenMode mode) noexcept;
    static void twpFileCloser(void* owner, int32_t descriptor) noexcept;
    static int32_t twpFileReader(void* owner, int32_t descriptor, uint8_t* destination, uint64_t count) noexcept;
    static int32_t twpFileWriter(void* owner, int32_t descriptor, const uint8_t* source, uint64_t count) noexcept;
    static TWProtocolMixedTypeValueContainer twpSetOption(void* owner, const char* name,
                                                          const TWProtocolMixedTypeValueContainer* value) noexcept;
    static uint64_t twpFreeFilesystemSpace(void* owner, int32_t descriptor) noexcept;
    static int32_t twpFirmwareUpgradeStarterFunction(void* owner, const char* path) noexcept;
    static TWProtocolSledRebootFunction twpSledRebootFunctionRetriever(void* owner, TWProtocolSledOperatingMode mode) noexcept;
    static int32_t twpOutgoingBufferCallback(void* owner, const uint8_t* bytes, size_t length,
                                             TWProtocolPacketProtocolType type) noexcept;

    void simulateRebootIntoMode(TWProtocolSledOperatingMode mode);
    void changeLinkStatus(bool up);
    void handleInboundData(const zmq::message_t& message, TransportProtocolType::Value channel);
    void storeCommunicationCorruptionOptions(TransportPacketComponent::Value component, int32_t protocolMask,
                                             CommunicationDirection::Value direction);
    TransportPacketComponent::Value corruptionFor(CommunicationDirection::Value direction,
                                                  TransportProtocolType::Value channel) const;
    // Corrupts the buffer in place by the component's rule.
    void corruptProtocolBufferWithPacketInstrospection(uint8_t* bytes, size_t length, TransportProtocolType::Value channel,
                                                       TransportPacketComponent::Value component);
    bool sendVoltageStep();
    void sendChargingStateStep();
    int32_t storeFileNow(const std::string& name, const std::vector<uint8_t>& bytes);
    // A control request and its reply: waits until the main loop has applied it.
    zmq::message_t sendControlRequest(ControlRequestKind kind, const detail::MessageBuilder& values);
    // Posts the message that `build` makes around a fresh reply address to the endpoint and
    // waits for the main loop's reply (std::runtime_error once the loop has ended).
    zmq::message_t postAndWaitForReply(size_t endpoint, const char* replyAddressBase,
                                       const std::function<zmq::message_t(const std::string&)>& build);
    void postToMainLoop(size_t endpoint, zmq::message_t message);

    struct SledDeviceDeleter {
        void operator()(TWProtocolSledDevice* sled) const noexcept { TWProtocol_sled_destroy(sled); }
    };

    std::unique_ptr<SimulationLink> link_;
    std::unique_ptr<TWProtocolSledDevice, SledDeviceDeleter> sled_;
    uint32_t frameIndex_ = 0;  // camera loop only
    std::atomic<bool> frameStreamingEnabled_{false};
    std::atomic<bool> linkUp_{false};  // written by the main loop only
    bool booted_ = true;
    TWProtocolSledOperatingMode operatingMode_ = TWPROTOCOL_SLED_MODE_FACTORY;
    std::map<std::string, std::vector<uint8_t>> files_;
    std::map<uint32_t, FileDescriptorState> descriptors_;
    uint32_t lastDescriptor_ = 0;
    size_t bytesUsed_ = 0;
    zmq::context_t& context_;
    float batteryVoltage_ = 4.2f;
    int32_t batteryChargingState_ = 1;
    FFCState::Value ffcState_ = FFCState::INVALID;
    ShutterState::Value shutterState_ = ShutterState::ON;
    float shutterTemperature_ = 294.0f;
    std::map<std::pair<int32_t, int32_t>, TransportPacketComponent::Value> corruptionOptions_;
    std::minstd_rand corruptionRandom_{1};

    // Endpoints: main loop pull sockets in table order, then the camera loop's two.
    enum Endpoint : size_t {
        bootupEndpoint,
        corruptionOptionsEndpoint,
        firmwareKeepaliveEndpoint,
        batteryEndpoint,
        ffcStateEndpoint,
        shutterStateEndpoint,
        shutterTemperatureEndpoint,
        hostConnectivityEndpoint,
        frameEndpoint,
        inboundConfigEndpoint,
        inboundFileIOEndpoint,
        controlEndpoint,
        mainLoopEndpointCount,
        rebootEndpoint = mainLoopEndpointCount,
        cameraKeepaliveEndpoint,
        endpointCount
    };
    std::vector<zmq::socket_t> pullSockets_;
    detail::OrderedPoster poster_{context_};
    std::vector<std::string> addresses_;
    zmq::socket_t inboundConfigPush_;
    zmq::socket_t inboundFileIOPush_;
    zmq::socket_t firmwareKeepalivePush_;
    zmq::socket_t bootupPush_;
    zmq::socket_t rebootPush_;
    zmq::socket_t cameraKeepalivePush_;
    zmq::socket_t framePush_;
    std::atomic<bool> destroying_{false};
    std::unique_ptr<ZMQSocketEventLoop<SimulationImplementation>> mainLoop_;
    std::unique_ptr<ZMQSocketEventLoop<SimulationImplementation>> cameraLoop_;
};

}  // namespace TWPDeviceWrapper
