#pragma once
// Renders the picture of a system image: the infrared image coloured through a colour table
// (CColorTable), optionally fused with the visual image, with isotherms, an alternative colour
// scheme inside a mask, image markers and RGBA overlay images; or, without an infrared image,
// the visual image alone. The result is a picture record in the colorizer's colour space: a
// GEOMETRIC_INFO_T (pixel size 3, the size, the valid area the whole picture, other fields 0)
// followed by 3-byte pixels row by row.
//
// Planes (infrared 2 bytes per pixel, visual 3, mask 1, overlay 4, marker 3) are records of a
// 32-byte header and pixels; each is checked against its byte count and pixel size before a
// pixel is read, and every read stays inside it. A header with a zero low byte of pixelSize is
// big-endian: it is read through a swapped copy, and the infrared pixels are swapped as they are
// read. Inputs are never written. A mask, overlay or marker that does not fit the picture is
// left out with a line in the system log.
//
// Picture size. The infrared image is shown at the working scale u = the largest of 1, marker
// width / infrared width (YCbCr colour spaces only) and visible overlay width / infrared width;
// the picture has the size the output geometry asks for (one side given: the other by the
// infrared aspect ratio), or the infrared image's size when it asks for none. When that size is
// not the working size, the infrared image alone is scaled into it, centred between black
// borders, without fusion, markers or overlays.
//
// Geometry. With the display zoom z (finite and positive, else 0x64070000; a pan beyond what the
// zoom cuts away is refused too) picture pixel (x, y) shows infrared pixel
// (xOff + trunc(x / (u z)), yOff + trunc(y / (u z))), xOff = xpanVal + trunc(W - W/z) / 2 when
// z > 1, else 0. The visual pixel that fusion uses is (xOffV + trunc(x / N), yOffV + trunc(y / N))
// with N = fusion zoom x picture width / visual width and xOffV = fusion xpanVal +
// trunc(VW - VW / fusion zoom) / 2; a position outside the visual image has no visual pixel.
//
// Visual pixels are full-range YCbCr. Fusion modes (fusion record): 1 with blending
// (1 - blend) x visual + blend x infrared; 1 without blending the infrared colour inside the
// fusion interval (useLevelSpan bits 0 to 2) and where the visual image does not reach, else the
// visual pixel; 2 the infrared colour inside the fusion area, the visual picture around it;
// 3 the visual image's detail (luma minus its 5 x 5 mean) x hcfAlpha added to the infrared
// colour's luminance. Other modes show the infrared colours.
//
// Markers: a marker pixel's first byte is its kind: 0 none, 1 brighten (+48), 2 darken (-60),
// 3 or more a colour copied as it is.
//
// Option bits: 0x01 turn the visual image by the fusion record's rotateDeg (ConvertVisual: the
// JPEG meta record's zoomRotate) before use; 0x10 first shrink a visual image that is wider
// than needed (0x20 with it: keep the full size); the picture's geometry does not change by it.
//
// A colorizer is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "legacy/platform/ColorSpace.h"
#include "legacy/systemimage/BasicImageDataRecord.h"
#include "legacy/systemimage/CAltColorSchemeData.h"
#include "legacy/systemimage/CColorTable.h"
#include "legacy/systemimage/CJPEGMetaData.h"
#include "legacy/systemimage/FusionDataRecord.h"
#include "legacy/systemimage/PaletteDataRecord.h"

class CSystemImage;

class CImageColorizer {
public:
    // Option bits.
    static constexpr unsigned int OPTION_ROTATE_VISUAL = 0x01;
    static constexpr unsigned int OPTION_RESCALE_VISUAL = 0x10;
    static constexpr unsigned int OPTION_RESCALE_FULL = 0x20;
    // Update mask bits of Init; any of the bits of an entry selects it.
    static constexpr unsigned int UPDATE_RECORDS = 0x1001;   // records, palette, isotherms, main table
    static constexpr unsigned int UPDATE_SCHEME = 0x1002;    // mask and alternative table
    static constexpr unsigned int UPDATE_OVERLAYS = 0x1004;  // overlay images
    static constexpr unsigned int UPDATE_ALL = 0x1007;
    static constexpr unsigned int kMaxIsotherms = 14;

    using ISO_DATA_T = CColorTable::ISO_DATA_T;

    // Keeps the overlay switch, runs Init with update mask 0x1007 and keeps the options.
    CImageColorizer(CSystemImage* image, const GEOMETRIC_INFO_T* output, unsigned int lutShift,
                    COLOR_SPACE_T colorSpace, unsigned int options, bool noOverlays);
    ~CImageColorizer();
    CImageColorizer(const CImageColorizer&) = delete;
    CImageColorizer& operator=(const CImageColorizer&) = delete;

    // Takes what the mask selects from the image (a colour space other than the current one
    // selects 0x1003 too): the records, the palette, the active isotherms 1 to 14 and the main
    // table (0x1001); the alternative colour scheme's mask and table (0x1002); the overlay images
    // (0x1004). The output geometry is kept (none: zero). 0x64040000 when the palette's slot
    // array cannot be made, the status of a table that cannot be built, 0x64070000 without an
    // image; else 0.
    unsigned int Init(CSystemImage* image, const GEOMETRIC_INFO_T* output, unsigned int lutShift,
                      COLOR_SPACE_T colorSpace, unsigned int updateMask);

