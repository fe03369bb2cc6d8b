/*
 * Tests the class that turns an infrared plane, a visual plane, or both into a coloured picture.
 * Helpers build input records of a 32-byte header followed by pixels; the fixture keeps a
 * standalone image container whose parameters, palette, fusion record, mask, overlay and isotherms
 * the tests change in place. Its render helper builds a new colorizer for each call, so a picture
 * reflects the container's state at that moment. Expected pixels come from an external Python
 * script, from arithmetic repeated in the test, or from comparing two renders. Settings stay in
 * the container until a test overwrites them, so the order of assignments within a test matters.
 */
#include "legacy/systemimage/CImageColorizer.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <png.h>

#include "legacy/measure/CMIsotherm.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/platform/ColorSpace.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/ImageGeometry.h"
#include "legacy/platform/Events.h"
#include "legacy/systemimage/CAltColorSchemeData.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CFusionData.h"
#include "legacy/systemimage/CImageOverlayData.h"
#include "legacy/systemimage/CJPEGMetaData.h"
#include "legacy/systemimage/CPalette.h"
#include "legacy/systemimage/CPaletteData.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using Image = CSystemImage;
using Bytes = std::vector<unsigned char>;
constexpr COLOR_SPACE_T kVideo = COLOR_SPACE_YCBCR_STUDIO;
constexpr COLOR_SPACE_T kFull = COLOR_SPACE_YCBCR_FULL;
// Some tests also pass the literal 1, a second RGB space in which marker pixels are treated
// differently from this one.
constexpr COLOR_SPACE_T kRgb = 2;

// A plane record: header and w x h pixels of `size` bytes from `pixel(x, y, out)`.
Bytes plane(int w, int h, int size, const std::function<void(int, int, unsigned char*)>& pixel) {
    // The bytes start at zero, so a pixel callback that writes nothing still yields a valid
    // all-zero image. Widening w first keeps the size product out of int arithmetic.
    Bytes bytes(32 + std::size_t(w) * h * size, 0);
    GEOMETRIC_INFO_T header{};
    header.pixelSize = static_cast<std::uint16_t>(size);
    header.imageWidth = static_cast<std::uint16_t>(w);
    header.imageHeight = static_cast<std::uint16_t>(h);
    // The last valid indices are inclusive, so a width of 8 gives 7. A side of 0 would wrap to
    // 65535 here, so callers pass at least 1.
    header.lastValidX = static_cast<std::uint16_t>(w - 1);
    header.lastValidY = static_cast<std::uint16_t>(h - 1);
    std::memcpy(bytes.data(), &header, 32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Rows are packed without padding. For a width of 8 and 3-byte pixels, pixel (2, 1)
            // starts at byte 32 + (8 + 2) * 3 = 62.
            pixel(x, y, &bytes[32 + (std::size_t(y) * w + x) * size]);
        }
    }
    return bytes;
}

// Raw values are stored as 16 bits in the byte order of the host, and a value outside 0 to 65535
// wraps in the cast.
Bytes irPlane(int w, int h, const std::function<int(int, int)>& raw) {
    return plane(w, h, 2, [&](int x, int y, unsigned char* p) {
        const auto v = static_cast<std::uint16_t>(raw(x, y));
        std::memcpy(p, &v, 2);
    });
}

// The same record as a big-endian writer lays it out.
Bytes bigEndianTwin(const Bytes& little) {
    // Works only for planes of 2-byte pixels, since everything after the header is swapped in
    // pairs as well. Bytes 28 to 31 are skipped by the loop because they are not two 16-bit
    // fields; the last pair is then swapped on its own.
    Bytes big = little;
    for (std::size_t i = 0; i + 1 < big.size(); i += 2) {
        if (i < 28 || i >= 32) {
            std::swap(big[i], big[i + 1]);
        }
    }
    std::swap(big[30], big[31]);  // frameCtr_MSB; stripeFields and fraction are bytes
    return big;
}

// The three bytes are copied from the front of YCBCR_T, so the plane holds the components in that
// struct's order.
Bytes visualPlane(int w, int h, const std::function<YCBCR_T(int, int)>& color) {
    return plane(w, h, 3, [&](int x, int y, unsigned char* p) {
        const YCBCR_T c = color(x, y);
        std::memcpy(p, &c, 3);
    });
}

// The pixel (x, y) of a picture record.
const unsigned char* at(const Bytes& picture, int x, int y) {
    // The header is copied out instead of being read through a cast pointer, which avoids relying
    // on the alignment of the byte buffer. The width must come from the record itself, because a
    // picture may differ in size from the infrared input.
    GEOMETRIC_INFO_T header;
    std::memcpy(&header, picture.data(), 32);
    return picture.data() + 32 + (std::size_t(y) * header.imageWidth + x) * 3;
}

GEOMETRIC_INFO_T colorizerHeaderOf(const Bytes& picture) {
    GEOMETRIC_INFO_T header;
    std::memcpy(&header, picture.data(), 32);
    return header;
}

// Writes an 8-bit RGB PNG with libpng.
bool writeRgbPng(const std::string& path, const Bytes& picture) {
    const GEOMETRIC_INFO_T header = colorizerHeaderOf(picture);
    // The file handle is created before setjmp and owned by the unique_ptr, so it is closed on the
    // error return as well as on success.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error callbacks given, libpng reports a failure by jumping back to this point, where
    // setjmp then returns non-zero. The write struct is released here because the normal path
    // below has been left.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, header.imageWidth, header.imageHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < header.imageHeight; ++y) {
        // The start of row y is the address of its pixel 0. This works because the picture's rows
        // are contiguous 3-byte pixels, which is the layout of an 8-bit RGB row.
        png_write_row(png, const_cast<png_bytep>(at(picture, 0, y)));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

class Colorizer : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion in SetUp makes googletest skip the test body, so no test runs with a
        // null basic pointer from a container that did not initialise.
        ASSERT_EQ(container.InitStandalone(), ERR_OK);
        basic = container.GetBasicImageData(Image::SYSIMG_TYPE_MAIN);
        // These four numbers are a shared baseline. The Python comparison passes the same 1200,
        // 800, 4 and 65534 on its command line, and the isotherm test expects 65534 as the upper
        // end of an open band, so a change here must be carried over to both.
        basic->GetPresentParameters()->level = 1200;
        basic->GetPresentParameters()->span = 800;
        basic->GetAdjustParameters()->ipixUnderflow = 4;
        basic->GetAdjustParameters()->ipixOverflow = 65534;
    }
    Image& image() { return container.GetCurrentSysimg(); }
    FUSION_DATA_T& fusion() { return *image().GetFusionData()->GetFusionData(); }

    // Reads a palette file, turns it into a resource value and inserts that into the image's
    // palette part. The function returns a value, so it can only use EXPECT checks; the status of
    // the insertion is left for the caller to assert.
    unsigned int usePalette(const std::string& path) {
        CPalette palette;
        EXPECT_EQ(palette.ReadFile(path.c_str()) & CPalette::kStatusPalette, 0);
        VREX::CResourceValue value(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
        EXPECT_EQ(palette.GetAsResourceValue(value, VREX::CResourceValue::COPY_TYPE_COPY), ERR_OK);
        return image().GetPaletteData()->InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE);
    }

    // Converts once with a fresh colorizer and checks the status against the expected one. A
    // failed expectation does not stop the caller, which still receives whatever picture was left.
    // An empty infrared buffer is passed as a null pointer of size 0, which is how tests ask for
    // the visual image alone.
    Bytes render(COLOR_SPACE_T space, const Bytes& ir, const Bytes* visual = nullptr, const Bytes* marker = nullptr,
                 unsigned int options = 0, const GEOMETRIC_INFO_T* output = nullptr,
                 unsigned int expected = ERR_OK) {
        CImageColorizer colorizer(&image(), output, 0, space, options, false);
        Bytes picture;
        EXPECT_EQ(colorizer.Convert(ir.empty() ? nullptr : ir.data(), ir.size(),
                                    visual != nullptr ? visual->data() : nullptr, visual != nullptr ? visual->size() : 0,
                                    marker != nullptr ? marker->data() : nullptr, marker != nullptr ? marker->size() : 0,
                                    picture),
                  expected);
        return picture;
    }

    CSystemImageContainer container{nullptr};
    // Borrowed from the container, so it is valid only as long as the container lives and is not
    // deleted here.
    CBasicImageData* basic = nullptr;
    quarn::testing::ScratchDirectory scratch;
};

