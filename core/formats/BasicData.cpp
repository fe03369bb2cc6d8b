/*
 * Anchors the abstract interface: this destructor is its only non-pure virtual.
 */
#include "core/formats/BasicData.h"

namespace quarn::formats {

BasicData::~BasicData() = default;

}  // namespace quarn::formats
