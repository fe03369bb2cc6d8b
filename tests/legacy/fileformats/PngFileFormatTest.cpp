// The PNG file format: libpng's own simplified reader checks our files, Pillow and the python
// generator make PNGs of every colour type for our reader.

#include "legacy/fileformats/CPNGfileFormat.h"

#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/platform/ColorSpace.h"
#include "legacy/platform/ErrList.h"
#include "tests/legacy/fileformats/JpegTestSupport.h"

namespace {

using jpegtest::Bytes;
using VREX::CImageBuffer;
using VREX::CPNGfileFormat;

// libpng's simplified reader: the PNG as 8-bit RGB, and whether the file itself is 8-bit RGB.
struct LibpngImage {
    // Set only when the pixels were decoded too, so a file with a good header and damaged image
    // data leaves it false.
    bool ok = false;
    // Describes the PNG as stored, not the pixels in rgb, which libpng converts to RGB whatever
    // the file holds.
    bool rgbFile = false;
    unsigned width = 0;
    unsigned height = 0;
    Bytes rgb;
};

// Decodes a PNG held in memory in libpng's two stages: the begin call parses the header and
// reports the stored format and size, the finish call decodes into our buffer. A failure in either
// stage leaves ok false, so callers check it before the other fields.
LibpngImage libpngRead(const Bytes& png) {
    LibpngImage out;
    png_image image;
    // libpng requires the control structure to be zeroed apart from the version, as it reads the
    // opaque pointer and the flags from it.
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
        return out;
    }
    // The begin call has put the file's own format here. It has to be compared before the next
    // line overwrites it with the format we ask for, or the test would be true for grey, palette
    // and alpha files as well.
    out.rgbFile = image.format == PNG_FORMAT_RGB;
    image.format = PNG_FORMAT_RGB;
    out.width = image.width;
    out.height = image.height;
    // The size macro works from the format, width and height now in the structure, so the format
    // must be set first. A 97 x 41 RGB image takes 97 * 41 * 3 = 11931 bytes.
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which lets the result be compared directly with
    // a plain pixel vector. The null arguments are the background colour and the colour map, which
    // opaque RGB output does not use.
    out.ok = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return out;
}

// Converts packed 3-byte pixels one by one with the platform's own colour conversion, so expected
// values come from the same arithmetic as the library's rather than from a second formula.
Bytes toYCbCr(const Bytes& rgb) {
    Bytes out(rgb.size());
    // The bound is on the last byte of the triple, so an empty vector is not touched and an
    // incomplete last pixel would stay zero in the output instead of being read past its end.
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        ConvertRGBtoYCBCR(reinterpret_cast<const RGB_T*>(&rgb[i]), reinterpret_cast<YCBCR_T*>(&out[i]), 0);
    }
    return out;
}

// The opposite direction of toYCbCr. Rounding to 8 bits means that a trip through both need not
// give back the same bytes, so exact comparisons here convert one way only.
Bytes toRgb(const Bytes& ycbcr) {
    Bytes out(ycbcr.size());
    for (std::size_t i = 0; i + 2 < ycbcr.size(); i += 3) {
        ConvertYCBCRtoRGB(reinterpret_cast<const YCBCR_T*>(&ycbcr[i]), reinterpret_cast<RGB_T*>(&out[i]), 0);
    }
    return out;
}

// Writes through the memory form and takes over the array it hands back. The check is an EXPECT
// because gtest's ASSERT macros return without a value and cannot be used in a function that
// returns one.
Bytes writePng(const CImageBuffer& buffer) {
    char* data = nullptr;
    unsigned size = 0;
    EXPECT_EQ(CPNGfileFormat().WriteFile(buffer, &data, size), ERR_OK);
    // The bytes are copied before the array is released. The array belongs to the caller and is
    // freed with delete[], not free().
    const Bytes bytes(data, data + size);
    delete[] data;
    return bytes;
}

// Gives the pixels of the visual part without the 32-byte header in front of them. A part shorter
// than the header gives an empty vector, which also keeps begin() + 32 from running past the end.
Bytes pixelsOf(const CImageBuffer& buffer) {
    const Bytes picture = jpegtest::partBytes(buffer, CImageBuffer::PART_VISUAL_IMAGE);
    return picture.size() < 32 ? Bytes() : Bytes(picture.begin() + 32, picture.end());
}