const std::function<int(int, int)> kRamp = [](int x, int y) {
    // The first four pixels of row 0 lie outside the limits set by the fixture: 0 and 2 are below
    // 4, while 65534 and 65535 reach the upper limit. All other pixels follow the ramp, for
    // example 700 + 13 * 5 + 7 * 2 = 779 at (5, 2).
    if (y == 0 && x < 4) {
        const int corners[] = {0, 2, 65534, 65535};  // underflow and overflow
        return corners[x];
    }
    return 700 + 13 * x + 7 * y;
};

// Renders the same ramp with each palette, writes the picture as PNG and lets a Python script
// recompute it from the raw values. The first palette file has a section of special colours and
// 100 entries, the second only 20 entries and no such section.
TEST_F(Colorizer, PictureMatchesThePythonRecomputationForThreePalettes) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the palette is read back.
    std::ofstream(scratch / "smooth.pal") << [] {
        std::string text = "[version]\nname=smooth\n[noOfColors]\n100\n[specialColors]\n"
                           "235,128,128\n16,128,128\n200,100,100\n30,150,150\n90,60,60\n120,200,200\n[palette]\n";
        for (int i = 0; i < 100; ++i) {
            text += std::to_string(20 + 2 * i) + "," + std::to_string(100 + i / 2) + "," + std::to_string(160 - i / 2) +
                    "\n";
        }
        return text;
    }();
    std::ofstream(scratch / "warm.pal") << [] {
        std::string text = "[noOfColors]\n20\n[palette]\n";
        for (int i = 0; i < 20; ++i) {
            text += std::to_string(30 + 10 * i) + "," + std::to_string(200 - 7 * i) + "," + std::to_string(60 + 8 * i) +
                    "\n";
        }
        return text;
    }();
    const int w = 64;
    const int h = 48;
    const Bytes ir = irPlane(w, h, kRamp);
    {
        // The script gets a bare format: width and height as two 16-bit numbers, then the pixels
        // without the 32-byte header. The surrounding block closes the stream, so the data is on
        // disk before Python starts.
        std::ofstream raw(scratch / "ir.raw", std::ios::binary);
        const std::uint16_t size[2] = {w, h};
        raw.write(reinterpret_cast<const char*>(size), 4);
        raw.write(reinterpret_cast<const char*>(ir.data() + 32), static_cast<std::streamsize>(ir.size() - 32));
    }
    // The built-in palette has to come first, because inserting a palette changes the container
    // and nothing in the loop restores the earlier one.
    for (const std::string& palette : std::vector<std::string>{"default", scratch / "smooth.pal", scratch / "warm.pal"}) {
        SCOPED_TRACE(palette);
        if (palette != "default") {
            ASSERT_EQ(usePalette(palette), ERR_OK);
        }
        const Bytes picture = render(kRgb, ir);
        // The size is checked before the PNG is written, since the writer trusts the dimensions in
        // the header when it walks the rows.
        ASSERT_EQ(picture.size(), 32u + w * h * 3);
        ASSERT_TRUE(writeRgbPng(scratch / "picture.png", picture));
        // The script text is put behind a short preamble that sets sys.argv, so it sees its
        // arguments as if it had been started from a command line.
        const std::string result = sitest::runPython(
            "import sys\nsys.argv = ['oracle', '" + scratch / "picture.png" + "', '" + scratch / "ir.raw" + "', '" +
            palette + "', '1200', '800', '4', '65534']\n" +
            [] {
                std::ifstream in(std::string(CALVORA_SYSTEMIMAGE_TEST_DIR) + "/oracles/colorizer_oracle.py");
                return std::string(std::istreambuf_iterator<char>(in), {});
            }());
        // Everything from the word beyond1 to the end of the output must match, so trailing output
        // fails too. If the word is missing, find returns npos and substr throws, which googletest
        // reports as a failure.
        EXPECT_EQ(result.substr(result.find("beyond1")), "beyond1 0\n") << result;
    }
}

TEST_F(Colorizer, ThePictureRecordAndItsReuse) {
    const Bytes ir = irPlane(8, 6, kRamp);
    CImageColorizer colorizer(&image(), nullptr, 0, kVideo, 0, false);
    Bytes picture;
    // With neither an infrared nor a visual plane there is nothing to show; the call is refused
    // and the output vector stays untouched.
    EXPECT_EQ(colorizer.Convert(nullptr, 0, nullptr, 0, nullptr, 0, picture), ERR_BAD_DATA);
    EXPECT_TRUE(picture.empty());
    ASSERT_EQ(colorizer.Convert(ir.data(), ir.size(), nullptr, 0, nullptr, 0, picture), ERR_OK);
    const GEOMETRIC_INFO_T header = colorizerHeaderOf(picture);
    EXPECT_EQ(header.pixelSize, 3);
    EXPECT_EQ(header.imageWidth, 8);
    EXPECT_EQ(header.imageHeight, 6);
    EXPECT_EQ(header.lastValidX, 7);
    EXPECT_EQ(header.lastValidY, 5);
    EXPECT_EQ(header.firstValidX, 0);
    // The pointer is kept to show that a second conversion of the same size writes into the
    // existing buffer. A reallocation would normally change the address.
    const unsigned char* data = picture.data();
    ASSERT_EQ(colorizer.Convert(ir.data(), ir.size(), nullptr, 0, nullptr, 0, picture), ERR_OK);
    EXPECT_EQ(picture.data(), data);  // reused
}

