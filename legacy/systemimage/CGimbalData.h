#pragma once
// The gimbal part (part 27, FFF tag 0x34). Until its record layout is built it keeps its record as opaque
// bytes (COpaqueRecordPart), so the record travels unchanged from open to save.

#include "legacy/systemimage/COpaqueRecordPart.h"

class CGimbalData : public COpaqueRecordPart {};
