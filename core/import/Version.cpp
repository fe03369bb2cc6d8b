/*
 * Reports a fixed version text and the commit hash the build defines, or zeros without one.
 */
#include "core/import/Import.h"

#ifndef CALVORA_IMPORT_COMMIT_HASH
#define CALVORA_IMPORT_COMMIT_HASH "0000000000000000000000000000000000000000"
#endif

namespace quarn::import {

std::string getVersion() { return "1.7.0"; }

std::string getCommitHash() { return CALVORA_IMPORT_COMMIT_HASH; }

}  // namespace quarn::import
