#pragma once
// The alternative colour scheme part (part 18, FFF tag 0x31). Until its record layout is built it keeps its record as opaque
// bytes (COpaqueRecordPart), so the record travels unchanged from open to save.

#include "legacy/systemimage/COpaqueRecordPart.h"

class CAltColorSchemeData : public COpaqueRecordPart {};
