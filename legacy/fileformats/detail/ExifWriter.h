#pragma once
// The TIFF block of the EXIF segment the JPEG writer emits, built from the EXIF record: IFD0, the
// Exif IFD with the maker note, the GPS IFD (when the record's GPS block is valid) and IFD1 with
// the thumbnail. Little-endian; every value longer than 4 bytes lies in a data area behind its
// IFD at an even offset. The block's size is known from its entries before any byte is laid out.
//
// Texts are read within their record fields and the maker blob within its 1024 bytes, whatever
// the record holds.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "legacy/fileformats/ExifData.h"

namespace VREX::jpeg {

struct ExifImage {
    const _exif_data_t* exif;
    std::string software;              // the image buffer's version string
    unsigned int width;                // of the encoded image
    unsigned int height;
    const unsigned char* thumbnail;    // a JPEG, or null for none
    std::size_t thumbnailLength;
};

// The block's size as it would be laid out.
std::size_t ExifBlockSize(const ExifImage& image);
// Appends the block to `out`.
void BuildExifBlock(const ExifImage& image, std::vector<unsigned char>& out);

}  // namespace VREX::jpeg