// Each row of the table breaks one thing while the rest stays valid, so the refusal can be traced
// to that one property. The zoom and pan columns go into the display parameters, not into the
// fusion record.
TEST_F(Colorizer, PlanesAreCheckedBeforeAnyRead) {
    const Bytes ir = irPlane(8, 6, kRamp);
    const Bytes visual = visualPlane(8, 6, [](int, int) { return YCBCR_T{100, 128, 128}; });
    // One byte missing and one byte too many are both refused, so a plane's size has to match its
    // header exactly and not merely be large enough.
    Bytes shortIr(ir.begin(), ir.end() - 1);
    Bytes longIr = ir;
    longIr.push_back(0);
    // This record agrees with its own header in size, so only the pixel size of 3 can be the
    // reason for refusing it as infrared.
    Bytes threeByteIr = plane(8, 6, 3, [](int, int, unsigned char*) {});
    Bytes shortVisual(visual.begin(), visual.end() - 1);
    // Fusion is switched on so that the visual plane is really wanted when its size is wrong.
    fusion().fusionMode = 1;
    fusion().zoomFactor = 1.0f;
    struct Case {
        const char* name;
        const Bytes* ir;
        const Bytes* visual;
        float zoom;
        std::int16_t pan;
    };
    const Case cases[] = {
        {"short infrared", &shortIr, nullptr, 1.0f, 0},
        {"long infrared", &longIr, nullptr, 1.0f, 0},
        {"infrared of 3-byte pixels", &threeByteIr, nullptr, 1.0f, 0},
        {"short visual while fusing", &ir, &shortVisual, 1.0f, 0},
        {"visual given as infrared", &ir, &ir, 1.0f, 0},
        {"zoom not a number", &ir, nullptr, std::nanf(""), 0},
        {"zoom 0", &ir, nullptr, 0.0f, 0},
        {"negative zoom", &ir, nullptr, -2.0f, 0},
        {"zoom below 1", &ir, nullptr, 0.5f, 0},
        {"pan beyond the zoom's cut", &ir, nullptr, 2.0f, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        basic->GetDisplayParameters()->zoomFactor = c.zoom;
        basic->GetDisplayParameters()->xpanVal = c.pan;
        render(kVideo, *c.ir, c.visual, nullptr, 0, nullptr, ERR_BAD_DATA);
    }
    basic->GetDisplayParameters()->zoomFactor = 2.0f;
    basic->GetDisplayParameters()->xpanVal = 2;  // (8 - 4) / 2 = 2 is allowed
    render(kVideo, ir);

    // A picture of another size is not fused, yet the visual image is checked all the same.
    basic->GetDisplayParameters()->zoomFactor = 1.0f;
    // At a zoom of 1 the whole width is shown and the largest allowed pan is (8 - 8) / 2 = 0, so
    // the pan of 2 from above must be cleared before the next renders.
    basic->GetDisplayParameters()->xpanVal = 0;
    GEOMETRIC_INFO_T wide{};
    wide.imageWidth = 24;
    wide.imageHeight = 6;
    render(kVideo, ir, &shortVisual, nullptr, 0, &wide, ERR_BAD_DATA);
    // The 24 x 6 picture differs in size from the 8 x 6 infrared image, so adding a valid visual
    // plane must not change a single byte.
    EXPECT_EQ(render(kVideo, ir, &visual, nullptr, 0, &wide), render(kVideo, ir, nullptr, nullptr, 0, &wide));

    // A side that follows the aspect ratio past what the picture's 16-bit header holds is refused
    // (nothing is allocated for it), for both images.
    GEOMETRIC_INFO_T tall{};
    // The height is left at 0 and so follows the aspect ratio: 40000 * 4 / 2 = 80000, which is
    // more than the 65535 a 16-bit field can hold.
    tall.imageWidth = 40000;
    EXPECT_TRUE(render(kVideo, irPlane(2, 4, kRamp), nullptr, nullptr, 0, &tall, ERR_BAD_DATA).empty());
    const Bytes tallVisual = visualPlane(2, 4, [](int, int) { return YCBCR_T{100, 128, 128}; });
    EXPECT_TRUE(render(kVideo, {}, &tallVisual, nullptr, 0, &tall, ERR_BAD_DATA).empty());

    // A palette block without colours leaves no table to colour with.
    PALETTE_DATA_T empty{};
    empty.swapPattern = 53;
    VREX::CResourceValue value = sitest::transparentValue(&empty, sizeof empty, 105);
    ASSERT_EQ(image().GetPaletteData()->InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);
    CImageColorizer colorizer(&image(), nullptr, 0, kVideo, 0, false);
    // A constructor cannot return a status, so Init is called again to see the error. Convert on
    // the same object then reports a wrong state instead of bad data, because the object never got
    // a usable colour table.
    EXPECT_EQ(colorizer.Init(&image(), nullptr, 0, kVideo, CImageColorizer::UPDATE_ALL), ERR_BAD_DATA);
    Bytes picture;
    EXPECT_EQ(colorizer.Convert(ir.data(), ir.size(), nullptr, 0, nullptr, 0, picture), ERR_WRONG_STATE);
}

TEST_F(Colorizer, ExtremeFusionRecordsRenderWithoutReadingOutside) {
    // Fusion records as a file may hold them (the first row was found by fuzzing): each renders
    // or is refused, and nothing is read outside the planes.
    const Bytes ir = irPlane(16, 12, kRamp);
    // At 40 x 30 the visual image is larger than the 16 x 12 infrared image, so the very small
    // zooms also meet the option that rescales a wide visual image by the zoom.
    const Bytes visual = visualPlane(40, 30, [](int x, int y) { return YCBCR_T{static_cast<std::uint8_t>(x + y), 128, 128}; });
    struct Case {
        const char* name;
        std::uint8_t mode;
        float zoom;
        std::int16_t pan;
        float rotate;
        float alpha;
        float blend;
        unsigned int status;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // A zoom that is negative or not a number switches fusion off and still succeeds, whereas plus
    // infinity is an error. The finite extremes, from a denormal of 1e-40 up to 3e38 near the
    // float maximum, have to render.
    const Case cases[] = {
        {"zoom of a tiny denormal", 1, 1e-40f, 0, 0.0f, 2.0f, 0.5f, ERR_OK},
        {"huge zoom", 3, 3e38f, 0, 0.0f, 2.0f, 0.5f, ERR_OK},
        {"infinite zoom", 1, inf, 0, 0.0f, 2.0f, 0.5f, ERR_BAD_DATA},
        {"negative zoom: no fusion", 2, -1.0f, 0, 0.0f, 2.0f, 0.5f, ERR_OK},
        {"zoom of minus infinity: no fusion", 1, -inf, 0, 0.0f, 2.0f, 0.5f, ERR_OK},
        {"zoom not a number: no fusion", 1, std::nanf(""), 0, 0.0f, 2.0f, 0.5f, ERR_OK},
        {"pans at their limits", 2, 1.5f, -32768, 0.0f, 2.0f, 0.5f, ERR_OK},
        {"huge detail factor", 3, 1.0f, 0, 0.0f, 3e38f, 0.5f, ERR_OK},
        {"blend not a number", 1, 1.0f, 0, 0.0f, 2.0f, std::nanf(""), ERR_OK},
        {"huge angle", 1, 2.0f, 7, 1e30f, 2.0f, 0.5f, ERR_OK},
        {"tiny zoom, turned", 1, 1e-30f, 0, 30.0f, 2.0f, 0.5f, ERR_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fusion().fusionMode = c.mode;
        fusion().useBlending = 1;
        fusion().zoomFactor = c.zoom;
        fusion().xpanVal = c.pan;
        fusion().ypanVal = c.pan;
        fusion().rotateDeg = c.rotate;
        fusion().hcfAlpha = c.alpha;
        fusion().blend = c.blend;
        // The rectangle's left edge lies far to the right of the 16-pixel picture, which exercises
        // the picture-in-picture row with a start beyond its columns.
        fusion().firstFusionX = 65535;
        const Bytes picture = render(kRgb, ir, &visual, nullptr,
                                     CImageColorizer::OPTION_ROTATE_VISUAL | CImageColorizer::OPTION_RESCALE_VISUAL,
                                     nullptr, c.status);
        // Written as a negation so that NaN takes this branch too; a test for zoom <= 0 would be
        // false for NaN.
        if (!(c.zoom > 0.0f)) {
            EXPECT_EQ(picture, render(kRgb, ir));  // the infrared colours alone
        }
    }
}

// The same image in both byte orders has to give the same picture. The input is compared with a
// copy afterwards, because a byte-order correction done in place would alter the caller's buffer.
TEST_F(Colorizer, ABigEndianTwinRendersEqualAndNoInputIsWritten) {
    const Bytes ir = irPlane(16, 12, kRamp);
    const Bytes big = bigEndianTwin(ir);
    const Bytes bigCopy = big;
    // With a zoom of 2 and a width of 16 the largest pan is (16 - 8) / 2 = 4, so -3 is allowed and
    // also tests a negative value.
    basic->GetDisplayParameters()->zoomFactor = 2.0f;
    basic->GetDisplayParameters()->xpanVal = -3;
    EXPECT_EQ(render(kVideo, big), render(kVideo, ir));
    EXPECT_EQ(big, bigCopy);
}

TEST_F(Colorizer, DisplayZoomShowsTheCentreMovedByThePan) {
    const Bytes ir = irPlane(16, 12, [](int x, int y) { return 1000 + 10 * x + y; });
    const Bytes plain = render(kVideo, ir);
    basic->GetDisplayParameters()->zoomFactor = 2.0f;
    basic->GetDisplayParameters()->xpanVal = 1;
    basic->GetDisplayParameters()->ypanVal = -2;
    const Bytes zoomed = render(kVideo, ir);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 16; ++x) {
            // A zoom of 2 shows an 8 x 6 window whose corner is at (4, 3) without a pan, and at
            // (5, 1) with it. Each source pixel fills 2 x 2 picture pixels, so the last pixel (15,
            // 11) shows (5 + 7, 1 + 5) = (12, 6).
            ASSERT_EQ(std::memcmp(at(zoomed, x, y), at(plain, 1 + 4 + x / 2, -2 + 3 + y / 2), 3), 0) << x << "," << y;
        }
    }
}

// The full-range space is used so that the visual bytes reach the picture without a range
// conversion and can be compared directly. A blend of 1 must give the infrared picture exactly,
// and a blend of 0 the visual bytes exactly.
TEST_F(Colorizer, BlendingRunsFromTheVisualImageToTheInfraredColours) {
    const Bytes ir = irPlane(16, 12, kRamp);
    const Bytes visual = visualPlane(16, 12, [](int x, int y) {
        return YCBCR_T{static_cast<std::uint8_t>(10 * x + y), static_cast<std::uint8_t>(100 + x), 140};
    });
    const Bytes plain = render(kFull, ir);
    fusion().fusionMode = 1;
    fusion().useBlending = 1;
    fusion().zoomFactor = 1.0f;
    fusion().blend = 1.0f;
    EXPECT_EQ(render(kFull, ir, &visual), plain);
    fusion().blend = 0.0f;
    const Bytes visualOnly = render(kFull, ir, &visual);
    // Only the pixels are compared; the first 32 bytes are the headers of the two records.
    EXPECT_TRUE(std::equal(visualOnly.begin() + 32, visualOnly.end(), visual.begin() + 32));
    fusion().blend = 0.25f;
    const Bytes quarter = render(kFull, ir, &visual);
    for (std::size_t i = 32; i < quarter.size(); ++i) {
        ASSERT_NEAR(quarter[i], 0.75 * visual[i] + 0.25 * plain[i], 1.0) << i;
    }
}

// Every byte is (1 - blend) x visual + blend x infrared rounded to the nearest value, for
// weights that no fraction of 256 gives exactly; rows of 17 pixels end in a partial block.
TEST_F(Colorizer, BlendingWeighsWithTheRecordsBlendItself) {
    const Bytes ir = irPlane(17, 16, kRamp);
    const Bytes visual = visualPlane(17, 16, [](int x, int y) {
        return YCBCR_T{static_cast<std::uint8_t>(17 * x), static_cast<std::uint8_t>(16 * y), static_cast<std::uint8_t>(255 - 9 * x)};
    });
    const Bytes plain = render(kFull, ir);
    fusion().fusionMode = 1;
    fusion().useBlending = 1;
    fusion().zoomFactor = 1.0f;
    // The last weight is the next float above one half. With visual 100 and infrared 99 it gives
    // slightly less than 99.5 and so rounds to 99, while a weight of exactly one half would give
    // 99.5 and round to 100. A weight shortened to fewer bits fails here.
    for (const float blend : {0.1f, 0.3f, 0.4f, 0.7f, 0.93f, 1.0f / 3.0f, 0.5f + 0x1p-24f}) {
        SCOPED_TRACE(blend);
        fusion().blend = blend;
        const Bytes blended = render(kFull, ir, &visual);
        for (std::size_t i = 32; i < blended.size(); ++i) {
            // Exact in double precision: the float blend times a byte difference.
            const double exact = visual[i] + double{blend} * (plain[i] - visual[i]);
            ASSERT_EQ(blended[i], std::floor(exact + 0.5)) << i << ": visual " << int{visual[i]} << ", infrared "
                                                          << int{plain[i]};
        }
    }
}

// In video range the visual image is converted from full range first: every byte value in
// every component, across rows of whole blocks of sixteen pixels and a tail.
TEST_F(Colorizer, VisualImageInVideoRangeTakesTheRangeConversionOfEveryValue) {
    // 261 columns make sixteen whole blocks of sixteen and a tail of five. As 261 is more than 256
    // and each component rises by one per column, wrapping at 256, every component passes through
    // all byte values.
    const int width = 16 * 16 + 5;
    const Bytes ir = irPlane(width, 2, kRamp);
    const auto colour = [](int x, int y) {
        return YCBCR_T{static_cast<std::uint8_t>(x + y), static_cast<std::uint8_t>(x + 85), static_cast<std::uint8_t>(x + 170)};
    };
    const Bytes visual = visualPlane(width, 2, colour);
    fusion().fusionMode = 1;
    fusion().useBlending = 1;
    fusion().zoomFactor = 1.0f;
    // A blend of 0 removes the infrared share, so what remains in the picture is the converted
    // visual pixel.
    fusion().blend = 0.0f;
    const Bytes picture = render(kVideo, ir, &visual);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < width; ++x) {
            const YCBCR_T full = colour(x, y);
            YCBCR_T video{};
            // The single-pixel conversion serves as the reference, so the picture must agree with
            // it exactly, without a tolerance.
            ASSERT_EQ(ConvertYCBCRtoYCBCR(&full, &video, kFull, kVideo), ERR_OK);
            const unsigned char* p = at(picture, x, y);
            ASSERT_EQ(Bytes(p, p + 3), (Bytes{video.Y, video.Cb, video.Cr})) << x << ", " << y;
        }
    }
}

