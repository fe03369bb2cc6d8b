/*
 * Looks a class name up in a fixed table and calls the creation function of the matching entry, so
 * a new built-in class needs one more entry there.
 */
#include "legacy/supervisor/CSupvFactory.h"

#include <cstring>

#include "legacy/platform/CFMQServerTask.h"
#include "legacy/supervisor/CInitLibs.h"
#include "legacy/supervisor/CSystemConfig.h"

namespace VREX {

namespace {

// Gives every class a function of the same signature, so that one table can hold them all; T needs
// a default constructor.
template <typename T>
CLibContainer* make() {
    return new T();
}

struct Creator {
    const char* name;
    CLibContainer* (*create)();
};

const Creator kCreators[] = {
    {"CLibActivateServerResourceCache", make<CLibActivateServerResourceCache>},
    {"CSystemConfig", make<CSystemConfig>},
    {"CLibInitRandomizer", make<CLibInitRandomizer>},
    {"CLibInitPublicTree", make<CLibInitPublicTree>},
    {"CLibChRootTree", make<CLibChRootTree>},
    {"CFMQServerTask", make<CFMQServerTask>},
};

}  // namespace

CLibContainer* CSupvFactory::Create(const char* className) {
    // strcmp must not be given null.
    if (className == nullptr)
        return nullptr;
    for (const Creator& creator : kCreators) {
        if (std::strcmp(creator.name, className) == 0)
            return creator.create();
    }
    return nullptr;
}

}  // namespace VREX
