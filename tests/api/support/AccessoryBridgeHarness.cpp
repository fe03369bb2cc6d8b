/*
 * Connects a phone-side device to a simulated accessory through the caller's connector and records
 * what the device reports. Outgoing bytes pass from the device through ConnectorTransport to the
 * connector; incoming bytes pass from the connector's three callbacks to the device's
 * communicator, each on its own protocol channel. The recorder collects the resulting events, and
 * the counting and answer methods read them back. The device learns of its link only through
 * reportLinkUp and reportLinkDown, so a test has to keep these in step with the connector.
 * InProcessAccessoryLink does without a connector and lets a simulation drive the device directly.
 */
#include "tests/api/support/AccessoryBridgeHarness.h"

#include "core/live/Connector.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/FileIO/FileInputStream.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/SimulatedAccessoryHost.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/SimulationImplementation.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Simulation.h"
#include "tests/modules/kestrodevicewrapper/implementation/DeviceWrapperTestSupport.h"
#include "tests/modules/kestrodevicewrapper/implementation/StoredFramePackets.h"

namespace quarn::testing {

namespace {

using HarnessChannel = TWPDeviceWrapper::TransportProtocolType;

HarnessChannel::Value harnessDeviceChannel(AccessoryChannel channel) {
    switch (channel) {
        case AccessoryChannel::configuration:
            return HarnessChannel::config;
        case AccessoryChannel::fileIo:
            return HarnessChannel::fileIO;
        // The frame case leaves the switch to share the last return, so the function ends in a
        // return whatever value it is given.
        case AccessoryChannel::frame:
            break;
    }
    return HarnessChannel::frame;
}

// The engine's side of the transport: the device's bytes and frame requests go to the connector.
class ConnectorTransport final : public TWPDeviceWrapper::TransportCommunicatorCallbackDelegate {
public:
    explicit ConnectorTransport(quarn::live::Connector& connector) : connector_(connector) {}

    void outboundDataReadyForTransport(const void* data, size_t length, HarnessChannel::Value channel) override {
        quarn::span<unsigned char const> const bytes(static_cast<unsigned char const*>(data), length);
        // Frames have no outgoing route of their own here: the device asks for them through
        // frameStreamControlRequest, and bytes that are not configuration take the file route.
        if (channel == HarnessChannel::config) {
            connector_.sendConfiguration(bytes);
        } else {
            connector_.sendFileIo(bytes);
        }
    }
    void frameStreamControlRequest(bool start) override { connector_.startFrameStream(start); }

private:
    quarn::live::Connector& connector_;
};

}  // namespace

// Holds both ends and the wiring between them. The member order matters: recorder and transport
// are declared after the device, so they are destroyed before it and must be unregistered in the
// destructor's body.
struct AccessoryBridgeHarness::Impl {
    explicit Impl(quarn::live::Connector& wired) : connector(wired), transport(wired) {
        // Frames are counted without being kept, which is why the width has to be picked up in
        // onFrame while the frame is at hand.
        recorder.keepFrames = false;
        recorder.onFrame = [this](TWPDeviceWrapper::Frame const& frame) {
            // Zero means that no width has been seen yet. With frames 0, 80 and 160 wide, the
            // second one sets the value and the third leaves it at 80.
            if (firstWidth.load() == 0) firstWidth.store(frame.thermalImage.imageWidth());
        };
        // The recorder is registered ahead of the transport, so it is already listening when the
        // transport causes the first events.
        device.addCallbackDelegate(&recorder);
        dwtest::addTransportDelegateAndWait(device, transport);
        // The three callbacks below capture this reference into the device. The connector outlives
        // the device, so they must not stay installed once this object goes.
        auto& communicator = device.transportCommunicator();
        connector.setOnConfigurationReceived([&communicator](quarn::span<unsigned char const> bytes) {
            communicator.processDataReceivedFromDevice(bytes.data(), bytes.size(),
                                                       communicator.getProtocolChannel(HarnessChannel::config));
        });
        connector.setOnFileIoReceived([&communicator](quarn::span<unsigned char const> bytes) {
            communicator.processDataReceivedFromDevice(bytes.data(), bytes.size(),
                                                       communicator.getProtocolChannel(HarnessChannel::fileIO));
        });
        connector.setOnFrameDataReceived([&communicator](quarn::span<unsigned char const> bytes) {
            communicator.processDataReceivedFromDevice(bytes.data(), bytes.size(),
                                                       communicator.getProtocolChannel(HarnessChannel::frame));
        });
    }

    // Input is cut off first: the connector's callbacks refer to the communicator and would dangle
    // after the device is gone. Then the transport and the recorder are taken off the device,
    // while both still exist.
    ~Impl() {
        connector.setOnConfigurationReceived({});
        connector.setOnFileIoReceived({});
        connector.setOnFrameDataReceived({});
        dwtest::implementationOf(device.transportCommunicator()).postCallbackDelegateRequest(false, &transport, true);
        device.removeCallbackDelegate(&recorder);
    }