// Fusion mode 3 adds to the infrared luminance the difference between a visual pixel and the mean
// of its 5 x 5 neighbourhood, scaled by hcfAlpha. A factor of 0 must therefore leave the infrared
// picture unchanged.
TEST_F(Colorizer, DetailBlendingAddsTheVisualDetail) {
    const int w = 40;
    const int h = 30;
    // A constant raw value gives one colour for the whole picture, so a single base luminance
    // serves for every pixel below.
    const Bytes ir = irPlane(w, h, [](int, int) { return 1200; });
    cv::Mat luma(h, w, CV_8U);
    cv::randu(luma, 40, 200);
    const Bytes visual = visualPlane(w, h, [&luma](int x, int y) { return YCBCR_T{luma.at<std::uint8_t>(y, x), 128, 128}; });
    const Bytes plain = render(kVideo, ir);
    fusion().fusionMode = 3;
    fusion().zoomFactor = 1.0f;
    fusion().hcfAlpha = 0.0f;
    EXPECT_EQ(render(kVideo, ir, &visual), plain);

    fusion().hcfAlpha = 1.0f;
    const Bytes detailed = render(kVideo, ir, &visual);
    cv::Mat mean;
    // This mean is rounded to a byte, which is why the check based on it allows a difference of 2.
    // The one from float sums allows only 1.
    cv::blur(luma, mean, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_CONSTANT);
    cv::Mat lumaF;
    luma.convertTo(lumaF, CV_32F);
    cv::Mat sum;
    // The filter is not normalised and returns plain sums, which the loop divides by 25. The
    // constant border counts pixels outside as 0, so the mean falls near the edges: a corner of
    // uniform 100 has nine pixels inside and a mean of 900 / 25 = 36.
    cv::boxFilter(lumaF, sum, CV_32F, cv::Size(5, 5), cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
    const int base = at(plain, 0, 0)[0];
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The detail is limited to a signed byte, and near the border this matters. A corner
            // of 199 among eight neighbours of 40 has a mean of 519 / 25 = 20.76, so its detail of
            // 178.24 is cut to 127.
            const double detail = std::clamp(luma.at<std::uint8_t>(y, x) - sum.at<float>(y, x) / 25.0, -128.0, 127.0);
            const double expected = std::clamp(base + detail, 16.0, 235.0);
            ASSERT_NEAR(at(detailed, x, y)[0], expected, 1.0) << x << "," << y;
            ASSERT_NEAR(at(detailed, x, y)[0], std::clamp(base + luma.at<std::uint8_t>(y, x) - double(mean.at<std::uint8_t>(y, x)), 16.0, 235.0), 2.0);
            // Only the luminance takes the detail; the chroma stays that of the infrared colour.
            ASSERT_EQ(at(detailed, x, y)[1], at(plain, x, y)[1]);
        }
    }
}

