#include "core/live/kestro/KestroCamera.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/live/ConnectorFactory.h"
#include "core/live/Errors.h"
#include "core/live/kestro/CameraFilesZip.h"
#include "core/live/kestro/KestroRemote.h"
#include "core/live/kestro/KestroStream.h"
#include "core/utilities/InternalLogger.h"
#include "core/utilities/Logger.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Device.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/FileIO/FileInputStream.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ImageFormats/Frame.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Simulation.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/TransportCommunicator.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/TransportCommunicatorImplementation.h"

namespace quarn::live {

namespace {

using Clock = std::chrono::steady_clock;
using TWPDeviceWrapper::TransportProtocolType;

enum KestroConnectState : int { kDisconnected = 0, kConnecting = 1, kConnected = 2 };

// The telemetry word that counts the accessory's frames.
constexpr std::size_t kFrameCounterOffset = 44;
// New frames dropped after a gain-mode change.
constexpr int kFramesSkippedAfterGainChange = 5;

// The end of a wait of `timeout` from now. A timeout longer than the clock can count waits to
// the clock's end instead of overflowing into the past; one of 0 or less ends now.
Clock::time_point kestroDeadlineAfter(std::chrono::milliseconds timeout) {
    Clock::time_point const now = Clock::now();
    if (timeout <= std::chrono::milliseconds::zero()) return now;
    if (timeout >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now)) {
        return Clock::time_point::max();
    }
    return now + timeout;
}

// Whether a connect still waits on its result: one was taken and no answer has been given.
bool connectWaits(std::future<std::error_code> const& result) {
    return result.valid() && result.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void logKestroError(std::string const& text) { getLogger()->logWrite(LogLevel::error, text.c_str()); }

std::uint32_t kestroFrameCounter(TWPDeviceWrapper::Frame const& frame) {
    std::uint32_t counter = 0;
    std::memcpy(&counter, frame.thermalImage.telemetryData() + kFrameCounterOffset, sizeof counter);
    return counter;
}

// The connector of the emulator identity: a simulated accessory attached to the engine's own
// device, which talks to the device directly, so the byte channels carry nothing.
class SimulatedKestroConnector final : public Connector {
public:
    explicit SimulatedKestroConnector(TWPDeviceWrapper::Device& device) : simulation_(device) {}

    std::error_code connect(Identity const&) override {
        simulation_.connectDevice();
        return {};
    }
    void disconnect() override { simulation_.disconnectDevice(); }
    void setOnDisconnected(std::function<void(std::error_code)> const&) override {}
    void setOnFrameDataReceived(PacketCallback) override {}
    void setOnFileIoReceived(PacketCallback) override {}
    void setOnConfigurationReceived(PacketCallback) override {}
    void sendFileIo(span<unsigned char const>) override {}
    void sendConfiguration(span<unsigned char const>) override {}
    void startFrameStream(bool) override {}

    TWPDeviceWrapper::Simulation& simulation() { return simulation_; }

private:
    TWPDeviceWrapper::Simulation simulation_;
};

}  // namespace

struct KestroCamera::Impl {
    Impl(KestroCamera& engine, Identity const& identity_, std::unique_ptr<Connector> connector_)
        : identity(identity_), remote(engine), stream(engine, device), connector(std::move(connector_)) {
        if (!connector) {
            if (identity.communicationInterface != CommunicationInterface::emulator) {
                throw std::logic_error("KestroCamera connector is nullptr");
            }
            auto simulated = std::make_unique<SimulatedKestroConnector>(device);
            simulation = &simulated->simulation();
            connector = std::move(simulated);
        }
    }

    std::atomic<int> state{kDisconnected};
    Identity identity;
    std::atomic<KestroType> type{KestroType::seriesC};
    TWPDeviceWrapper::Device device;

