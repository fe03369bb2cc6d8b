#pragma once

// The process-wide factory of camera engines by communication interface. Built on first use
// with the built-in creators, in this order:
//   network:            the network camera engine, whatever the camera type;
//   emulator:           generic: the emulated engine; kestro: the Kestro engine over a
//                       simulated device; other types: none;
//   usb, lightning:     kestro: the Kestro engine over the connector the connector factory
//                       makes for the interface; without one, the engine's constructor
//                       throws std::logic_error "KestroCamera connector is nullptr" out of
//                       create; other types: none.
// Every other interface gets no engine unless a creator is registered for it. The built-in
// registrations last for the life of the process.

#include <functional>
#include <memory>

#include "core/live/CameraEngine.h"
#include "core/live/FactoryBase.h"
#include "core/live/Identity.h"

namespace quarn::live {

class CameraFactory {
public:
    using Creator = std::function<std::unique_ptr<CameraEngine>(Identity const&)>;

    static CameraFactory& instance();

    ~CameraFactory();
    CameraFactory(CameraFactory const&) = delete;
    CameraFactory& operator=(CameraFactory const&) = delete;

    // After the creators registered before it; std::invalid_argument for an empty creator.
    utility::UnregisterHandle registerStatic(CommunicationInterface key, Creator creator);
    // A new unconnected engine for the identity's interface, or null. A creator's exception
    // passes out.
    std::unique_ptr<CameraEngine> create(Identity const& identity) const;

private:
    CameraFactory();

    std::unique_ptr<utility::FactoryBase<Creator>> creators_;
};

}  // namespace quarn::live
