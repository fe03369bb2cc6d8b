// The colour-mask, overlay and GWES pixel parts.
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/CPixelCompress.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/GeometricInfo.h"
#include "legacy/systemimage/CAltColorSchemeData.h"
#include "legacy/systemimage/CFrameBufferNode.h"
#include "legacy/systemimage/CGWESPixelData.h"
#include "legacy/systemimage/CImageOverlayData.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace {

using sitest::bytesOf;
using Bytes = std::vector<unsigned char>;
using Image = CSystemImage;
using VREX::CResourceValue;

// The default revision 100 is one the mask and overlay accept, while the tests below see 99 and
// 200 refused. A test that probes this limit passes its own revision.
CResourceValue maskValueOf(const Bytes& bytes, unsigned int revision = 100) {
    return sitest::transparentValue(bytes, revision);
}

// A raw plane: the header, then the pixels.
Bytes rawPlane(std::uint16_t width, std::uint16_t height, std::uint16_t pixelSize, const Bytes& pixels) {
    // ASSERT macros need a void function, so a wrong pixel count is reported here and the plane is
    // still built. Widening width to size_t first keeps the product out of int arithmetic.
    EXPECT_EQ(pixels.size(), std::size_t{width} * height * pixelSize);
    // The header takes 32 bytes, of which the first six are filled: pixel size, width and height
    // as 16-bit words in the machine's own byte order. A 4 x 2 plane of one-byte pixels is thus 32
    // + 8 = 40 bytes.
    Bytes plane(32, 0);
    const std::uint16_t geometry[] = {pixelSize, width, height};
    std::memcpy(plane.data(), geometry, sizeof geometry);
    plane.insert(plane.end(), pixels.begin(), pixels.end());
    return plane;
}

// The plane's header followed by the PNG stream of its pixels, made by the PNG codec.
Bytes pngPlane(const Bytes& raw) {
    GEOMETRIC_INFO_T header;
    std::memcpy(&header, raw.data(), sizeof header);
    // The 4096 spare bytes leave room for the PNG chunks and for pixels that do not shrink. length
    // goes in as the buffer's capacity and comes back as the stream's size, on which the copy
    // below relies.
    Bytes stream(raw.size() + 4096);
    unsigned int length = static_cast<unsigned int>(stream.size());
    EXPECT_EQ(VREX::CPNGcompress().Compress(raw.data() + 32, header.imageWidth, header.imageHeight,
                                            static_cast<unsigned short>(header.pixelSize * 8), stream.data(), &length),
              0u);
    // The header is copied as it was, so its width, height and pixel size go on describing the
    // decoded pixels and not the compressed stream.
    Bytes plane(raw.begin(), raw.begin() + 32);
    plane.insert(plane.end(), stream.begin(), stream.begin() + length);
    return plane;
}

// libpng's own decoding of the stream behind a plane's header, as grey (1 byte) or RGBA pixels.
Bytes libpngDecode(const Bytes& plane, unsigned int channels) {
    // libpng's simplified reader wants the structure zeroed and its version set before the first
    // call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, plane.data() + 32, plane.size() - 32) == 0) {
        ADD_FAILURE() << image.message;
        return {};
    }
    // The format must be chosen between the two read calls: it selects the conversion, and
    // PNG_IMAGE_SIZE computes the buffer from it. For 4 x 2 pixels that is 8 bytes in grey and 32
    // in RGBA.
    image.format = channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGBA;
    Bytes pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
        ADD_FAILURE() << image.message;
        return {};
    }
    return pixels;
}

// Width, height and pixels of a raw plane (a turn also resets the header's valid area).
std::string shapeOf(const Bytes& plane) {
    // The string may hold zero bytes, since it is built from a range and not from a C string. The
    // bytes behind the header are taken as they are, so a PNG plane has to be decoded before its
    // shape is compared.
    GEOMETRIC_INFO_T header;
    std::memcpy(&header, plane.data(), sizeof header);
    return std::to_string(header.imageWidth) + "x" + std::to_string(header.imageHeight) + ":" +
           std::string(plane.begin() + 32, plane.end());
}