// Runs several fusion modes on one record, step by step. Each step changes only some of the fields
// and inherits the others, so steps cannot be moved or removed without checking what the later
// ones rely on.
TEST_F(Colorizer, PictureInPictureAndThermalFusion) {
    const Bytes ir = irPlane(16, 12, [](int x, int) { return 1000 + 40 * x; });
    const Bytes visual = visualPlane(16, 12, [](int, int) { return YCBCR_T{200, 90, 160}; });
    const Bytes plain = render(kFull, ir);
    fusion().zoomFactor = 1.0f;
    fusion().fusionMode = 2;
    fusion().firstFusionX = 4;
    fusion().lastFusionX = 11;
    fusion().firstFusionY = 3;
    fusion().lastFusionY = 8;
    const Bytes pip = render(kFull, ir, &visual);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Both ends of the rectangle belong to it: columns 4 to 11 and rows 3 to 8 show the
            // infrared colours, and everything outside shows the visual image.
            const bool inside = x >= 4 && x <= 11 && y >= 3 && y <= 8;
            const unsigned char v[3] = {200, 90, 160};
            ASSERT_EQ(std::memcmp(at(pip, x, y), inside ? at(plain, x, y) : v, 3), 0) << x << "," << y;
        }
    }
    // Where the panned visual image has no pixel the picture is the output space's own black.
    fusion().xpanVal = 100;
    const struct {
        COLOR_SPACE_T space;
        unsigned char black[3];
    } blacks[] = {{kVideo, {16, 128, 128}}, {kFull, {0, 128, 128}}, {kRgb, {0, 0, 0}}};
    for (const auto& b : blacks) {
        SCOPED_TRACE(b.space);
        // Pixel (0, 0) lies outside the rectangle, so it asks for the visual image. The pan of 100
        // has moved that 16-pixel image out of reach, which leaves the black.
        EXPECT_EQ(std::memcmp(at(render(b.space, ir, &visual), 0, 0), b.black, 3), 0);
    }
    fusion().xpanVal = 0;
    // Mode 1 by level and span: the infrared colour inside the interval 1200..1400 only.
    fusion().fusionMode = 1;
    fusion().useLevelSpan = 7;
    fusion().fusionLevel = 1300;
    // The interval is the level plus and minus half the span, 1300 - 100 to 1300 + 100, with both
    // ends included. On this ramp the raw values 1200 to 1400 are columns 5 to 10.
    fusion().fusionSpan = 200;
    fusion().colorMode = 1;  // the visual image in grey
    const Bytes thermal = render(kFull, ir, &visual);
    for (int x = 0; x < 16; ++x) {
        const int raw = 1000 + 40 * x;
        // Grey keeps the luminance of 200 and sets both chroma components to their neutral 128.
        const unsigned char grey[3] = {200, 128, 128};
        EXPECT_EQ(std::memcmp(at(thermal, x, 5), raw >= 1200 && raw <= 1400 ? at(plain, x, 5) : grey, 3), 0) << x;
    }
    // The visual image reaches only part of the picture: a zoom of 2 on a visual of half size.
    const Bytes small = visualPlane(8, 6, [](int, int) { return YCBCR_T{50, 128, 128}; });
    fusion().zoomFactor = 0.5f;
    // With the span still at 200 the interval is 2900 to 3100, far above the ramp's highest raw
    // value of 1600.
    fusion().fusionLevel = 3000;  // no raw value inside: infrared only where the visual does not reach
    fusion().contourWidth = 2;
    const Bytes partial = render(kFull, ir, &small);
    const unsigned char dark[3] = {50, 128, 128};
    EXPECT_EQ(std::memcmp(at(partial, 6, 6), dark, 3), 0);
    EXPECT_EQ(std::memcmp(at(partial, 0, 6), at(plain, 0, 6), 3), 0);  // within the contour margin
    // A turned visual image that covers the whole picture keeps the margin too.
    const Bytes large = visualPlane(48, 36, [](int, int) { return YCBCR_T{50, 128, 128}; });
    fusion().zoomFactor = 2.0f;
    fusion().rotateDeg = 1.0f;
    const Bytes turned = render(kFull, ir, &large, nullptr, CImageColorizer::OPTION_ROTATE_VISUAL);
    EXPECT_EQ(std::memcmp(at(turned, 6, 6), dark, 3), 0);
    EXPECT_EQ(std::memcmp(at(turned, 1, 6), at(plain, 1, 6), 3), 0);
    EXPECT_EQ(std::memcmp(at(turned, 14, 6), at(plain, 14, 6), 3), 0);
}

// Option 0x10 rescales a visual image wider than the IR width times the zoom to its size divided
// by the zoom, also for a zoom below 1 (an enlargement). An enlargement beyond what an image
// value may hold is not made.
TEST_F(Colorizer, AZoomBelowOneEnlargesTheVisualImageFirst) {
    const Bytes ir = irPlane(16, 12, kRamp);
    // Columns alternate, so that any resampling shows.
    const Bytes visual = visualPlane(30, 24, [](int x, int y) {
        return YCBCR_T{static_cast<std::uint8_t>(x % 2 == 0 ? 20 : 230), static_cast<std::uint8_t>(100 + 4 * y), 99};
    });
    fusion().fusionMode = 1;
    fusion().useBlending = 1;
    fusion().blend = 0.0f;
    fusion().zoomFactor = 0.75f;  // 30 > 16 x 0.75: the visual image goes to 40 x 32 first
    const Bytes direct = render(kFull, ir, &visual);
    const Bytes enlarged = render(kFull, ir, &visual, nullptr, CImageColorizer::OPTION_RESCALE_VISUAL);
    // The two pictures have to differ, which shows that the enlargement took place; the equality
    // checks below would also hold if the option did nothing.
    EXPECT_NE(enlarged, direct);
    // The picture keeps its geometry: a visual image of one colour gives the same picture.
    const Bytes flat = visualPlane(30, 24, [](int, int) { return YCBCR_T{90, 110, 140}; });
    EXPECT_EQ(render(kFull, ir, &flat, nullptr, CImageColorizer::OPTION_RESCALE_VISUAL), render(kFull, ir, &flat));

    // A zoom that would make the image larger than an image value may be: read as it is.
    fusion().zoomFactor = 0.002f;
    EXPECT_EQ(render(kFull, ir, &visual, nullptr, CImageColorizer::OPTION_RESCALE_VISUAL), render(kFull, ir, &visual));
}

