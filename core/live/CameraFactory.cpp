#include "core/live/CameraFactory.h"

#include "core/live/detail/Makers.h"

namespace quarn::live {

namespace {

// The phone-attached camera over a transport of the identity's interface. Without a
// connector for that interface the engine's constructor throws std::logic_error.
std::unique_ptr<CameraEngine> makeKestroOverConnector(Identity const& identity) {
    if (identity.cameraType != CameraType::kestro) return nullptr;
    return detail::makeKestroCamera(identity);
}

std::unique_ptr<CameraEngine> makeEmulatorEngine(Identity const& identity) {
    switch (identity.cameraType) {
        case CameraType::generic: return detail::makeEmulatedCamera(identity);
        case CameraType::kestro: return detail::makeKestroCamera(identity);
    }
    return nullptr;
}

}  // namespace

CameraFactory& CameraFactory::instance() {
    static CameraFactory factory;
    return factory;
}

CameraFactory::CameraFactory() : creators_(std::make_unique<utility::FactoryBase<Creator>>()) {
    // The handles are dropped: the built-in creators stay for the life of the process.
    creators_->registerStatic(CommunicationInterface::network, &detail::makeNetworkCamera);
    creators_->registerStatic(CommunicationInterface::emulator, &makeEmulatorEngine);
    creators_->registerStatic(CommunicationInterface::usb, &makeKestroOverConnector);
    creators_->registerStatic(CommunicationInterface::lightning, &makeKestroOverConnector);
}

CameraFactory::~CameraFactory() = default;

utility::UnregisterHandle CameraFactory::registerStatic(CommunicationInterface key, Creator creator) {
    return creators_->registerStatic(key, std::move(creator));
}

std::unique_ptr<CameraEngine> CameraFactory::create(Identity const& identity) const {
    return creators_->create(identity.communicationInterface, identity);
}

}  // namespace quarn::live
