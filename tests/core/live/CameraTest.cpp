/*
 * These tests drive Camera through engines that record each step, and compare the record with the
 * expected sequence. The fixture registers creators with CameraFactory, so connecting by identity
 * runs from the camera through the factory to a test engine, while other tests hand an engine
 * straight to the camera. One log is shared by the creators and the engines, which makes the order
 * of disconnect, destruction, creation and connect visible. Together the tests pin down when an
 * engine is reused, replaced, kept after a failure or moved to another camera. In the connect
 * checks, a false error code means success.
 */
#include "core/live/Camera.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/live/AddressLookup.h"
#include "core/live/CameraFactory.h"
#include "core/live/Errors.h"
#include "core/live/network/NetworkCameraSettings.h"
#include "tests/core/import/support/Peers.h"
#include "tests/core/import/support/CapturedLog.h"
#include "tests/core/live/support/TestEngine.h"

namespace quarn::live {
namespace {

using streaming::Resolution;
using streaming::StreamingType;
using testing::TestEngine;

// Test engines come from creators under interfaces that have no built-in engine. A device id
// of "none" gets no engine, "refuse" an engine whose connect fails, "throwing" one whose
// disconnect throws. Every step is written to one log, in order.
class CameraWithTestEngines : public ::testing::Test {
protected:
    // Engines hold this log too and write to it as they are destroyed, so a release shows up as a
    // line of its own.
    testing::EventLog log = testing::makeEventLog();
    // Pointers stay in the list after their engine is gone, so the list also serves as a count of
    // the engines made so far. Follow a pointer only while a camera or a test still holds that
    // engine.
    std::vector<TestEngine*> engines;  // as created; valid while their holders keep them
    // The creators capture this fixture and the factory is shared by the whole process, so the
    // registrations are tied to the fixture's lifetime.
    std::vector<utility::ScopedUnregisterHandle> registrations;
    quarn::import::ConnectParameters parameters;
    std::vector<std::error_code> disconnections;
    // The default callback collects codes in disconnections, so a test can tell whether this
    // callback or a later one was called.
    Camera::OnDisconnected onDisconnected = [this](std::error_code ec) { disconnections.push_back(ec); };

    void SetUp() override {
        for (auto const key : {CommunicationInterface::firewire, CommunicationInterface::custom}) {
            registrations.emplace_back(CameraFactory::instance().registerStatic(
                key, [this](Identity const& identity) { return makeEngine(identity); }));
        }
    }

    // The device id selects the behaviour. The request is logged before anything else, so "none"
    // leaves a factory line although no engine follows.
    std::unique_ptr<CameraEngine> makeEngine(Identity const& identity) {
        log->push_back("factory " + identity.deviceId);
        if (identity.deviceId == "none") return nullptr;
        // Numbers follow creation and are not reused: after engine1 is destroyed the next one is
        // engine2. A "none" request takes no number, because it returns before this line.
        auto engine = std::make_unique<TestEngine>(identity, log, "engine" + std::to_string(engines.size() + 1));
        if (identity.deviceId == "refuse") engine->connectResult = make_error_code(errc::connectionTimedOut);
        engine->throwOnDisconnect = identity.deviceId == "throwing";
        // The raw pointer is taken before ownership passes to the caller.
        engines.push_back(engine.get());
        return engine;
    }

    static Identity identity(std::string deviceId,
                             CommunicationInterface interface = CommunicationInterface::firewire) {
        Identity result;
        result.communicationInterface = interface;
        result.deviceId = std::move(deviceId);
        return result;
    }

