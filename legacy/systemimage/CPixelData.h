#pragma once
// The infrared and difference pixel parts (parts 5 and 17, FFF tags 0x01 and 0x10). Until its record layout is built it keeps its record as opaque
// bytes (COpaqueRecordPart), so the record travels unchanged from open to save.

#include "legacy/systemimage/COpaqueRecordPart.h"

class CPixelData : public COpaqueRecordPart {};