// The buffer holds YCbCr pixels, so the RGB that libpng decodes must equal the source after one
// conversion, byte for byte, as PNG itself is lossless.
TEST(PngFileFormat, LibpngReadsOurFileAsRgb) {
    quarn::testing::ScratchDirectory scratch;
    const Bytes pixels = jpegtest::scene(97, 41, 3);
    CImageBuffer buffer(0);
    jpegtest::addPart(buffer, CImageBuffer::PART_VISUAL_IMAGE, jpegtest::picture(97, 41, pixels));
    const Bytes png = writePng(buffer);
    const LibpngImage image = libpngRead(png);
    ASSERT_TRUE(image.ok);
    EXPECT_TRUE(image.rgbFile);
    EXPECT_EQ(image.width, 97u);
    EXPECT_EQ(image.height, 41u);
    EXPECT_EQ(image.rgb, toRgb(pixels));
    const std::string path = scratch / "out.png";
    // The path form must produce the same bytes as the memory form. OVERWRITE_NEVER is enough
    // because the scratch folder has no out.png yet.
    ASSERT_EQ(CPNGfileFormat().WriteFile(buffer, path.c_str(), VREX::OVERWRITE_NEVER), ERR_OK);
    EXPECT_EQ(fftest::readBytes(path), png);
}

// Each listing entry pairs a PNG with a file of the raw RGB pixels it should decode to. Both read
// forms, from a path and from memory, must give those pixels as YCbCr.
TEST(PngFileFormat, ReadsEveryColourTypeAsRgb) {
    quarn::testing::ScratchDirectory scratch;
    auto pngs = jpegtest::listing(jpegtest::pillow("pngs", scratch.path()), "png");
    const auto own = jpegtest::listing(jpegtest::jpeggen("pngs", scratch.path()), "png");
    pngs.insert(own.begin(), own.end());
    // The exact count makes the test fail if a generator produces fewer files, which would
    // otherwise only shorten the loop and let it pass.
    ASSERT_EQ(pngs.size(), 11u);
    for (const auto& [name, files] : pngs) {
        SCOPED_TRACE(name);
        const Bytes expected = toYCbCr(fftest::readBytes(files.at(1)));
        CImageBuffer fromFile(0);
        ASSERT_EQ(CPNGfileFormat().ReadFile(fromFile, files.at(0).c_str(), 0), ERR_OK);
        EXPECT_EQ(pixelsOf(fromFile), expected);
        const Bytes png = fftest::readBytes(files.at(0));
        CImageBuffer fromMemory(0);
        ASSERT_EQ(CPNGfileFormat().ReadFile(fromMemory, reinterpret_cast<const char*>(png.data()),
                                            static_cast<unsigned>(png.size()), 0),
                  ERR_OK);
        EXPECT_EQ(pixelsOf(fromMemory), expected);
    }
}

