#pragma once

// Helpers of the system image adapter's source files.

#include <cstdint>
#include <memory>

class CSystemImage;
class CSystemImagePart;

namespace VREX {
class CImageBuffer;
class CResourceValue;
}

namespace quarn::formats::alpha::detail {

// A new image buffer with the adapter's read flags (FFF records, main picture, EXIF) that reads
// and writes every file format.
std::unique_ptr<VREX::CImageBuffer> makeImageBuffer();

// Whether a part holds data of the current image: pixel parts hold a block, record parts were
// inserted in the current distribution cycle.
bool isFilled(CSystemImagePart& part);

// The IR and the visual pixel blocks of the image (geometry record and pixels) and their sizes;
// null (size 0) when the part holds none.
unsigned char const* irBlock(CSystemImage& image, std::uint32_t& size);
unsigned char const* visualBlock(CSystemImage& image, std::uint32_t& size);

// The writable bytes of a buffer part held in one fragment; null otherwise.
std::uint8_t* partBytes(VREX::CResourceValue& value, unsigned int& size);

}  // namespace quarn::formats::alpha::detail
