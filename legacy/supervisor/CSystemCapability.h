#pragma once
// Capability queries: parts of the system ask before they build optional features whether the
// system has them. The answers live in two branches of the supervisor's resource tree:
// "caps.hw" (hardware capabilities, registered by code that knows the hardware) and
// "caps.config" (what each part can be configured for). A capability is named by a dot path
// relative to a base path ("." for the root); its node counts only when it has a bool child
// "enabled".
//
// When the supervisor built no tree (the common case: the library is used without its
// start-up framework) every capability exists, value queries answer 0x64060000 and
// registrations answer 0x64060000 and change nothing; callers keep their built-in defaults.
//
// The class keeps only process-wide state, so code makes one on the stack around a query.
// Registrations and Init add nodes to the supervisor's local tree (0x64060000 without one).

#include <atomic>

#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceValue.h"

namespace VREX {

class CResourceTree;

class CSystemCapability {
public:
    // Which tree a query reads: 0 the supervisor's local tree, any other value its global one.
    enum TREE_ACCESS_T : unsigned int {
        TREE_ACCESS_LOCAL = 0,
        TREE_ACCESS_GLOBAL = 1,
    };

    CSystemCapability() = default;

    // True when the capability exists: always without a tree; otherwise a disabled hardware
    // capability says no, then an existing configuration capability decides by its flag, and
    // else only an existing hardware capability says yes.
    bool CapabilityExist(const CResourcePath& path, TREE_ACCESS_T tree, const CResourcePath& base);
    // A value below a capability (the path without its last element): 0x64060003 when the
    // capability does not exist or a hardware node of the same path reads false; 0x64060000
    // without a tree (value unchanged); else the read of base + "caps.config" + path.
    unsigned int GetCapabilityValue(const CResourcePath& path, CResourceValue& value, TREE_ACCESS_T tree,
                                    const CResourcePath& base);
    // The raw read of base + "caps.config" + path; 0x64060000 without a tree.
    unsigned int GetConfigValue(const CResourcePath& path, CResourceValue& value, TREE_ACCESS_T tree,
                                const CResourcePath& base);
    // The probe: exists and enabled are true only when branch + path has a child "enabled"
    // (enabled then being its value). Every node opened is closed again. Returns 0x64060000
    // without a tree, else 0 or the status of the first open that failed.
    static unsigned int CapabilityPathExits(CResourceTree* tree, const CResourcePath& branch,
                                            const CResourcePath& path, bool& exists, bool& enabled);

    unsigned int AddHwCapability(const CResourcePath& path, bool enabled);
    unsigned int AddHwCapabilityValue(const CResourcePath& path, const CResourceValue& value);
    // Builds the "caps" branches, once per process; a failure is not retried.
    unsigned int Init();

    static std::atomic<bool> mbInitialized;

private:
    static CResourceTree* SelectTree(TREE_ACCESS_T tree);
};

// A value read as a boolean: a bool as it is, a number as "not zero".
bool CapabilityValueAsBool(const CResourceValue& value);

}  // namespace VREX
