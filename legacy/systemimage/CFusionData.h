#pragma once
// The fusion part (part 13, FFF tag 0x2A). Until its record layout is built it keeps its record as opaque
// bytes (COpaqueRecordPart), so the record travels unchanged from open to save.

#include "legacy/systemimage/COpaqueRecordPart.h"

class CFusionData : public COpaqueRecordPart {};
