#include "legacy/measure/detail/OwnerOrder.h"

#include <algorithm>
#include <cstdint>

#include "legacy/measure/CMarkerBase.h"
#include "legacy/measure/CMeasureFunc.h"
#include "legacy/platform/SysLog.h"

namespace measure_detail {

std::vector<CMeasureFunc*> OwnerFirstOrder(const CMarkerBaseList& list, bool (*taken)(unsigned int type),
                                           const char* writer) {
    std::vector<CMeasureFunc*> pending;
    for (CMarkerBase* m = list.GetMarkerList(); m != nullptr; m = m->GetNext()) {
        auto* f = dynamic_cast<CMeasureFunc*>(m);
        if (f != nullptr && f->IsActive() && taken(f->FuncType())) {
            pending.push_back(f);
        }
    }
    std::vector<CMeasureFunc*> order;
    const auto stored = [&order](std::uint32_t type, std::uint32_t id) {
        return std::any_of(order.begin(), order.end(),
                           [&](const CMeasureFunc* f) { return f->FuncType() == type && f->Id() == id; });
    };
    // Each pass stores what has its owner stored; a pass that stores nothing ends the walk.
    bool progress = true;
    while (!pending.empty() && progress) {
        progress = false;
        std::vector<CMeasureFunc*> waiting;
        for (CMeasureFunc* f : pending) {
            std::uint32_t ownerType = 0;
            std::uint32_t ownerId = 0;
            f->GetOwnerFunc(ownerType, ownerId);
            if (ownerType == 0 || stored(ownerType, ownerId)) {
                order.push_back(f);
                progress = true;
            } else {
                waiting.push_back(f);
            }
        }
        pending.swap(waiting);
    }
    for (const CMeasureFunc* f : pending) {
        VREX::SysLogExt::PrintF(2, "%s: function of type %u id %u not stored: its owner is not stored", writer,
                                static_cast<unsigned int>(f->FuncType()), static_cast<unsigned int>(f->Id()));
    }
    return order;
}

}  // namespace measure_detail
