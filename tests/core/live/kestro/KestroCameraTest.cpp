/*
 * Exercises KestroCamera through its public calls: the type read from a serial number, the mapping
 * of device states, connecting, disconnecting and loading calibration files. Some cameras are
 * built from the emulator identity alone and run their own simulation, some sit behind
 * HostedKestro, whose connector counts its calls, and some get a connector made by the test. The
 * usual path is connect with a time limit, then the remote control or getCalibDataFiles, then
 * disconnect. connect returns an error code, so a false result means success. Several tests call
 * TWPDeviceDidConnect themselves to play a device that reports.
 */
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/live/CameraFactory.h"
#include "core/live/ConnectorFactory.h"
#include "core/live/Errors.h"
#include "core/live/kestro/KestroType.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Simulation.h"
#include "tests/core/live/kestro/KestroTestSupport.h"
#include "tests/support/SilentConnector.h"
#include "tests/support/VirtualSlot.h"

namespace quarn::kestrotest {
namespace {

using live::KestroType;
using live::remote::Battery;
using live::remote::Calibration;

// The leading characters decide the type: X06123 and X07 both give Series C, while X0 is too short
// to match and stays unknown. SIM SNB is the serial number the simulated device reports, so an
// emulated camera counts as Series C. An unknown type still gets a name, the bare "Kestro".
TEST(KestroType, FollowsTheSerialNumberCharactersAndNamesTheModel) {
    struct Case {
        char const* serial;
        KestroType type;
        char const* name;
    };
    Case const cases[] = {
        {"X06123", KestroType::seriesC, "Kestro Series C"},      {"X07", KestroType::seriesC, "Kestro Series C"},
        {"X11", KestroType::seriesC, "Kestro Series C"},         {"SIM SNB", KestroType::seriesC, "Kestro Series C"},
        {"X12", KestroType::seriesCLite, "Kestro Series C Lite"}, {"X15", KestroType::seriesCLite, "Kestro Series C Lite"},
        {"XE0", KestroType::seriesB, "Kestro Series B"},         {"X05", KestroType::seriesB, "Kestro Series B"},
        {"X02", KestroType::seriesA, "Kestro Series A"},         {"X03", KestroType::seriesA, "Kestro Series A"},
        {"X99", KestroType::unknown, "Kestro"},                  {"X0", KestroType::unknown, "Kestro"},
        {"", KestroType::unknown, "Kestro"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.serial);
        EXPECT_EQ(live::parseKestroType(c.serial), c.type);
        EXPECT_EQ(live::determineKestroDisplayName(live::parseKestroType(c.serial)), c.name);
    }
}

// The numbers 12, 9 and 6 are cast straight to the device enums, as a raw value would reach the
// conversion. The battery one comes out as bad, the shutter and FFC ones as unknown, so the three
// conversions must not be merged into one rule.
TEST(KestroType, MapsDeviceStatesKeepingSharedValues) {
    using TWPDeviceWrapper::BatteryChargingState;
    using TWPDeviceWrapper::FFCState;
    using TWPDeviceWrapper::ShutterState;
    EXPECT_EQ(live::toQuarn(BatteryChargingState::CHARGING_SMART_PHONE_ONLY), Battery::ChargingState::chargingSmartPhoneOnly);
    EXPECT_EQ(live::toQuarn(static_cast<BatteryChargingState::Value>(12)), Battery::ChargingState::bad);
    EXPECT_EQ(live::toQuarn(BatteryChargingState::BAD), Battery::ChargingState::bad);
    EXPECT_EQ(live::toQuarn(ShutterState::FFC), Calibration::ShutterState::nuc);
    EXPECT_EQ(live::toQuarn(ShutterState::BAD), Calibration::ShutterState::bad);
    EXPECT_EQ(live::toQuarn(static_cast<ShutterState::Value>(9)), Calibration::ShutterState::unknown);
    EXPECT_EQ(live::toQuarn(FFCState::RAD_APPROX), Calibration::NucState::radApprox);
    EXPECT_EQ(live::toQuarn(FFCState::BAD), Calibration::NucState::bad);
    EXPECT_EQ(live::toQuarn(static_cast<FFCState::Value>(6)), Calibration::NucState::unknown);
}

// The engine's own table follows the camera engine's slots with the transport delegate's two
// operations, frameStreamControlRequest first, then the device delegate's in its order.
TEST(KestroCamera, TakesTheDelegatesOperationsInItsTableInOrder) {
    using live::KestroCamera;
    using quarn::test::virtualSlot;
    // setOnDisconnected marks the last slot of the camera engine, and the others are counted from
    // it. A virtual method added, removed or moved in between shifts the slots behind it and fails
    // here; from the connect callback at +3 to the UVC callback at +13 there are eleven slots.
    auto const engineEnd = virtualSlot(&KestroCamera::setOnDisconnected);
    EXPECT_EQ(virtualSlot(&KestroCamera::frameStreamControlRequest), engineEnd + 1);
    EXPECT_EQ(virtualSlot(&KestroCamera::outboundDataReadyForTransport), engineEnd + 2);
    EXPECT_EQ(virtualSlot(&KestroCamera::TWPDeviceDidConnect), engineEnd + 3);
    EXPECT_EQ(virtualSlot(&KestroCamera::TWPDeviceDidReceiveUVCCallback), engineEnd + 13);
}

TEST(KestroCamera, TheFactoryMakesAnEmulatedCameraThatConnectsWithItsBuiltInCalibration) {
    std::unique_ptr<live::CameraEngine> engine =
        live::CameraFactory::instance().create(kestroIdentity(live::CommunicationInterface::emulator));
    auto* camera = dynamic_cast<live::KestroCamera*>(engine.get());
    ASSERT_NE(camera, nullptr);
    // Before the first connect this returns null instead of waiting for a load.
    EXPECT_EQ(camera->getCalibDataFiles(), nullptr);
    ASSERT_NE(camera->getSimulation(), nullptr);
    // The longest time-out waits as long as it takes, not past the clock's end into the past.
    EXPECT_FALSE(camera->connect(connectWithin(std::chrono::milliseconds::max()), {}));
    EXPECT_TRUE(camera->isConnected());
    EXPECT_EQ(camera->getImporter(), nullptr);
    EXPECT_EQ(camera->getStreams().size(), 1u);

    auto& remote = kestroRemoteOf(*camera);
    live::CameraInformation const information = remote.cameraInformation().getSync().value();
    EXPECT_EQ(information.displayName, "Kestro Series C");
    EXPECT_EQ(information.serialNumber, "SIM SNB");
    EXPECT_EQ(information.firmwareRevision, "SIM TOESW");
    EXPECT_EQ(information.modelName, optional<std::string>(std::string("Kestro")));
    EXPECT_EQ(remote.cameraState().getSync().value(), live::remote::CameraState::ready);
    EXPECT_EQ(remote.getBattery()->percentage().getSync().value(), 100);
    EXPECT_EQ(remote.getBattery()->chargingState().getSync().value(), Battery::ChargingState::noCharging);

    auto const ranges = remote.getTemperatureRange()->ranges().getSync().value();
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_NEAR(ranges[0].min.value, -20.0, 1e-9);
    EXPECT_NEAR(ranges[0].max.value, 120.0, 1e-9);
    EXPECT_NEAR(ranges[1].min.value, -10.0, 1e-9);
    EXPECT_NEAR(ranges[1].max.value, 400.0, 1e-9);
    // connect has succeeded by now, so the files must be there, with an LCF map among them.
    std::shared_ptr<live::CalibDataFiles const> const files = camera->getCalibDataFiles();
    ASSERT_NE(files, nullptr);
    EXPECT_FALSE(files->lcfMap.empty());
    // Two unrelated paths give equally many bytes, so the simulated device does not pick its
    // answer by path; sizes are compared here, not contents.
    EXPECT_EQ(camera->readFileFromDevice("any/path").size(), camera->readFileFromDevice("CameraFiles.zip").size());

    camera->disconnect();
    EXPECT_FALSE(camera->isConnected());
    camera->disconnect();  // a second disconnect does nothing
    EXPECT_FALSE(camera->isConnected());
}

TEST(KestroCamera, TakesTheFactorysConnectorForItsInterfaceAndSimulatesOnlyWithoutOne) {
    live::Identity const emulated = kestroIdentity(live::CommunicationInterface::emulator);
    {
        // This camera lives in a scope of its own before the registration below, so it shows the
        // case without a connector: the camera falls back to its simulation.
        live::KestroCamera camera(emulated);
        EXPECT_NE(camera.getSimulation(), nullptr);
    }
    int made = 0;
    // The handle ends the registration when the test ends; without that, later tests in the same
    // process that build emulated cameras would get a silent connector instead of the simulation.
    // It is declared before the camera, so the camera is destroyed first.
    live::utility::ScopedUnregisterHandle const registration(
        live::ConnectorFactory::instance().registerStatic(live::CommunicationInterface::emulator, [&made] {
            ++made;
            return std::make_unique<quarn::testing::SilentConnector>();
        }));
    live::KestroCamera camera(emulated);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(camera.getSimulation(), nullptr);
}

TEST(KestroCamera, ReadsTheArchiveOverTheFileChannelOfTheAccessory) {
    // The rows hold kelvin and the ranges degrees Celsius: 263.15 - 273.15 = -10 and 393.15 -
    // 273.15 = 120. The second case's TMax of 500.0 would come to 226.85 in the same way, yet 400
    // is expected below, so that row does not set the upper bound here.
    HostedKestro hosted(kestroArchiveWith(".calib.ccase.0.TMin double 263.15\n.calib.ccase.0.TMax double 393.15\n"
                                          ".calib.ccase.1.TMax double 500.0\n"));
    ASSERT_FALSE(hosted.camera->connect(connectWithin(kKestroConnectTimeout), {}));
    auto const ranges = kestroRemoteOf(*hosted.camera).getTemperatureRange()->ranges().getSync().value();
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_NEAR(ranges[0].min.value, -10.0, 1e-9);
    EXPECT_NEAR(ranges[0].max.value, 120.0, 1e-9);
    // Without its TMin row the second span keeps its default.
    EXPECT_NEAR(ranges[1].min.value, 0.0, 1e-9);
    EXPECT_NEAR(ranges[1].max.value, 400.0, 1e-9);
    hosted.camera->disconnect();
    EXPECT_EQ(hosted.connector->disconnects(), 1);
}

TEST(KestroCamera, EveryFailedConnectEndsDisconnectedWithItsCode) {
    // connect returns the code of the attempt and makes its other checks inside the closure,
    // because the camera and its connector are gone once the closure returns.
    struct Case {
        char const* label;
        std::function<std::error_code()> connect;
    };
    std::vector<Case> cases;
    // A silent accessory: a device quick enough to report before a zero deadline is checked
    // connects, so only one that has not reported shows the time-out.
    cases.push_back({"a time-out of 0 before the device reports is camera code 1", [] {
                         HostedKestro hosted({}, HostConnectorMode::silent);
                         std::error_code const ec =
                             hosted.camera->connect(connectWithin(std::chrono::milliseconds(0)), {});
                         EXPECT_FALSE(hosted.camera->isConnected());
                         EXPECT_EQ(hosted.connector->disconnects(), 1);
                         return ec;
                     }});
    // The mode is set before connect, so the device's report already carries it. The report does
    // arrive, but a device in this mode must not count as connected.
    cases.push_back({"an accessory in updater mode is camera code 4", [] {
                         live::KestroCamera camera(kestroIdentity(live::CommunicationInterface::emulator));
                         camera.getSimulation()->setOperatingMode(TWPDeviceWrapper::DeviceOperatingMode::UPGRADE);
                         std::error_code const ec = camera.connect(connectWithin(kKestroConnectTimeout), {});
                         EXPECT_FALSE(camera.isConnected());
                         return ec;
                     }});
    cases.push_back({"a refusing connector gives its code and is closed", [] {
                         HostedKestro hosted({}, HostConnectorMode::refusing);
                         std::error_code const ec = hosted.camera->connect(connectWithin(kKestroConnectTimeout), {});
                         EXPECT_FALSE(hosted.camera->isConnected());
                         EXPECT_EQ(hosted.connector->disconnects(), 1);
                         return ec;
                     }});
    cases.push_back({"a disconnect while the connect waits cancels it", [] {
                         HostedKestro hosted({}, HostConnectorMode::silent);
                         // The connect runs on a second thread so that this one can interrupt it.
                         // The loop below waits until the connector has been entered, since an
                         // earlier disconnect would find nothing to cancel. The limit of 60
                         // seconds keeps the time-out from ending the wait first, which would give
                         // connectionTimedOut instead of operation_canceled. get() then joins the
                         // attempt before hosted is destroyed.
                         auto waiting = std::async(std::launch::async, [&] {
                             return hosted.camera->connect(connectWithin(std::chrono::seconds(60)), {});
                         });
                         while (hosted.connector->connects() == 0) std::this_thread::yield();
                         hosted.camera->disconnect();
                         std::error_code const ec = waiting.get();
                         EXPECT_FALSE(hosted.camera->isConnected());
                         return ec;
                     }});
    // Paired with cases by position: a new case needs its code at the same index, or the loop
    // reads past the end of this array.
    std::error_code const expected[] = {
        live::make_error_code(live::errc::connectionTimedOut), live::make_error_code(live::errc::internalError),
        std::make_error_code(std::errc::connection_refused), std::make_error_code(std::errc::operation_canceled)};
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        EXPECT_EQ(cases[i].connect(), expected[i]);
    }
}

TEST(KestroCamera, ARepeatedDeviceReportInOneConnectionOnlyUpdates) {
    live::KestroCamera camera(kestroIdentity(live::CommunicationInterface::emulator));
    ASSERT_FALSE(camera.connect(connectWithin(kKestroConnectTimeout), {}));
    TWPDeviceWrapper::DeviceInformation information;
    // A different serial number makes the update visible: X12 turns the type from Series C, which
    // the simulated serial number gives, into Series C Lite while the connection stays up.
    information.serialNumberBoard = "X12 again";
    information.operatingMode = TWPDeviceWrapper::DeviceOperatingMode::OPERATIONAL;
    camera.TWPDeviceDidConnect(information);  // as the sled sends its information again
    EXPECT_TRUE(camera.isConnected());
    EXPECT_EQ(camera.getType(), KestroType::seriesCLite);
    EXPECT_EQ(kestroRemoteOf(camera).cameraInformation().getSync().value().serialNumber, "X12 again");
    // The simulated device goes away and comes back without a call to the camera's own connect.
    // The camera must still count as connected afterwards and have calibration files to give.
    camera.getSimulation()->disconnectDevice();
    camera.getSimulation()->connectDevice();  // the simulated sled reports itself once more
    ASSERT_NE(camera.getCalibDataFiles(), nullptr);
    EXPECT_TRUE(camera.isConnected());
}

TEST(KestroCamera, HeldCalibrationFilesStayReadableWhileLaterReportsReplaceTheLoad) {
    live::KestroCamera camera(kestroIdentity(live::CommunicationInterface::emulator));
    ASSERT_FALSE(camera.connect(connectWithin(kKestroConnectTimeout), {}));
    std::shared_ptr<live::CalibDataFiles const> const held = camera.getCalibDataFiles();
    ASSERT_NE(held, nullptr);
    // A copy, because comparing the held map with itself at the end would prove nothing.
    std::vector<std::uint8_t> const lensMap = held->lcfMap;
    TWPDeviceWrapper::DeviceInformation information;
    information.serialNumberBoard = "X12 again";
    information.operatingMode = TWPDeviceWrapper::DeviceOperatingMode::OPERATIONAL;
    for (int report = 0; report < 2; ++report) {
        camera.TWPDeviceDidConnect(information);  // each report starts a new load
        ASSERT_NE(camera.getCalibDataFiles(), nullptr);  // waits for it
    }
    // Comparing addresses is meaningful because held keeps the first object alive: its memory
    // cannot have been reused for the new load.
    EXPECT_NE(camera.getCalibDataFiles(), held);
    EXPECT_EQ(held->lcfMap, lensMap);  // the replaced load is still alive for its holder
}

TEST(KestroCamera, AnUnknownSerialNumberShowsKestroAndWorksAsTypeZero) {
    live::KestroCamera camera(kestroIdentity(live::CommunicationInterface::emulator));
    TWPDeviceWrapper::DeviceInformation information;
    // The empty serial number parses as unknown. The display name follows that and shows the bare
    // "Kestro", while getType answers seriesC, so code that asks for the type cannot tell this
    // camera from a real Series C. The report is handed in without a connect, which is enough to
    // set both.
    information.serialNumberBoard = "";
    camera.TWPDeviceDidConnect(information);
    EXPECT_EQ(camera.getType(), KestroType::seriesC);
    EXPECT_EQ(kestroRemoteOf(camera).cameraInformation().getSync().value().displayName, "Kestro");
    // A usb identity with a null connector is refused in the constructor, whereas the emulator
    // identity above does without a connector.
    EXPECT_THROW(live::KestroCamera(kestroIdentity(live::CommunicationInterface::usb), nullptr), std::logic_error);
}

// A connector whose last disconnect report comes while it is destroyed, as a reader thread's
// report can come while its owner joins it.
class KestroLateReportConnector final : public testing::SilentConnector {
public:
    // The body runs before the members are destroyed, so the stored callback can still be called
    // here. It may be empty if none was set, and calling an empty std::function would throw out of
    // a destructor and end the program.
    ~KestroLateReportConnector() override {
        if (onDisconnected_) onDisconnected_(std::make_error_code(std::errc::not_connected));
    }
    // Throws from connect when asked to (a connector that fails by throwing).
    explicit KestroLateReportConnector(bool throwOnConnect = false) : throwOnConnect_(throwOnConnect) {}
    std::error_code connect(live::Identity const&) override {
        if (throwOnConnect_) throw std::runtime_error("the accessory session could not be opened");
        return {};
    }
    // Counts the call and reports nothing, so the callback is heard from the destructor alone.
    void disconnect() override { ++disconnects_; }
    int disconnects() const { return disconnects_; }
    // Keeps a copy that the destructor calls, so whatever the callback captures must live until
    // the connector is gone.
    void setOnDisconnected(std::function<void(std::error_code)> const& onDisconnected) override {
        onDisconnected_ = onDisconnected;
    }

private:
    bool const throwOnConnect_;
    int disconnects_ = 0;
    std::function<void(std::error_code)> onDisconnected_;
};

TEST(KestroCamera, AConnectorReportWhileTheEngineIsDestroyedFindsItsRemoteControlWhole) {
    // Longer than a short string, so the text lives on the heap.
    std::string const serial = "X06 with a serial number longer than a short string";
    std::string seen;
    auto camera = std::make_unique<live::KestroCamera>(kestroIdentity(live::CommunicationInterface::emulator),
                                                       std::make_unique<KestroLateReportConnector>());
    // unique_ptr::reset clears its pointer before it deletes the object, so the callback could not
    // reach the engine through camera; it captures this plain pointer instead.
    live::KestroCamera* const engine = camera.get();
    TWPDeviceWrapper::DeviceInformation information;
    information.serialNumberBoard = serial;
    engine->TWPDeviceDidConnect(information);
    // Runs in the middle of the engine's destruction, when the connector goes. It reads the serial
    // number through the remote control, which holds as long as the engine destroys its connector
    // before the remote control; swapping that order would make this read freed memory.
    engine->setOnDisconnected([&seen, engine](std::error_code) {
        seen = kestroRemoteOf(*engine).cameraInformation().getSync().value().serialNumber;
    });
    camera.reset();
    // seen starts empty, so equality also proves that the report came at all.
    EXPECT_EQ(seen, serial);
}

TEST(KestroCamera, AnExceptionOfTheConnectorOrTheCalibrationLeavesConnectWithTheEngineDisconnected) {
    {
        auto owned = std::make_unique<KestroLateReportConnector>(true);
        // The camera takes ownership in the next statement, so this plain pointer is what is left
        // for reading the count, and it is valid while the camera lives.
        KestroLateReportConnector* const connector = owned.get();
        live::KestroCamera camera(kestroIdentity(live::CommunicationInterface::lightning), std::move(owned));
        // The exception reaches the caller unchanged, but the engine must first close the
        // connector, as the count of 1 below shows. A caller that catches it has no clean-up of
        // its own to do.
        EXPECT_THROW(camera.connect(connectWithin(kKestroConnectTimeout), {}), std::runtime_error);
        EXPECT_FALSE(camera.isConnected());
        EXPECT_EQ(connector->disconnects(), 1);
    }
    // Here the connector works and the failure comes later: the TMin row holds the text "cold"
    // where a double is expected, so reading the loaded calibration throws within connect.
    HostedKestro hosted(kestroArchiveWith(kestroCalibrationText("text \"cold\"", "double 393.15")));
    // A try block instead of EXPECT_THROW, since the message is checked too. An exception that is
    // not a std::logic_error passes the handler by and fails the test.
    try {
        hosted.camera->connect(connectWithin(kKestroConnectTimeout), {});
        ADD_FAILURE() << "a TMin row that is text gave no exception";
    } catch (std::logic_error const& error) {
        EXPECT_STREQ(error.what(), "Bad variant access");
    }
    EXPECT_FALSE(hosted.camera->isConnected());
    EXPECT_EQ(hosted.connector->disconnects(), 1);
    hosted.camera->disconnect();  // already disconnected: the connector is not closed again
    EXPECT_EQ(hosted.connector->disconnects(), 1);
}

}  // namespace
}  // namespace quarn::kestrotest
