#include "legacy/measure/detail/OwnerOrder.h"

#include <algorithm>
#include <cstdint>

#include "legacy/measure/CMarkerBase.h"
#include "legacy/measure/CMeasureFunc.h"

namespace measure_detail {

std::vector<CMeasureFunc*> OwnerFirstOrder(const CMarkerBaseList& list, bool (*taken)(unsigned int type)) {
    // A function taken by the record waits until its owner stands before it in the list; what
    // stands before it is every function passed over, taken or not, and every function stored.
    // A function that waits is looked at again after the rest, as often as that stores another.
    std::vector<const CMeasureFunc*> before;
    std::vector<CMeasureFunc*> pending;
    std::vector<CMeasureFunc*> order;
    const auto ownerBefore = [&before](const CMeasureFunc& f) {
        std::uint32_t ownerType = 0;
        std::uint32_t ownerId = 0;
        f.GetOwnerFunc(ownerType, ownerId);
        return ownerType == 0 || std::any_of(before.begin(), before.end(), [&](const CMeasureFunc* g) {
                   return g->FuncType() == ownerType && g->Id() == ownerId;
               });
    };
    for (CMarkerBase* m = list.GetMarkerList(); m != nullptr; m = m->GetNext()) {
        auto* f = dynamic_cast<CMeasureFunc*>(m);
        if (f == nullptr) {
            continue;
        }
        if (!f->IsActive() || !taken(f->FuncType())) {
            before.push_back(f);
        } else if (ownerBefore(*f)) {
            order.push_back(f);
            before.push_back(f);
        } else {
            pending.push_back(f);
        }
    }
    // Each pass stores what has its owner before it now; a pass that stores nothing ends the
    // walk (owners missing from the list, or a cycle of owners).
    bool progress = true;
    while (!pending.empty() && progress) {
        progress = false;
        std::vector<CMeasureFunc*> waiting;
        for (CMeasureFunc* f : pending) {
            if (ownerBefore(*f)) {
                order.push_back(f);
                before.push_back(f);
                progress = true;
            } else {
                waiting.push_back(f);
            }
        }
        pending.swap(waiting);
    }
    return order;
}

}  // namespace measure_detail