    // Empties the shared vector in place and returns its old content. Each comparison therefore
    // covers just the steps since the last call, and the engines go on writing to the same log.
    std::vector<std::string> takeLog() { return std::exchange(*log, {}); }
};

using Log = std::vector<std::string>;

// Reuse shows in the log as a missing factory line: the same engine is disconnected, given the new
// callback and connected again.
TEST_F(CameraWithTestEngines, ReusesTheEngineOfAnEqualIdentity) {
    Camera camera;
    EXPECT_FALSE(camera.connect(identity("a"), onDisconnected, parameters));
    EXPECT_EQ(takeLog(), (Log{"factory a", "engine1 setOnDisconnected", "engine1 connect"}));
    EXPECT_TRUE(camera.isConnected());
    EXPECT_EQ(engines[0]->lastSecurityIndex, 0u);  // default security
    EXPECT_EQ(engines[0]->lastTimeout, std::chrono::milliseconds(30000));

    Identity equal = identity("a");
    // Adding USB settings must not make this a different identity. If it did, the log would show
    // engine1 destroyed and a second factory request.
    equal.usbSettings.emplace();
    std::vector<std::error_code> second;
    parameters.timeout = std::chrono::milliseconds(1234);
    EXPECT_FALSE(camera.connect(
        equal, [&second](std::error_code ec) { second.push_back(ec); }, parameters));
    EXPECT_EQ(takeLog(), (Log{"engine1 disconnect", "engine1 setOnDisconnected", "engine1 connect"}));
    ASSERT_EQ(engines.size(), 1u);
    EXPECT_EQ(engines[0]->lastTimeout, std::chrono::milliseconds(1234));
    // Plays the part of an engine that loses its connection. Only the callback from the latest
    // connect may hear of it, so second gets one code and disconnections stays empty.
    engines[0]->onDisconnected(make_error_code(errc::connectionTimedOut));
    EXPECT_EQ(second.size(), 1u);
    EXPECT_TRUE(disconnections.empty());
    // Compares addresses: the camera hands out the engine's own identity, not a copy.
    EXPECT_EQ(camera.getIdentity(), &engines[0]->getIdentity());

    // Disconnecting through the camera keeps the engine for the next equal identity.
    camera.disconnect();
    EXPECT_FALSE(camera.isConnected());
    EXPECT_FALSE(camera.connect(identity("a"), onDisconnected, parameters));
    EXPECT_EQ(takeLog(), (Log{"engine1 disconnect", "engine1 setOnDisconnected", "engine1 connect"}));
}

// Replacement is tried from a connected and from a disconnected engine. In both cases the old
// engine is destroyed before the factory line, so two engines never exist side by side.
TEST_F(CameraWithTestEngines, ReplacesTheEngineOfAnotherIdentity) {
    Camera camera;
    ASSERT_FALSE(camera.connect(identity("a"), onDisconnected, parameters));
    takeLog();
    // The old engine is disconnected and released before the factory is asked.
    EXPECT_FALSE(camera.connect(identity("b", CommunicationInterface::custom), onDisconnected, parameters));
    EXPECT_EQ(takeLog(), (Log{"engine1 disconnect", "engine1 destroyed", "factory b", "engine2 setOnDisconnected",
                              "engine2 connect"}));

    // An engine that is not connected is released without a disconnect.
    camera.disconnect();
    takeLog();
    EXPECT_FALSE(camera.connect(identity("c"), onDisconnected, parameters));
    EXPECT_EQ(takeLog(), (Log{"engine2 destroyed", "factory c", "engine3 setOnDisconnected", "engine3 connect"}));
}

TEST_F(CameraWithTestEngines, ReportsAMissingEngineAndKeepsOneThatFailedToConnect) {
    Camera camera;
    ASSERT_FALSE(camera.connect(identity("a"), onDisconnected, parameters));
    takeLog();
    // The old engine is given up before the factory is asked, so a request that yields no engine
    // leaves the camera empty rather than back on engine1. The getters must then answer with null
    // or an empty list.
    EXPECT_EQ(camera.connect(identity("none"), onDisconnected, parameters),
              make_error_code(errc::unsupportedCameraType));
    EXPECT_EQ(takeLog(), (Log{"engine1 disconnect", "engine1 destroyed", "factory none"}));
    EXPECT_FALSE(camera.isConnected());
    EXPECT_EQ(camera.getIdentity(), nullptr);
    EXPECT_TRUE(camera.getStreams().empty());
    EXPECT_EQ(camera.getDefaultThermalStream(), nullptr);
    EXPECT_EQ(camera.getRemoteControl(), nullptr);
    EXPECT_EQ(camera.getImporter(), nullptr);
    // Disconnecting a camera without an engine must do nothing, not follow a null pointer.
    camera.disconnect();

    // Unlike a missing engine, one that fails to connect stays with the camera, so its identity
    // can still be read afterwards.
    EXPECT_EQ(camera.connect(identity("refuse"), onDisconnected, parameters),
              make_error_code(errc::connectionTimedOut));
    EXPECT_FALSE(camera.isConnected());
    ASSERT_NE(camera.getIdentity(), nullptr);
    EXPECT_EQ(camera.getIdentity()->deviceId, "refuse");
}

TEST_F(CameraWithTestEngines, ChecksTheIdentityBeforeTheCallback) {
    Camera camera;
    Identity withoutSettings = identity("n", CommunicationInterface::network);
    Identity unresolvable = Identity::fromIpAddress("bad..name");
    // Identity and callback are both wrong in these three calls. Getting an error code back,
    // rather than the exception for a missing callback, shows that the identity is checked first.
    EXPECT_EQ(camera.connect(withoutSettings, nullptr, parameters), make_error_code(errc::invalidIdentity));
    EXPECT_TRUE(camera.connect(unresolvable, nullptr, parameters) == utility::network::errc::cannotResolve);
    // An empty address has its own code, distinct from that of a name that cannot be resolved.
    EXPECT_EQ(camera.connect(Identity::fromIpAddress(""), nullptr, parameters), std::errc::bad_address);
    EXPECT_TRUE(takeLog().empty());

    // With an identity that passes, the missing callback is what remains, and it is reported by an
    // exception. The emulator identity shows that an empty device id is accepted there.
    for (auto const& valid : {identity("a"), identity("", CommunicationInterface::emulator)}) {
        try {
            camera.connect(valid, nullptr, parameters);
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), "onDisconnected must be provided");
        }
    }
    auto engine = std::make_shared<TestEngine>(identity("x"), log, "shared");
    EXPECT_THROW(camera.connect(engine, nullptr, parameters), std::invalid_argument);
    // A null engine is refused even with a good callback. The typed empty pointer selects the
    // overload that takes an engine.
    EXPECT_THROW(camera.connect(std::shared_ptr<CameraEngine>(), onDisconnected, parameters), std::invalid_argument);
    EXPECT_TRUE(takeLog().empty());
}

