#pragma once
// Registration of capabilities, shared by the hardware ("caps.hw") and configuration
// ("caps.config") branches of the supervisor's local tree.

#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceValue.h"

namespace VREX::supervisor_detail {

// Walks path below the branch, making each missing level an entry (levelAttr); the capability
// gets a bool "enabled" with the given flag (flagAttr, then assigned finalAttr) unless it has
// one already. With stopOnFailedLevel a level that cannot be added ends the registration with
// its status; without it the add's result is not looked at, and a level that cannot be opened
// then ends the registration with the open's status. 0x64060000 without a local tree.
unsigned int RegisterCapability(const char* branch, const CResourcePath& path, bool enabled, unsigned int levelAttr,
                                unsigned int flagAttr, unsigned int finalAttr, bool stopOnFailedLevel);
// Adds the value below its capability (nothing, 0, when the capability is not registered); an
// existing value is kept. With a finalAttr other than valueAttr the node of that name, new or
// not, is then given finalAttr, and the statuses of the add, open and change are combined.
unsigned int RegisterCapabilityValue(const char* branch, const CResourcePath& path, const CResourceValue& value,
                                     unsigned int valueAttr, unsigned int finalAttr);

}  // namespace VREX::supervisor_detail
