#include "legacy/measure/CMeasureResult.h"

#include <atomic>

#include "legacy/systemimage/PartLimits.h"

namespace {

std::atomic<std::uint16_t> gNumFun[kNumMFuncTypes];

}  // namespace

void CMeasureResult::SetMFuncCount(MFUNC_TYPE_T type, std::uint16_t count) {
    if (type < kNumMFuncTypes) {
        partlimits::RaiseTo(gNumFun[type], count);
    }
}

std::uint16_t CMeasureResult::GetMFuncCount(MFUNC_TYPE_T type) {
    return type < kNumMFuncTypes ? gNumFun[type].load() : 0;
}
