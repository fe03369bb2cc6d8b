#pragma once
// File formats and overwrite rules of the readers and writers of radiometric files.

namespace VREX {

// A file format and variant; the names are those of the rows of the image buffer's file-mode
// table (CImageBuffer). Detection yields only FFF, JPEG, PNG and AFF; readers may refine it.
enum FILEFORMAT_T : unsigned int {
    FILEFORMAT_NONE = 0,
    FILEFORMAT_FFF = 1,
    FILEFORMAT_FFF_PNG = 2,
    FILEFORMAT_FFF_JLS = 3,
    FILEFORMAT_FFF_NO_PIXELS = 4,
    FILEFORMAT_FFF_VISUAL = 5,
    FILEFORMAT_FFF_VISUAL_PNG = 6,
    FILEFORMAT_FFF_DIFF = 8,
    FILEFORMAT_FFF_DIFF_PNG = 9,
    FILEFORMAT_FFF_CSQ = 10,
    FILEFORMAT_JPEG = 11,
    FILEFORMAT_JPEG_PNG = 12,
    FILEFORMAT_JPEG_NO_IR = 13,
    FILEFORMAT_JPEG_NO_PIXELS = 14,
    FILEFORMAT_JPEG_VISUAL = 15,
    FILEFORMAT_JPEG_VISUAL_PREVIEW = 16,
    FILEFORMAT_JPEG_FUSION = 17,
    FILEFORMAT_JPEG_FUSION_PNG = 18,
    FILEFORMAT_JPEG_FUSION_JPG = 19,
    FILEFORMAT_FUSION_VISUAL_COMBO = 20,
    FILEFORMAT_FUSION_LARGE_COMBO = 21,
    FILEFORMAT_JPEG_DIFF = 22,
    FILEFORMAT_JPEG_DIFF_PNG = 23,
    FILEFORMAT_BMP_ANN = 24,
    FILEFORMAT_IR_VISUAL_COMBO = 25,
    FILEFORMAT_PNG = 26,
    FILEFORMAT_PNG_NO_IR = 27,
    FILEFORMAT_AFF = 29,
};

// How a writer treats an existing target file.
enum OVERWRITE_T : unsigned int {
    OVERWRITE_NEVER = 0,    // the target must not exist
    OVERWRITE_UPDATE = 1,   // update the existing file in place
    OVERWRITE_REPLACE = 2,  // replace it, keeping a backup until the write succeeded
    OVERWRITE_APPEND = 3,   // append an image to an existing FFF file
};

}  // namespace VREX
