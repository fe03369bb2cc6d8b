#pragma once
// The JPEG meta part (part 11, no record of its own). Until its record layout is built it keeps its record as opaque
// bytes (COpaqueRecordPart), so the record travels unchanged from open to save.

#include "legacy/systemimage/COpaqueRecordPart.h"

class CJPEGMetaData : public COpaqueRecordPart {};