// A refused identity must cost nothing: the empty log and the live connection show that the check
// runs before the old engine is touched.
TEST_F(CameraWithTestEngines, ChecksNetworkAddressesAndKeepsTheEngineOnARefusal) {
    Camera camera;
    ASSERT_FALSE(camera.connect(identity("a"), onDisconnected, parameters));
    takeLog();
    EXPECT_TRUE(camera.connect(Identity::fromIpAddress("bad..name"), onDisconnected, parameters) ==
                utility::network::errc::cannotResolve);
    EXPECT_EQ(camera.connect(identity("n", CommunicationInterface::network), onDisconnected, parameters),
              make_error_code(errc::invalidIdentity));
    EXPECT_TRUE(takeLog().empty());
    EXPECT_TRUE(camera.isConnected());

    // A resolvable address passes the check and reaches the factory, which makes the network
    // engine: with no camera listening at the port its connect fails, and the camera keeps it.
    NetworkCameraSettings const previous = NetworkCameraSettings::current();
    NetworkCameraSettings closedPort = previous;
    closedPort.tcpPort = quarn::import::testing::freeLoopbackPort();
    // These settings are shared by the whole process. They must be in place before connect and are
    // put back right after it, ahead of the assertion that could leave the test early.
    NetworkCameraSettings::set(closedPort);
    EXPECT_TRUE(camera.connect(Identity::fromIpAddress("127.0.0.1"), onDisconnected, parameters));
    NetworkCameraSettings::set(previous);
    // There is no factory line, because the network engine doesn't come from this fixture's
    // creators. The two lines show that engine1 was given up before the new connect failed.
    EXPECT_EQ(takeLog(), (Log{"engine1 disconnect", "engine1 destroyed"}));
    ASSERT_NE(camera.getIdentity(), nullptr);
    EXPECT_EQ(camera.getIdentity()->communicationInterface, CommunicationInterface::network);
    EXPECT_FALSE(camera.isConnected());
}

TEST_F(CameraWithTestEngines, GivesNoEngineForUnavailableBuiltInKinds) {
    Camera camera;
    // A Kestro camera over a transport without connector: the engine's exception passes out.
    for (auto const interface : {CommunicationInterface::usb, CommunicationInterface::lightning}) {
        SCOPED_TRACE(to_string(interface));
        Identity bare;  // empty device id and no IP settings pass the check
        bare.communicationInterface = interface;
        bare.cameraType = CameraType::kestro;
        try {
            camera.connect(bare, onDisconnected, parameters);
            ADD_FAILURE() << "no exception";
        } catch (std::logic_error const& e) {
            EXPECT_STREQ(e.what(), "KestroCamera connector is nullptr");
        }
        // The exception passes through connect without leaving a half-made engine in the camera,
        // so the next round of the loop can use the same object.
        EXPECT_EQ(camera.getIdentity(), nullptr);
    }
    try {
        // A constructor cannot return an error code, so it throws the code that connect would have
        // returned.
        Camera constructed(identity("none"), onDisconnected, parameters);
        ADD_FAILURE() << "no exception";
    } catch (std::system_error const& e) {
        EXPECT_EQ(e.code(), make_error_code(errc::unsupportedCameraType));
    }
}

// The engine is returned as a shared pointer by value, so a caller who keeps it can outlive the
// camera without losing the engine.
static_assert(std::is_same_v<decltype(std::declval<Camera&>().getEngine()), std::shared_ptr<CameraEngine>>);

