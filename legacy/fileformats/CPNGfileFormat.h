#pragma once
// Reader and writer of plain PNG pictures (the visual or rendered image only). The format factory
// makes this object for the PNG file modes 26 and 27; until the PNG reader and writer are part of
// the build every operation is the base's and answers 0x64060000 ("unsupported").

#include "legacy/fileformats/CFileFormat.h"

namespace VREX {

class CPNGfileFormat : public CFileFormat {};

}  // namespace VREX