// Reads one 320 x 240 PNG into rectangles of several sizes. The picture keeps its proportions, is
// centred in the rectangle, and the scale and offsets used are left in a rescale part.
TEST(PngFileFormat, DesiredRectRescalesThePicture) {
    CImageBuffer source(0);
    jpegtest::addPart(source, CImageBuffer::PART_VISUAL_IMAGE, jpegtest::picture(320, 240, jpegtest::scene(320, 240)));
    const Bytes png = writePng(source);
    // width and height are the rectangle asked for, tw and th the size the picture part must have.
    // scale, x and y are checked only where rescaled is true.
    struct Case {
        int width, height;
        unsigned tw, th;
        bool rescaled;
        double scale;
        int x, y;
    };
    // No rectangle (0 x 0) and one of the picture's own size both leave it unscaled. For 200 x 100
    // the smaller ratio wins: 200 / 320 = 0.625 against 100 / 240 = 0.4167. The picture becomes
    // about 133 pixels wide, which leaves 67 spare columns, 33 of them on the left, and no spare
    // rows.
    const Case cases[] = {
        {0, 0, 320, 240, false, 0, 0, 0},
        {160, 120, 160, 120, true, 0.5, 0, 0},
        {320, 240, 320, 240, false, 0, 0, 0},
        {200, 100, 200, 100, true, 100.0 / 240, 33, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        CImageBuffer buffer(0);
        // The format has to be allowed before the read, since it is the read that switches the
        // file mode checked below.
        ASSERT_EQ(buffer.AllowFormat(VREX::FILEFORMAT_PNG_NO_IR, true), ERR_OK);
        jpegtest::setRect(buffer, CImageBuffer::PART_VISUAL_IMAGE, c.width, c.height);
        ASSERT_EQ(CPNGfileFormat().ReadFile(buffer, reinterpret_cast<const char*>(png.data()),
                                            static_cast<unsigned>(png.size()), 0),
                  ERR_OK);
        const Bytes picture = jpegtest::partBytes(buffer, CImageBuffer::PART_VISUAL_IMAGE);
        // The part covers the whole rectangle, borders included: 200 x 100 gives 32 + 60000 bytes
        // although the scaled picture is narrower.
        EXPECT_EQ(picture.size(), 32 + std::size_t{c.tw} * c.th * 3);
        EXPECT_EQ(jpegtest::geometryOf(picture).width, c.tw);
        EXPECT_EQ(jpegtest::partRevision(buffer, CImageBuffer::PART_VISUAL_IMAGE), 1637u);
        EXPECT_EQ(buffer.GetFileMode(), VREX::FILEFORMAT_PNG_NO_IR);
        // The rescale part must be absent, not merely neutral, when the picture kept its size.
        EXPECT_EQ(!jpegtest::partBytes(buffer, CImageBuffer::PART_RESCALE).empty(), c.rescaled);
        if (c.rescaled) {
            const CImageBuffer::RESCALE_T rescale = jpegtest::rescaleOf(buffer);
            EXPECT_DOUBLE_EQ(rescale.scale, c.scale);
            EXPECT_EQ(rescale.xOffset, c.x);
            EXPECT_EQ(rescale.yOffset, c.y);
        }
    }
    // Where the buffer does not allow mode 27, the mode stays.
    CImageBuffer strict(0);
    ASSERT_EQ(strict.AllowFormat(VREX::FILEFORMAT_PNG_NO_IR, false), ERR_OK);
    ASSERT_EQ(CPNGfileFormat().ReadFile(strict, reinterpret_cast<const char*>(png.data()),
                                        static_cast<unsigned>(png.size()), 0),
              ERR_OK);
    EXPECT_EQ(strict.GetFileMode(), VREX::FILEFORMAT_FFF);
}

// Sends each luma value from 16 to 235 through a write and a read with neutral chroma. The pixels
// pass through 8-bit RGB on the way, so a difference of 1 from rounding is accepted.
TEST(PngFileFormat, GreyPicturesKeepTheirLuma) {
    Bytes pixels;
    // 220 values fill the 22 x 10 picture exactly, one pixel for each value.
    for (unsigned i = 0; i < 220; ++i) {
        pixels.insert(pixels.end(), {static_cast<unsigned char>(16 + i), 128, 128});
    }
    CImageBuffer buffer(0);
    jpegtest::addPart(buffer, CImageBuffer::PART_VISUAL_IMAGE, jpegtest::picture(22, 10, pixels));
    const Bytes png = writePng(buffer);
    CImageBuffer back(0);
    ASSERT_EQ(CPNGfileFormat().ReadFile(back, reinterpret_cast<const char*>(png.data()),
                                        static_cast<unsigned>(png.size()), 0),
              ERR_OK);
    const Bytes read = pixelsOf(back);
    // Has to stop the test on a mismatch, because the loop indexes both vectors by the length of
    // read.
    ASSERT_EQ(read.size(), pixels.size());
    for (std::size_t i = 0; i < read.size(); i += 3) {
        EXPECT_NEAR(read[i], pixels[i], 1) << i / 3;
        EXPECT_NEAR(read[i + 1], 128, 1);
        EXPECT_NEAR(read[i + 2], 128, 1);
    }
}

// Separates the refusals by cause: a buffer with no parts, one with parts but no visual one, and a
// visual part whose length does not fit its header. Each must leave the existing file alone even
// under OVERWRITE_REPLACE.
TEST(PngFileFormat, WritingNeedsAMatchingVisualPart) {
    quarn::testing::ScratchDirectory scratch;
    const std::string path = scratch / "kept.png";
    fftest::writeBytes(path, {9, 9, 9});
    CImageBuffer empty(0);
    EXPECT_EQ(CPNGfileFormat().WriteFile(empty, path.c_str(), VREX::OVERWRITE_REPLACE), ERR_BAD_POINTER);
    CImageBuffer others(0);
    jpegtest::addRecord(others, FFF_TAG_TEXT_COMMENT, {1, 2, 3});
    EXPECT_EQ(CPNGfileFormat().WriteFile(others, path.c_str(), VREX::OVERWRITE_REPLACE), ERR_BAD_PARAMETER);
    CImageBuffer wrong(0);
    // 4 x 4 pixels need 48 bytes, so 47 is one short. The good picture further down has exactly
    // 48.
    jpegtest::addPart(wrong, CImageBuffer::PART_VISUAL_IMAGE, jpegtest::picture(4, 4, Bytes(47, 1)));
    EXPECT_EQ(CPNGfileFormat().WriteFile(wrong, path.c_str(), VREX::OVERWRITE_REPLACE), ERR_BAD_DATA);
    char* data = nullptr;
    unsigned size = 0;
    EXPECT_EQ(CPNGfileFormat().WriteFile(wrong, &data, size), ERR_BAD_DATA);
    // On failure the memory form hands back no array, so the caller has nothing to free.
    EXPECT_EQ(data, nullptr);
    CImageBuffer headless(0);
    jpegtest::addPart(headless, CImageBuffer::PART_VISUAL_IMAGE, Bytes(10, 3));  // shorter than its header
    EXPECT_EQ(CPNGfileFormat().WriteFile(headless, &data, size), ERR_BAD_DATA);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(fftest::readBytes(path), (Bytes{9, 9, 9}));
    CImageBuffer good(0);
    jpegtest::addPart(good, CImageBuffer::PART_VISUAL_IMAGE, jpegtest::picture(4, 4, Bytes(48, 100)));
    // A valid picture does not override the overwrite rule: the same buffer is refused here and
    // accepted by the replace on the next line.
    EXPECT_EQ(CPNGfileFormat().WriteFile(good, path.c_str(), VREX::OVERWRITE_NEVER), ERR_DUPLICATE_FILENAME);
    EXPECT_EQ(CPNGfileFormat().WriteFile(good, path.c_str(), VREX::OVERWRITE_REPLACE), ERR_OK);
    EXPECT_EQ(fftest::readBytes(path), writePng(good));
}

// The memory forms refuse no bytes to read and no pointer to hand the PNG back through.
TEST(PngFileFormat, NullMemoryArgumentsAreRefused) {
    CImageBuffer buffer(0);
    // The length of 100 shows that the null pointer alone causes the refusal, not an empty input.
    EXPECT_EQ(CPNGfileFormat().ReadFile(buffer, static_cast<const char*>(nullptr), 100, 0), ERR_BAD_POINTER);
    EXPECT_EQ(buffer.GetNumParts(), 0u);
    CImageBuffer good(0);
    jpegtest::addPart(good, CImageBuffer::PART_VISUAL_IMAGE, jpegtest::picture(4, 4, Bytes(48, 100)));
    // An arbitrary value that must survive the refused call, showing that the size is not written
    // before the pointer is checked.
    unsigned size = 7;
    EXPECT_EQ(CPNGfileFormat().WriteFile(good, nullptr, size), ERR_BAD_POINTER);
    EXPECT_EQ(size, 7u);
}

// A path is opened before the picture is looked up: a target that the overwrite rule refuses
// gives the open's status, and a target it accepts is left as it was by the missing picture.
TEST(PngFileFormat, TheTargetIsOpenedBeforeThePictureIsLookedUp) {
    quarn::testing::ScratchDirectory scratch;
    const std::string existing = scratch / "existing.png";
    const std::string missing = scratch / "missing.png";
    // An empty buffer gives ERR_BAD_POINTER once the target is open, so that status marks the rows
    // where the open succeeded. The other statuses come from the open itself.
    const struct {
        const char* name;
        std::string path;
        VREX::OVERWRITE_T mode;
        unsigned status;
    } cases[] = {
        {"never, existing", existing, VREX::OVERWRITE_NEVER, ERR_DUPLICATE_FILENAME},
        {"update, missing", missing, VREX::OVERWRITE_UPDATE, ERR_CANT_OPEN_FILE_FOR_WRITING},
        {"append acts as update, missing", missing, VREX::OVERWRITE_APPEND, ERR_CANT_OPEN_FILE_FOR_WRITING},
        {"never, missing", missing, VREX::OVERWRITE_NEVER, ERR_BAD_POINTER},
        {"update, existing", existing, VREX::OVERWRITE_UPDATE, ERR_BAD_POINTER},
        {"replace, existing", existing, VREX::OVERWRITE_REPLACE, ERR_BAD_POINTER},
    };
    const CImageBuffer empty(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten for each case, so that damage done by one case cannot carry over into the
        // next.
        fftest::writeBytes(existing, {9, 9, 9});
        EXPECT_EQ(CPNGfileFormat().WriteFile(empty, c.path.c_str(), c.mode), c.status);
        EXPECT_EQ(fftest::readBytes(existing), (Bytes{9, 9, 9}));
        // Matters most for the "never, missing" row: its open succeeds on a new path, and the
        // failure that follows must not leave a file there.
        EXPECT_FALSE(std::filesystem::exists(missing));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1) << "no stray file";
    }
}

