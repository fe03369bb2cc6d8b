#pragma once
// The palette part (part 2, FFF tag 0x22). Until its record layout is built it keeps its record as opaque
// bytes (COpaqueRecordPart), so the record travels unchanged from open to save.

#include "legacy/systemimage/COpaqueRecordPart.h"

class CPaletteData : public COpaqueRecordPart {};
