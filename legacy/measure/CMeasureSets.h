#pragma once
// The measure-set part (part 25, present only in images of type 0; no record of its own).
// Until the measurement sets are built it is an opaque-record part (COpaqueRecordPart).

#include "legacy/systemimage/COpaqueRecordPart.h"

class CMeasureSets : public COpaqueRecordPart {};
