#include "legacy/systemimage/CDistanceInfoData.h"

#include <atomic>

#include "legacy/systemimage/PartLimits.h"

namespace {

std::atomic<std::uint16_t> gNumSources[CDistanceInfoData::kNumSourceKinds];

}  // namespace

void CDistanceInfoData::SetDISourceCount(unsigned int kind, std::uint16_t count) {
    if (kind < kNumSourceKinds) {
        partlimits::RaiseTo(gNumSources[kind], count);
    }
}

std::uint16_t CDistanceInfoData::GetDISourceCount(unsigned int kind) {
    return kind < kNumSourceKinds ? gNumSources[kind].load() : 0;
}
