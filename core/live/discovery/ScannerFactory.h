#pragma once

// The process-wide factory of camera scanners by communication interface. Built on first use
// with the DNS-SD scanner under network and the emulator's scanner under emulator; these
// registrations last for the life of the process.

#include <functional>
#include <memory>

#include "core/live/FactoryBase.h"
#include "core/live/discovery/CameraScanner.h"

namespace quarn::live::discovery {

class ScannerFactory {
public:
    using Creator = std::function<std::unique_ptr<CameraScanner>()>;

    static ScannerFactory& instance();

    ~ScannerFactory();
    ScannerFactory(ScannerFactory const&) = delete;
    ScannerFactory& operator=(ScannerFactory const&) = delete;

    // After the creators registered before it; std::invalid_argument for an empty creator.
    utility::UnregisterHandle registerStatic(CommunicationInterface key, Creator creator);
    // A new scanner for exactly this interface, or null.
    std::unique_ptr<CameraScanner> create(CommunicationInterface key) const;

private:
    ScannerFactory();

    std::unique_ptr<utility::FactoryBase<Creator>> creators_;
};

}  // namespace quarn::live::discovery
