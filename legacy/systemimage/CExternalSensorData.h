#pragma once
// The external sensor part (part 19, FFF tag 0x2C). Until its record layout is built it keeps its record as opaque
// bytes (COpaqueRecordPart), so the record travels unchanged from open to save.

#include "legacy/systemimage/COpaqueRecordPart.h"

class CExternalSensorData : public COpaqueRecordPart {};
