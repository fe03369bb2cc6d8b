#pragma once
// The visible parameters part (part 20, FFF tag 0x2E). Until its record layout is built it keeps its record as opaque
// bytes (COpaqueRecordPart), so the record travels unchanged from open to save.

#include "legacy/systemimage/COpaqueRecordPart.h"

class CVisibleParamsData : public COpaqueRecordPart {};
