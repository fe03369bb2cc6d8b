/*
 * Tests how cameras and connectors are made from creators registered per communication interface.
 * A factory asks the creators for an interface in order of registration and takes the first result
 * that is not null; registering returns a handle that undoes that one registration. The factories
 * are shared by the whole process, so each test must remove what it adds, mostly through scoped
 * handles. The helpers build identities and creators whose results can be told apart by device id
 * or by log entry. Further tests cover the handles themselves, registration beside a running
 * creator thread, and the getters of the engine base.
 */
#include "core/live/CameraFactory.h"
#include "core/live/network/NetworkCamera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "core/live/ConnectorFactory.h"
#include "tests/core/import/support/CapturedLog.h"
#include "tests/core/live/support/TestEngine.h"
#include "tests/support/SilentConnector.h"

namespace quarn::live {
namespace {

using testing::TestEngine;

Identity identityOf(CommunicationInterface interface, CameraType type, std::string deviceId = "id") {
    Identity identity;
    identity.communicationInterface = interface;
    identity.cameraType = type;
    identity.deviceId = std::move(deviceId);
    return identity;
}

// A creator of test engines whose name tells which creator made them.
CameraFactory::Creator engineNamed(std::string name, testing::EventLog log = testing::makeEventLog()) {
    // The name and log are captured by value, so the creator may outlive this call. Copies of the
    // log refer to the same entries, which lets a test read afterwards what the engine wrote.
    return [name, log](Identity const& identity) -> std::unique_ptr<CameraEngine> {
        return std::make_unique<TestEngine>(identity, log, name);
    };
}

// Gives the device id of the engine's identity, or "none" when the factory returned null, so that
// both outcomes can be compared as text.
std::string madeBy(std::unique_ptr<CameraEngine> const& engine) {
    if (!engine) return "none";
    return engine->getIdentity().deviceId;
}

// Creators keyed by the identity's device id, so the result names the creator.
CameraFactory::Creator engineWhenDeviceIdIs(std::string wanted) {
    return [wanted](Identity const& identity) -> std::unique_ptr<CameraEngine> {
        // Null is how a creator declines: the factory then goes on to the next one for the same
        // interface.
        if (identity.deviceId != wanted) return nullptr;
        return std::make_unique<TestEngine>(identity, testing::makeEventLog(), wanted);
    };
}

TEST(CameraFactory, BuiltInCreatorsGiveNoEngineWhereNoneIsAvailable) {
    // The engines themselves come with their own subsystems; until then their built-in creators
    // answer null. The generic emulated camera, the network camera and the Kestro camera are
    // the engines built so far.
    struct Case {
        CommunicationInterface interface;
        CameraType type;
    };
    // The casts reach values for which the tests have no named enumerator, and {} gives the zero
    // value. All of these must end in null rather than in an exception.
    Case const cases[] = {
        {CommunicationInterface::emulator, static_cast<CameraType>(2)},
        {CommunicationInterface::usb, CameraType::generic},
        {CommunicationInterface::lightning, CameraType::generic},
        {static_cast<CommunicationInterface>(3), CameraType::kestro},
        {CommunicationInterface::firewire, CameraType::generic},
        {CommunicationInterface{}, CameraType::generic},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(to_string(c.interface) + " " + to_string(c.type));
        EXPECT_EQ(CameraFactory::instance().create(identityOf(c.interface, c.type)), nullptr);
    }
    // Every caller gets the same object, which is why a registration left behind by one test would
    // be seen by the next.
    EXPECT_EQ(&CameraFactory::instance(), &CameraFactory::instance());
}

// A Kestro camera asked for over a transport that has no connector: the engine's
// constructor refuses, and its exception passes out of create.
TEST(CameraFactory, AKestroCameraWithoutConnectorThrowsOutOfCreate) {
    for (auto const interface : {CommunicationInterface::usb, CommunicationInterface::lightning}) {
        SCOPED_TRACE(to_string(interface));
        // A try block rather than EXPECT_THROW, because the text of the exception is checked too.
        // Reaching ADD_FAILURE means that create returned normally.
        try {
            CameraFactory::instance().create(identityOf(interface, CameraType::kestro));
            ADD_FAILURE() << "no exception";
        } catch (std::logic_error const& e) {
            EXPECT_STREQ(e.what(), "KestroCamera connector is nullptr");
        }
    }
}

TEST(CameraFactory, EveryNetworkIdentityGetsANetworkCamera) {
    // The interface alone decides here: even a Kestro identity becomes a NetworkCamera when it is
    // reached over the network.
    for (auto const type : {CameraType::generic, CameraType::kestro}) {
        SCOPED_TRACE(to_string(type));
        auto const engine = CameraFactory::instance().create(identityOf(CommunicationInterface::network, type));
        EXPECT_NE(dynamic_cast<NetworkCamera*>(engine.get()), nullptr);
    }
}

TEST(CameraFactory, CallsCreatorsInOrderAndTakesTheFirstEngine) {
    auto& factory = CameraFactory::instance();
    // Elements of a braced list are evaluated from left to right, so the creator for "a" is
    // registered first and asked first. The handles remove all three creators when the test ends.
    utility::ScopedUnregisterHandle const registrations[] = {
        utility::ScopedUnregisterHandle(
            factory.registerStatic(CommunicationInterface::custom, engineWhenDeviceIdIs("a"))),
        utility::ScopedUnregisterHandle(factory.registerStatic(CommunicationInterface::custom, engineNamed("second"))),
        utility::ScopedUnregisterHandle(factory.registerStatic(CommunicationInterface::custom, engineNamed("third"))),
    };

    struct Case {
        CommunicationInterface interface;
        char const* deviceId;
        char const* expected;
    };
    // For "a" the first creator answers. For "b" it returns null, and a later one that accepts any
    // identity takes over. firewire has no creator in this test, so the result is "none".
    Case const cases[] = {
        {CommunicationInterface::custom, "a", "a"},
        {CommunicationInterface::custom, "b", "b"},  // the second creator, named after the identity
        {CommunicationInterface::firewire, "a", "none"},
        // Keys match exactly, never as masks.
        {static_cast<CommunicationInterface>(0x80000004u), "a", "none"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.deviceId);
        EXPECT_EQ(madeBy(factory.create(identityOf(c.interface, CameraType::generic, c.deviceId))), c.expected);
    }

    // An engine made by a later creator shows by its log name; unregistering removes exactly
    // one creator, and the next one answers.
    testing::EventLog log = testing::makeEventLog();
    // A plain handle instead of a scoped one, because the registration is undone by hand in the
    // middle of the test.
    auto extra = factory.registerStatic(CommunicationInterface::usbHsi, engineNamed("later", log));
    auto engine = factory.create(identityOf(CommunicationInterface::usbHsi, CameraType::kestro));
    ASSERT_NE(engine, nullptr);
    // The test engine puts its name before the event it logs, so connecting reveals which creator
    // built it: "later connect".
    engine->connect({}, {});
    EXPECT_EQ(log->back(), "later connect");
    extra.unregister();
    EXPECT_FALSE(extra.isRegistered());
    EXPECT_EQ(factory.create(identityOf(CommunicationInterface::usbHsi, CameraType::kestro)), nullptr);

    // A second creator for emulator serves the camera types the built-in one does not.
    auto const emulatorExtra =
        utility::ScopedUnregisterHandle(factory.registerStatic(CommunicationInterface::emulator, engineNamed("x")));
    // This is the identity that gets null in the test of the built-in creators, so an engine here
    // can come only from the added one.
    EXPECT_NE(factory.create(identityOf(CommunicationInterface::emulator, static_cast<CameraType>(2))), nullptr);
}

TEST(CameraFactory, CreatorExceptionsPassOutAndEmptyCreatorsAreRefused) {
    auto& factory = CameraFactory::instance();
    utility::ScopedUnregisterHandle const throwing(factory.registerStatic(
        CommunicationInterface::bluetooth,
        [](Identity const&) -> std::unique_ptr<CameraEngine> { throw std::logic_error("engine cannot be built"); }));
    // The factory neither swallows the exception nor treats it as a null answer.
    EXPECT_THROW(factory.create(identityOf(CommunicationInterface::bluetooth, CameraType::generic)), std::logic_error);

    quarn::import::testing::CapturedLog log;
    // An empty creator is refused at registration, where the caller can still be told, instead of
    // failing later inside create. The connector factory refuses one as well.
    EXPECT_THROW(factory.registerStatic(CommunicationInterface::ebus, nullptr), std::invalid_argument);
    EXPECT_TRUE(log.contains("creator must not be empty"));
    EXPECT_THROW(ConnectorFactory::instance().registerStatic(CommunicationInterface::ebus, {}), std::invalid_argument);
    // The refused registration left nothing behind: creation for ebus finds no engine and does not
    // throw.
    EXPECT_EQ(factory.create(identityOf(CommunicationInterface::ebus, CameraType::generic)), nullptr);
}

TEST(UnregisterHandle, UndoesOneRegistrationOnceWhicheverCopyAsks) {
    auto& factory = CameraFactory::instance();
    auto const key = CommunicationInterface::integrated;
    auto handle = factory.registerStatic(key, engineWhenDeviceIdIs("a"));
    // Copied before the undo, so that the copy can show whether it learns of an undo made through
    // the original.
    auto copy = handle;
    utility::ScopedUnregisterHandle const later(factory.registerStatic(key, engineWhenDeviceIdIs("b")));
    EXPECT_TRUE(copy.isRegistered());

    handle.unregister();
    EXPECT_FALSE(handle.isRegistered());
    handle.unregister();
    copy.unregister();  // a second undo of the same registration changes nothing
    EXPECT_FALSE(copy.isRegistered());
    // The creator for "a" is gone while the one registered after it still works, so the repeated
    // undo did not remove a neighbour.
    EXPECT_EQ(madeBy(factory.create(identityOf(key, CameraType::generic, "a"))), "none");
    EXPECT_EQ(madeBy(factory.create(identityOf(key, CameraType::generic, "b"))), "b");

    int calls = 0;
    // A handle around a plain function makes the number of undo calls countable without a factory.
    utility::UnregisterHandle counted([&calls] { ++calls; });
    auto const countedCopy = counted;
    counted.unregister();
    counted.unregister();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(countedCopy.isRegistered());  // copies share the one registration
    auto sharedCopy = countedCopy;
    sharedCopy.unregister();
    EXPECT_EQ(calls, 1);
    calls = 0;
    {
        utility::UnregisterHandle held([&calls] { ++calls; });
        { utility::ScopedUnregisterHandle scoped(held); }
        // The scoped handle received a copy of held, and its destruction ran the undo for both.
        // The call on the next line therefore adds nothing and calls stays at 1.
        EXPECT_FALSE(held.isRegistered());
        held.unregister();
    }
    EXPECT_EQ(calls, 1);
    {
        utility::UnregisterHandle dropped([&calls] { ++calls; });
    }
    EXPECT_EQ(calls, 1);  // a dropped handle leaves its registration in place

    // An undo that throws leaves the handle holding its registration, to be undone again.
    bool fail = true;
    // calls stands at 1 from the held handle. The throwing attempt raises it to 2 and the
    // successful one to 3, so both attempts really ran the function.
    utility::UnregisterHandle failing([&] {
        ++calls;
        if (fail) throw std::runtime_error("not now");
    });
    EXPECT_THROW(failing.unregister(), std::runtime_error);
    // The registration may be marked as undone only after the function returns; marking it earlier
    // would make the retry below do nothing.
    EXPECT_TRUE(failing.isRegistered());
    fail = false;
    failing.unregister();
    EXPECT_FALSE(failing.isRegistered());
    EXPECT_EQ(calls, 3);
}

TEST(ScopedUnregisterHandle, UnregistersWhenItGoesOrIsReplaced) {
    auto& factory = CameraFactory::instance();
    auto const key = CommunicationInterface::firewire;
    auto const atA = identityOf(key, CameraType::generic, "a");
    auto const atB = identityOf(key, CameraType::generic, "b");
    {
        utility::ScopedUnregisterHandle scoped(factory.registerStatic(key, engineWhenDeviceIdIs("a")));
        EXPECT_EQ(madeBy(factory.create(atA)), "a");
        // The right side runs first, so for a moment both creators are registered. The assignment
        // then undoes the old registration, leaving only the one for "b".
        scoped = utility::ScopedUnregisterHandle(factory.registerStatic(key, engineWhenDeviceIdIs("b")));
        EXPECT_EQ(madeBy(factory.create(atA)), "none");
        EXPECT_EQ(madeBy(factory.create(atB)), "b");
    }
    // The end of the block destroyed the scoped handle and with it the last registration for this
    // key.
    EXPECT_EQ(madeBy(factory.create(atB)), "none");

    // A scoped copy of a handle shares its registration: both undo it once between them.
    auto handle = factory.registerStatic(key, engineWhenDeviceIdIs("a"));
    { utility::ScopedUnregisterHandle scoped(handle); }
    EXPECT_EQ(madeBy(factory.create(atA)), "none");
    // The scoped copy has already undone the registration, so this call must pass without effect.
    handle.unregister();
}

// One thread creates engines without pause while this one adds and removes creators, so the
// factory's list changes while it is being read.
TEST(CameraFactory, RegistrationIsSafeBesideConcurrentCreation) {
    auto& factory = CameraFactory::instance();
    auto const key = CommunicationInterface::custom;
    std::atomic<bool> done{false};
    std::atomic<int> made{0};
    std::thread creator([&] {
        auto const identity = identityOf(key, CameraType::generic, "a");
        while (!done) {
            // Null and an engine are both valid answers, depending on whether the creator is
            // registered at that instant. What must hold is that an engine, once made, carries the
            // right identity.
            if (auto engine = factory.create(identity)) {
                EXPECT_EQ(engine->getIdentity().deviceId, "a");
                ++made;
            }
        }
    });
    // Each round changes the key that the other thread reads and also an unrelated one, so changes
    // elsewhere in the factory run beside creation too.
    for (int round = 0; round < 2000; ++round) {
        auto handle = factory.registerStatic(key, engineWhenDeviceIdIs("a"));
        auto other = factory.registerStatic(CommunicationInterface::firewire, engineWhenDeviceIdIs("a"));
        handle.unregister();
        other.unregister();
    }
    // Has to come before join, since the thread leaves its loop only when it sees this flag.
    done = true;
    creator.join();
    // After 2000 rounds of adding and removing, no creator may remain for the key.
    EXPECT_EQ(factory.create(identityOf(key, CameraType::generic, "a")), nullptr);
}

TEST(ConnectorFactory, MakesConnectorsOnlyForRegisteredInterfaces) {
    auto& factory = ConnectorFactory::instance();
    EXPECT_EQ(factory.create(CommunicationInterface::usb), nullptr);
    EXPECT_EQ(factory.create(CommunicationInterface::lightning), nullptr);

    // The scoped registration matters beyond this test: the Kestro test above expects lightning to
    // have no connector, so one left behind would make that test fail.
    utility::ScopedUnregisterHandle const registration(
        factory.registerStatic(CommunicationInterface::lightning, [] { return std::make_unique<quarn::testing::SilentConnector>(); }));
    auto connector = factory.create(CommunicationInterface::lightning);
    ASSERT_NE(connector, nullptr);
    connector->setOnExternalVisualDataReceived({});  // the base drops it
    // Registering for lightning must not make usb connectors available.
    EXPECT_EQ(factory.create(CommunicationInterface::usb), nullptr);
    // With a transport for lightning the built-in creator makes the Kestro engine over it.
    EXPECT_NE(CameraFactory::instance().create(identityOf(CommunicationInterface::lightning, CameraType::kestro)),
              nullptr);
}

TEST(CameraEngine, ModifiableGettersForwardToTheConstOnes) {
    TestEngine engine(identityOf(CommunicationInterface::custom, CameraType::generic), testing::makeEventLog(), "e");
    engine.addStream({streaming::StreamingType::colorized, {}, {}});
    engine.addStream({streaming::StreamingType::fffFusion, streaming::Resolution{320, 240}, {}});
    auto const modifiable = engine.getStreams();
    // The cast selects the const overload; without it both calls would go to the modifiable getter
    // and the comparison would prove nothing.
    auto const constant = static_cast<CameraEngine const&>(engine).getStreams();
    // Both sizes are asserted first, so the loop cannot index past the end of the shorter result.
    ASSERT_EQ(modifiable.size(), 2u);
    ASSERT_EQ(constant.size(), 2u);
    for (std::size_t i = 0; i < constant.size(); ++i) {
        EXPECT_EQ(modifiable[i], constant[i]);
    }
    // The test engine offers neither an importer nor a remote control, so null has to come through
    // these getters unchanged.
    EXPECT_EQ(engine.getImporter(), nullptr);
    EXPECT_EQ(engine.getRemoteControl(), nullptr);
}

}  // namespace
}  // namespace quarn::live
