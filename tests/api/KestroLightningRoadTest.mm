// The accessory camera over the lightning connector: the engine that the camera factory makes for
// a lightning Kestro identity reads its calibration over the file session and streams its frames
// over the frame session of the simulated accessory, attached to the platform's accessory layer.

#import "tests/api/support/AccessoryBridgeFixture.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/api/support/KestroLightningRoad.h"

namespace quarn::testing {
namespace {

using KestroLightning = AccessoryBridgeFixture;

// Generous: the camera connects in well under a second on an idle machine.
constexpr std::chrono::milliseconds kKestroLightningConnectTimeout{5000};

void expectKestroLightningImages(std::vector<KestroLightningImage> const& images, size_t count) {
    ASSERT_EQ(images.size(), count);
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "image " << i);
        ASSERT_TRUE(images[i].readable);
        EXPECT_EQ(images[i].infraredWidth, 480);
        EXPECT_EQ(images[i].infraredHeight, 640);
        EXPECT_EQ(images[i].visualWidth, 1080u);
        EXPECT_EQ(images[i].visualHeight, 1440u);
        EXPECT_TRUE(images[i].namesTheCamera);
        // Each image is of a new frame.
        if (i > 0) {
            EXPECT_NE(images[i].frameCounter, images[i - 1].frameCounter);
        }
    }
}

TEST_F(KestroLightning, ConnectsWithTheCalibrationOfTheFileSessionAndStreamsTheFrameSession) {
    runOnWorker([&] {
        KestroLightningRoad road;
        ASSERT_TRUE(road.isKestroCamera());
        attachSimulatedCamera(road);
        ASSERT_FALSE(road.connect(kKestroLightningConnectTimeout));
        EXPECT_TRUE(road.isConnected());

        KestroLightningReadings const readings = road.read();
        EXPECT_EQ(readings.displayName, "Kestro Series C");
        EXPECT_EQ(readings.serialNumber, "SIM SNB");
        EXPECT_EQ(readings.firmwareRevision, "SIM TOESW");
        EXPECT_EQ(readings.cameraState, 2);
        EXPECT_EQ(readings.batteryPercentage, 100);
        EXPECT_TRUE(readings.notCharging);
        // The archive stored on the accessory, read over the file session (a lightning camera
        // has no built-in archive; without one the second span would start at 0 °C).
        EXPECT_TRUE(road.hasLensCorrectionMap());
        ASSERT_EQ(readings.ranges.size(), 2u);
        EXPECT_NEAR(readings.ranges[0].first, -20.0, 1e-9);
        EXPECT_NEAR(readings.ranges[0].second, 120.0, 1e-9);
        EXPECT_NEAR(readings.ranges[1].first, -10.0, 1e-9);
        EXPECT_NEAR(readings.ranges[1].second, 400.0, 1e-9);

        // A stop and a new start stream again.
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(::testing::Message() << "start " << start);
            expectKestroLightningImages(road.streamImages(3), 3);
        }

        road.disconnect();
        EXPECT_FALSE(road.isConnected());
    });
}

TEST_F(KestroLightning, AnUnpluggedCameraDisconnectsTheEngineAndIsReported) {
    std::atomic<int> reports{0};
    std::error_code reported;
    runOnWorker([&] {
        KestroLightningRoad road;
        road.setOnDisconnected([&](std::error_code code) {
            reported = code;
            ++reports;
        });
        EAAccessory* const camera = attachSimulatedCamera(road);
        ASSERT_FALSE(road.connect(kKestroLightningConnectTimeout));
        detachSimulatedCamera(camera, road);
        ASSERT_TRUE(waitOnWorkerUntil([&] { return reports.load() == 1; }));
        EXPECT_FALSE(road.isConnected());
        EXPECT_EQ(reported, std::make_error_code(std::errc::no_such_device));

        // Plugged in again, it connects anew.
        attachSimulatedCamera(road);
        EXPECT_FALSE(road.connect(kKestroLightningConnectTimeout));
        EXPECT_TRUE(road.isConnected());
        road.disconnect();
    });
    EXPECT_EQ(reports.load(), 1);
}

}  // namespace
}  // namespace quarn::testing
