/*
 * Passes registration and creation on to a per-interface creator registry, owned by one object
 * that is built on the first call of `instance`.
 */
#include "core/live/ConnectorFactory.h"

namespace quarn::live {

ConnectorFactory& ConnectorFactory::instance() {
    static ConnectorFactory factory;
    return factory;
}

ConnectorFactory::ConnectorFactory() : creators_(std::make_unique<utility::FactoryBase<Creator>>()) {}

ConnectorFactory::~ConnectorFactory() = default;

utility::UnregisterHandle ConnectorFactory::registerStatic(CommunicationInterface key, Creator creator) {
    return creators_->registerStatic(key, std::move(creator));
}

// Null also results when each registered creator returns null.
std::unique_ptr<Connector> ConnectorFactory::create(CommunicationInterface key) const { return creators_->create(key); }

}  // namespace quarn::live
