#pragma once
// The extra information of the basic image data (part 1, no record of its own). Until its record layout is built it keeps its record as opaque
// bytes (COpaqueRecordPart), so the record travels unchanged from open to save.

#include "legacy/systemimage/COpaqueRecordPart.h"

class CBasicImageExtraInfo : public COpaqueRecordPart {};