    // Writes the isotherm list of the main table into iso[0] to iso[13] (entries beyond the
    // collected ones disabled): iso must point at kMaxIsotherms entries. 0; 0x64070000 for a
    // null pointer.
    unsigned int GetIsotherms(ISO_DATA_T* iso) const;

    // ConvertIR when an infrared image is given, else ConvertVisual when a visual image is
    // given, else 0x64070000. The picture is written to `output` (reused when it has room).
    // ConvertIR answers 0x64090000 while the main table could not be built.
    unsigned int Convert(const unsigned char* ir, std::size_t irSize, const unsigned char* visual,
                         std::size_t visualSize, const unsigned char* marker, std::size_t markerSize,
                         std::vector<unsigned char>& output);
    unsigned int ConvertIR(const unsigned char* ir, std::size_t irSize, const unsigned char* visual,
                           std::size_t visualSize, const unsigned char* marker, std::size_t markerSize,
                           std::vector<unsigned char>& output);
    unsigned int ConvertVisual(const unsigned char* visual, std::size_t visualSize, const unsigned char* marker,
                               std::size_t markerSize, std::vector<unsigned char>& output);

    // Turns a 3-byte image: target pixel (x, y) reads the source at
    // (centreX, centreY) + R(angle) (x - targetWidth / 2, y - targetHeight / 2) / scale, so the
    // picture turns clockwise by angle degrees on screen and shrinks by scale. Each channel is
    // the mean of two horizontally adjacent source pixels, interpolated vertically with a 10-bit
    // weight w: ((a + b) (1024 - w) + (c + d) w) / 2048. A target pixel whose lower source row
    // would lie below the image is 0 in every channel; one whose source lies otherwise within
    // 2 pixels of the source border is black (Y 0, Cb 128, Cr 128). When `covered` is given,
    // both are marked 0 there (else 1). 0x64070001 for empty sizes or a scale that is not finite
    // and positive.
    static unsigned int RotateImage(const unsigned char* source, unsigned int sourceWidth, unsigned int sourceHeight,
                                    unsigned char* target, unsigned int targetWidth, unsigned int targetHeight,
                                    double centreX, double centreY, double scale, double angle,
                                    std::vector<std::uint8_t>* covered);

    // The visual luma that cols x rows picture pixels sample, with a 2-pixel border on every
    // side: (rows + 4) x (cols + 4) bytes, picture pixel (x, y) at (x + 2, y + 2), sampled at
    // (xOff + floor(x / scale), yOff + floor(y / scale)) (one to one when scale is 1 within
    // 1e-4); positions outside the visual image give 0.
    static void PrepareDCYForHCF(const unsigned char* visualPixels, unsigned int visualWidth,
                                 unsigned int visualHeight, int xOff, int yOff, double scale, unsigned int cols,
                                 unsigned int rows, std::vector<std::uint8_t>& luma);

    const CColorTable& GetColorTable() const { return mTable; }
    const CColorTable& GetAltColorTable() const { return mAltTable; }
    COLOR_SPACE_T GetColorSpace() const { return mColorSpace; }
    unsigned int GetOptions() const { return mOptions; }

private:
    struct Plane;
    struct Isotherm {
        std::uint32_t type;
        std::uint32_t attr;
        std::uint32_t color;
        int high;
        int low;
        YCBCR_T ycbcr;
    };

    void TakeRecords(CSystemImage& image);
    void TakeOverlays(CSystemImage& image);
    unsigned int TakeScheme(CSystemImage& image);
    unsigned int BuildMainTable(CSystemImage& image);
    YCBCR_T ColorByIndex(std::uint32_t index, const YCBCR_T& own) const;
    bool IsYCbCrSpace() const;

    std::vector<unsigned char> mIROverlay;      // raw RGBA plane; empty: none
    std::vector<unsigned char> mVisualOverlay;  // raw RGBA plane; empty: none
    std::vector<unsigned char> mMask;           // raw mask plane; empty: none
    std::unique_ptr<YCBCR_T[]> mPaletteSlots;
    std::unique_ptr<YCBCR_T[]> mAltSlots;
    std::vector<YCBCR_T> mAltRamp;
    bool mNoOverlays = false;
    CColorTable mTable;
    bool mTableReady = false;  // mTable was built by the last Init that asked for it
    CColorTable mAltTable;
    bool mHasAltTable = false;
    ADJUST_PAR_T mAdjustPar{};
    struct State {
        PRES_PAR_T presPar{};
        DISPLAY_PAR_T displayPar{};
        FUSION_DATA_T fusion{};
        PALETTE_DATA_T palette{};
        GEOMETRIC_INFO_T output{};
        ISO_DATA_T iso[kMaxIsotherms]{};
        JPEG_META_DATA_T jpegMeta{};
        ALT_COLOR_SCHEME_T altScheme{};
    } mState;
    std::vector<Isotherm> mIsotherms;
    unsigned int mLutShift = 0;
    COLOR_SPACE_T mColorSpace = 0xFFFFFFFFu;  // none yet: the first Init takes everything
    unsigned int mOptions = 0;
};