Bytes recordBytes(const ALT_COLOR_SCHEME_T& record) {
    Bytes bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

Bytes concat(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Gives each test a stand-alone container and borrowed pointers to the mask and overlay parts of
// its current image. The container owns both parts, so the pointers hold only while it lives.
// record is a template whose maskStorage stays 0, a value the mask refuses, so a test sets 1 (raw)
// or 2 (PNG) before inserting it with a plane.
class MaskAndOverlay : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use mask and
        // overlay without checking them again.
        ASSERT_EQ(container.InitStandalone(), ERR_OK);
        mask = image().GetAltColorSchemeData();
        overlay = image().GetIROverlayData();
        ASSERT_TRUE(mask != nullptr && overlay != nullptr && mask->IsInitialized() && overlay->IsInitialized());
        // The value 53 tells the byte order: read with its two bytes exchanged it is 0x3500, and
        // the part then swaps the record on insertion.
        record.endianTest = 53;
        record.visible = 1;
        record.type = 1;
        record.level = -5;
        record.span = 900;
        record.colorDistr[31] = 7;
        record.color = 10;
        record.colY = 200;
    }

    Image& image() { return container.GetCurrentSysimg(); }

    // Returns the part's error code unchecked, because the tests insert refused blocks as well as
    // accepted ones.
    unsigned int insert(CSystemImagePart& part, const Bytes& bytes, unsigned int revision = 100) {
        CResourceValue value = maskValueOf(bytes, revision);
        return part.InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE);
    }
    // For an expected error the result is empty and the revision is not looked at. On success the
    // revision must be 100, whatever was inserted before, so this helper does not suit blocks of
    // another revision.
    Bytes extract(CSystemImagePart& part, unsigned int expected = ERR_OK) {
        CResourceValue value(CResourceValue::VALUE_TYPE_TRANSPARENT);
        EXPECT_EQ(part.ExtractDataBlock(value, 0, Image::EXTRACT_STATE_STORE), expected);
        if (expected == ERR_OK) {
            EXPECT_EQ(value.GetRevision(), 100u);
        }
        return expected == ERR_OK ? bytesOf(value) : Bytes();
    }
    // Hands a copy of the plane over to the part.
    unsigned int setMask(const Bytes& plane) {
        // The part takes ownership of the copy when it accepts it. A refused plane would stay with
        // the caller, who has no pointer to it here, so this helper is for planes that are
        // expected to be accepted.
        return mask->SetColorMaskPixels(sitest::handedOver(plane), static_cast<unsigned int>(plane.size()));
    }
    // This is more than a read: asking a PNG mask for its pixels decodes it and changes its
    // storage word from 2 to 1. Checks on the stored PNG form therefore have to come before this
    // call.
    Bytes maskPixels() {
        const unsigned char* plane = nullptr;
        unsigned int length = 0;
        EXPECT_EQ(mask->GetColorMaskPixels(&plane, &length), ERR_OK);
        return plane != nullptr ? Bytes(plane, plane + length) : Bytes();
    }

    CSystemImageContainer container{nullptr};
    CAltColorSchemeData* mask = nullptr;
    CImageOverlayData* overlay = nullptr;
    ALT_COLOR_SCHEME_T record{};
};

TEST_F(MaskAndOverlay, ARawMaskIsWrittenAsPngThatLibpngDecodesToThePlane) {
    const Bytes pixels = {0, 1, 1, 0, 1, 0, 0, 255};
    const Bytes raw = rawPlane(4, 2, 1, pixels);
    ASSERT_EQ(raw.size(), 40u);
    ASSERT_EQ(setMask(raw), ERR_OK);
    EXPECT_EQ(mask->GetAltColorScheme()->maskStorage, 1);
    const Bytes block = extract(*mask);
    // The record takes 64 bytes and the plane's header 32, so a longer block must hold at least
    // some of a PNG stream.
    ASSERT_GT(block.size(), 64u + 32u);
    ALT_COLOR_SCHEME_T written;
    std::memcpy(&written, block.data(), sizeof written);
    EXPECT_EQ(written.maskStorage, 2);
    const Bytes plane(block.begin() + 64, block.end());
    EXPECT_EQ(Bytes(plane.begin(), plane.begin() + 32), Bytes(raw.begin(), raw.begin() + 32));
    EXPECT_EQ(libpngDecode(plane, 1), pixels);
    EXPECT_EQ(mask->GetAltColorScheme()->maskStorage, 1);  // the part keeps its raw mask
    EXPECT_EQ(maskPixels(), raw);

    // A larger noisy mask, whose stream need not be smaller than its pixels, is written as well.
    const Bytes noise = sitest::patternBytes(97 * 13, 4);
    // The 97 x 13 = 1261 pattern bytes check that writing does not depend on the stream being
    // shorter than the raw plane.
    ASSERT_EQ(setMask(rawPlane(97, 13, 1, noise)), ERR_OK);
    const Bytes noisy = extract(*mask);
    EXPECT_EQ(libpngDecode(Bytes(noisy.begin() + 64, noisy.end()), 1), noise);
}

