/*
 * Runs an accessory camera engine from the camera factory against a simulated accessory and
 * reduces what it delivers to plain values. The constructor stocks the accessory with the camera
 * files archive and creates the engine; a test then connects, reads the remote control's values or
 * streams images, and disconnects. Streamed images are collected as bytes first and opened one by
 * one afterwards. Apart from endpointPath, closeAccessoryStreams and isKestroCamera, the methods
 * use the camera pointer unchecked, so isKestroCamera has to be true before they are called.
 */
#include "tests/api/support/KestroLightningRoad.h"

#include <string>

#include "core/filterchain/Enumerations.h"
#include "core/import/ConnectParameters.h"
#include "core/live/CameraFactory.h"
#include "core/live/Identity.h"
#include "core/live/kestro/CalibDataFiles.h"
#include "core/live/kestro/CameraFilesZip.h"
#include "core/live/kestro/KestroCamera.h"
#include "core/live/kestro/KestroRemote.h"
#include "legacy/platform/ErrList.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/SimulatedAccessoryHost.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/SimulationImplementation.h"
#include "tests/core/live/support/LiveFrameOracles.h"
#include "tests/core/live/support/LiveFrames.h"
#include "tests/support/Eventually.h"

namespace quarn::testing {

namespace {

using LightningRoadChannel = TWPDeviceWrapper::TransportProtocolType;

// A hang guard only: the CPU chain builds a frame in well under a second on an idle machine.
constexpr std::chrono::seconds kLightningRoadStreamGuard{180};

// The factory gets nothing but this identity to choose the engine by, so interface and camera type
// together must lead to the accessory camera.
live::Identity lightningKestroIdentity() {
    live::Identity identity;
    identity.communicationInterface = live::CommunicationInterface::lightning;
    identity.cameraType = live::CameraType::kestro;
    identity.deviceId = "kestro-lightning";
    return identity;
}

KestroLightningImage readLightningImage(std::vector<std::uint8_t> const& bytes) {
    KestroLightningImage image;
    live::livetest::OpenedLiveFrame opened(bytes);
    // An image that does not open keeps its default values, and readable is set only after this
    // check. Callers should look at readable before they trust the sizes.
    if (opened.status() != static_cast<unsigned>(ERR_OK) || opened.infrared() == nullptr) return image;
    image.readable = true;
    image.infraredWidth = opened.infrared()->imageWidth;
    image.infraredHeight = opened.infrared()->imageHeight;
    image.frameCounter = opened.infrared()->frameCtr;
    auto const visual = live::livetest::fffRecordPictureSize(bytes, 1);
    image.visualWidth = visual.width;
    image.visualHeight = visual.height;
    // Searches the raw bytes of the whole image, so the name is found wherever it is stored,
    // without decoding any metadata.
    image.namesTheCamera = std::string(bytes.begin(), bytes.end()).find("Kestro Series C") != std::string::npos;
    return image;
}

}  // namespace

struct KestroLightningRoad::Impl {
    Impl() : engine(live::CameraFactory::instance().create(lightningKestroIdentity())) {
        // Gives null when the factory made another kind of engine, which isKestroCamera reports.
        camera = dynamic_cast<live::KestroCamera*>(engine.get());
        // Stored during construction, so the archive is already there when the engine connects and
        // asks the accessory for files.
        host.simulation().storeFile(live::cameraFilesArchiveName,
                                    std::vector<std::uint8_t>(live::CameraFiles_zip,
                                                              live::CameraFiles_zip + live::CameraFiles_zip_len));
    }

    TWPDeviceWrapper::SimulatedAccessoryHost host;
    // Declared after the host and so destroyed before it: the accessory is still there while the
    // engine shuts down.
    std::unique_ptr<live::CameraEngine> engine;
    live::KestroCamera* camera = nullptr;  // the engine, when it is the accessory camera's
};

KestroLightningRoad::KestroLightningRoad() : impl_(std::make_unique<Impl>()) {}

KestroLightningRoad::~KestroLightningRoad() = default;

std::string KestroLightningRoad::endpointPath(AccessoryChannel channel) const {
    switch (channel) {
        case AccessoryChannel::configuration:
            return impl_->host.endpointPath(LightningRoadChannel::config);
        case AccessoryChannel::fileIo:
            return impl_->host.endpointPath(LightningRoadChannel::fileIO);
        case AccessoryChannel::frame:
            break;
    }
    return impl_->host.endpointPath(LightningRoadChannel::frame);
}

void KestroLightningRoad::closeAccessoryStreams() { impl_->host.closeStreams(); }

bool KestroLightningRoad::isKestroCamera() const { return impl_->camera != nullptr; }

std::error_code KestroLightningRoad::connect(std::chrono::milliseconds timeout) {
    quarn::import::ConnectParameters parameters;
    parameters.timeout = timeout;
    return impl_->camera->connect(parameters, {});
}

bool KestroLightningRoad::isConnected() const { return impl_->camera->isConnected(); }

void KestroLightningRoad::disconnect() { impl_->camera->disconnect(); }

void KestroLightningRoad::setOnDisconnected(std::function<void(std::error_code)> const& onDisconnected) {
    impl_->camera->setOnDisconnected(onDisconnected);
}

// False both when no calibration files are loaded and when they came without a map.
bool KestroLightningRoad::hasLensCorrectionMap() const {
    std::shared_ptr<live::CalibDataFiles const> const files = impl_->camera->getCalibDataFiles();
    return files != nullptr && !files->lcfMap.empty();
}

KestroLightningReadings KestroLightningRoad::read() const {
    // The reference cast throws std::bad_cast if the remote control is of another kind.
    auto const& remote = dynamic_cast<live::remote::KestroRemote const&>(*impl_->camera->getRemoteControl());
    KestroLightningReadings readings;
    live::CameraInformation const information = remote.cameraInformation().getSync().value();
    readings.displayName = information.displayName;
    readings.serialNumber = information.serialNumber;
    readings.firmwareRevision = information.firmwareRevision;
    readings.cameraState = static_cast<int>(remote.cameraState().getSync().value());
    readings.batteryPercentage = remote.getBattery()->percentage().getSync().value();
    readings.notCharging = remote.getBattery()->chargingState().getSync().value() ==
                           live::remote::Battery::ChargingState::noCharging;
    for (auto const& range : remote.getTemperatureRange()->ranges().getSync().value()) {
        // Each range becomes a pair of minimum and maximum, in the order the camera lists them.
        readings.ranges.emplace_back(range.min.value, range.max.value);
    }
    return readings;
}

// Returns an empty list when the stream does not start or too few frames arrive in time, so
// callers should compare the size with count. The camera must offer at least one stream, since the
// first is taken unchecked.
std::vector<KestroLightningImage> KestroLightningRoad::streamImages(std::size_t count) {
    auto& stream = *impl_->camera->getStreams().front();
    stream.setPreferredDeviceType(filterChain::DeviceType::cpu);
    // The block ends the rig's life before any image is opened; the bytes have been moved out to
    // images by then.
    std::vector<std::vector<std::uint8_t>> images;
    {
        live::livetest::LiveFrameRig rig(stream);
        // Set before the start, so that the first frames are already kept when they arrive.
        rig.sink.keepFirst(count);
        // A value that tests true is an error here, not a success.
        if (rig.start()) return {};
        if (!eventually([&] { return rig.sink.count() >= count; }, kLightningRoadStreamGuard)) return {};
        images = rig.sink.kept();
    }
    std::vector<KestroLightningImage> read;
    for (auto const& image : images) read.push_back(readLightningImage(image));
    return read;
}

}  // namespace quarn::testing