TEST_F(Colorizer, ShrinkingOrTurningTheVisualImageKeepsTheGeometry) {
    const Bytes ir = irPlane(16, 12, kRamp);
    // Blocks of 2 x 2 equal pixels, so that shrinking by 2 loses nothing.
    const Bytes visual = visualPlane(64, 48, [](int x, int y) {
        return YCBCR_T{static_cast<std::uint8_t>(4 * (x / 2)), static_cast<std::uint8_t>(8 * (y / 2)), 99};
    });
    fusion().fusionMode = 1;
    fusion().useBlending = 1;
    fusion().blend = 0.0f;
    fusion().zoomFactor = 2.0f;
    // The pan is a whole number of 2 x 2 blocks, so the window still starts on a whole pixel once
    // the image has been halved to 32 x 24.
    fusion().xpanVal = 2;
    const Bytes direct = render(kFull, ir, &visual);
    EXPECT_EQ(render(kFull, ir, &visual, nullptr, CImageColorizer::OPTION_RESCALE_VISUAL), direct);
    // Picture pixel (x, y) shows visual pixel (2 + 16 + 2x, 12 + 2y).
    EXPECT_EQ(at(direct, 3, 4)[0], 4 * ((18 + 6) / 2));
    EXPECT_EQ(at(direct, 3, 4)[1], 8 * ((12 + 8) / 2));

    // A quarter turn about the picture's centre; where the turned image has no pixel the
    // infrared colours stay.
    const Bytes plain = render(kFull, ir);
    fusion().zoomFactor = 1.0f;
    fusion().xpanVal = 0;
    fusion().rotateDeg = 90.0f;
    const Bytes turned = render(kFull, ir, &visual, nullptr, CImageColorizer::OPTION_ROTATE_VISUAL);
    EXPECT_EQ(std::memcmp(at(turned, 0, 0), at(plain, 0, 0), 3), 0);
    const Bytes unturned = render(kFull, ir, &visual);
    EXPECT_NE(std::memcmp(at(turned, 10, 3), at(unturned, 10, 3), 3), 0);
    // Cr is 99 in the whole visual image, so this holds for whichever visual pixel the turn brings
    // to the centre.
    EXPECT_EQ(at(turned, 8, 6)[2], 99);
}

TEST_F(Colorizer, TheMaskSelectsTheAlternativeScheme) {
    const Bytes ir = irPlane(8, 6, [](int x, int) { return 1000 + 50 * x; });
    const Bytes plain = render(kVideo, ir);
    CAltColorSchemeData* scheme = image().GetAltColorSchemeData();
    // The mask has one byte per pixel and the size of the infrared image. A value of 1 selects the
    // alternative scheme, here in the lower right quarter.
    const Bytes mask = plane(8, 6, 1, [](int x, int y, unsigned char* p) { *p = x >= 4 && y >= 3 ? 1 : 0; });
    ASSERT_EQ(scheme->SetColorMaskPixels(sitest::handedOver(mask), mask.size()), ERR_OK);
    ALT_COLOR_SCHEME_T& s = *scheme->GetAltColorScheme();
    s.type = 1;
    s.color = 2;  // red: Cb 99, Cr 211
    s.level = 1200;
    s.span = 400;
    const Bytes masked = render(kVideo, ir);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            if (x >= 4 && y >= 3) {
                // Only the chroma is checked inside the mask, because it is fixed by the scheme's
                // colour; the luminance is left open.
                EXPECT_EQ(at(masked, x, y)[1], 99) << x << "," << y;
                EXPECT_EQ(at(masked, x, y)[2], 211);
            } else {
                EXPECT_EQ(std::memcmp(at(masked, x, y), at(plain, x, y), 3), 0) << x << "," << y;
            }
        }
    }
    // A mask of another size is left out with a log line.
    sitest::LogCapture log;
    const Bytes other = plane(7, 6, 1, [](int, int, unsigned char* p) { *p = 1; });
    ASSERT_EQ(scheme->SetColorMaskPixels(sitest::handedOver(other), other.size()), ERR_OK);
    EXPECT_EQ(render(kVideo, ir), plain);
    EXPECT_EQ(sitest::LogCapture::matching({"colour mask"}).size(), 1u);
}

TEST_F(Colorizer, MarkersAndOverlays) {
    const Bytes ir = irPlane(8, 6, [](int, int) { return 1200; });
    const Bytes plain = render(kVideo, ir);
    const int y0 = at(plain, 0, 0)[0];
    // The marker's first byte acts as a code in the video space: 0 leaves the pixel, 1 brightens
    // it by 48, 2 darkens it by 60, and the colour triple is drawn as it is. The four kinds repeat
    // every four columns.
    const Bytes marker = plane(8, 6, 3, [](int x, int, unsigned char* p) {
        const unsigned char kinds[4][3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {180, 40, 50}};
        std::memcpy(p, kinds[x % 4], 3);
    });
    const Bytes marked = render(kVideo, ir, nullptr, &marker);
    EXPECT_EQ(at(marked, 0, 0)[0], y0);
    // The result stays within the video range of 16 to 235. From 187 upwards, adding 48 reaches or
    // passes 235; below 77, subtracting 60 gives 16 or less.
    EXPECT_EQ(at(marked, 1, 0)[0], y0 >= 187 ? 235 : y0 + 48);
    EXPECT_EQ(at(marked, 2, 0)[0], y0 < 77 ? 16 : y0 - 60);
    const unsigned char colour[3] = {180, 40, 50};
    EXPECT_EQ(std::memcmp(at(marked, 3, 0), colour, 3), 0);
    // Over the infrared picture in the RGB space 1 no marker has an effect, the colours neither;
    // other spaces take every marker pixel.
    const Bytes plainRgb = render(1, ir);
    EXPECT_EQ(render(1, ir, nullptr, &marker), plainRgb);
    // Over the visual picture space 1 draws the colours.
    const Bytes visual = plane(8, 6, 3, [](int, int, unsigned char* p) { std::memcpy(p, "\x5a\x80\x80", 3); });
    const Bytes visualMarked = render(1, Bytes{}, &visual, &marker);
    EXPECT_EQ(std::memcmp(at(visualMarked, 3, 0), colour, 3), 0);
    // Kind 1 changes nothing over the visual picture in space 1, unlike the drawn colour in column
    // 3.
    EXPECT_EQ(std::memcmp(at(visualMarked, 1, 0), at(render(1, Bytes{}, &visual), 1, 0), 3), 0);
    const Bytes markedOther = render(kRgb, ir, nullptr, &marker);
    EXPECT_EQ(std::memcmp(at(markedOther, 1, 0), marker.data() + 32 + 3, 3), 0);
    EXPECT_EQ(std::memcmp(at(markedOther, 0, 0), marker.data() + 32, 3), 0);  // kind 0 as well
    // Guards the check above: without a marker this pixel is not already equal to the marker's
    // kind 0 bytes, so the match shows that the marker was copied.
    EXPECT_NE(std::memcmp(at(render(kRgb, ir), 0, 0), marker.data() + 32, 3), 0);
    // A marker of another size is left out with a log line.
    sitest::LogCapture log;
    const Bytes wrong = plane(8, 5, 3, [](int, int, unsigned char* p) { p[0] = 200; });
    EXPECT_EQ(render(kVideo, ir, nullptr, &wrong), plain);
    EXPECT_EQ(sitest::LogCapture::matching({"marker image"}).size(), 1u);

    // An RGBA overlay over the RGB picture: (overlay a + (255 - a) pixel) / 256.
    const Bytes overlay = plane(8, 6, 4, [](int x, int, unsigned char* p) {
        // Alpha rises from 0 to 252 over the eight columns, which covers the fully transparent
        // case and several mixtures.
        const unsigned char rgba[4] = {250, 20, 100, static_cast<unsigned char>(x * 36)};
        std::memcpy(p, rgba, 4);
    });
    // The inserted block is an 8-byte header followed by a complete plane record, including that
    // record's own 32-byte header.
    Bytes block(8, 0);
    const std::uint16_t header[4] = {53, 0, 1, 0};  // raw plane, visible
    std::memcpy(block.data(), header, 8);
    block.insert(block.end(), overlay.begin(), overlay.end());
    VREX::CResourceValue value = sitest::transparentValue(block, 100);
    ASSERT_EQ(image().GetIROverlayData()->InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);
    const Bytes over = render(kRgb, ir);
    for (int x = 0; x < 8; ++x) {
        const int a = x * 36;
        for (int c = 0; c < 3; ++c) {
            // A pixel with alpha 0 is left alone and not put through the formula, which would
            // darken it slightly: 255 * 100 / 256 is 99. At alpha 252 an overlay value of 250 over
            // 100 gives (63000 + 300) / 256 = 247. The base pixel was rendered in space 1, so this
            // check also needs both RGB spaces to give equal infrared colours.
            const int expected = a == 0 ? at(plainRgb, x, 0)[c]
                                        : (overlay[32 + 4 * x + c] * a + (255 - a) * at(plainRgb, x, 0)[c]) / 256;
            EXPECT_EQ(at(over, x, 0)[c], expected) << x << "," << c;
        }
    }
}

