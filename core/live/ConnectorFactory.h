#pragma once

// The process-wide factory of connectors by communication interface. It starts empty; the
// accessory transport registers its connector for lightning when it is loaded.

#include <functional>
#include <memory>

#include "core/live/Connector.h"
#include "core/live/FactoryBase.h"

namespace quarn::live {

class ConnectorFactory {
public:
    using Creator = std::function<std::unique_ptr<Connector>()>;

    static ConnectorFactory& instance();

    ~ConnectorFactory();
    ConnectorFactory(ConnectorFactory const&) = delete;
    ConnectorFactory& operator=(ConnectorFactory const&) = delete;

    // After the creators registered before it; std::invalid_argument for an empty creator.
    utility::UnregisterHandle registerStatic(CommunicationInterface key, Creator creator);
    // A new connector for exactly this interface, or null.
    std::unique_ptr<Connector> create(CommunicationInterface key) const;

private:
    ConnectorFactory();

    std::unique_ptr<utility::FactoryBase<Creator>> creators_;
};

}  // namespace quarn::live