    // The handshake between connect and the device's reports, guarded by handshakeMutex. The
    // connect waits on connectResult without the lock (the device's report needs it to answer),
    // a const wait; every other use, its get() included, holds the lock: the disconnect and the
    // device's report, on other threads, test whether it still waits, and an unguarded get()
    // beside that test would be a data race.
    mutable std::mutex handshakeMutex;
    std::future<std::error_code> connectResult;  // empty until a connect starts
    std::promise<std::error_code> connectPromise;
    std::shared_future<optional<CalibDataFiles>> calibrationFiles;
    // Unfinished loads replaced by a newer one: their last future would block the thread that
    // drops it (the device loop among them), so they are kept until they end; the destructor
    // waits for them.
    std::vector<std::shared_future<optional<CalibDataFiles>>> replacedLoads;
    std::atomic<TWPDeviceWrapper::DeviceOperatingMode::Value> operatingMode{TWPDeviceWrapper::DeviceOperatingMode::INVALID};

    remote::KestroRemote remote;
    KestroStream stream;
    std::uint32_t lastFrameCounter = 0;  // device loop thread only
    std::atomic<int> framesToSkip{0};
    // Declared last, so destroyed first: its threads end while every member their callbacks
    // reach (the remote, the stream, the handshake) still lives.
    std::unique_ptr<Connector> connector;
    TWPDeviceWrapper::Simulation* simulation = nullptr;  // the simulated connector's, or null
};

KestroCamera::KestroCamera(Identity const& identity)
    : KestroCamera(identity, ConnectorFactory::instance().create(identity.communicationInterface)) {}

KestroCamera::KestroCamera(Identity const& identity, std::unique_ptr<Connector> connector)
    : Impl_(std::make_unique<Impl>(*this, identity, std::move(connector))) {
    Impl_->device.transportCommunicator().implementation().postCallbackDelegateRequest(true, this, true);
    Impl_->device.addCallbackDelegate(this);
    auto& transport = Impl_->device.transportCommunicator();
    Impl_->connector->setOnFrameDataReceived([this, &transport](span<unsigned char const> bytes) {
        if (Impl_->state.load() != kConnected) {
            logKestroError("Kestro camera, FrameDataReceived called when disconnected");
            return;
        }
        transport.processDataReceivedFromDevice(bytes.data(), bytes.size(),
                                                transport.getProtocolChannel(TransportProtocolType::frame));
    });
    Impl_->connector->setOnFileIoReceived([&transport](span<unsigned char const> bytes) {
        transport.processDataReceivedFromDevice(bytes.data(), bytes.size(),
                                                transport.getProtocolChannel(TransportProtocolType::fileIO));
    });
    Impl_->connector->setOnConfigurationReceived([&transport](span<unsigned char const> bytes) {
        transport.processDataReceivedFromDevice(bytes.data(), bytes.size(),
                                                transport.getProtocolChannel(TransportProtocolType::config));
    });
}

KestroCamera::~KestroCamera() {
    internalDisconnect(true);
    // A disconnect made in the stream's image callback may still run on the stream's thread
    // (the one above then found the engine disconnected and did nothing): the stop waits for
    // that thread, so the connector and the device it uses outlive it.
    Impl_->stream.stop();
    Impl_->device.removeCallbackDelegate(this);
    Impl_->device.transportCommunicator().implementation().postCallbackDelegateRequest(false, this, true);
    std::vector<std::shared_future<optional<CalibDataFiles>>> loads;
    {
        std::scoped_lock lock(Impl_->handshakeMutex);
        loads = Impl_->replacedLoads;
        loads.push_back(Impl_->calibrationFiles);
    }
    for (auto const& load : loads) {
        if (load.valid()) load.wait();
    }
}

void KestroCamera::internalDisconnect(bool closeConnector) {
    if (Impl_->state.exchange(kDisconnected) == kDisconnected) return;
    if (Impl_->stream.isStreaming()) Impl_->stream.stop();
    Impl_->device.transportCommunicator().notifyOfProtocolTransportAvailabilityChange(false);
    if (closeConnector) Impl_->connector->disconnect();
    std::scoped_lock lock(Impl_->handshakeMutex);
    if (connectWaits(Impl_->connectResult)) {
        Impl_->connectPromise.set_value(std::make_error_code(std::errc::operation_canceled));
    }
    Impl_->connectPromise = std::promise<std::error_code>();
    Impl_->operatingMode = TWPDeviceWrapper::DeviceOperatingMode::INVALID;
}

std::error_code KestroCamera::connect(quarn::import::ConnectParameters const& parameters, SecurityChoice const&) {
    Impl_->state = kConnecting;
    {
        std::scoped_lock lock(Impl_->handshakeMutex);
        Impl_->connectPromise = std::promise<std::error_code>();
        Impl_->connectResult = Impl_->connectPromise.get_future();
    }
    Impl_->device.transportCommunicator().notifyOfProtocolTransportAvailabilityChange(true);

    std::error_code refused;
    try {
        refused = Impl_->connector->connect(Impl_->identity);
    } catch (...) {
        // The exception leaves connect, but only after the engine has disconnected: a
        // half-opened connector is closed and the transport is not left marked up.
        internalDisconnect(true);
        throw;
    }
    if (refused) {
        logKestroError(fmt::format("Kestro camera connect failed with error {}", internal::log::formatErrorCode(refused)));
        // A full disconnect rather than only closing the connector: the transport was told it is
        // up, and left so the device's protocol would keep sending into a closed connector (a
        // later disconnect would also close that connector a second time).
        internalDisconnect(true);
        return refused;
    }

    if (Impl_->connectResult.wait_until(kestroDeadlineAfter(parameters.timeout)) != std::future_status::ready) {
        logKestroError("Kestro camera connecting timeout, disconnecting");
        internalDisconnect(true);
        return make_error_code(errc::connectionTimedOut);
    }
    std::error_code answer;
    {
        std::scoped_lock lock(Impl_->handshakeMutex);
        answer = Impl_->connectResult.get();
    }
    if (std::error_code const failed = answer) {
        logKestroError(fmt::format("Kestro camera connecting failed, disconnecting, error {}",
                                   internal::log::formatErrorCode(failed)));
        internalDisconnect(true);
        return failed;
    }

    std::shared_future<optional<CalibDataFiles>> load;
    {
        std::scoped_lock lock(Impl_->handshakeMutex);
        load = Impl_->calibrationFiles;
    }
    if (!load.valid() || load.wait_until(kestroDeadlineAfter(parameters.timeout)) != std::future_status::ready) {
        logKestroError("Kestro camera calibration data timeout, disconnect connector instance");
        internalDisconnect(true);
        return make_error_code(errc::connectionTimedOut);
    }
    try {
        // An exception of the load (or a calibrated span that is no number) leaves connect.
        if (optional<CalibDataFiles> const& files = load.get()) readCalibData(files->calibration);
    } catch (...) {
        // Not before the engine has disconnected, though: otherwise the connector would stay open
        // with the engine stuck connecting and every frame packet logged as unexpected.
        internalDisconnect(true);
        throw;
    }
    int expected = kConnecting;
    if (!Impl_->state.compare_exchange_strong(expected, kConnected)) {
        // A disconnect came in between and closed the link: reporting success would hand the
        // caller a camera that is already disconnected.
        return std::make_error_code(std::errc::operation_canceled);
    }
    return {};
}

void KestroCamera::disconnect() { internalDisconnect(true); }

bool KestroCamera::isConnected() const { return Impl_->state.load() == kConnected; }

Identity const& KestroCamera::getIdentity() const { return Impl_->identity; }

live::import::Importer const* KestroCamera::getImporter() const { return nullptr; }

remote::RemoteControl const* KestroCamera::getRemoteControl() const { return &Impl_->remote; }

std::vector<streaming::Stream const*> KestroCamera::getStreams() const { return {&Impl_->stream}; }

void KestroCamera::setOnDisconnected(std::function<void(std::error_code)> const& onDisconnected) {
    Impl_->connector->setOnDisconnected([this, onDisconnected](std::error_code ec) {
        internalDisconnect(false);
        if (onDisconnected) onDisconnected(ec);
    });
}

void KestroCamera::outboundDataReadyForTransport(void const* data, size_t length, TransportProtocolType::Value type) {
    span<unsigned char const> const bytes(static_cast<unsigned char const*>(data), length);
    if (type == TransportProtocolType::fileIO) {
        Impl_->connector->sendFileIo(bytes);
    } else if (type == TransportProtocolType::config) {
        Impl_->connector->sendConfiguration(bytes);
    }
}

void KestroCamera::frameStreamControlRequest(bool on) { Impl_->connector->startFrameStream(on); }

void KestroCamera::TWPDeviceDidConnect(TWPDeviceWrapper::DeviceInformation const& information) {
    Impl_->framesToSkip = 0;
    KestroType const parsed = parseKestroType(information.serialNumberBoard);
    CameraInformation camera;
    camera.modelName = optional<std::string>(std::string("Kestro"));
    camera.name = "Kestro";
    camera.displayName = determineKestroDisplayName(parsed);
    camera.serialNumber = information.serialNumberBoard;
    camera.firmwareRevision = information.versionTallowinOperationalESW;
    camera.date.clear();
    Impl_->remote.cameraInformationFeed().setSync(camera);
    Impl_->remote.cameraStateFeed().setSync(remote::CameraState::ready);
    Impl_->type = parsed == KestroType::unknown ? KestroType::seriesC : parsed;

    // The device refuses blocking file reads inside its callbacks: the load runs on its own.
    std::shared_future<optional<CalibDataFiles>> load =
        std::async(std::launch::async, [this] {
            std::vector<char> const archive = readFileFromDevice(cameraFilesArchiveName);
            return extractCalibDataFiles(span<char const>(archive.data(), archive.size()));
        }).share();
    Impl_->operatingMode = information.operatingMode;
    // An accessory that reports itself again (after a reboot, say) has forgotten the running
    // stream's request for frames. The stream asks in order with its starts and stops, so a
    // stop meanwhile is not followed by this request.
    Impl_->stream.askForFramesAgain();
    bool const usable = information.operatingMode == TWPDeviceWrapper::DeviceOperatingMode::OPERATIONAL ||
                        information.operatingMode == TWPDeviceWrapper::DeviceOperatingMode::FACTORY;

    std::scoped_lock lock(Impl_->handshakeMutex);
    auto& replaced = Impl_->replacedLoads;
    replaced.erase(std::remove_if(replaced.begin(), replaced.end(),
                                  [](auto const& old) {
                                      return old.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                                  }),
                   replaced.end());
    if (Impl_->calibrationFiles.valid()) replaced.push_back(std::move(Impl_->calibrationFiles));
    Impl_->calibrationFiles = std::move(load);
    // A later report in the same connection (the sled's information sent again) only updates:
    // the promise holds one answer, and a second set_value would throw std::future_error on
    // the device's loop thread.
    if (connectWaits(Impl_->connectResult)) {
        Impl_->connectPromise.set_value(usable ? std::error_code() : make_error_code(errc::internalError));
    }
}

void KestroCamera::TWPDeviceDidDisconnect() {}

void KestroCamera::TWPDeviceDidReceiveFrame(TWPDeviceWrapper::Frame const& frame) {
    std::uint32_t const counter = kestroFrameCounter(frame);
    if (counter == Impl_->lastFrameCounter) return;
    Impl_->lastFrameCounter = counter;
    if (Impl_->state.load() != kConnected) return;

    remote::Calibration::ShutterState const shutter = toQuarn(frame.shutterState);
    Impl_->remote.calibration().shutterStateFeed().setSync(shutter);
    Impl_->remote.calibration().nucStateFeed().setSync(toQuarn(frame.ffcState));
    int skip = Impl_->framesToSkip.load();
    while (skip > 0) {
        if (Impl_->framesToSkip.compare_exchange_weak(skip, skip - 1)) return;
    }
    if (shutter == remote::Calibration::ShutterState::nuc) return;
    if (Impl_->stream.isStreaming()) Impl_->stream.pushFrame(std::make_unique<TWPDeviceWrapper::Frame>(frame));
}

void KestroCamera::TWPDeviceBatteryVoltageDidChange(float, int percentage) {
    Impl_->remote.battery().percentageFeed().setSync(percentage);
}

void KestroCamera::TWPDeviceBatteryChargingStateDidChange(TWPDeviceWrapper::BatteryChargingState::Value state) {
    Impl_->remote.battery().chargingStateFeed().setSync(toQuarn(state));
}

void KestroCamera::TWPDeviceDidReceiveFirmwareUpgradeStatusUpdate(std::string const&,
                                                                 TWPDeviceWrapper::FirmwareUpgradeStatusUpdateType::Value) {}
void KestroCamera::TWPDeviceDidReceiveForceFFCCallback(bool) {}
void KestroCamera::TWPDeviceDidReceiveAutoFFCCallback(bool) {}
void KestroCamera::TWPDeviceDidReceiveGainModeCallback(int) {}
void KestroCamera::TWPDeviceDidReceiveDebugCallback(std::string const&) {}
void KestroCamera::TWPDeviceDidReceiveUVCCallback(bool, int) {}

KestroType KestroCamera::getType() const { return Impl_->type.load(); }

std::shared_ptr<CalibDataFiles const> KestroCamera::getCalibDataFiles() const {
    // The pointer shares the load it points into: a later device report replaces the camera's
    // load, while a caller still reading the files keeps this one alive.
    auto load = std::make_shared<std::shared_future<optional<CalibDataFiles>>>();
    {
        std::scoped_lock lock(Impl_->handshakeMutex);
        *load = Impl_->calibrationFiles;
    }
    if (!load->valid()) return nullptr;
    optional<CalibDataFiles> const& files = load->get();
    return files ? std::shared_ptr<CalibDataFiles const>(load, &*files) : nullptr;
}

void KestroCamera::forceFFC() { Impl_->device.forceFFC(); }

void KestroCamera::setAutoFFCEnabled(bool on) { Impl_->device.setAutoFFCEnabled(on); }

void KestroCamera::setGainMode(fff::GainMode mode) {
    Impl_->framesToSkip = kFramesSkippedAfterGainChange;
    Impl_->device.setGainMode(mode == fff::GainMode::high);
    Impl_->stream.setGainMode(mode);
    Impl_->device.forceFFC();
}

std::vector<char> KestroCamera::readFileFromDevice(std::string const& path) {
    if (Impl_->identity.communicationInterface == CommunicationInterface::emulator) {
        return std::vector<char>(CameraFiles_zip, CameraFiles_zip + CameraFiles_zip_len);
    }
    TWPDeviceWrapper::FileInputStream input(Impl_->device, path, true);
    std::vector<char> bytes;
    std::uint8_t chunk[512];
    int read = input.read(chunk, sizeof chunk);
    for (; read > 0; read = input.read(chunk, sizeof chunk)) {
        // A device that keeps sending cannot make the load hold unbounded memory.
        if (bytes.size() + static_cast<std::size_t>(read) > kMaxCameraFilesArchiveSize) return {};
        bytes.insert(bytes.end(), chunk, chunk + read);
    }
    // A read that failed part-way gives nothing, as a missing file does, not the bytes before it:
    // a cut file is never handed on as if whole, where a prefix that happens to parse as an
    // archive would be taken for the camera's calibration.
    if (read < 0) return {};
    return bytes;
}

void KestroCamera::readCalibData(fff::CalibrationDataParser const& parser) {
    struct CaseRows {
        char const* tMin;
        char const* tMax;
        fff::GainMode mode;
    };
    CaseRows const cases[] = {{".calib.ccase.0.TMin", ".calib.ccase.0.TMax", fff::GainMode::high},
                              {".calib.ccase.1.TMin", ".calib.ccase.1.TMax", fff::GainMode::low}};
    for (CaseRows const& rows : cases) {
        optional<fff::CalibValue> const tMin = parser.getRowValue(rows.tMin);
        optional<fff::CalibValue> const tMax = parser.getRowValue(rows.tMax);
        if (!tMin || !tMax) continue;
        auto celsius = [](fff::CalibValue const& kelvin) {
            return quarn::image::ThermalValue(get<double>(kelvin) - 273.15, quarn::image::TemperatureUnit::celsius, 1);
        };
        Impl_->remote.temperatureRange().updateGainModeRange(celsius(*tMin), celsius(*tMax), rows.mode);
    }
}

TWPDeviceWrapper::Simulation* KestroCamera::getSimulation() { return Impl_->simulation; }

}  // namespace quarn::live
