#include "legacy/measure/CAlarmData.h"

#include <atomic>

namespace {

std::atomic<std::uint16_t> gNumFun[CAlarmData::kNumAlarmTypes];

}  // namespace

void CAlarmData::SetAlarmCount(ALARM_TYPE_T type, std::uint16_t count) {
    if (type < kNumAlarmTypes) {
        gNumFun[type].store(count);
    }
}

std::uint16_t CAlarmData::GetAlarmCount(ALARM_TYPE_T type) {
    return type < kNumAlarmTypes ? gNumFun[type].load() : 0;
}
