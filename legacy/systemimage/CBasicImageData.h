#pragma once
// The basic image data part (part 0, FFF tag 0x20, or 0x30 under a capability). Until its record layout is built it keeps its record as opaque
// bytes (COpaqueRecordPart), so the record travels unchanged from open to save.

#include "legacy/systemimage/COpaqueRecordPart.h"

class CBasicImageData : public COpaqueRecordPart {};
