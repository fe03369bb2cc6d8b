/*
 * Gives bodies to the two virtuals a transport may leave unimplemented.
 */
#include "core/live/Connector.h"

namespace quarn::live {

Connector::~Connector() = default;

void Connector::setOnExternalVisualDataReceived(ExternalVisualCallback) {}

}  // namespace quarn::live
