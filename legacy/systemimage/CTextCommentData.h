#pragma once
// The text comment part (part 7, FFF tag 0x23). Until its record layout is built it keeps its record as opaque
// bytes (COpaqueRecordPart), so the record travels unchanged from open to save.

#include "legacy/systemimage/COpaqueRecordPart.h"

class CTextCommentData : public COpaqueRecordPart {};
