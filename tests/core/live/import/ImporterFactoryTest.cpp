/*
 * Checks which importer ImporterFactory makes for a camera engine. One test runs the shared
 * instance() over a table of engines that differ in interface, remote control and storage; the
 * other registers its own creators on a local factory and watches which are tried. The fake engine
 * and remote control hold plain pointers to what the test passes in, so those objects must outlive
 * them.
 */
#include "core/live/import/ImporterFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/live/import/BasicImporter.h"
#include "core/live/remote/LocalProperty.h"
#include "core/live/remote/RemoteControl.h"
#include "tests/core/live/support/FakeStorage.h"

namespace quarn::live::import {
namespace {

// A remote control whose only service is the storage it is given (or none).
class StorageOnlyRemoteControl : public remote::RemoteControl {
public:
    explicit StorageOnlyRemoteControl(remote::Storage* storage) : storage_(storage) {}

    remote::Property<CameraInformation> const& cameraInformation() const override { return information_; }
    remote::Property<remote::CameraState> const& cameraState() const override { return state_; }
    remote::Property<bool>& laserOn() override { return laser_; }
    remote::Battery* getBattery() const override { return nullptr; }
    remote::Calibration* getCalibration() const override { return nullptr; }
    // Hands back the constructor's pointer unchanged, so a null one gives a remote control that
    // exists but has no storage, a different case from having no remote control.
    remote::Storage* getStorage() const override { return storage_; }
    remote::System* getSystem() const override { return nullptr; }
    remote::TemperatureRange* getTemperatureRange() const override { return nullptr; }
    remote::Focus* getFocus() const override { return nullptr; }
    remote::Scale* getScale() const override { return nullptr; }
    remote::Overlay* getOverlay() const override { return nullptr; }
    remote::Fusion* getFusion() const override { return nullptr; }
    remote::Palette* getPalette() const override { return nullptr; }
    remote::Measurements* getMeasurements() const override { return nullptr; }
    remote::ImageParameters* getImageParameters() const override { return nullptr; }

private:
    remote::Storage* storage_;
    remote::NullProperty<CameraInformation> information_;
    remote::NullProperty<remote::CameraState> state_;
    remote::NullProperty<bool> laser_;
};

// An engine of a given interface whose remote control is the one it is given (or none).
class ImporterFactoryEngine : public CameraEngine {
public:
    ImporterFactoryEngine(CommunicationInterface type, remote::RemoteControl const* remoteControl)
        : remoteControl_(remoteControl) {
        identity_.communicationInterface = type;
    }

    using CameraEngine::getImporter;
    using CameraEngine::getRemoteControl;
    using CameraEngine::getStreams;

    // Connecting reports success without doing anything and isConnected() is constantly true, so a
    // null importer cannot be put down to a missing connection.
    std::error_code connect(quarn::import::ConnectParameters const&, SecurityChoice const&) override { return {}; }
    void disconnect() override {}
    bool isConnected() const override { return true; }
    Identity const& getIdentity() const override { return identity_; }
    // The engine offers no importer of its own, so whatever create() returns came from a creator
    // in the factory.
    Importer const* getImporter() const override { return nullptr; }
    remote::RemoteControl const* getRemoteControl() const override { return remoteControl_; }
    std::vector<streaming::Stream const*> getStreams() const override { return {}; }
    void setOnDisconnected(std::function<void(std::error_code)> const&) override {}

private:
    Identity identity_;
    remote::RemoteControl const* remoteControl_;
};

TEST(ImporterFactory, MakesBasicImportersForNetworkAndUsbEnginesWithStorage) {
    testing::FakeStorage storage;
    StorageOnlyRemoteControl withStorage(&storage);
    StorageOnlyRemoteControl withoutStorage(nullptr);
    struct Case {
        char const* name;
        CommunicationInterface type;
        remote::RemoteControl const* remoteControl;
        bool commandAvailable;
        bool expected;
    };
    // The first two rows succeed. Each later row departs from the network row in one respect
    // (interface, remote control, storage or command availability), so a wrong result points at
    // that one condition.
    Case const cases[] = {
        {"network", CommunicationInterface::network, &withStorage, true, true},
        {"usb", CommunicationInterface::usb, &withStorage, true, true},
        {"emulator", CommunicationInterface::emulator, &withStorage, true, false},
        {"lightning", CommunicationInterface::lightning, &withStorage, true, false},
        {"no remote control", CommunicationInterface::network, nullptr, true, false},
        {"no storage", CommunicationInterface::network, &withoutStorage, true, false},
        {"request command unavailable", CommunicationInterface::network, &withStorage, false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one storage, so the flag is set anew before each create().
        storage.request.available = c.commandAvailable;
        ImporterFactoryEngine engine(c.type, c.remoteControl);
        auto const importer = ImporterFactory::instance().create(engine);
        EXPECT_EQ(importer != nullptr, c.expected);
        if (importer) {
            EXPECT_NE(dynamic_cast<BasicImporter*>(importer.get()), nullptr);
        }
    }
    // Making an importer sends nothing to the camera.
    EXPECT_EQ(storage.root.reads() + storage.active.reads() + storage.imageBase.reads(), 0);
    EXPECT_EQ(&ImporterFactory::instance(), &ImporterFactory::instance());
}

TEST(ImporterFactory, TriesCreatorsInRegistrationOrderUntilUnregistered) {
    // A factory local to the test keeps these creators apart from the shared instance. Being
    // declared first, it is destroyed last, after the registration handles and the data that the
    // creators capture by reference.
    ImporterFactory factory;
    testing::FakeStorage storage;
    std::vector<std::string> tried;
    // A creator that returns null declines the engine, and create() moves on to the next; this one
    // notes its turn before declining.
    auto first = factory.registerStatic(CommunicationInterface::firewire, [&](CameraEngine&) {
        tried.push_back("first");
        return std::unique_ptr<Importer>();
    });
    auto second = factory.registerStatic(CommunicationInterface::firewire, [&](CameraEngine&) -> std::unique_ptr<Importer> {
        tried.push_back("second");
        return std::make_unique<BasicImporter>(storage);
    });
    ImporterFactoryEngine engine(CommunicationInterface::firewire, nullptr);
    EXPECT_NE(factory.create(engine), nullptr);
    EXPECT_EQ(tried, (std::vector<std::string>{"first", "second"}));

    tried.clear();
    // Unregistering works per handle: the second creator stays registered, and the next create()
    // goes straight to it, so tried holds one entry.
    first.unregister();
    EXPECT_FALSE(first.isRegistered());
    EXPECT_TRUE(second.isRegistered());
    EXPECT_NE(factory.create(engine), nullptr);
    EXPECT_EQ(tried, (std::vector<std::string>{"second"}));

    second.unregister();
    // With no creator left for the interface, create() answers null instead of throwing.
    EXPECT_EQ(factory.create(engine), nullptr);
}

}  // namespace
}  // namespace quarn::live::import
