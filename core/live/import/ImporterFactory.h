#pragma once

// The process-wide factory of camera importers by the engine's communication interface.
// Built on first use with the basic importer's creator under network and then usb: it gives a
// BasicImporter over the engine's storage when the engine has a remote control with a storage
// whose request command is available, and null otherwise. The built-in registrations last for
// the life of the process.

#include <functional>
#include <memory>

#include "core/live/CameraEngine.h"
#include "core/live/FactoryBase.h"
#include "core/live/Identity.h"
#include "core/live/import/Importer.h"

namespace quarn::live::import {

class ImporterFactory {
public:
    using Creator = std::function<std::unique_ptr<Importer>(CameraEngine&)>;

    static ImporterFactory& instance();

    ImporterFactory();
    ~ImporterFactory();
    ImporterFactory(ImporterFactory const&) = delete;
    ImporterFactory& operator=(ImporterFactory const&) = delete;

    // After the creators registered before it; std::invalid_argument for an empty creator.
    utility::UnregisterHandle registerStatic(CommunicationInterface key, Creator creator);
    // The first importer that the creators of the engine's interface give, in registration
    // order; null when none does. The importer refers to the engine's storage, which must
    // outlive it.
    std::unique_ptr<Importer> create(CameraEngine& engine) const;

private:
    std::unique_ptr<utility::FactoryBase<Creator>> creators_;
};

}  // namespace quarn::live::import