TEST_F(MaskAndOverlay, AFileMaskIsDecodedOnceWhenItsPixelsAreAsked) {
    const Bytes pixels = sitest::patternBytes(16 * 9, 2);
    const Bytes raw = rawPlane(16, 9, 1, pixels);
    record.maskStorage = 2;
    const Bytes block = concat(recordBytes(record), pngPlane(raw));
    ASSERT_EQ(insert(*mask, block), ERR_OK);
    // This has to come before maskPixels: once the pixels are asked for, the mask is held raw, and
    // extraction would encode it anew instead of returning the inserted stream.
    EXPECT_EQ(extract(*mask), block);  // a PNG mask goes back as it came
    EXPECT_EQ(mask->GetAltColorScheme()->level, -5);
    EXPECT_EQ(maskPixels(), raw);
    EXPECT_EQ(mask->GetAltColorScheme()->maskStorage, 1);

    // A stream that does not decode is reported and the mask stays as it was.
    Bytes broken = pngPlane(raw);
    broken.resize(32 + 40);  // the stream cut inside its image data
    // Insertion succeeds because the stream is not decoded at this point. The error appears when
    // the pixels are asked for, and the storage word 2 then shows that the failed decoding
    // replaced nothing.
    ASSERT_EQ(insert(*mask, concat(recordBytes(record), broken)), ERR_OK);
    const unsigned char* plane = nullptr;
    unsigned int length = 0;
    EXPECT_NE(mask->GetColorMaskPixels(&plane, &length), ERR_OK);
    EXPECT_EQ(mask->GetAltColorScheme()->maskStorage, 2);
    EXPECT_EQ(extract(*mask), concat(recordBytes(record), broken));
}

