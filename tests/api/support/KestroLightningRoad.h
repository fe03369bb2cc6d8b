#pragma once

// The accessory camera's lightning road for the interface's tests: the simulated Kestro accessory
// served on Unix-domain sockets, with the engine's built-in calibration archive stored on it as the
// camera's archive, and the engine that the camera factory makes for a lightning Kestro identity
// (its connector is the connector factory's lightning connector, over the accessory sessions).
// Plain C++, so that Objective-C++ tests can include it. Connecting, streaming and disconnecting
// wait for the main run loop, which serves the sessions: call them on a worker thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "tests/api/support/AccessoryBridgeHarness.h"

namespace quarn::testing {

// What the camera's remote control reads once connected.
struct KestroLightningReadings {
    std::string displayName;
    std::string serialNumber;
    std::string firmwareRevision;
    int cameraState = 0;
    int batteryPercentage = 0;
    bool notCharging = false;
    // Each gain mode's span in Celsius, min and max.
    std::vector<std::pair<double, double>> ranges;
};

// What the FFF reader reads of a streamed image.
struct KestroLightningImage {
    bool readable = false;
    int infraredWidth = 0;
    int infraredHeight = 0;
    unsigned frameCounter = 0;
    unsigned visualWidth = 0;
    unsigned visualHeight = 0;
    bool namesTheCamera = false;  // the bytes carry the camera's display name
};

class KestroLightningRoad final : public AccessoryEndpoints {
public:
    KestroLightningRoad();
    ~KestroLightningRoad() override;
    KestroLightningRoad(KestroLightningRoad const&) = delete;
    KestroLightningRoad& operator=(KestroLightningRoad const&) = delete;

    std::string endpointPath(AccessoryChannel channel) const override;
    void closeAccessoryStreams() override;

    // Whether the factory's engine is the accessory camera's.
    bool isKestroCamera() const;
    std::error_code connect(std::chrono::milliseconds timeout);
    bool isConnected() const;
    void disconnect();
    // The engine's disconnect callback, which hears a lost accessory after the engine has
    // disconnected itself; it runs on the main thread.
    void setOnDisconnected(std::function<void(std::error_code)> const& onDisconnected);
    // Whether the calibration load found the archive's lens-correction map.
    bool hasLensCorrectionMap() const;
    KestroLightningReadings read() const;

    // Starts the stream on the CPU, takes the first `count` images and stops; empty when the stream
    // did not start or the images did not come within the hang guard.
    std::vector<KestroLightningImage> streamImages(std::size_t count);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quarn::testing
