/*
 * Defines the destructor that runs when a frame is deleted as an Object.
 */
#include "core/formats/Frame.h"

namespace quarn::formats {

Frame::~Frame() = default;

}  // namespace quarn::formats
