#pragma once
// The distance information part (part 26, FFF tag 0x32). Until its record layout is built it
// keeps its record as opaque bytes (COpaqueRecordPart), so the record travels unchanged from
// open to save. The process-wide source limits are kept already.

#include <cstdint>

#include "legacy/systemimage/COpaqueRecordPart.h"

class CDistanceInfoData : public COpaqueRecordPart {
public:
    // Kinds of distance sources.
    static constexpr unsigned int kNumSourceKinds = 2;

    // Raises the process-wide number of sources of a kind (0 or 1) to count when it is lower;
    // other kinds are ignored. Safe from any thread.
    static void SetDISourceCount(unsigned int kind, std::uint16_t count);
    // The number of sources of a kind; 0 for other kinds.
    static std::uint16_t GetDISourceCount(unsigned int kind);
};
