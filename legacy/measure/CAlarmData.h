#pragma once
// The alarm part (part 12, FFF tag 0x29). Until its alarms and record are built it keeps its
// record as opaque bytes (COpaqueRecordPart), so the record travels unchanged from open to
// save. The process-wide alarm counts are kept already.

#include <cstdint>

#include "legacy/systemimage/COpaqueRecordPart.h"

// The type of an alarm; the alarm classes name the types.
enum ALARM_TYPE_T : std::uint32_t;

class CAlarmData : public COpaqueRecordPart {
public:
    // Alarm types run from 0 to 4.
    static constexpr unsigned int kNumAlarmTypes = 5;

    // Sets the number of alarms of a type (0 to 4); a larger type is ignored. Safe from any
    // thread.
    static void SetAlarmCount(ALARM_TYPE_T type, std::uint16_t count);
    static std::uint16_t GetAlarmCount(ALARM_TYPE_T type);
};