    quarn::live::Connector& connector;
    TWPDeviceWrapper::SimulatedAccessoryHost host;
    TWPDeviceWrapper::Device device;
    dwtest::RecordingDelegate recorder;
    ConnectorTransport transport;
    // Atomic because the frame callback writes it while a test may read it from another thread.
    std::atomic<size_t> firstWidth{0};
};

AccessoryBridgeHarness::AccessoryBridgeHarness(quarn::live::Connector& connector)
    : impl_(std::make_unique<Impl>(connector)) {}

AccessoryBridgeHarness::~AccessoryBridgeHarness() = default;

std::string AccessoryBridgeHarness::endpointPath(AccessoryChannel channel) const {
    return impl_->host.endpointPath(harnessDeviceChannel(channel));
}

void AccessoryBridgeHarness::closeAccessoryStream(AccessoryChannel channel) {
    impl_->host.closeStream(harnessDeviceChannel(channel));
}

void AccessoryBridgeHarness::closeAccessoryStreams() { impl_->host.closeStreams(); }

void AccessoryBridgeHarness::setAccessoryReading(bool reading) { impl_->host.setReading(reading); }

void AccessoryBridgeHarness::storeAccessoryFile(std::string const& name, std::vector<uint8_t> const& bytes) {
    impl_->host.simulation().storeFile(name, bytes);
}

void AccessoryBridgeHarness::reportLinkUp() {
    impl_->device.transportCommunicator().notifyOfProtocolTransportAvailabilityChange(true);
}

void AccessoryBridgeHarness::reportLinkDown() {
    impl_->device.transportCommunicator().notifyOfProtocolTransportAvailabilityChange(false);
}

void AccessoryBridgeHarness::startFrameCapture() { impl_->device.startFrameCapture(); }

void AccessoryBridgeHarness::setOptions(std::string const& option) { impl_->device.setOptions(option); }

std::vector<uint8_t> AccessoryBridgeHarness::readAccessoryFile(std::string const& name, int& result) {
    TWPDeviceWrapper::FileInputStream stream(impl_->device, name, true);
    std::vector<uint8_t> read;
    uint8_t buffer[512];
    // Each pass appends only the bytes that were read, not the whole buffer. A file of 1200 bytes
    // read in full buffers gives 512, 512 and 176, then 0 ends the loop. After an error the bytes
    // gathered so far are still returned, so callers must look at result: 0 is a normal end, a
    // negative value a failure.
    while ((result = stream.read(buffer, sizeof buffer)) > 0) {
        read.insert(read.end(), buffer, buffer + result);
    }
    return read;
}

std::size_t AccessoryBridgeHarness::connectCount() const { return impl_->recorder.countOf("connect"); }

std::string AccessoryBridgeHarness::firstSledApiVersion() const {
    return impl_->recorder.read([](dwtest::RecordingDelegate const& recorded) {
        // Before the first connection the answer is an empty string; later connections do not
        // change it, since the front entry is used. The string is returned as a copy, so nothing
        // refers to the recorder's list after read returns.
        return recorded.connections_.empty() ? std::string() : recorded.connections_.front().versionTallowinAPI;
    });
}

std::size_t AccessoryBridgeHarness::frameCount() const { return impl_->recorder.countOf("frame"); }

// Stays 0 until a frame with a width has arrived.
std::size_t AccessoryBridgeHarness::firstFrameWidth() const { return impl_->firstWidth.load(); }

std::vector<std::string> AccessoryBridgeHarness::optionAnswers() const {
    return impl_->recorder.read([](dwtest::RecordingDelegate const& recorded) {
        std::vector<std::string> answers;
        for (auto const& [name, value] : recorded.options_) answers.push_back(name + "=" + value);
        return answers;
    });
}

std::size_t AccessoryBridgeHarness::optionAnswerCount() const { return impl_->recorder.countOf("option"); }

// The simulation is built on the device, so the device is declared first and destroyed last.
struct InProcessAccessoryLink::Impl {
    Impl() {
        // The recorder has to be registered before connectDevice, or the connect event awaited
        // below could pass unseen.
        device.addCallbackDelegate(&recorder);
        simulation.connectDevice();
        recorder.waitForCount("connect", 1);
    }
    ~Impl() {
        simulation.disconnectDevice();
        device.removeCallbackDelegate(&recorder);
    }

    TWPDeviceWrapper::Device device;
    TWPDeviceWrapper::Simulation simulation{device};
    dwtest::RecordingDelegate recorder;
};

InProcessAccessoryLink::InProcessAccessoryLink() : impl_(std::make_unique<Impl>()) {}

InProcessAccessoryLink::~InProcessAccessoryLink() = default;

bool InProcessAccessoryLink::optionRoundTrip(std::string const& option) {
    // The count is taken before sending, because a quick answer could otherwise be included in it
    // and the wait would look for one more. With 3 answers recorded, the wait is for the 4th.
    // Answers are counted and not matched by name, so round trips must not overlap.
    std::size_t const answered = impl_->recorder.countOf("option");
    impl_->device.setOptions(option);
    return impl_->recorder.waitForCount("option", answered + 1);
}

// Joins the stored packets in order with nothing between them, as a stream socket would deliver
// them.
std::vector<uint8_t> simulatedFrameStreamBytes(std::size_t frames) {
    std::vector<uint8_t> stream;
    for (auto const& packet : dwtest::storedFramePackets(frames)) {
        stream.insert(stream.end(), packet.begin(), packet.end());
    }
    return stream;
}

}  // namespace quarn::testing
