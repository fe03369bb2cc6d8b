#pragma once
// The GPS part (part 15, FFF tag 0x2B). Until its record layout is built it keeps its record as opaque
// bytes (COpaqueRecordPart), so the record travels unchanged from open to save.

#include "legacy/systemimage/COpaqueRecordPart.h"

class CGpsData : public COpaqueRecordPart {};
