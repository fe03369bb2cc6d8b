/*
 * Maps a communication interface to a creator of scanners; the single shared instance registers
 * the built-in creators while it is constructed, ahead of callers' own.
 */
#include "core/live/discovery/ScannerFactory.h"

#include "core/live/detail/Makers.h"
#include "core/live/discovery/EmulatedScanner.h"

namespace quarn::live::discovery {

namespace {

std::unique_ptr<CameraScanner> makeEmulatedScanner() { return std::make_unique<EmulatedScanner>(); }

}  // namespace

ScannerFactory& ScannerFactory::instance() {
    // Initialization of a function-local static is thread-safe, so concurrent first calls still
    // register the built-in creators just once.
    static ScannerFactory factory;
    return factory;
}

ScannerFactory::ScannerFactory() : creators_(std::make_unique<utility::FactoryBase<Creator>>()) {
    // The handles are dropped: the built-in creators stay for the life of the process.
    creators_->registerStatic(CommunicationInterface::network, &live::detail::makeBonjourScanner);
    creators_->registerStatic(CommunicationInterface::emulator, &makeEmulatedScanner);
}

ScannerFactory::~ScannerFactory() = default;

// Hands the unregister handle to the caller, where the constructor discards those of the
// built-ins.
utility::UnregisterHandle ScannerFactory::registerStatic(CommunicationInterface key, Creator creator) {
    return creators_->registerStatic(key, std::move(creator));
}

std::unique_ptr<CameraScanner> ScannerFactory::create(CommunicationInterface key) const {
    return creators_->create(key);
}

}  // namespace quarn::live::discovery
