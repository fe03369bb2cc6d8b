#pragma once
// The measurement-result part (part 4, FFF tag 0x25). Until its record is built it keeps its
// record as opaque bytes (COpaqueRecordPart). Its default visibility (0x34) matches neither
// extract mask of the store road, so a saved file does not carry the record. The
// process-wide pool limits are kept already.

#include <cstdint>

#include "legacy/measure/MeasureTypes.h"
#include "legacy/systemimage/COpaqueRecordPart.h"

class CMeasureResult : public COpaqueRecordPart {
public:
    // Raises the number of result slots of a function type (0 to 13) to count; never lowers
    // it; other types are ignored. Safe from any thread.
    static void SetMFuncCount(MFUNC_TYPE_T type, std::uint16_t count);
    static std::uint16_t GetMFuncCount(MFUNC_TYPE_T type);
};