// Without an output size the picture has the infrared image's size: a marker or an overlay
// larger than the infrared image enlarges the working size, does not fit the picture, and the
// infrared image is shown alone. Asked for the working size, the picture takes the marker.
TEST_F(Colorizer, WithoutAnOutputSizeAnEnlargingMarkerOrOverlayLeavesTheInfraredImageAlone) {
    const Bytes ir = irPlane(8, 6, [](int x, int y) { return 1000 + 30 * x + y; });
    const Bytes plain = render(kVideo, ir);
    const unsigned char colour[3] = {200, 40, 50};
    const Bytes marker = plane(16, 12, 3, [&](int, int, unsigned char* p) { std::memcpy(p, colour, 3); });
    const Bytes marked = render(kVideo, ir, nullptr, &marker);
    EXPECT_EQ(colorizerHeaderOf(marked).imageWidth, 8);
    EXPECT_EQ(marked, plain);

    // Here the picture is as large as the 16 x 12 marker, so the marker fits and is drawn up to
    // the last corner.
    GEOMETRIC_INFO_T output{};
    output.imageWidth = 16;
    output.imageHeight = 12;
    const Bytes asked = render(kVideo, ir, nullptr, &marker, 0, &output);
    ASSERT_EQ(colorizerHeaderOf(asked).imageWidth, 16);
    EXPECT_EQ(std::memcmp(at(asked, 15, 11), colour, 3), 0);

    Bytes block(8, 0);
    const std::uint16_t header[4] = {53, 0, 1, 0};  // raw plane, visible
    std::memcpy(block.data(), header, 8);
    const Bytes overlay = plane(16, 12, 4, [](int, int, unsigned char* p) {
        const unsigned char rgba[4] = {250, 20, 100, 255};
        std::memcpy(p, rgba, 4);
    });
    // The overlay is fully opaque and larger than the infrared image, so any use of it would show
    // in the comparison with the plain picture.
    block.insert(block.end(), overlay.begin(), overlay.end());
    VREX::CResourceValue value = sitest::transparentValue(block, 100);
    ASSERT_EQ(image().GetIROverlayData()->InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);
    EXPECT_EQ(render(kVideo, ir), plain);
}

// Colour mode 1 greys the visual image where it is shown for itself (without blending), never
// in blending, which mixes its colours.
TEST_F(Colorizer, ColourModeOneGreysTheVisualImageOnlyOutsideBlending) {
    const Bytes ir = irPlane(16, 12, kRamp);
    const Bytes visual = visualPlane(16, 12, [](int x, int y) {
        return YCBCR_T{static_cast<std::uint8_t>(10 * x + y), static_cast<std::uint8_t>(100 + x), 140};
    });
    fusion().fusionMode = 1;
    fusion().zoomFactor = 1.0f;
    fusion().colorMode = 1;
    fusion().useBlending = 1;
    // With a blend of 0 the picture is the visual image alone. Its chroma of 100 to 115 and 140
    // differs from the neutral 128, so greying would be noticed at once.
    fusion().blend = 0.0f;
    const Bytes blended = render(kFull, ir, &visual);
    EXPECT_TRUE(std::equal(blended.begin() + 32, blended.end(), visual.begin() + 32));

    fusion().useBlending = 0;
    fusion().useLevelSpan = 0;  // every pixel shows the visual image
    const Bytes shown = render(kFull, ir, &visual);
    // Steps through whole pixels: the luminance must be the visual one, while both chroma bytes
    // are neutral.
    for (std::size_t i = 32; i < shown.size(); i += 3) {
        ASSERT_EQ(shown[i], visual[i]) << i;
        ASSERT_EQ(shown[i + 1], 128) << i;
        ASSERT_EQ(shown[i + 2], 128) << i;
    }
}

TEST_F(Colorizer, AnOutputSizeOfItsOwnScalesTheInfraredImageAloneBetweenBorders) {
    const Bytes ir = irPlane(8, 6, [](int x, int y) { return 1000 + 30 * x + y; });
    const Bytes plain = render(kVideo, ir);
    GEOMETRIC_INFO_T output{};
    output.imageWidth = 24;
    output.imageHeight = 6;
    const Bytes wide = render(kVideo, ir, nullptr, nullptr, 0, &output);
    EXPECT_EQ(colorizerHeaderOf(wide).imageWidth, 24);
    // This black has a luminance of 0 although the space is video range. It differs from the 16
    // used where a fused visual image has no pixel.
    const unsigned char black[3] = {0, 128, 128};
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 24; ++x) {
            // The height limits the scale to 1, so the 8 columns sit in the middle with (24 - 8) /
            // 2 = 8 border columns on each side.
            const unsigned char* expected = x < 8 || x >= 16 ? black : at(plain, x - 8, y);
            ASSERT_EQ(std::memcmp(at(wide, x, y), expected, 3), 0) << x << "," << y;
        }
    }
    // One side given: the other follows the aspect ratio.
    output.imageHeight = 0;
    output.imageWidth = 16;
    const Bytes doubled = render(kVideo, ir, nullptr, nullptr, 0, &output);
    EXPECT_EQ(colorizerHeaderOf(doubled).imageHeight, 12);
    EXPECT_EQ(std::memcmp(at(doubled, 15, 11), at(plain, 7, 5), 3), 0);
}