// Damages a valid PNG in different ways and expects one status for them all, from memory and from
// a path, with no part added to the buffer.
TEST(PngFileFormat, MalformedPngsFailCleanly) {
    CImageBuffer source(0);
    jpegtest::addPart(source, CImageBuffer::PART_VISUAL_IMAGE, jpegtest::picture(30, 20, jpegtest::scene(30, 20)));
    const Bytes png = writePng(source);
    Bytes badCrc = png;
    // A PNG starts with 8 signature bytes, then IHDR's length at 8, its type at 12, its 13 data
    // bytes at 16 to 28 and its checksum at 29 to 32.
    badCrc[29] ^= 0x40;  // inside IHDR's checksum
    Bytes wide = png;
    // The width is big-endian in bytes 16 to 19. Setting the upper two to 00 01 turns 30 into
    // 0x0001001E = 65566.
    wide[16] = 0x00;
    wide[17] = 0x01;  // width 65536 + 30
    // The checksum is made again over the type and data, 4 + 13 = 17 bytes from offset 12. Without
    // this the file would be refused for its checksum and the width would not be tested.
    const std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, &wide[12], 17));
    wide[29] = static_cast<unsigned char>(crc >> 24);
    wide[30] = static_cast<unsigned char>(crc >> 16);
    wide[31] = static_cast<unsigned char>(crc >> 8);
    wide[32] = static_cast<unsigned char>(crc);
    // The first cut of 30 bytes takes more than the 12 of the closing IEND chunk. The second keeps
    // 20 bytes, so the header ends right after the width.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"truncated in the data", Bytes(png.begin(), png.end() - 30)},
        {"truncated in the header", Bytes(png.begin(), png.begin() + 20)},
        {"header checksum", badCrc},
        {"wider than 65535", wide},
        {"not a PNG", Bytes(100, 0x11)},
        {"empty", Bytes()},
    };
    quarn::testing::ScratchDirectory scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CImageBuffer buffer(0);
        // data() of an empty vector may be null, and a null pointer is refused with
        // ERR_BAD_POINTER. The literal gives a valid pointer with length 0, so the case tests
        // empty input instead.
        const char* data = c.bytes.empty() ? "" : reinterpret_cast<const char*>(c.bytes.data());
        EXPECT_EQ(CPNGfileFormat().ReadFile(buffer, data, static_cast<unsigned>(c.bytes.size()), 0), ERR_NOHANDLE);
        EXPECT_EQ(buffer.GetNumParts(), 0u);
        const std::string path = scratch / "bad.png";
        fftest::writeBytes(path, c.bytes);
        EXPECT_EQ(CPNGfileFormat().ReadFile(buffer, path.c_str(), 0), ERR_NOHANDLE);
    }
    CImageBuffer buffer(0);
    // A file that cannot be opened has its own status, distinct from the ERR_NOHANDLE of a file
    // that opens but holds no usable PNG.
    EXPECT_EQ(CPNGfileFormat().ReadFile(buffer, "/nonexistent/x.png", 0), ERR_CANT_OPEN_FILE_FOR_READING);
}

}  // namespace