TEST_F(CameraWithTestEngines, SharesAnEngineGivenToIt) {
    auto engine = std::make_shared<TestEngine>(identity("x"), log, "shared");
    {
        // The inner scope ends the camera while the test keeps its own pointer. The camera's
        // destructor then disconnects the engine, but no destroyed line follows.
        Camera camera(engine, onDisconnected, parameters);
        EXPECT_TRUE(camera.isConnected());
        EXPECT_EQ(camera.getEngine(), engine);
        // The same engine again: disconnected before it is connected anew, no identity check.
        EXPECT_FALSE(camera.connect(engine, onDisconnected, parameters));
        EXPECT_EQ(takeLog(), (Log{"shared setOnDisconnected", "shared connect", "shared disconnect",
                                  "shared setOnDisconnected", "shared connect"}));
    }
    EXPECT_EQ(takeLog(), (Log{"shared disconnect"}));  // the caller still holds the engine
    EXPECT_FALSE(engine->isConnected());

    auto refusing = std::make_shared<TestEngine>(identity("y"), log, "refusing");
    refusing->connectResult = make_error_code(errc::invalidLoginCredentials);
    try {
        Camera camera(refusing, onDisconnected, parameters);
        ADD_FAILURE() << "no exception";
    } catch (std::system_error const& e) {
        EXPECT_EQ(e.code(), make_error_code(errc::invalidLoginCredentials));
    }
}

// The candidates are arranged so that each stream before the wanted one fails for its own reason:
// colorized, a combined type with the colorized bit, and fffFusion with an empty second field. The
// last stream would qualify too, but comes after thermalRaw, so order decides.
TEST_F(CameraWithTestEngines, ChoosesTheFirstPlainThermalStream) {
    auto engine = std::make_shared<TestEngine>(identity("x"), log, "streams");
    engine->addStream({StreamingType::colorized, Resolution{320, 240}, {}});
    engine->addStream({static_cast<StreamingType>(0x10004), Resolution{320, 240}, {}});  // fffFusion | colorized
    engine->addStream({StreamingType::fffFusion, {}, Resolution{640, 480}});
    // The result is compared by address, so the engine must not move this stream when the fifth
    // one is added.
    auto& wanted = engine->addStream({StreamingType::thermalRaw, Resolution{160, 120}, {}});
    engine->addStream({StreamingType::fffFusion, Resolution{320, 240}, {}});

    Camera camera(engine, onDisconnected, parameters);
    EXPECT_EQ(camera.getDefaultThermalStream(), &wanted);
    EXPECT_EQ(camera.getStream(), &wanted);
    // The const getters must pick the same stream as the non-const ones.
    Camera const& constant = camera;
    EXPECT_EQ(constant.getDefaultThermalStream(), &wanted);
    EXPECT_EQ(constant.getStream(), &wanted);
    EXPECT_EQ(camera.getStreams().size(), 5u);
    EXPECT_EQ(constant.getStreams().size(), 5u);

    // When no stream qualifies the answer is null, with no fallback to the colorized one. A camera
    // without an engine gives the same answer.
    auto plain = std::make_shared<TestEngine>(identity("y"), log, "colorized only");
    plain->addStream({StreamingType::colorized, Resolution{320, 240}, {}});
    Camera other(plain, onDisconnected, parameters);
    EXPECT_EQ(other.getDefaultThermalStream(), nullptr);
    EXPECT_EQ(Camera().getDefaultThermalStream(), nullptr);
}

// An exception leaving a destructor would end the process through std::terminate, so the camera
// has to catch it and write it to the log. Move assignment releases an engine as well and gets the
// same test.
TEST_F(CameraWithTestEngines, NeverEndsTheProcessWhenAnEngineFailsToDisconnect) {
    quarn::import::testing::CapturedLog captured;
    {
        Camera camera;
        ASSERT_FALSE(camera.connect(identity("throwing"), onDisconnected, parameters));
    }
    EXPECT_TRUE(captured.contains("[error] disconnecting the camera engine failed: "));
    EXPECT_TRUE(captured.contains("the test engine refuses to disconnect"));

    Camera first;
    ASSERT_FALSE(first.connect(identity("throwing"), onDisconnected, parameters));
    Camera second;
    ASSERT_FALSE(second.connect(identity("b", CommunicationInterface::custom), onDisconnected, parameters));
    takeLog();
    // The camera in the block above used engine1, so first holds engine2 and second holds engine3.
    // Assignment disconnects engine2 and destroys it although the disconnect throws, then takes
    // over engine3 without a disconnect.
    first = std::move(second);
    EXPECT_EQ(takeLog(), (Log{"engine2 disconnect", "engine2 destroyed"}));
    ASSERT_NE(first.getIdentity(), nullptr);
    EXPECT_EQ(first.getIdentity()->deviceId, "b");
    // A moved-from camera answers like one without an engine.
    EXPECT_FALSE(second.isConnected());
    EXPECT_EQ(second.getIdentity(), nullptr);
    EXPECT_TRUE(second.getStreams().empty());

    // Move construction hands over the connected engine as it is and leaves the source empty.
    Camera moved(std::move(first));
    EXPECT_TRUE(moved.isConnected());
    EXPECT_FALSE(first.isConnected());
}

}  // namespace
}  // namespace quarn::live