// Sets up two isotherms in the measurement part, reads the list the colorizer derives from them,
// and then checks which entry wins where bands overlap. The first isotherm yields one entry and
// the dual one two, so the fourth entry is the first disabled one.
TEST_F(Colorizer, IsothermsOfTheMeasurementPartColourThePicture) {
    CMeasureData* measure = container.GetMeasureData(Image::SYSIMG_TYPE_MAIN);
    bool active = false;
    CMIsotherm* above = measure->GetMIsotherm(1, active);
    ASSERT_NE(above, nullptr);
    above->SetIsotherm(MF_ISO_ABOVE, MF_ISO_ATTR_SOLID, MF_ISO_COL_GREEN, nullptr, 1300, 1000, false);
    // The limits are recalculated with the image's measurement conversion before the isotherm is
    // switched on and before the colorizer reads it.
    above->RecalcLatchedLimits(basic->GetMeasureConv());
    above->SetActive(true, basic);
    CMIsotherm* dual = measure->GetMIsotherm(2, active);
    dual->SetIsotherm(MF_ISO_DUAL_ABOVE, MF_ISO_ATTR_SOLID, MF_ISO_COL_YCBCR, nullptr, 900, 800, false);
    const YCBCR_T own{90, 30, 220};
    // The second call changes only the colour; the KEEP arguments leave the type, attribute and
    // both limits as the first call set them.
    dual->SetIsotherm(MF_ISO_KEEP, MF_ISO_ATTR_KEEP, MF_ISO_COL_KEEP, &own, CMIsotherm::kKeepSignal,
                      CMIsotherm::kKeepSignal, false);
    dual->RecalcLatchedLimits(basic->GetMeasureConv());
    dual->SetActive(true, basic);

    CImageColorizer colorizer(&image(), nullptr, 0, kVideo, 0, false);
    CImageColorizer::ISO_DATA_T iso[14];
    EXPECT_EQ(colorizer.GetIsotherms(nullptr), ERR_BAD_DATA);  // nowhere to write: refused
    ASSERT_EQ(colorizer.GetIsotherms(iso), ERR_OK);
    EXPECT_EQ(iso[0].low, 1300);
    // A band that is open upwards ends at the overflow limit of 65534 from the fixture.
    EXPECT_EQ(iso[0].high, 65534);
    EXPECT_EQ(iso[0].Cb, 72);  // green
    // The dual isotherm is split at its first limit: one band from 800 to 900 in the own colour,
    // and another from 900 upwards.
    EXPECT_EQ(iso[1].low, 800);
    EXPECT_EQ(iso[1].high, 900);
    EXPECT_EQ(iso[1].Cr, 220);
    EXPECT_EQ(iso[2].low, 900);
    EXPECT_EQ(iso[2].high, 65534);
    EXPECT_EQ(iso[2].Y, 90);
    EXPECT_EQ(iso[2].Cb, 256 - 30);  // the second band's chroma is complementary
    EXPECT_EQ(iso[2].Cr, 256 - 220);
    EXPECT_EQ(iso[3].enabled, 0);

    const Bytes ir = irPlane(4, 1, [](int x, int) { return 700 + 200 * x; });  // 700, 900, 1100, 1300
    Bytes picture;
    ASSERT_EQ(colorizer.Convert(ir.data(), ir.size(), nullptr, 0, nullptr, 0, picture), ERR_OK);
    // The later entries of the list win: the second band over the first and over isotherm 1.
    EXPECT_EQ(at(picture, 1, 0)[2], 36);  // 900
    EXPECT_EQ(at(picture, 2, 0)[2], 36);
    // At 1300 the first isotherm matches too and would give a Cb of 72, but the second band comes
    // later in the list and gives 256 - 30 = 226.
    EXPECT_EQ(at(picture, 3, 0)[1], 226);  // 1300
    EXPECT_NE(at(picture, 0, 0)[2], 36);
    EXPECT_NE(at(picture, 0, 0)[2], 220);
    // With the second isotherm off, isotherm 1 shows above 1300.
    dual->SetActive(false, basic);
    // The same colorizer object is kept, so its records are refreshed through Init after the
    // isotherm was switched off and before the next conversion.
    ASSERT_EQ(colorizer.Init(&image(), nullptr, 0, kVideo, CImageColorizer::UPDATE_RECORDS), ERR_OK);
    ASSERT_EQ(colorizer.Convert(ir.data(), ir.size(), nullptr, 0, nullptr, 0, picture), ERR_OK);
    EXPECT_EQ(at(picture, 3, 0)[1], 72);
    EXPECT_NE(at(picture, 2, 0)[1], 72);
}

TEST_F(Colorizer, TurningAVisualImage) {
    // The mean of two horizontal neighbours, weighted between two rows.
    const Bytes src = visualPlane(12, 10, [](int x, int y) {
        return YCBCR_T{static_cast<std::uint8_t>(10 * x), static_cast<std::uint8_t>(20 * y), 7};
    });
    std::vector<unsigned char> target(12 * 10 * 3);
    std::vector<std::uint8_t> covered;
    // The centre arguments name the source point shown at the middle of the target, here source
    // (6, 5.25) at target (6, 5). The optional vector receives one flag per target pixel that says
    // whether the source covered it.
    ASSERT_EQ(CImageColorizer::RotateImage(src.data() + 32, 12, 10, target.data(), 12, 10, 6.0, 5.25, 1.0, 0.0, &covered),
              ERR_OK);
    // Target (6, 5) reads source (6, 5.25): Y (60 + 70) / 2 = 65, Cb 20 * 5.25 = 105.
    EXPECT_EQ(target[(5 * 12 + 6) * 3], 65);
    // The row weights are 0.75 for row 5 and 0.25 for row 6, so 0.75 * 100 + 0.25 * 120 = 105.
    EXPECT_EQ(target[(5 * 12 + 6) * 3 + 1], 105);
    EXPECT_EQ(covered[5 * 12 + 6], 1);
    // Within two pixels of the border: black and not covered.
    EXPECT_EQ(target[(0 * 12 + 0) * 3], 0);
    EXPECT_EQ(target[(0 * 12 + 0) * 3 + 1], 128);
    EXPECT_EQ(covered[0], 0);
    // Target (6, 8) reads rows 8 and 9, the last: within the border. Target (6, 9) would read
    // below the last row: 0 in every channel.
    EXPECT_EQ(target[(8 * 12 + 6) * 3 + 1], 128);
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(target[(9 * 12 + 6) * 3 + ch], 0) << ch;
    }
    EXPECT_EQ(covered[9 * 12 + 6], 0);
    // A quarter turn clockwise: the target's right side shows the source's top.
    ASSERT_EQ(CImageColorizer::RotateImage(src.data() + 32, 12, 10, target.data(), 12, 10, 6.0, 5.0, 1.0, 90.0, nullptr),
              ERR_OK);
    EXPECT_EQ(target[(5 * 12 + 8) * 3 + 1], 20 * 3);  // (8, 5): source row 5 - 2
    // A zoom of 0 is refused with a status for bad parameters.
    EXPECT_EQ(CImageColorizer::RotateImage(src.data() + 32, 12, 10, target.data(), 12, 10, 6.0, 5.0, 0.0, 0.0, nullptr),
              ERR_BAD_PARAMETER);
}

TEST_F(Colorizer, TheVisualImageAlone) {
    const Bytes visual = visualPlane(16, 12, [](int x, int y) {
        return YCBCR_T{static_cast<std::uint8_t>(10 * x + y), 90, static_cast<std::uint8_t>(100 + y)};
    });
    const Bytes copied = render(kFull, {}, &visual);
    EXPECT_TRUE(std::equal(copied.begin() + 32, copied.end(), visual.begin() + 32));
    EXPECT_EQ(render(kVideo, {}, &visual), copied);  // both YCbCr spaces copy
    // A zoom of 2 shows the centre.
    JPEG_META_DATA_T& meta = *image().GetJPEGMetaData()->GetJpegMetaData();
    meta.zoomActive = 1;
    meta.zoom = 2.0f;
    // The window of 8 x 6 starts at column (16 - 8) / 2 = 4 and row 3, and the pan moves it to
    // column 5. The picture's last pixel then shows column 5 + 7 and row 3 + 5.
    meta.zoomPanX = 1;
    const Bytes zoomed = render(kFull, {}, &visual);
    EXPECT_EQ(std::memcmp(at(zoomed, 0, 0), visual.data() + 32 + (3 * 16 + 5) * 3, 3), 0);
    EXPECT_EQ(std::memcmp(at(zoomed, 15, 11), visual.data() + 32 + ((3 + 5) * 16 + 5 + 7) * 3, 3), 0);
    // One whole pixel is missing at the end, so the visual plane is held to its exact size even
    // when it is the only input.
    Bytes broken(visual.begin(), visual.end() - 3);
    render(kFull, {}, &broken, nullptr, 0, nullptr, ERR_BAD_DATA);
}

}  // namespace
