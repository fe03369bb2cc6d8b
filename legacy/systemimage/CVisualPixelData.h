#pragma once
// The visual pixel part (part 6, FFF tag 0x0E). Until its record layout is built it keeps its record as opaque
// bytes (COpaqueRecordPart), so the record travels unchanged from open to save.

#include "legacy/systemimage/COpaqueRecordPart.h"

class CVisualPixelData : public COpaqueRecordPart {};
