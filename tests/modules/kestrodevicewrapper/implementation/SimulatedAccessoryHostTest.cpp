// The simulated accessory served on Unix-domain sockets, joined to a Device by a connector of
// the tests: the whole protocol over the sockets, a reboot that drops the streams, and the
// corruption's repeatable random numbers seen on the wire.
#include <gtest/gtest.h>


#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/FileIO/FileInputStream.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/SimulationImplementation.h"
#include "tests/modules/kestrodevicewrapper/implementation/SocketAccessoryConnector.h"

namespace {

using dwtest::Bytes;
using dwtest::RecordingDelegate;
using TWPDeviceWrapper::DeviceOperatingMode;
using TWPDeviceWrapper::SimulatedAccessoryHost;

struct HostedDevice {
    HostedDevice() { device.addCallbackDelegate(&delegate); }
    ~HostedDevice() { device.removeCallbackDelegate(&delegate); }

    SimulatedAccessoryHost host;
    TWPDeviceWrapper::Device device;
    RecordingDelegate delegate;
};

TEST(SimulatedAccessoryHost, CarriesTheWholeProtocolOverItsSockets) {
    HostedDevice hosted;
    dwtest::SocketAccessoryConnector connector(hosted.device, hosted.host);
    connector.connect();
    ASSERT_TRUE(hosted.delegate.waitForCount("charging", 1));
    EXPECT_EQ(hosted.delegate.read([](const RecordingDelegate& d) { return d.connections_[0].versionTallowinAPI; }),
              "SIM TAPI");

    Bytes content(50000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 31);
    ASSERT_EQ(hosted.host.simulation().storeFile("calibration.zip", content), 0);
    {
        TWPDeviceWrapper::FileInputStream stream(hosted.device, "calibration.zip", true);
        Bytes read;
        uint8_t buffer[512];
        int result = 0;
        while ((result = stream.read(buffer, sizeof buffer)) > 0) read.insert(read.end(), buffer, buffer + result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(read, content);
    }

    // Frames keep coming over the frame stream (about two seconds; the wait's deadline is only a
    // hang guard: the simulated accessory's pace is measured in the device wrapper's benchmark).
    hosted.device.startFrameCapture();
    ASSERT_TRUE(hosted.delegate.waitForCount("frame", 21));
    EXPECT_TRUE(connector.frameStreamOpen());
    hosted.device.stopFrameCapture();
    EXPECT_TRUE(dwtest::eventually([&] { return !connector.frameStreamOpen(); }));

    // Closing the configuration stream takes the accessory's link down: when it comes back, the
    // accessory introduces itself again.
    connector.disconnect();
    ASSERT_TRUE(hosted.delegate.waitForCount("disconnect", 1));
    ASSERT_TRUE(dwtest::eventually([&] { return !hosted.host.simulation().isLinkUp(); }));
    connector.connect();
    EXPECT_TRUE(hosted.delegate.waitForCount("connect", 2));
}

TEST(SimulatedAccessoryHost, ARebootClosesTheStreamsAndTheAccessoryReturnsInItsNewMode) {
    HostedDevice hosted;
    dwtest::SocketAccessoryConnector connector(hosted.device, hosted.host);
    connector.connect();
    ASSERT_TRUE(hosted.delegate.waitForCount("connect", 1));
    EXPECT_EQ(hosted.device.rebootDevice(DeviceOperatingMode::OPERATIONAL), DeviceOperatingMode::OPERATIONAL);
    ASSERT_TRUE(dwtest::eventually([&] { return connector.linkLosses() == 1; }));
    ASSERT_TRUE(hosted.delegate.waitForCount("disconnect", 1));
    connector.connect();  // the connector tries again, as it would after losing the accessory
    ASSERT_TRUE(hosted.delegate.waitForCount("connect", 2));
    EXPECT_EQ(hosted.delegate.read([](const RecordingDelegate& d) { return d.connections_.back().operatingMode; }),
              DeviceOperatingMode::OPERATIONAL);
}

TEST(SimulatedAccessoryHost, CorruptionRepeatsForTheSameSeed) {
    SimulatedAccessoryHost host;
    host.simulation().setCommunicationCorruptionOptions(TWPDeviceWrapper::TransportPacketComponent::ALL,
                                                        TWPDeviceWrapper::TransportProtocolType::config,
                                                        TWPDeviceWrapper::CommunicationDirection::HOST_BOUND);
    // The first bytes the accessory sends when its configuration stream opens (its information).
    // Every byte the accessory sends draws from the seeded generator, so a seed is set only once
    // the previous stream's link is down in the accessory: until then the accessory may still send
    // what that link's coming up set off (the battery state that follows its information), even
    // after a seed set too early. The bytes read show the link up again.
    auto firstBytes = [&](uint32_t seed) {
        EXPECT_TRUE(dwtest::eventually([&] { return !host.simulation().isLinkUp(); }));
        host.simulation().setCorruptionSeed(seed);
        const int descriptor = dwtest::connectUnixSocket(host.endpointPath(TWPDeviceWrapper::TransportProtocolType::config));
        EXPECT_GE(descriptor, 0);
        Bytes bytes(200);
        size_t received = 0;
        while (received < bytes.size()) {
            const ssize_t count = ::read(descriptor, bytes.data() + received, bytes.size() - received);
            if (count <= 0) break;
            received += static_cast<size_t>(count);
        }
        ::close(descriptor);
        EXPECT_EQ(received, bytes.size());
        return bytes;
    };
    const Bytes first = firstBytes(7);
    const Bytes again = firstBytes(7);
    const Bytes other = firstBytes(8);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    EXPECT_NE(first[0], 0xCC);  // not the packet's own magic: the bytes were corrupted
}

}  // namespace
