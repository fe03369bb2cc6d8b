/*
 * Returns a fixed version text and the revision from a macro that must be defined at compile time.
 */
#include "core/image/Version.h"

namespace quarn::image {

std::string getVersion() { return "1.7.0"; }

std::string getCommitHash() { return CALVORA_IMAGE_COMMIT_HASH; }

}  // namespace quarn::image
