#pragma once
// The extra information of the fusion part (part 14, no record of its own). Until its record layout is built it keeps its record as opaque
// bytes (COpaqueRecordPart), so the record travels unchanged from open to save.

#include "legacy/systemimage/COpaqueRecordPart.h"

class CFusionExtraInfo : public COpaqueRecordPart {};
