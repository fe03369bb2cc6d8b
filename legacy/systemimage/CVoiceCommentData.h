#pragma once
// The voice comment part (part 8, FFF tag 0x24). Until its record layout is built it keeps its record as opaque
// bytes (COpaqueRecordPart), so the record travels unchanged from open to save.

#include "legacy/systemimage/COpaqueRecordPart.h"

class CVoiceCommentData : public COpaqueRecordPart {};
