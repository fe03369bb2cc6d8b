/*
 * Finds an importer for a camera engine by trying the creators registered under its communication
 * interface. The constructor registers one creator under two interfaces, later registrations add
 * to them, and create reads the interface from the engine's identity, then hands over the engine
 * itself as the creators' argument.
 */
#include "core/live/import/ImporterFactory.h"

#include "core/live/import/BasicImporter.h"
#include "core/live/remote/RemoteControl.h"

namespace quarn::live::import {

namespace {

std::unique_ptr<Importer> makeBasicImporter(CameraEngine& engine) {
    remote::RemoteControl* const remoteControl = engine.getRemoteControl();
    if (remoteControl == nullptr) return nullptr;
    remote::Storage* const storage = remoteControl->getStorage();
    // This request is made only to ask whether the command is available; null here is no error but
    // lets the next creator registered for the interface be tried.
    if (storage == nullptr || !storage->makeRequest().isAvailable()) return nullptr;
    return std::make_unique<BasicImporter>(*storage);
}

}  // namespace

ImporterFactory& ImporterFactory::instance() {
    static ImporterFactory factory;
    return factory;
}

ImporterFactory::ImporterFactory() : creators_(std::make_unique<utility::FactoryBase<Creator>>()) {
    // The handles are dropped: the built-in creators stay as long as the factory.
    creators_->registerStatic(CommunicationInterface::network, &makeBasicImporter);
    creators_->registerStatic(CommunicationInterface::usb, &makeBasicImporter);
}

ImporterFactory::~ImporterFactory() = default;

utility::UnregisterHandle ImporterFactory::registerStatic(CommunicationInterface key, Creator creator) {
    return creators_->registerStatic(key, std::move(creator));
}

std::unique_ptr<Importer> ImporterFactory::create(CameraEngine& engine) const {
    return creators_->create(engine.getIdentity().communicationInterface, engine);
}

}  // namespace quarn::live::import
