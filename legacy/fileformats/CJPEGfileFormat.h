#pragma once
// Reader and writer of radiometric JPEG files (the JPEG image with the FFF image embedded in
// application segments, EXIF, GPS and the maker note). The format factory makes this object for
// the JPEG file modes 11 to 23; until the JPEG reader and writer are part of the build every
// operation is the base's and answers 0x64060000 ("unsupported").

#include "legacy/fileformats/CFileFormat.h"

namespace VREX {

class CJPEGfileFormat : public CFileFormat {};

}  // namespace VREX
