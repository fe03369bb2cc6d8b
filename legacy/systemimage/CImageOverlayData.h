#pragma once
// The image overlay parts (parts 21 and 22, FFF tags 0x28 and 0x2F). Until its record layout is built it keeps its record as opaque
// bytes (COpaqueRecordPart), so the record travels unchanged from open to save.

#include "legacy/systemimage/COpaqueRecordPart.h"

class CImageOverlayData : public COpaqueRecordPart {};