TEST_F(MaskAndOverlay, MalformedMaskBlocksAreRefusedWithRecordAndMaskKept) {
    const Bytes raw = rawPlane(5, 4, 1, sitest::patternBytes(20, 3));
    ASSERT_EQ(setMask(raw), ERR_OK);
    const ALT_COLOR_SCHEME_T before = *mask->GetAltColorScheme();
    // Each block is built from the fixture's good record, so a case differs from an acceptable
    // block only in its storage word, its plane or its revision.
    auto withStorage = [&](std::uint16_t storage, const Bytes& plane) {
        ALT_COLOR_SCHEME_T r = record;
        r.maskStorage = storage;
        return concat(recordBytes(r), plane);
    };
    Bytes zeroPixelSize = raw;
    // The pixel size is the header's first word and is 1 here, so on a little-endian machine
    // clearing the low byte makes it 0.
    zeroPixelSize[0] = 0;
    Bytes huge = raw;
    // The raw size would be 4 x 65535 x 65535 = 17179344900 bytes, above the 32-bit limit of
    // 4294967295. The block is refused although its storage word says PNG, so the geometry is
    // checked for that form too.
    const std::uint16_t hugeGeometry[] = {4, 65535, 65535};
    std::memcpy(huge.data(), hugeGeometry, sizeof hugeGeometry);
    struct Case {
        const char* name;
        Bytes block;
        unsigned int revision;
    };
    const Case cases[] = {
        {"raw plane one byte short", withStorage(1, Bytes(raw.begin(), raw.end() - 1)), 100},
        {"raw plane one byte long", withStorage(1, concat(raw, {9})), 100},
        {"plane shorter than its header", withStorage(2, Bytes(raw.begin(), raw.begin() + 20)), 100},
        {"pixel size 0", withStorage(2, zeroPixelSize), 100},
        {"raw size beyond 32 bits", withStorage(2, huge), 100},
        {"storage word 0", withStorage(0, raw), 100},
        {"storage word 3", withStorage(3, raw), 100},
        {"63 bytes", Bytes(63, 1), 100},
        {"revision 99", withStorage(1, raw), 99},
        {"revision 200", withStorage(1, raw), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(insert(*mask, c.block, c.revision), ERR_BAD_DATA);
        // Comparing the whole record and then the pixels after each case shows that a block is
        // checked before anything of it is stored. The mask is already raw, so reading its pixels
        // here does not disturb the next case.
        EXPECT_EQ(std::memcmp(mask->GetAltColorScheme(), &before, sizeof before), 0);
        EXPECT_EQ(maskPixels(), raw);
    }
    // The setter checks alike: a mask of two-byte pixels, no valid header, or no plane. A refused
    // plane stays the caller's, who frees it (the sanitizer run sees a double free otherwise).
    static_assert(std::is_same_v<decltype(&CAltColorSchemeData::SetColorMaskPixels),
                                 unsigned int (CAltColorSchemeData::*)(unsigned char*, unsigned int)>);
    // The first plane is well formed, 2 x 2 x 2 = 8 bytes behind its header, and fails for its
    // pixel size alone. The second is one byte short of a header.
    for (const Bytes& refused : {rawPlane(2, 2, 2, Bytes(8, 1)), Bytes(31, 1)}) {
        // The smart pointer lends the plane with get() and frees it at the end of the pass, as the
        // caller must after a refusal.
        const std::unique_ptr<unsigned char[]> plane(sitest::handedOver(refused));
        EXPECT_EQ(mask->SetColorMaskPixels(plane.get(), static_cast<unsigned int>(refused.size())), ERR_BAD_DATA);
    }
    EXPECT_EQ(mask->SetColorMaskPixels(nullptr, 40), ERR_BAD_DATA);
    EXPECT_EQ(maskPixels(), raw);
}

TEST_F(MaskAndOverlay, AHeaderOnlyBlockKeepsTheRecordAndDropsTheMask) {
    record.maskStorage = 1;
    const Bytes raw = rawPlane(3, 3, 1, Bytes(9, 1));
    ASSERT_EQ(insert(*mask, concat(recordBytes(record), raw)), ERR_OK);
    ALT_COLOR_SCHEME_T other = record;
    // Level 77 marks the second record. The block of exactly 64 bytes is accepted, yet the level
    // read back is still -5, so its record was not taken over while the earlier mask is gone.
    other.level = 77;
    ASSERT_EQ(insert(*mask, recordBytes(other)), ERR_OK);
    EXPECT_EQ(mask->GetAltColorScheme()->level, -5);
    EXPECT_EQ(mask->GetColorMaskPixels(nullptr, nullptr), ERR_BAD_DATA);
    EXPECT_TRUE(extract(*mask, ERR_BAD_DATA).empty());
}

TEST_F(MaskAndOverlay, ARecordOfTheOtherByteOrderIsSwappedAndTheMaskComesThrough) {
    // The '>' format adds no alignment padding, so the x codes spell out the gaps: 8 + 8 + 4 + 32
    // + 4 + 2 + 6 = 64 bytes, the size of the record.
    const Bytes bigEndian = sitest::fromHex(sitest::runPython(R"(
import struct
record = struct.pack('>HHHHiih2x32B4xHBBB3x', 53, 1, 1, 2, -5, 900, 1, *range(32), 10, 200, 16, 128)
print(record.hex())
)"));
    ASSERT_EQ(bigEndian.size(), 64u);
    // Only the record is big-endian. The plane's header stays in the machine's order, and the last
    // check would fail if the swap reached into the plane.
    const Bytes raw = rawPlane(6, 2, 1, sitest::patternBytes(12, 8));
    VREX::CImageBuffer source(0);
    sitest::addRecord(source, {FFF_TAG_ALT_COLOR_SCHEME, 1, 100, concat(bigEndian, pngPlane(raw))});
    // This goes through the container's recall from a buffer instead of InsertDataBlock. The
    // record is taken out of the source on the way, which is why no records remain there.
    ASSERT_EQ(container.RecallBuffer(source, Image::SYSIMG_TYPE_MAIN, true), ERR_OK);
    EXPECT_TRUE(sitest::recordsOf(source).empty());
    const ALT_COLOR_SCHEME_T& read = *mask->GetAltColorScheme();
    EXPECT_EQ(read.endianTest, 53);
    EXPECT_EQ(read.maskStorage, 2);
    EXPECT_EQ(read.level, -5);
    EXPECT_EQ(read.span, 900);
    EXPECT_EQ(read.colorDistr[31], 31);
    EXPECT_EQ(read.color, 10);
    EXPECT_EQ(read.colCr, 128);
    EXPECT_EQ(maskPixels(), raw);
}

TEST_F(MaskAndOverlay, RotatingAMaskKeepsItsStorage) {
    // 3 x 2 pixels a b c / d e f turn to d a / e b / f c.
    const Bytes raw = rawPlane(3, 2, 1, {'a', 'b', 'c', 'd', 'e', 'f'});
    const Bytes turned = rawPlane(2, 3, 1, {'d', 'a', 'e', 'b', 'f', 'c'});
    ASSERT_EQ(setMask(raw), ERR_OK);
    ASSERT_EQ(mask->SetRotate(90), ERR_OK);
    EXPECT_EQ(mask->GetAltColorScheme()->maskStorage, 1);
    EXPECT_EQ(shapeOf(maskPixels()), shapeOf(turned));

    // The same picture now goes in as PNG. The storage word must be read before maskPixels, which
    // turns the mask raw, so the flip further down works on a raw mask.
    ASSERT_EQ(setMask(pngPlane(raw)), ERR_OK);
    EXPECT_EQ(mask->GetAltColorScheme()->maskStorage, 2);
    ASSERT_EQ(mask->SetRotate(90), ERR_OK);
    EXPECT_EQ(mask->GetAltColorScheme()->maskStorage, 2);
    EXPECT_EQ(shapeOf(maskPixels()), shapeOf(turned));

    EXPECT_EQ(mask->SetFlip(2), ERR_OK);  // rows reversed
    EXPECT_EQ(shapeOf(maskPixels()), shapeOf(rawPlane(2, 3, 1, {'f', 'c', 'e', 'b', 'd', 'a'})));
    EXPECT_EQ(mask->SetRotate(30), ERR_UNSUPPORTED);
    // The pointer leads to the part's own record, so this plants a storage word that insertion
    // would refuse.
    mask->GetAltColorScheme()->maskStorage = 5;
    EXPECT_EQ(mask->SetRotate(90), ERR_UNSUPPORTED);
    mask->SetInvalid();
    EXPECT_EQ(mask->SetRotate(90), ERR_OK);  // nothing to turn
}

TEST_F(MaskAndOverlay, MaskPushAndPop) {
    EXPECT_EQ(mask->Push(), ERR_BAD_DATA);  // no mask
    const Bytes first = rawPlane(2, 2, 1, {1, 2, 3, 4});
    ASSERT_EQ(setMask(first), ERR_OK);
    EXPECT_EQ(mask->Pop(), ERR_WRONG_STATE);
    image().SetDistrState(Image::DISTR_STATE_DISTRIBUTING);
    ASSERT_EQ(mask->Push(), ERR_OK);
    // A mask of another size replaces the first, so Pop has to bring back the geometry as well as
    // the pixels.
    ASSERT_EQ(setMask(rawPlane(1, 1, 1, {9})), ERR_OK);
    ASSERT_EQ(mask->Pop(), ERR_OK);
    EXPECT_EQ(maskPixels(), first);
}

TEST_F(MaskAndOverlay, AnOverlayBlockOfOnlyItsHeaderLeavesThePartEmpty) {
    const Bytes header = {53, 0, 1, 0, 1, 0, 0, 0};
    // The part is filled first, so that the null pointer after the next insertion shows the old
    // overlay being dropped and not merely a part that was empty from the start.
    ASSERT_EQ(insert(*overlay, concat(header, {1, 2, 3})), ERR_OK);
    ASSERT_EQ(insert(*overlay, header), ERR_OK);
    EXPECT_EQ(overlay->GetDataBlockBasePtr(), nullptr);
    EXPECT_EQ(overlay->GetOverlayPixels(nullptr, nullptr), ERR_BAD_DATA);
    EXPECT_TRUE(extract(*overlay, ERR_BAD_DATA).empty());
    // Blocks shorter than the header, or of other revisions, are refused and change nothing.
    const Bytes kept = concat(header, {4, 5});
    ASSERT_EQ(insert(*overlay, kept), ERR_OK);
    for (const auto& [bytes, revision] : {std::pair<Bytes, unsigned int>{Bytes(7, 1), 100u},
                                          {kept, 99u},
                                          {kept, 200u}}) {
        SCOPED_TRACE(revision);
        // Seven bytes are one short of the 8-byte header. Extracting after each refusal checks
        // that the accepted overlay is still whole.
        EXPECT_EQ(insert(*overlay, bytes, revision), ERR_BAD_DATA);
        EXPECT_EQ(extract(*overlay), kept);
    }
}

TEST_F(MaskAndOverlay, AnOverlayTurnsThroughItsPngPlaneAndKeepsItsHeader) {
    const Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    const Bytes raw = rawPlane(3, 2, 4, rgba);
    // In the other byte order: endianTest 0x3500, format and visible swapped too.
    const Bytes swappedHeader = {0, 53, 0, 1, 0, 1, 0, 0};
    ASSERT_EQ(insert(*overlay, concat(swappedHeader, pngPlane(raw))), ERR_OK);
    IMAGE_OVERLAY_HDR_T header;
    std::memcpy(&header, overlay->GetDataBlockBasePtr(), sizeof header);
    EXPECT_EQ(header.endianTest, 53);
    EXPECT_EQ(header.format, 1);
    EXPECT_EQ(header.visible, 1);

    // With pixels A B C / D E F the result is C F / B E / A D, so the expected bytes begin with 9
    // to 12 for C and 21 to 24 for F.
    ASSERT_EQ(overlay->SetRotate(-90), ERR_OK);  // the right column, read downward, becomes the top row
    const unsigned char* plane = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(overlay->GetOverlayPixels(&plane, &length), ERR_OK);
    const Bytes stored(plane, plane + length);
    GEOMETRIC_INFO_T geometry;
    std::memcpy(&geometry, stored.data(), sizeof geometry);
    EXPECT_EQ(geometry.imageWidth, 2);
    EXPECT_EQ(geometry.imageHeight, 3);
    const Bytes expected = {9, 10, 11, 12, 21, 22, 23, 24, 5, 6, 7, 8, 17, 18, 19, 20, 1, 2, 3, 4, 13, 14, 15, 16};
    // Unlike the mask, the overlay hands out its plane still as PNG, so the pixels are compared
    // after libpng has decoded them.
    EXPECT_EQ(libpngDecode(stored, 4), expected);
    std::memcpy(&header, overlay->GetDataBlockBasePtr(), sizeof header);
    EXPECT_EQ(header.visible, 1);

    // A plane that does not decode, or a raw overlay, stays as it is.
    Bytes broken = concat({53, 0, 1, 0, 1, 0, 0, 0}, pngPlane(raw));
    broken.resize(8 + 32 + 40);  // the stream cut inside its image data
    ASSERT_EQ(insert(*overlay, broken), ERR_OK);
    EXPECT_NE(overlay->SetFlip(1), ERR_OK);
    EXPECT_EQ(extract(*overlay), broken);
    // The format word is 0 here and 1 for PNG. A raw overlay is not turned, whereas a raw mask is.
    const Bytes rawOverlay = concat({53, 0, 0, 0, 1, 0, 0, 0}, raw);
    ASSERT_EQ(insert(*overlay, rawOverlay), ERR_OK);
    EXPECT_EQ(overlay->SetRotate(90), ERR_UNSUPPORTED);
    EXPECT_EQ(extract(*overlay), rawOverlay);
}

TEST_F(MaskAndOverlay, OverlayPushSavesAlsoTheEmptyOverlay) {
    EXPECT_EQ(overlay->Pop(), ERR_WRONG_STATE);
    image().SetDistrState(Image::DISTR_STATE_DISTRIBUTING);
    ASSERT_EQ(overlay->Push(), ERR_OK);  // nothing held: the saved state is the empty overlay
    // The single byte behind the header is no valid plane, yet it is accepted and saved, since
    // nothing here decodes it.
    const Bytes block = {53, 0, 1, 0, 1, 0, 0, 0, 7};
    ASSERT_EQ(insert(*overlay, block), ERR_OK);
    ASSERT_EQ(overlay->Pop(), ERR_OK);
    EXPECT_EQ(overlay->GetDataBlockBasePtr(), nullptr);
    ASSERT_EQ(insert(*overlay, block), ERR_OK);
    ASSERT_EQ(overlay->Push(), ERR_OK);
    overlay->SetInvalid();
    ASSERT_EQ(overlay->Pop(), ERR_OK);
    EXPECT_EQ(extract(*overlay), block);
}

TEST(GwesPixelPart, SnapshotsTheFirstNodeAtPushOnly) {
    CSystemImageContainer container(nullptr);
    ASSERT_EQ(container.InitStandalone(), ERR_OK);
    Image& image = container.GetCurrentSysimg();
    CFrameBufferNode node;
    node.Open();
    Image::SYSIMG_FRAMEBUF_T described;
    described.present = 1;
    described.nodes[0] = &node;
    // The corners are inclusive, so 0 to 9 gives a width of 10 and 0 to 4 a height of 5.
    described.rect3.Set(0, 0, 9, 4);
    CGWESPixelData part;
    ASSERT_EQ(part.Init(Image::SYSIMG_IR_GWES_PIXELS, nullptr, 0, described, &image, &container,
                        Image::SYSIMG_TYPE_MAIN),
              ERR_OK);
    EXPECT_EQ(part.GetWidth(), 10);
    EXPECT_EQ(part.GetHeight(), 5);
    CResourceValue value(CResourceValue::VALUE_TYPE_TRANSPARENT);
    // Before the first Push the part has nothing to give, and it does not fetch the node's value
    // on demand. Insertion is refused too, so its content comes from the node.
    EXPECT_EQ(part.ExtractDataBlock(value, 0, Image::EXTRACT_STATE_STORE), ERR_WRONG_STATE);
    EXPECT_EQ(part.GetDataBlockBasePtr(), nullptr);
    EXPECT_EQ(part.Pop(), ERR_WRONG_STATE);
    EXPECT_EQ(part.InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_UNSUPPORTED);

    image.SetDistrState(Image::DISTR_STATE_DISTRIBUTING);
    ASSERT_EQ(node.Set(maskValueOf(Bytes(32, 3)), VREX::CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    ASSERT_EQ(part.Push(), ERR_OK);
    EXPECT_EQ(part.GetDataBlockBasePtr(), nullptr);  // 32 bytes: a header without pixels
    const Bytes record = sitest::patternBytes(40, 5);
    // Revision 101 differs from the 100 used for the other values, so the check at the end can
    // tell whose revision the snapshot carries.
    ASSERT_EQ(node.Set(maskValueOf(record, 101), VREX::CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    ASSERT_EQ(part.Push(), ERR_OK);
    ASSERT_NE(part.GetDataBlockBasePtr(), nullptr);
    EXPECT_EQ(std::memcmp(part.GetDataBlockBasePtr(), record.data(), record.size()), 0);
    // Pop succeeds but leaves the snapshot in place, as the extraction below shows. ResetPushed is
    // the call that drops it.
    EXPECT_EQ(part.Pop(), ERR_OK);
    // The node changes later; the snapshot does not.
    ASSERT_EQ(node.Set(maskValueOf(Bytes(50, 1)), VREX::CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    ASSERT_EQ(part.ExtractDataBlock(value, 0, Image::EXTRACT_STATE_STORE), ERR_OK);
    EXPECT_EQ(bytesOf(value), record);
    EXPECT_EQ(value.GetRevision(), 101u);

    ASSERT_EQ(part.ResetPushed(), ERR_OK);
    EXPECT_EQ(part.GetDataBlockBasePtr(), nullptr);
    // The part was given a pointer to the node, so it is unloaded before the node is closed.
    part.Unload();
    node.Close();
}

}  // namespace
