// The radiometric JPEG reader, on JPEGs made by libjpeg-turbo alone with marker segments from the
// python generators, Pillow's EXIF, CharLS's JPEG-LS files, and hostile variants of all of them.

#include "legacy/fileformats/CJPEGfileFormat.h"

#include <charls/charls.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/platform/ColorSpace.h"
#include "legacy/platform/ErrList.h"
#include "tests/legacy/fileformats/JpegTestSupport.h"
#include "tests/support/JpegScans.h"
#include "tests/support/SysLogCapture.h"

namespace {

using jpegtest::Bytes;
using jpegtest::Marker;
using VREX::CImageBuffer;
using VREX::CJPEGfileFormat;

constexpr unsigned kAll = CImageBuffer::READ_FFF_PARTS | CImageBuffer::READ_TAG_LIST | CImageBuffer::READ_MAIN_IMAGE |
                          CImageBuffer::READ_EXIF | CImageBuffer::READ_THUMBNAIL | CImageBuffer::READ_VISUAL_ALWAYS;

// The generator's APP1 payloads, written once for the program.
const std::map<std::string, Bytes>& payloads() {
    static quarn::testing::ScratchDirectory folder;
    static const std::map<std::string, Bytes> all = [] {
        std::map<std::string, Bytes> found;
        for (const auto& [name, rest] : jpegtest::listing(jpegtest::jpeggen("payloads", folder.path()), "payload")) {
            found[name] = fftest::readBytes(rest.at(0));
        }
        return found;
    }();
    return all;
}

Bytes payload(const std::string& name) {
    const auto found = payloads().find(name);
    if (found == payloads().end()) {
        ADD_FAILURE() << "no payload " << name;
        return {};
    }
    return found->second;
}

Marker app1(const Bytes& payload) {
    return Marker{JPEG_APP0 + 1, payload};
}

// A "VREX" segment: identifier, version, chunk index, last index, FFF bytes.
Marker chunk(const Bytes& fff, std::size_t from, std::size_t to, unsigned index, unsigned last, unsigned version = 1) {
    Bytes bytes = {'V', 'R', 'E', 'X', 0, static_cast<unsigned char>(version), static_cast<unsigned char>(index),
                   static_cast<unsigned char>(last)};
    bytes.insert(bytes.end(), fff.begin() + static_cast<long>(from), fff.begin() + static_cast<long>(to));
    return app1(bytes);
}

Bytes smallJpeg(const std::vector<Marker>& markers = {}) {
    return jpegtest::encode(jpegtest::scene(32, 24), 32, 24, 75, markers);
}

unsigned readMemory(CImageBuffer& buffer, const Bytes& jpeg) {
    return CJPEGfileFormat().ReadFile(buffer, reinterpret_cast<const char*>(jpeg.data()),
                                      static_cast<unsigned>(jpeg.size()), 0);
}

unsigned readPath(CImageBuffer& buffer, const Bytes& jpeg, const quarn::testing::ScratchDirectory& scratch) {
    const std::string path = scratch / "in.jpg";
    fftest::writeBytes(path, jpeg);
    return CJPEGfileFormat().ReadFile(buffer, path.c_str(), 0);
}

const Bytes& fixtureFff() {
    static const Bytes bytes = fftest::readBytes(fftest::fixture("big").path);
    return bytes;
}

// The FFF fixture's records as the generator describes them.
void expectFixtureRecords(const CImageBuffer& buffer) {
    const std::vector<fftest::Record> records = fftest::recordsOf(buffer);
    const std::vector<fftest::Expected>& expected = fftest::fixture("big").records;
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].tag, expected[i].tag);
        EXPECT_EQ(fftest::crcOf(records[i].bytes), expected[i].crc);
    }
}

TEST(JpegReader, ChunksInFileOrderRebuildTheFff) {
    const Bytes& fff = fixtureFff();
    const std::size_t a = fff.size() / 3;
    const std::size_t b = 2 * fff.size() / 3;
    const Bytes jpeg = smallJpeg({chunk(fff, 0, a, 0, 2), chunk(fff, a, b, 1, 2), chunk(fff, b, fff.size(), 2, 2)});
    quarn::testing::ScratchDirectory scratch;
    for (const bool file : {false, true}) {
        SCOPED_TRACE(file ? "file" : "memory");
        CImageBuffer buffer(kAll);
        ASSERT_EQ(file ? readPath(buffer, jpeg, scratch) : readMemory(buffer, jpeg), ERR_OK);
        expectFixtureRecords(buffer);
        EXPECT_EQ(fftest::tagListOf(buffer).size(), fftest::fixture("big").records.size());
        // Radiometric (infrared pixels in the FFF), yet the visual image comes with READ_VISUAL_ALWAYS.
        EXPECT_EQ(jpegtest::geometryOf(jpegtest::partBytes(buffer, CImageBuffer::PART_VISUAL_IMAGE)).width, 32u);
    }
    // Without READ_VISUAL_ALWAYS a radiometric file gives no visual image.
    CImageBuffer buffer(CImageBuffer::READ_FFF_PARTS | CImageBuffer::READ_MAIN_IMAGE);
    ASSERT_EQ(readMemory(buffer, jpeg), ERR_OK);
    EXPECT_TRUE(jpegtest::partBytes(buffer, CImageBuffer::PART_VISUAL_IMAGE).empty());
    // A plain JPEG read into that buffer, which still holds the infrared pixels, is no
    // radiometric file: its picture comes.
    ASSERT_EQ(readMemory(buffer, smallJpeg()), ERR_OK);
    EXPECT_EQ(jpegtest::geometryOf(jpegtest::partBytes(buffer, CImageBuffer::PART_VISUAL_IMAGE)).width, 32u);
}

TEST(JpegReader, TheChunkCountIsAcceptedAsLastIndexWhateverTheChunkSizes) {
    // An FFF of exactly two full chunks (a header, 14 slots and one record of 130536 bytes), and
    // one of two chunks that are not full.
    for (const std::size_t record : {std::size_t{130536}, std::size_t{1000}}) {
        CImageBuffer source(0);
        jpegtest::addRecord(source, FFF_TAG_TEXT_COMMENT, sitest::patternBytes(record, 3));
        char* data = nullptr;
        unsigned size = 0;
        ASSERT_EQ(source.WriteBuffer(&data, size), ERR_OK);
        const Bytes fff(data, data + size);
        delete[] data;
        const std::size_t half = std::min<std::size_t>(CJPEGfileFormat::kChunkDataSize, fff.size() / 2);
        for (const unsigned last : {1u, 2u}) {
            SCOPED_TRACE(::testing::Message() << "record of " << record << ", last index " << last);
            CImageBuffer buffer(CImageBuffer::READ_FFF_PARTS);
            ASSERT_EQ(
                readMemory(buffer, smallJpeg({chunk(fff, 0, half, 0, last), chunk(fff, half, fff.size(), 1, last)})),
                ERR_OK);
            ASSERT_EQ(fftest::recordsOf(buffer).size(), 1u);
            EXPECT_EQ(fftest::recordsOf(buffer)[0].bytes, sitest::patternBytes(record, 3));
        }
    }
}

TEST(JpegReader, ExifFromTheGeneratorFillsTheRecord) {
    quarn::testing::ScratchDirectory scratch;
    for (const char* name : {"standard-little", "standard-big"}) {
        for (const bool file : {false, true}) {
            SCOPED_TRACE(std::string(name) + (file ? " file" : " memory"));
            const Bytes jpeg = smallJpeg({app1(payload(name))});
            CImageBuffer buffer(CImageBuffer::READ_EXIF);
            ASSERT_EQ(file ? readPath(buffer, jpeg, scratch) : readMemory(buffer, jpeg), ERR_OK);
            const _exif_data_t x = jpegtest::exifOf(buffer);
            EXPECT_STREQ(x.model, "Camera-X7");
            EXPECT_STREQ(x.dateTime, "2021:03:04 05:06:07");
            EXPECT_EQ(x.orientation, 6);
            EXPECT_EQ(x.exposureTime, 1250u);  // 1/125 s = 10 / 1250
            EXPECT_EQ(x.subjectDistance, 1234u);
            EXPECT_EQ(x.focalLength, 185u);
            EXPECT_EQ(x.digitalZoomRatio, 25u);
            EXPECT_STREQ(x.imageUniqueId, "0123456789ABCDEF0123456789abcdef");
            EXPECT_EQ(x.makerValue1, 300u);
            EXPECT_EQ(x.emissivity, 95u);
            EXPECT_EQ(x.lensValue, 45u);
            EXPECT_STREQ(x.groupId, "FEDCBA9876543210FEDCBA9876543210");
            EXPECT_EQ(x.siteId[0], '\0');
            EXPECT_EQ(x.imageKind, 2u);
            EXPECT_EQ(x.stitchX, -3);
            EXPECT_EQ(x.stitchSeqId, 7);
            EXPECT_EQ(x.stitchLast, 1);
            EXPECT_EQ(x.zoom, 2500u);
            EXPECT_EQ(x.zoomPanX, -10);
            EXPECT_EQ(x.zoomActive, 1);
            EXPECT_EQ(x.zoomRotate, -1500);
            EXPECT_EQ(x.gps.valid, 1u);
            EXPECT_STREQ(x.gps.latitudeRef, "N");
            EXPECT_DOUBLE_EQ(x.gps.latitude, 59.0 + 30.0 / 60 + 36.0 / 3600);
            EXPECT_STREQ(x.gps.longitudeRef, "W");
            EXPECT_DOUBLE_EQ(x.gps.longitude, 18.05);
            EXPECT_EQ(x.gps.altitudeRef, 1u);
            EXPECT_FLOAT_EQ(x.gps.altitude, 125.5f);
            EXPECT_EQ(x.gps.timeStamp, 123456u);
            EXPECT_STREQ(x.gps.satellites, "12");
            EXPECT_STREQ(x.gps.status, "A");
            EXPECT_STREQ(x.gps.mapDatum, "WGS84");
            // Offsets of the patchable values: in the file for file input, 0 from memory. The
            // TIFF block starts at 20 + 10 bytes (SOI, JFIF APP0, the APP1 header).
            const Bytes tail(jpeg.begin() + 30, jpeg.begin() + 30 + 8);
            ASSERT_EQ(tail[0], name == std::string("standard-little") ? 'I' : 'M');
            EXPECT_EQ(x.imageUniqueIdOffset, file ? 30u + 532 : 0u);
            EXPECT_EQ(x.groupIdOffset, file ? 30u + 784 : 0u);
            EXPECT_EQ(x.stitchLastOffset, file ? 30u + 600 + 2 + 7 * 12 + 8 : 0u);
        }
    }
}

TEST(JpegReader, PillowTagsFillTheRecord) {
    quarn::testing::ScratchDirectory scratch;
    const std::string path = scratch / "pillow.jpg";
    ASSERT_EQ(jpegtest::pillow("write", path), "");
    CImageBuffer buffer(CImageBuffer::READ_EXIF | CImageBuffer::READ_MAIN_IMAGE);
    ASSERT_EQ(CJPEGfileFormat().ReadFile(buffer, path.c_str(), 0), ERR_OK);
    const _exif_data_t x = jpegtest::exifOf(buffer);
    EXPECT_STREQ(x.model, "PilCam 2");
    EXPECT_STREQ(x.dateTime, "2022:11:12 13:14:15");
    EXPECT_STREQ(x.imageDescription, "a Pillow picture");
    EXPECT_EQ(x.orientation, 8);
    EXPECT_EQ(x.exposureTime, 2500u);
    EXPECT_EQ(x.subjectDistance, 375u);
    EXPECT_EQ(x.focalLength, 500u);
    EXPECT_EQ(x.digitalZoomRatio, 15u);
    EXPECT_STREQ(x.imageUniqueId, "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(x.stitchSeqId, -1);  // no stitch entries
    EXPECT_EQ(x.gps.valid, 1u);
    EXPECT_STREQ(x.gps.latitudeRef, "S");
    EXPECT_DOUBLE_EQ(x.gps.latitude, 33.75);
    EXPECT_STREQ(x.gps.longitudeRef, "E");
    EXPECT_DOUBLE_EQ(x.gps.longitude, 151.21);
    EXPECT_FLOAT_EQ(x.gps.altitude, 42.0f);
    EXPECT_EQ(x.gps.timeStamp, 70809u);
    EXPECT_STREQ(x.gps.mapDatum, "WGS-84");
    EXPECT_EQ(buffer.GetFileMode(), VREX::FILEFORMAT_JPEG_NO_IR);
    EXPECT_EQ(jpegtest::geometryOf(jpegtest::partBytes(buffer, CImageBuffer::PART_VISUAL_IMAGE)).width, 64u);
}

// A small EXIF segment whose IFD1 holds the thumbnail: IFD0 with Orientation 3 and the next IFD at
// 26; IFD1 with the offset 60 and the length of the thumbnail, which follows.
Marker exifWithThumbnail(const Bytes& thumb) {
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    const unsigned char ifds[] = {1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 3, 0, 0, 0, 26, 0, 0, 0,
                                  2, 0, 1, 2, 4, 0, 1, 0, 0, 0, 60, 0, 0, 0, 2, 2, 4, 0, 1, 0, 0, 0};
    exif.insert(exif.end(), ifds, ifds + sizeof(ifds));
    const auto length = static_cast<std::uint32_t>(thumb.size());
    exif.insert(exif.end(), {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8), 0, 0, 0, 0, 0, 0});
    exif.resize(6 + 60, 0);
    exif.insert(exif.end(), thumb.begin(), thumb.end());
    return app1(exif);
}

TEST(JpegReader, ReadFlagsChooseWhatIsDelivered) {
    const Bytes thumb = jpegtest::encode(jpegtest::scene(16, 12, 3), 16, 12);
    const Bytes jpeg = smallJpeg({exifWithThumbnail(thumb), chunk(fixtureFff(), 0, fixtureFff().size(), 0, 0)});
    struct Case {
        unsigned flags;
        bool exifPart, thumbnail, fff;
    };
    const Case cases[] = {
        {CImageBuffer::READ_EXIF | CImageBuffer::READ_THUMBNAIL, true, true, false},
        {CImageBuffer::READ_THUMBNAIL, false, true, false},  // the record is filled, not delivered
        {CImageBuffer::READ_EXIF, true, false, false},
        {CImageBuffer::READ_MAIN_IMAGE, false, false, false},  // EXIF and FFF segments skipped
        {CImageBuffer::READ_TAG_LIST, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        CImageBuffer buffer(c.flags);
        ASSERT_EQ(readMemory(buffer, jpeg), ERR_OK);
        EXPECT_EQ(!jpegtest::partBytes(buffer, CImageBuffer::PART_EXIF).empty(), c.exifPart);
        const Bytes thumbnail = jpegtest::partBytes(buffer, CImageBuffer::PART_THUMBNAIL);
        EXPECT_EQ(!thumbnail.empty(), c.thumbnail);
        EXPECT_EQ(!fftest::tagListOf(buffer).empty(), c.fff);
        if (c.exifPart) {
            EXPECT_EQ(jpegtest::exifOf(buffer).orientation, 3);
        }
        if (c.thumbnail) {
            // RGB pixels equal to libjpeg-turbo's RGB decode of the thumbnail.
            ASSERT_EQ(jpegtest::partRevision(buffer, CImageBuffer::PART_THUMBNAIL), 90u);
            const jpegtest::Decoded rgb = jpegtest::decode(thumb, 1, JCS_RGB);
            EXPECT_EQ(Bytes(thumbnail.begin() + 32, thumbnail.end()), rgb.pixels);
        }
    }
}

// --- display size ---------------------------------------------------------------------------------

// Independent forms of the three resamplers, pixel by pixel, from the decoded picture.
using Pixel = std::array<int, 3>;

Pixel at(const jpegtest::Decoded& d, long x, long y) {
    const unsigned char* p = &d.pixels[(static_cast<std::size_t>(y) * d.width + static_cast<std::size_t>(x)) * 3];
    return {p[0], p[1], p[2]};
}

// Mean over the decoded pixels of columns xs and rows ys, rounded down.
Pixel mean(const jpegtest::Decoded& d, const std::vector<long>& xs, const std::vector<long>& ys) {
    Pixel sum{0, 0, 0};
    for (long y : ys) {
        for (long x : xs) {
            const Pixel p = at(d, x, y);
            for (int k = 0; k < 3; ++k) {
                sum[k] += p[k];
            }
        }
    }
    const int n = static_cast<int>(xs.size() * ys.size());
    return {sum[0] / n, sum[1] / n, sum[2] / n};
}

// The decoded positions making up scaled position u of a 3:2 reduction of n pixels.
std::vector<long> taps3to2(long u, long n) {
    if (u % 2 == 0) {
        return {3 * (u / 2)};
    }
    std::vector<long> taps = {3 * (u / 2) + 1};
    if (3 * (u / 2) + 2 < n) {
        taps.push_back(3 * (u / 2) + 2);
    }
    return taps;
}

TEST(JpegReader, DisplaySizeDecodingMatchesLibjpegScaledDecode) {
    const Bytes jpeg = jpegtest::encode(jpegtest::scene(640, 480, 5), 640, 480, 85);
    enum Kind { oneToOne, threeToTwo, oneToTwo };
    struct Case {
        int tw, th;
        bool upscale;
        unsigned denominator;
        Kind kind;
        double scale;
        int x, y;  // where the scaled picture's origin lies
    };
    const Case cases[] = {
        {160, 120, false, 4, oneToOne, 0.25, 0, 0},
        {440, 330, false, 1, threeToTwo, 2.0 / 3, 6, 5},  // 427 x 320 centred
        {300, 225, false, 2, oneToOne, 0.5, -10, -7},     // 320 x 240 cropped
        {1280, 960, true, 1, oneToTwo, 2.0, 0, 0},
        {700, 500, false, 1, oneToOne, 1.0, 30, 10},      // larger without upscale: the file's size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tw << "x" << c.th);
        CImageBuffer buffer(CImageBuffer::READ_MAIN_IMAGE);
        jpegtest::setRect(buffer, CImageBuffer::PART_VISUAL_IMAGE, c.tw, c.th, c.upscale);
        ASSERT_EQ(readMemory(buffer, jpeg), ERR_OK);
        const Bytes picture = jpegtest::partBytes(buffer, CImageBuffer::PART_VISUAL_IMAGE);
        const VREX::CImageBuffer::RESCALE_T rescale = jpegtest::rescaleOf(buffer);
        const bool own = !c.upscale && c.tw >= 640 && c.th >= 480;
        const unsigned tw = own ? 640 : c.tw;
        const unsigned th = own ? 480 : c.th;
        ASSERT_EQ(picture.size(), 32 + std::size_t{tw} * th * 3);
        EXPECT_EQ(jpegtest::geometryOf(picture).width, tw);
        EXPECT_EQ(jpegtest::partRevision(buffer, CImageBuffer::PART_VISUAL_IMAGE), 90u);
        EXPECT_DOUBLE_EQ(rescale.scale, c.scale);
        EXPECT_EQ(rescale.xOffset, own ? 0 : c.x);
        EXPECT_EQ(rescale.yOffset, own ? 0 : c.y);
        const jpegtest::Decoded d = jpegtest::decode(jpeg, c.denominator);
        ASSERT_TRUE(d.ok);
        const long sw = c.kind == oneToOne ? d.width : c.kind == oneToTwo ? 2 * d.width : (2 * d.width + 2) / 3;
        const long sh = c.kind == oneToOne ? d.height : c.kind == oneToTwo ? 2 * d.height : (2 * d.height + 2) / 3;
        long mismatches = 0;
        for (unsigned y = 0; y < th; ++y) {
            for (unsigned x = 0; x < tw; ++x) {
                const long u = static_cast<long>(x) - rescale.xOffset;
                const long v = static_cast<long>(y) - rescale.yOffset;
                Pixel expected{0, 128, 128};
                if (u >= 0 && u < sw && v >= 0 && v < sh) {
                    expected = c.kind == oneToOne   ? at(d, u, v)
                               : c.kind == oneToTwo ? at(d, u / 2, v / 2)
                                                    : mean(d, taps3to2(u, d.width), taps3to2(v, d.height));
                }
                const unsigned char* p = &picture[32 + (std::size_t{y} * tw + x) * 3];
                mismatches += Pixel{p[0], p[1], p[2]} != expected;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(JpegReader, BeyondTheLibrarysEighthTheReaderHalvesItself) {
    // 1280 x 960 for 60 x 45: a sixteenth is 1/8 by the library and a 2 x 2 mean of ours, then 3:2.
    const Bytes jpeg = jpegtest::encode(jpegtest::scene(1280, 960, 6), 1280, 960);
    CImageBuffer buffer(CImageBuffer::READ_MAIN_IMAGE);
    jpegtest::setRect(buffer, CImageBuffer::PART_VISUAL_IMAGE, 60, 45);
    ASSERT_EQ(readMemory(buffer, jpeg), ERR_OK);
    const VREX::CImageBuffer::RESCALE_T rescale = jpegtest::rescaleOf(buffer);
    EXPECT_DOUBLE_EQ(rescale.scale, 1.0 / 24);
    const jpegtest::Decoded eighth = jpegtest::decode(jpeg, 8);
    ASSERT_EQ(eighth.width, 160u);
    jpegtest::Decoded half;
    half.width = 80;
    half.height = 60;
    for (long y = 0; y < 60; ++y) {
        for (long x = 0; x < 80; ++x) {
            const Pixel p = mean(eighth, {2 * x, 2 * x + 1}, {2 * y, 2 * y + 1});
            half.pixels.insert(half.pixels.end(), {static_cast<unsigned char>(p[0]), static_cast<unsigned char>(p[1]),
                                                   static_cast<unsigned char>(p[2])});
        }
    }
    const Bytes picture = jpegtest::partBytes(buffer, CImageBuffer::PART_VISUAL_IMAGE);
    ASSERT_EQ(picture.size(), 32u + 60 * 45 * 3);
    EXPECT_EQ(rescale.xOffset, 3);  // 54 x 40 centred in 60 x 45
    EXPECT_EQ(rescale.yOffset, 2);
    for (long v = 0; v < 40; ++v) {
        for (long u = 0; u < 54; ++u) {
            const Pixel expected = mean(half, taps3to2(u, 80), taps3to2(v, 60));
            const unsigned char* p = &picture[32 + (static_cast<std::size_t>(v + 2) * 60 + u + 3) * 3];
            ASSERT_EQ((Pixel{p[0], p[1], p[2]}), expected) << u << "," << v;
        }
    }
}

TEST(JpegReader, ExactScalingRescalesTheEighthItDecodes) {
    const Bytes jpeg = jpegtest::encode(jpegtest::scene(640, 480, 7), 640, 480);
    CImageBuffer buffer(CImageBuffer::READ_MAIN_IMAGE);
    jpegtest::setRect(buffer, CImageBuffer::PART_VISUAL_IMAGE, 100, 100, false, true);
    ASSERT_EQ(readMemory(buffer, jpeg), ERR_OK);
    // 640 / 4 = 160 is within twice 100: decoded at 1/4 (160 x 120), then placed by RescaleImage
    // at 100 / 160 into 100 x 75 between margins.
    const VREX::CImageBuffer::RESCALE_T rescale = jpegtest::rescaleOf(buffer);
    EXPECT_DOUBLE_EQ(rescale.scale, 100.0 / 160 / 4);
    EXPECT_EQ(rescale.xOffset, 0);
    EXPECT_EQ(rescale.yOffset, 12);
    const Bytes picture = jpegtest::partBytes(buffer, CImageBuffer::PART_VISUAL_IMAGE);
    ASSERT_EQ(picture.size(), 32u + 100 * 100 * 3);
    const jpegtest::Decoded quarter = jpegtest::decode(jpeg, 4);
    // Corner pixels of the placed picture are the decoded corners; margins are black.
    EXPECT_EQ(Bytes(picture.begin() + 32 + 12 * 300, picture.begin() + 32 + 12 * 300 + 3),
              Bytes(quarter.pixels.begin(), quarter.pixels.begin() + 3));
    EXPECT_EQ(Bytes(picture.begin() + 32, picture.begin() + 35), (Bytes{0, 128, 128}));
    // The header is the reader's: the whole picture valid.
    std::uint16_t lastValid[4] = {};
    std::memcpy(lastValid, &picture[10], sizeof(lastValid));
    EXPECT_EQ(lastValid[1], 99);
    EXPECT_EQ(lastValid[3], 99);
}

// --- JPEG-LS -------------------------------------------------------------------------------------

Bytes charlsEncode(const Bytes& pixels, unsigned width, unsigned height, int bits, int components) {
    charls::jpegls_encoder encoder;
    encoder.frame_info({width, height, bits, components});
    if (components == 3) {
        encoder.interleave_mode(charls::interleave_mode::sample);
    }
    Bytes out(encoder.estimated_destination_size());
    encoder.destination(out);
    out.resize(encoder.encode(pixels));
    return out;
}

TEST(JpegReader, JpegLsFilesAreDecodedWithCharLS) {
    quarn::testing::ScratchDirectory scratch;
    const unsigned w = 24;
    const unsigned h = 10;
    // 16-bit grey: an infrared image.
    const Bytes ir = fftest::infraredPixels(w, h, 4);
    {
        CImageBuffer buffer(kAll);
        buffer.SetFileModeFromRead(VREX::FILEFORMAT_JPEG);
        ASSERT_EQ(readPath(buffer, charlsEncode(ir, w, h, 16, 1), scratch), ERR_OK);
        EXPECT_EQ(buffer.GetFileMode(), VREX::FILEFORMAT_JPEG);
        EXPECT_EQ(fftest::tagListOf(buffer), std::vector<std::uint16_t>{1});
        const std::vector<fftest::Record> records = fftest::recordsOf(buffer);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].tag, 1u);
        EXPECT_EQ(Bytes(records[0].bytes.begin() + 32, records[0].bytes.end()), ir);
        EXPECT_EQ(jpegtest::geometryOf(records[0].bytes).pixelSize, 2u);
    }
    // 8-bit RGB and grey: a visual image in YCbCr.
    Bytes rgb = jpegtest::scene(w, h, 8);
    Bytes grey(w * h);
    for (std::size_t i = 0; i < grey.size(); ++i) {
        grey[i] = static_cast<unsigned char>(i * 7);
    }
    struct Case {
        const char* name;
        Bytes stream;
        Bytes expected;
    };
    Bytes fromRgb(rgb.size());
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        ConvertRGBtoYCBCR(reinterpret_cast<const RGB_T*>(&rgb[i]), reinterpret_cast<YCBCR_T*>(&fromRgb[i]), 0);
    }
    Bytes fromGrey;
    for (unsigned char g : grey) {
        fromGrey.insert(fromGrey.end(), {g, 128, 128});
    }
    const Case cases[] = {{"rgb", charlsEncode(rgb, w, h, 8, 3), fromRgb}, {"grey", charlsEncode(grey, w, h, 8, 1), fromGrey}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImageBuffer buffer(kAll);
        ASSERT_EQ(readPath(buffer, c.stream, scratch), ERR_OK);
        EXPECT_EQ(buffer.GetFileMode(), VREX::FILEFORMAT_JPEG_NO_IR);
        const Bytes picture = jpegtest::partBytes(buffer, CImageBuffer::PART_VISUAL_IMAGE);
        EXPECT_EQ(jpegtest::geometryOf(picture).pixelSize, 3u);
        EXPECT_EQ(Bytes(picture.begin() + 32, picture.end()), c.expected);
        // The mode is the one the file was read as, also where the buffer may not write it.
        CImageBuffer notAllowed(kAll);
        ASSERT_EQ(notAllowed.AllowFormat(VREX::FILEFORMAT_JPEG_NO_IR, false), ERR_OK);
        ASSERT_EQ(readPath(notAllowed, c.stream, scratch), ERR_OK);
        EXPECT_EQ(notAllowed.GetFileMode(), VREX::FILEFORMAT_JPEG_NO_IR);
        // Held in memory, a JPEG-LS stream is not decoded.
        CImageBuffer memory(kAll);
        EXPECT_EQ(readMemory(memory, c.stream), ERR_BAD_DATA);
    }
    // With a smaller desired rect the picture is rescaled and the placement delivered.
    CImageBuffer buffer(kAll);
    jpegtest::setRect(buffer, CImageBuffer::PART_VISUAL_IMAGE, 12, 5);
    ASSERT_EQ(readPath(buffer, cases[0].stream, scratch), ERR_OK);
    EXPECT_EQ(jpegtest::geometryOf(jpegtest::partBytes(buffer, CImageBuffer::PART_VISUAL_IMAGE)).width, 12u);
    EXPECT_DOUBLE_EQ(jpegtest::rescaleOf(buffer).scale, 0.5);
}

// --- malformed input -------------------------------------------------------------------------------

// A stand-in JPEG-LS header: SOI, SOF55 with the given layout and a scan header, no scan data.
Bytes jpegLsHeader(unsigned width, unsigned height, unsigned bits, unsigned components) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xF7, 0, static_cast<unsigned char>(8 + 3 * components), static_cast<unsigned char>(bits),
               static_cast<unsigned char>(height >> 8), static_cast<unsigned char>(height),
               static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width),
               static_cast<unsigned char>(components)};
    for (unsigned c = 0; c < components; ++c) {
        b.insert(b.end(), {static_cast<unsigned char>(c + 1), 0x11, 0});
    }
    b.insert(b.end(), {0xFF, 0xDA, 0, static_cast<unsigned char>(6 + 2 * components), static_cast<unsigned char>(components)});
    for (unsigned c = 0; c < components; ++c) {
        b.insert(b.end(), {static_cast<unsigned char>(c + 1), 0});
    }
    b.insert(b.end(), {0, static_cast<unsigned char>(components == 3 ? 2 : 0), 0});
    return b;
}

TEST(JpegReader, MalformedInputFailsCleanly) {
    quarn::testing::ScratchDirectory scratch;
    const Bytes& fff = fixtureFff();
    const std::size_t half = fff.size() / 2;
    const Bytes good = smallJpeg();
    const Bytes radiometric = smallJpeg({chunk(fff, 0, half, 0, 1), chunk(fff, half, fff.size(), 1, 1)});
    using Check = std::function<void(const CImageBuffer&)>;
    const Check none = [](const CImageBuffer&) {};
    const Check noRecords = [](const CImageBuffer& b) { EXPECT_TRUE(fftest::recordsOf(b).empty()); };
    const Check noPicture = [](const CImageBuffer& b) {
        for (const auto part : {CImageBuffer::PART_VISUAL_IMAGE, CImageBuffer::PART_RESCALE,
                                CImageBuffer::PART_JPEG_COEFFICIENTS}) {
            EXPECT_TRUE(jpegtest::partBytes(b, part).empty()) << part;
        }
    };
    const Check visualKept = [](const CImageBuffer& b) {
        EXPECT_TRUE(fftest::recordsOf(b).empty());
        EXPECT_FALSE(jpegtest::partBytes(b, CImageBuffer::PART_VISUAL_IMAGE).empty());
    };
    // The embedded image is read from memory: its records that the join cut short are left out.
    const std::vector<fftest::Record> wholeRecords = [&] {
        CImageBuffer whole(kAll);
        EXPECT_EQ(readMemory(whole, radiometric), ERR_OK);
        return fftest::recordsOf(whole);
    }();
    const Check allRecords = [wholeRecords](const CImageBuffer& b) {
        const std::vector<fftest::Record> records = fftest::recordsOf(b);
        ASSERT_EQ(records.size(), wholeRecords.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].bytes, wholeRecords[i].bytes) << i;
        }
    };
    const Check recordsCut = [&wholeRecords](const CImageBuffer& b) {
        const std::size_t records = fftest::recordsOf(b).size();
        EXPECT_GT(records, 0u);
        EXPECT_LT(records, wholeRecords.size());
        EXPECT_FALSE(jpegtest::partBytes(b, CImageBuffer::PART_VISUAL_IMAGE).empty());
    };
    auto exifCheck = [](std::function<void(const _exif_data_t&)> f) {
        return Check([f](const CImageBuffer& b) { f(jpegtest::exifOf(b)); });
    };
    struct Case {
        const char* name;
        Bytes bytes;
        bool fileOnly;
        unsigned status;  // 0x64011000 alone: any libjpeg message
        Check check;
        bool keepCoefficients = false;
    };
    Bytes truncatedBeforeScan(radiometric.begin(), radiometric.end() - 200);  // in its Huffman tables
    Bytes truncatedInSegment(radiometric.begin(), radiometric.begin() + 100);
    const Bytes baseline = jpegtest::encode(jpegtest::scene(256, 256), 256, 256);
    const Bytes halfBaseline(baseline.begin(), baseline.begin() + static_cast<long>(baseline.size() / 2));
    Bytes halfBaselineClosed = halfBaseline;
    halfBaselineClosed.insert(halfBaselineClosed.end(), {0xFF, 0xD9});
    Bytes shortSegment = good;
    shortSegment.insert(shortSegment.begin() + 2, {0xFF, 0xE1, 0x00, 0x01});  // APP1 of length 1
    Bytes tinySegment = good;
    tinySegment.insert(tinySegment.begin() + 2, {0xFF, 0xE1, 0x00, 0x05, 'E', 'x', 'i'});  // 3 bytes: consumed
    const Case cases[] = {
        // EXIF bounds, loops and nesting: the read succeeds, with what lies inside the block.
        {"count past end", smallJpeg({app1(payload("count-past-end"))}), false, ERR_OK,
         exifCheck([](const _exif_data_t& x) { EXPECT_STREQ(x.model, ""); })},
        {"value past end", smallJpeg({app1(payload("value-past-end"))}), false, ERR_OK,
         exifCheck([](const _exif_data_t& x) {
             EXPECT_EQ(x.orientation, 3);
             EXPECT_STREQ(x.dateTime, "");  // after the bad entry: not read
         })},
        {"value wraps 32 bits", smallJpeg({app1(payload("value-wraps"))}), false, ERR_OK,
         exifCheck([](const _exif_data_t& x) { EXPECT_EQ(x.orientation, 8); })},
        {"count wraps 32 bits", smallJpeg({app1(payload("count-wraps"))}), false, ERR_OK,
         exifCheck([](const _exif_data_t& x) { EXPECT_EQ(x.exposureTime, 0u); })},
        {"chain to itself", smallJpeg({app1(payload("chain-self"))}), false, ERR_OK,
         exifCheck([](const _exif_data_t& x) { EXPECT_EQ(x.orientation, 3); })},
        {"chain loop", smallJpeg({app1(payload("chain-loop"))}), false, ERR_OK, none},
        {"nested loops", smallJpeg({app1(payload("nested-loops"))}), false, ERR_OK,
         exifCheck([](const _exif_data_t& x) {
             EXPECT_EQ(x.imageKind, 2u);
             EXPECT_EQ(x.gps.altitudeRef, 1u);
         })},
        {"thumbnail past end", smallJpeg({app1(payload("thumbnail-past-end"))}), false, ERR_OK,
         [](const CImageBuffer& b) { EXPECT_TRUE(jpegtest::partBytes(b, CImageBuffer::PART_THUMBNAIL).empty()); }},
        {"long texts", smallJpeg({app1(payload("long-texts"))}), false, ERR_OK,
         exifCheck([](const _exif_data_t& x) {
             EXPECT_EQ(std::string(x.model), std::string(39, 'M'));
             EXPECT_EQ(std::string(x.dateTime), std::string(19, 'D'));
             EXPECT_EQ(std::string(x.imageDescription), std::string(511, 'T'));
         })},
        {"float entry", smallJpeg({app1(payload("float-entry"))}), false, ERR_OK,
         exifCheck([](const _exif_data_t& x) {
             EXPECT_EQ(x.orientation, 3);
             EXPECT_STREQ(x.model, "");  // the IFD ended at the FLOAT
         })},
        {"next IFD field cut off", smallJpeg({app1(payload("next-cut"))}), false, ERR_OK,
         exifCheck([](const _exif_data_t& x) { EXPECT_EQ(x.orientation, 6); })},
        {"GPS next IFD field cut off", smallJpeg({app1(payload("gps-next-cut"))}), false, ERR_OK,
         exifCheck([](const _exif_data_t& x) { EXPECT_EQ(x.gps.altitudeRef, 1u); })},
        {"tiff too short", smallJpeg({app1(payload("tiff-short"))}), false, ERR_OK, none},
        {"tiff without IFDs", smallJpeg({app1(payload("tiff-no-ifd"))}), false, ERR_OK, none},
        {"gps zero denominators", smallJpeg({app1(payload("gps-zero-denominators"))}), false, ERR_OK,
         exifCheck([](const _exif_data_t& x) {
             EXPECT_DOUBLE_EQ(x.gps.latitude, 0.5);
             EXPECT_DOUBLE_EQ(x.gps.longitude, 5.0);
             EXPECT_EQ(x.gps.timeStamp, 3456u);
             EXPECT_EQ(x.gps.valid, 1u);
         })},
        {"APP1 length 1", shortSegment, false, ERR_JPEG_LIB | JERR_BAD_LENGTH, none},
        {"APP1 of 3 bytes", tinySegment, false, ERR_OK, none},
        // Chunks: joined in file order whatever their index bytes say; missing, duplicated, version 2.
        {"chunk indexes 1 then 0", smallJpeg({chunk(fff, 0, half, 1, 1), chunk(fff, half, fff.size(), 0, 1)}), false,
         ERR_OK, allRecords},
        {"chunks out of order", smallJpeg({chunk(fff, half, fff.size(), 1, 1), chunk(fff, 0, half, 0, 1)}), false,
         ERR_BAD_HEADER, visualKept},
        // One chunk of last index 1 may be the count form: joined, the FFF is cut short.
        {"chunk missing", smallJpeg({chunk(fff, 0, half, 0, 1)}), false, ERR_OK, recordsCut},
        {"chunk duplicated",
         smallJpeg({chunk(fff, 0, half, 0, 1), chunk(fff, 0, half, 0, 1), chunk(fff, half, fff.size(), 1, 1)}), false,
         ERR_BAD_CHECKSUM, visualKept},
        {"chunk total too large", smallJpeg({chunk(fff, 0, half, 0, 4), chunk(fff, half, fff.size(), 1, 4)}), false,
         ERR_OK, allRecords},
        {"chunk totals differ", smallJpeg({chunk(fff, 0, half, 0, 1), chunk(fff, half, fff.size(), 1, 2)}), false,
         ERR_OK, allRecords},
        {"chunk version 2", smallJpeg({chunk(fff, 0, fff.size(), 0, 0, 2)}), false, ERR_JPEG_LIB | JMSG_NOMESSAGE,
         noRecords},
        {"chunk of a broken FFF", smallJpeg({chunk(fff, 0, fff.size() - 9, 0, 0)}), false, ERR_OK, recordsCut},
        // Truncated JPEGs: the end of the input before the picture is whole (where the source
        // supplies an end marker) fails, and so does a scan that ends at a marker: nothing is
        // padded. Memory that runs dry within the header suspends the decoder.
        {"truncated before its scan, memory", truncatedBeforeScan, false, ERR_JPEG_LIB | JERR_CANT_SUSPEND, none},
        {"truncated before its scan, file", truncatedBeforeScan, true, ERR_JPEG_LIB | JWRN_JPEG_EOF, noPicture},
        {"256 x 256 cut in half, memory", halfBaseline, false, ERR_JPEG_LIB | JWRN_JPEG_EOF, noPicture},
        {"256 x 256 cut in half, file", halfBaseline, true, ERR_JPEG_LIB | JWRN_JPEG_EOF, noPicture},
        {"256 x 256 cut in half, file, coefficients kept", halfBaseline, true, ERR_JPEG_LIB | JWRN_JPEG_EOF,
         noPicture, true},
        // Whole but for its end marker: the end of the input stands for it.
        {"256 x 256 without its end marker, file", Bytes(baseline.begin(), baseline.end() - 2), true, ERR_OK,
         [](const CImageBuffer& b) { EXPECT_FALSE(jpegtest::partBytes(b, CImageBuffer::PART_VISUAL_IMAGE).empty()); }},
        {"256 x 256 cut in half and closed by its end marker", halfBaselineClosed, false,
         ERR_JPEG_LIB | JWRN_HIT_MARKER, noPicture},
        {"256 x 256 cut in half and closed by its end marker, coefficients kept", halfBaselineClosed, false,
         ERR_JPEG_LIB | JWRN_HIT_MARKER, noPicture, true},
        {"truncated in a segment, memory", truncatedInSegment, false, ERR_JPEG_LIB | JERR_CANT_SUSPEND, noRecords},
        {"truncated in a segment, file", truncatedInSegment, true, ERR_JPEG_LIB, noRecords},
        {"no image", Bytes{0xFF, 0xD8, 0xFF, 0xD9}, false, ERR_JPEG_LIB, none},
        {"empty", Bytes{}, true, ERR_JPEG_LIB | JERR_INPUT_EMPTY, none},
        // JPEG-LS headers this reader does not take.
        {"JPEG-LS 4 components", jpegLsHeader(8, 8, 8, 4), true, ERR_BAD_DATA, none},
        {"JPEG-LS 1 bit", jpegLsHeader(8, 8, 1, 1), true, ERR_BAD_DATA, none},
        {"JPEG-LS 3 x 16 bits", jpegLsHeader(8, 8, 16, 3), true, ERR_BAD_DATA, none},
        {"JPEG-LS 1 x 4 bits, no scan", jpegLsHeader(8, 8, 4, 1), true, ERR_BAD_DATA, none},
        {"JPEG-LS huge", jpegLsHeader(65535, 65535, 16, 3), true, ERR_BAD_DATA, none},
        // 1.8 GB of pixels from a few bytes: refused by the read's budget before it is allocated.
        {"JPEG-LS over the read's budget", jpegLsHeader(30000, 30000, 16, 1), true, ERR_OUT_OF_RANGE, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImageBuffer buffer(kAll);
        if (c.keepCoefficients) {
            jpegtest::setRect(buffer, CImageBuffer::PART_VISUAL_IMAGE, 0, 0, false, false, true);
        }
        const unsigned status = c.fileOnly ? readPath(buffer, c.bytes, scratch) : readMemory(buffer, c.bytes);
        if (c.status == ERR_JPEG_LIB) {
            EXPECT_EQ(status & 0xFFFFF000u, ERR_JPEG_LIB) << std::hex << status;
        } else {
            EXPECT_EQ(status, c.status) << std::hex << status;
        }
        c.check(buffer);
        if (!c.fileOnly) {
            CImageBuffer fromFile(kAll);
            readPath(fromFile, c.bytes, scratch);  // must not crash either
        }
    }
}

// --- streams of several scans ----------------------------------------------------------------------

namespace scans = quarn::testing::jpegscans;

// The grey of a scene: its luma.
Bytes lumaOf(const Bytes& ycbcr) {
    Bytes grey(ycbcr.size() / 3);
    for (std::size_t i = 0; i < grey.size(); ++i) {
        grey[i] = ycbcr[3 * i];
    }
    return grey;
}

// A grey progressive stream of `count` scans (at most 127), each continuing its coefficient's
// progression: the DC scan, then each AC coefficient's first scan and its refinement. 40 x 24
// pixels unless a side is given.
Bytes greyOfScans(std::size_t count, unsigned side = 0, bool arithmetic = false) {
    std::vector<jpeg_scan_info> script = scans::scanPerCoefficientAndBit();
    script.resize(count);
    const unsigned width = side != 0 ? side : 40;
    const unsigned height = side != 0 ? side : 24;
    return scans::encodeWithScans(lumaOf(jpegtest::scene(width, height, 8)), width, height, 1, script, arithmetic);
}

// libjpeg decodes every scan over the whole picture, and decodes streams whose scans cannot
// make one. Such streams, made whole by libjpeg-turbo and then cut or given a scan coded again,
// fail as corrupt JPEG data with the message logged, whether the picture is decoded from memory
// or from a file or its coefficients are kept, and deliver nothing. The first row is the small
// stream whose repeats held a read for seconds.
TEST(JpegReader, RefusesStreamsWhoseScansCannotMakeAWholePicture) {
    quarn::testing::ScratchDirectory scratch;
    const Bytes colour = jpegtest::scene(48, 32, 9);
    const Bytes sequential = scans::encodeWithScans(colour, 48, 32, 3, scans::scanPerComponent(3), false);
    const Bytes progressive = scans::encodeWithScans(colour, 48, 32, 3, scans::progressiveByComponent(), true);
    const Bytes refined = scans::encodeWithScans(
        lumaOf(colour), 48, 32, 1,
        {scans::jpegScan({0}, 0, 0, 0, 0), scans::jpegScan({0}, 1, 63, 0, 1), scans::jpegScan({0}, 1, 63, 1, 0)},
        false);
    constexpr unsigned kProgression = ERR_JPEG_LIB | JWRN_BOGUS_PROGRESSION;
    constexpr unsigned kEarlyEnd = ERR_JPEG_LIB | JWRN_JPEG_EOF;
    enum Road { memory, file, coefficients };
    struct Case {
        const char* name;
        Bytes bytes;
        unsigned status;
        const char* logged;
        std::vector<Road> roads = {memory, file, coefficients};
    };
    constexpr const char* kTooMuchWork = "JPEG stream asks for more decoding work than its size allows";
    // Legal scans without data, each decoded over the whole picture: 100 passes asked of 1 KB.
    const Bytes empty = scans::emptyArithmeticScans(8192, 1);
    Bytes trailed = empty;
    trailed.insert(trailed.end(), 99000, 0);
    const Case cases[] = {
        // Refused at the first repeat, where the walk of its scans stops too: it never reads on.
        {"a band's first scan repeated 3,000 times, 4096 x 4096", scans::flatBandRepeated(4096, 3000), kProgression,
         "Inconsistent progression sequence for component 0 coefficient 1"},
        // Legal scans of a few bytes that test every coefficient of every block: 790 steps a block.
        {"the band 1-63 refined ten times in blocks holding coefficient 63, grey 8192 x 8192",
         scans::lastCoefficientRefined(8192, 1), ERR_JPEG_LIB, kTooMuchWork},
        {"100 empty arithmetic scans, grey 8192 x 8192", empty, ERR_JPEG_LIB, kTooMuchWork},
        {"98 empty arithmetic scans, three components 4608 x 4608", scans::emptyArithmeticScans(4608, 3),
         ERR_JPEG_LIB, kTooMuchWork},
        // Only the scans' bytes pay for passes: 88 KB of them would have paid for all 100 passes.
        {"100 empty arithmetic scans, grey 8192 x 8192, 99,000 bytes of comments", scans::withComment(empty, 99000),
         ERR_JPEG_LIB, kTooMuchWork, {memory, file}},
        {"100 empty arithmetic scans, grey 8192 x 8192, 99,000 bytes after the end marker", trailed, ERR_JPEG_LIB,
         kTooMuchWork, {memory, file}},
        {"100 empty arithmetic scans, grey 8192 x 8192, 920 bytes after each that its decoding skips",
         scans::withBytesAfterEachScan(empty, 920, 0), ERR_JPEG_LIB, kTooMuchWork, {memory, file}},
        {"a refinement repeated", scans::withScanRepeated(refined, 3, 1), kProgression,
         "Inconsistent progression sequence for component 0 coefficient 1"},
        {"101 scans", greyOfScans(101), ERR_JPEG_LIB, "JPEG stream has more than 100 scans"},
        {"sequential, cut after a component's scan", scans::withFirstScans(sequential, 1), kEarlyEnd,
         "Premature end of JPEG file: no scan of component 1"},
        {"sequential, a component's scan repeated", scans::withScanRepeated(sequential, 2, 1), kProgression,
         "Inconsistent progression sequence for component 1 coefficient 0"},
        {"progressive, cut before a component's scan", scans::withFirstScans(progressive, 2), kEarlyEnd,
         "Premature end of JPEG file: no scan of component 2"},
    };
    const char* const roadNames[] = {"from memory", "from a file", "coefficients kept"};
    for (const Case& c : cases) {
        for (const Road road : c.roads) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << roadNames[road]);
            quarn::testing::SysLogCapture log;
            CImageBuffer buffer(CImageBuffer::READ_MAIN_IMAGE);
            // At display size: a whole 8192 x 8192 picture from 1 KB is beyond the read's budget.
            jpegtest::setRect(buffer, CImageBuffer::PART_VISUAL_IMAGE, 64, 48, false, false, road == coefficients);
            const unsigned status = road == file ? readPath(buffer, c.bytes, scratch) : readMemory(buffer, c.bytes);
            EXPECT_EQ(status, c.status) << std::hex << status;
            EXPECT_EQ(buffer.GetNumParts(), 0u);
            EXPECT_EQ(log.count(std::string("JPEG library: ") + c.logged), 1);
        }
    }
}

// A stream whose scans are whole but whose end-of-image marker is missing reads as libjpeg reads
// it, from a file, from memory and with its coefficients kept: the end of the input stands for
// the marker, with libjpeg's warning logged. A stream cut before its picture is whole fails as an
// early end, whether the cut lies in a scan's data or between the scans of a progressive picture.
TEST(JpegReader, AStreamLackingOnlyItsEndMarkerReadsWhole) {
    quarn::testing::ScratchDirectory scratch;
    const Bytes colour = jpegtest::scene(48, 32, 11);
    const Bytes baseline = jpegtest::encode(colour, 48, 32);
    const Bytes progressive = jpegtest::encode(colour, 48, 32, 75, {}, 3, JCS_YCbCr, true);
    const Bytes arithmetic = scans::encodeWithScans(colour, 48, 32, 3, scans::progressiveByComponent(), true);
    const auto upTo = [](const Bytes& bytes, std::size_t end) {
        return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
    };
    // Cut a third into the data of the last scan (of the 2 rows of blocks of a baseline picture,
    // the 4 of an arithmetic one): in its first rows.
    const auto inLastScan = [&upTo](const Bytes& bytes) {
        const std::size_t start = scans::jpegScanStarts(bytes).back();
        const std::size_t end = scans::jpegScanEnds(bytes).back();
        EXPECT_EQ(end + 2, bytes.size());
        return upTo(bytes, start + (end - start) / 3);
    };
    constexpr unsigned kEarlyEnd = ERR_JPEG_LIB | JWRN_JPEG_EOF;
    struct Case {
        const char* name;
        Bytes whole;  // what libjpeg-turbo decodes alone
        Bytes bytes;
        unsigned status;
    };
    const Case cases[] = {
        {"baseline", baseline, upTo(baseline, baseline.size() - 2), ERR_OK},
        {"libjpeg's progression", progressive, upTo(progressive, progressive.size() - 2), ERR_OK},
        {"progressive by component, arithmetic", arithmetic, upTo(arithmetic, arithmetic.size() - 2), ERR_OK},
        {"baseline cut in its scan's first rows", baseline, inLastScan(baseline), kEarlyEnd},
        {"libjpeg's progression cut after its fifth scan", progressive,
         upTo(progressive, scans::jpegScanEnds(progressive).at(4)), kEarlyEnd},
        {"arithmetic cut in its last scan's first rows", arithmetic, inLastScan(arithmetic), kEarlyEnd},
    };
    enum Road { memory, file, coefficients };
    const char* const roadNames[] = {"from memory", "from a file", "coefficients kept"};
    for (const Case& c : cases) {
        const jpegtest::Decoded decoded = jpegtest::decode(c.whole);
        ASSERT_TRUE(decoded.ok);
        for (const Road road : {memory, file, coefficients}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << roadNames[road]);
            quarn::testing::SysLogCapture log;
            CImageBuffer buffer(CImageBuffer::READ_MAIN_IMAGE);
            jpegtest::setRect(buffer, CImageBuffer::PART_VISUAL_IMAGE, 0, 0, false, false, road == coefficients);
            const unsigned status = road == file ? readPath(buffer, c.bytes, scratch) : readMemory(buffer, c.bytes);
            EXPECT_EQ(status, c.status) << std::hex << status;
            EXPECT_GT(log.count("JPEG library: Premature end of JPEG file"), 0);
            if (c.status != ERR_OK) {
                EXPECT_EQ(buffer.GetNumParts(), 0u);
            } else if (road == coefficients) {
                EXPECT_FALSE(jpegtest::partBytes(buffer, CImageBuffer::PART_JPEG_COEFFICIENTS).empty());
            } else {
                const Bytes picture = jpegtest::partBytes(buffer, CImageBuffer::PART_VISUAL_IMAGE);
                EXPECT_EQ(Bytes(picture.begin() + std::min<std::size_t>(32, picture.size()), picture.end()),
                          decoded.pixels);
            }
        }
    }
}

// Genuine streams of several scans, up to the limit of 100, decode as libjpeg-turbo alone
// decodes them, large ones too.
TEST(JpegReader, StreamsOfSeveralScansDecodeAsLibjpegDecodesThem) {
    const Bytes colour = jpegtest::scene(48, 32, 10);
    struct Case {
        const char* name;
        Bytes bytes;
        bool grey;  // delivered as (Y, 128, 128)
    };
    const Case cases[] = {
        {"libjpeg's progression (10 scans)", jpegtest::encode(colour, 48, 32, 75, {}, 3, JCS_YCbCr, true), false},
        {"a sequential scan a component", scans::encodeWithScans(colour, 48, 32, 3, scans::scanPerComponent(3), false),
         false},
        {"progressive by component, arithmetic",
         scans::encodeWithScans(colour, 48, 32, 3, scans::progressiveByComponent(), true), false},
        {"100 scans", greyOfScans(100), true},
        // 65,536 blocks: 100 passes are more work than any stream gets for free, and the data of
        // its scans pays for it.
        {"100 scans, 2048 x 2048, arithmetic", greyOfScans(100, 2048, true), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImageBuffer buffer(CImageBuffer::READ_MAIN_IMAGE);
        ASSERT_EQ(readMemory(buffer, c.bytes), ERR_OK);
        const Bytes picture = jpegtest::partBytes(buffer, CImageBuffer::PART_VISUAL_IMAGE);
        const jpegtest::Decoded decoded = jpegtest::decode(c.bytes, 1, c.grey ? JCS_GRAYSCALE : JCS_YCbCr);
        ASSERT_TRUE(decoded.ok);
        Bytes expected;
        for (const unsigned char value : decoded.pixels) {
            if (c.grey) {
                expected.insert(expected.end(), {value, 128, 128});
            } else {
                expected.push_back(value);
            }
        }
        EXPECT_EQ(Bytes(picture.begin() + std::min<std::size_t>(32, picture.size()), picture.end()), expected);
    }
}

// Genuine sparse pictures of 99 scans read from memory and from a file, at an eighth of their
// size, as libjpeg-turbo alone decodes them so: a 4096 x 4096 one flat but for two rows of noise
// (25 Mi blocks, which its 19.5 KB would not pay for, within the free 32 Mi), and a 4864 x 4864 one
// (35 Mi blocks, paid for by its bytes) whose data lie early in the stream, and the same scans in
// another order, their data in the last five scans.
TEST(JpegReader, SparsePicturesOfManyScansReadWhereverTheirBytesLie) {
    quarn::testing::ScratchDirectory scratch;
    const Bytes early = scans::highestFrequencyRows(4864, 64, 5);
    struct Case {
        const char* name;
        Bytes bytes;
        unsigned side;
        bool samePicture;  // as the row before: its scans in another order
    };
    const Case cases[] = {
        {"4096 x 4096, two rows of noise", scans::noisyRowsPicture(4096, 2, 1), 4096, false},
        {"4864 x 4864, data in scans 18 to 22", early, 4864, false},
        {"4864 x 4864, data in scans 95 to 99", scans::withScansMovedLast(early, 12, 11), 4864, true},
    };
    Bytes expected;
    for (const Case& c : cases) {
        ASSERT_EQ(scans::jpegScanEnds(c.bytes).size(), 99u);
        if (!c.samePicture) {
            const jpegtest::Decoded decoded = jpegtest::decode(c.bytes, 8, JCS_GRAYSCALE);
            ASSERT_TRUE(decoded.ok);
            expected.clear();
            for (const unsigned char value : decoded.pixels) {
                expected.insert(expected.end(), {value, 128, 128});
            }
        }
        for (const bool fromFile : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (fromFile ? ", from a file" : ", from memory"));
            CImageBuffer buffer(CImageBuffer::READ_MAIN_IMAGE);
            jpegtest::setRect(buffer, CImageBuffer::PART_VISUAL_IMAGE, static_cast<int>(c.side / 8),
                              static_cast<int>(c.side / 8));
            const unsigned status = fromFile ? readPath(buffer, c.bytes, scratch) : readMemory(buffer, c.bytes);
            EXPECT_EQ(status, ERR_OK) << std::hex << status;
            const Bytes picture = jpegtest::partBytes(buffer, CImageBuffer::PART_VISUAL_IMAGE);
            EXPECT_EQ(Bytes(picture.begin() + std::min<std::size_t>(32, picture.size()), picture.end()), expected);
        }
    }
}

// The bytes this process has read from files so far (through read and pread).
std::uint64_t bytesReadByProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

// A read that decodes no picture stops at the stream's first scan, as libjpeg does: a file of a
// radiometric JPEG's header followed by a scan that runs on for 4 GiB of zeros (a sparse file)
// gives its FFF parts after reading about the header. A read that decodes the picture reads the
// scan's bytes twice at most, the decoder's own reading and the count of the scan bytes that pay for
// its work: a 64 MiB scan.
TEST(JpegReader, ScansAreReadOnlyForADecode) {
    quarn::testing::ScratchDirectory scratch;
    const Bytes jpeg = smallJpeg({chunk(fixtureFff(), 0, fixtureFff().size(), 0, 0)});
    const Bytes withoutEnd(jpeg.begin(), jpeg.end() - 2);
    const jpegtest::Decoded decoded = jpegtest::decode(jpeg);
    ASSERT_TRUE(decoded.ok);
    struct Case {
        const char* name;
        unsigned flags;
        std::uint64_t fileSize;
        std::uint64_t mostRead;
    };
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    const Case cases[] = {
        {"the FFF parts of a 4 GiB file", CImageBuffer::READ_FFF_PARTS, 4096 * kMiB, kMiB},
        {"the FFF parts and the picture of a 64 MiB file",
         CImageBuffer::READ_FFF_PARTS | CImageBuffer::READ_MAIN_IMAGE | CImageBuffer::READ_VISUAL_ALWAYS, 64 * kMiB,
         2 * 64 * kMiB + kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch / "sparse.jpg";
        fftest::writeBytes(path, withoutEnd);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.fileSize)), 0);
        CImageBuffer buffer(c.flags);
        const std::uint64_t before = bytesReadByProcess();
        EXPECT_EQ(CJPEGfileFormat().ReadFile(buffer, path.c_str(), 0), ERR_OK);
        EXPECT_LE(bytesReadByProcess() - before, c.mostRead);
        expectFixtureRecords(buffer);
        const Bytes picture = jpegtest::partBytes(buffer, CImageBuffer::PART_VISUAL_IMAGE);
        if ((c.flags & CImageBuffer::READ_MAIN_IMAGE) != 0) {
            EXPECT_EQ(Bytes(picture.begin() + std::min<std::size_t>(32, picture.size()), picture.end()),
                      decoded.pixels);
        } else {
            EXPECT_TRUE(picture.empty());
        }
    }
}

// The start of a stream up to the end of its scan number `scans` (from 1), without what follows.
Bytes firstScansOnly(const Bytes& bytes, std::size_t scans) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(scans::jpegScanEnds(bytes).at(scans - 1)));
}

// The segment of the marker with its payload.
Bytes segment(unsigned char marker, const Bytes& payload) {
    Bytes out = {0xFF, marker, static_cast<unsigned char>((payload.size() + 2) >> 8),
                 static_cast<unsigned char>(payload.size() + 2)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The walk that counts the scan bytes paying for a stream's decoding work reads the stream ahead
// of the decoder, so it stops where libjpeg or the scan watch refuses a scan header or a segment
// between scans: a read refused there reads about what the decoder read, however large the file.
// An 8192 x 8192 grey stream of empty arithmetic-coded scans (so large that its work is judged on
// its scans' bytes), cut after its first two scans and followed by a header that is refused, then
// zeros up to 64 MiB (a sparse file); and a single-scan sequential stream followed by a second
// scan header. Nor does the walk read much further than the decoder where the decoder refuses a
// scan's data halfway: it stops once the bytes walked pay for the most that every scan still to
// come could ask (some 640 KB here), though the next scan's data runs on to 64 MiB.
TEST(JpegReader, AReadRefusedAtAScanHeaderReadsAboutWhatTheDecoderRead) {
    quarn::testing::ScratchDirectory scratch;
    const Bytes twoScans = firstScansOnly(scans::emptyArithmeticScans(8192, 1), 2);
    Bytes quantTable(65, 1);
    quantTable[0] = 0;
    // A sequential arithmetic-coded frame (SOF9) of one component, id 1, and its one scan, empty.
    Bytes sequential = {0xFF, 0xD8};
    for (const Bytes& part : {segment(0xDB, quantTable), segment(0xC9, {8, 0x20, 0, 0x20, 0, 1, 1, 0x11, 0}),
                              segment(0xDA, {1, 1, 0, 0, 63, 0})}) {
        sequential.insert(sequential.end(), part.begin(), part.end());
    }
    Bytes badQuantTable = quantTable;
    badQuantTable[0] = 5;
    // A progressive Huffman-coded frame whose DC scan (a table of one code of one bit, a zero
    // difference: a bit a block) holds one byte of the 128 KB it needs.
    Bytes oneCodeTables = {0x00, 1};  // DC table 0, then AC table 0 (its one code an end of band)
    oneCodeTables.resize(2 + 15 + 1, 0);
    oneCodeTables.insert(oneCodeTables.end(), {0x10, 1});
    oneCodeTables.resize(oneCodeTables.size() + 15 + 1, 0);
    Bytes cutScan = {0xFF, 0xD8};
    for (const Bytes& part : {segment(0xDB, quantTable), segment(0xC4, oneCodeTables),
                              segment(0xC2, {8, 0x20, 0, 0x20, 0, 1, 1, 0x11, 0}), segment(0xDA, {1, 1, 0, 0, 0, 0}),
                              Bytes{0}}) {
        cutScan.insert(cutScan.end(), part.begin(), part.end());
    }
    struct Case {
        const char* name;
        Bytes start;
        Bytes refused;
        std::uint64_t mostRead = std::uint64_t{256} << 10;
    };
    // The grey stream's scans name component 1; its second scan refines the DC from bit 13 to 12.
    const Case cases[] = {
        {"a component the frame lacks", twoScans, segment(0xDA, {1, 9, 0, 1, 9, 13})},
        {"a coefficient's first scan repeated", twoScans, segment(0xDA, {1, 1, 0, 0, 0, 13})},
        {"a refinement that does not follow its coefficient's last scan", twoScans,
         segment(0xDA, {1, 1, 0, 0, 0, 0x54})},
        {"an AC band in a DC scan", twoScans, segment(0xDA, {1, 1, 0, 0, 5, 13})},
        {"a second frame header", twoScans, segment(0xCA, {8, 0x20, 0, 0x20, 0, 1, 1, 0x11, 0})},
        {"a quantization table numbered 5", twoScans, segment(0xDB, badQuantTable)},
        {"a second scan after a single-scan sequential picture", sequential, segment(0xDA, {1, 1, 0, 0, 63, 0})},
        {"a scan cut short, then a scan running on", cutScan, segment(0xDA, {1, 1, 0, 1, 63, 0}),
         std::uint64_t{1} << 20},
    };
    constexpr std::uint64_t kFileSize = std::uint64_t{64} << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.start;
        bytes.insert(bytes.end(), c.refused.begin(), c.refused.end());
        const std::string path = scratch / "refused.jpg";
        fftest::writeBytes(path, bytes);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kFileSize)), 0);
        quarn::testing::SysLogCapture log;
        CImageBuffer buffer(CImageBuffer::READ_MAIN_IMAGE);
        jpegtest::setRect(buffer, CImageBuffer::PART_VISUAL_IMAGE, 1024, 1024);
        const std::uint64_t before = bytesReadByProcess();
        EXPECT_NE(CJPEGfileFormat().ReadFile(buffer, path.c_str(), 0), ERR_OK);
        EXPECT_LE(bytesReadByProcess() - before, c.mostRead);
        EXPECT_EQ(buffer.GetNumParts(), 0u);
    }
}

// libjpeg looks for a restart marker after each restart interval; where another marker or data
// stands instead it warns, resynchronises and decodes the next interval all the same, at every
// interval: a stream that declares an interval of one block and holds no restart marker costs a
// resynchronisation a block, work that no byte pays for. Such a stream fails as corrupt data
// (JWRN_MUST_RESYNC), from memory, from a file and with its coefficients kept. Genuine pictures with
// restart intervals, their markers in place, read as libjpeg-turbo alone decodes them.
TEST(JpegReader, RestartIntervalsReadOnlyWithTheirMarkers) {
    quarn::testing::ScratchDirectory scratch;
    const Bytes colour = jpegtest::scene(48, 32, 12);
    const auto restarted = [&colour](bool progressive, bool arithmetic, unsigned interval) {
        jpegtest::detail::EncodeJob job{colour.data(), 48, 32, 3, JCS_YCbCr, 75, nullptr, 0, nullptr, 0};
        job.progressive = progressive;
        job.arithmetic = arithmetic;
        job.restartInterval = interval;
        EXPECT_TRUE(jpegtest::detail::encodeRaw(&job));
        Bytes out(job.out, job.out + job.size);
        std::free(job.out);
        return out;
    };
    const Bytes arithmetic = restarted(false, true, 1);
    const Bytes arithmeticProgressive = restarted(true, true, 2);
    enum Road { memory, file, coefficients };
    const char* const roadNames[] = {"from memory", "from a file", "coefficients kept"};
    struct Genuine {
        const char* name;
        Bytes bytes;
    };
    const Genuine genuine[] = {
        {"baseline, a restart each MCU", restarted(false, false, 1)},
        {"libjpeg's progression, a restart each MCU", restarted(true, false, 1)},
        {"arithmetic, a restart each MCU", arithmetic},
        {"arithmetic, libjpeg's progression, a restart every two MCUs", arithmeticProgressive},
    };
    for (const Genuine& c : genuine) {
        const jpegtest::Decoded decoded = jpegtest::decode(c.bytes);
        ASSERT_TRUE(decoded.ok);
        for (const Road road : {memory, file}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << roadNames[road]);
            CImageBuffer buffer(CImageBuffer::READ_MAIN_IMAGE);
            const unsigned status = road == file ? readPath(buffer, c.bytes, scratch) : readMemory(buffer, c.bytes);
            ASSERT_EQ(status, ERR_OK) << std::hex << status;
            const Bytes picture = jpegtest::partBytes(buffer, CImageBuffer::PART_VISUAL_IMAGE);
            EXPECT_EQ(Bytes(picture.begin() + std::min<std::size_t>(32, picture.size()), picture.end()), decoded.pixels);
        }
    }
    const Bytes refused[] = {
        scans::withRestartInterval(scans::emptyArithmeticScans(64, 1), 1),
        scans::withoutRestartMarkers(arithmetic),
        scans::withoutRestartMarkers(arithmeticProgressive),
    };
    for (const Bytes& bytes : refused) {
        for (const Road road : {memory, file, coefficients}) {
            SCOPED_TRACE(testing::Message() << "stream " << (&bytes - refused) << ", " << roadNames[road]);
            quarn::testing::SysLogCapture log;
            CImageBuffer buffer(CImageBuffer::READ_MAIN_IMAGE);
            jpegtest::setRect(buffer, CImageBuffer::PART_VISUAL_IMAGE, 0, 0, false, false, road == coefficients);
            const unsigned status = road == file ? readPath(buffer, bytes, scratch) : readMemory(buffer, bytes);
            EXPECT_EQ(status, ERR_JPEG_LIB | JWRN_MUST_RESYNC) << std::hex << status;
            EXPECT_EQ(buffer.GetNumParts(), 0u);
        }
    }
}

// A flat picture written by libjpeg's encoder with its standard progressive script, arithmetic-
// coded, is a few hundred bytes at any size, and its scans ask for some 270 steps a luma block:
// the free allowance grows with the frame's blocks, so such pictures read at every size the read's
// budget allows (which takes their coefficients, 128 bytes a block, for the bytes of a decode),
// read at an eighth of their size: 8000 x 8000 grey (270 steps a block), 6400 x 6400 4:2:0. The
// filter's test decodes colour pictures up to its pixel limit.
TEST(JpegReader, FlatPicturesOfLibjpegsStandardScriptReadAtAnySize) {
    struct Case {
        const char* name;
        unsigned side;
        int components;
        bool subsampled;
    };
    const Case cases[] = {
        {"grey 8000 x 8000", 8000, 1, false},
        {"4:2:0 6400 x 6400", 6400, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = scans::flatStandardProgressive(c.side, c.side, c.components, c.subsampled);
        ASSERT_LT(bytes.size(), 1000u);
        quarn::testing::SysLogCapture log;
        CImageBuffer buffer(CImageBuffer::READ_MAIN_IMAGE);
        const int eighth = static_cast<int>(c.side / 8);
        jpegtest::setRect(buffer, CImageBuffer::PART_VISUAL_IMAGE, eighth, eighth);
        ASSERT_EQ(readMemory(buffer, bytes), ERR_OK);
        const Bytes picture = jpegtest::partBytes(buffer, CImageBuffer::PART_VISUAL_IMAGE);
        ASSERT_EQ(picture.size(), 32 + std::size_t{3} * eighth * eighth);
        EXPECT_EQ(std::count(picture.begin() + 32, picture.end(), 128), static_cast<std::ptrdiff_t>(picture.size() - 32));
    }
}

// A picture of one scan is whole before libjpeg reads what follows its scan; what follows is read
// when the decode is finished, and a library error there fails the read (0x64011000 | the
// message code) and delivers no picture, for the main image from memory and from a file and for
// the thumbnail: a second scan, a quantization table of a table number beyond 3, a Huffman
// table whose codes run past its segment. An end-of-image marker that is missing alone is
// only warned of.
TEST(JpegReader, ALibraryErrorAfterThePictureFailsTheRead) {
    quarn::testing::ScratchDirectory scratch;
    const auto tailed = [](const Bytes& picture, const Bytes& tail) {
        Bytes out(picture.begin(), picture.end() - 2);  // without its end-of-image marker
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    const Bytes main = smallJpeg();
    const Bytes thumb = jpegtest::encode(jpegtest::scene(16, 12, 3), 16, 12);
    const auto secondScan = [](const Bytes& picture) {
        Bytes scan = scans::scanSegment(picture, 1);
        scan.insert(scan.end(), {0xFF, 0xD9});
        return scan;
    };
    Bytes badTable = {0xFF, 0xDB, 0x00, 0x43, 0x05};  // table 5 of 8-bit steps
    badTable.resize(2 + 0x43, 1);
    badTable.insert(badTable.end(), {0xFF, 0xD9});
    Bytes badCodes = {0xFF, 0xC4, 0x00, 0x13, 0x00, 0x01};  // one code of one bit, but no room for its value
    badCodes.resize(2 + 0x13, 0);
    badCodes.insert(badCodes.end(), {0xFF, 0xD9});
    struct Tail {
        const char* name;
        Bytes mainTail;
        Bytes thumbTail;
        unsigned status;
    };
    const Tail tails[] = {
        {"a second scan", secondScan(main), secondScan(thumb), ERR_JPEG_LIB | JERR_EOI_EXPECTED},
        {"a quantization table numbered 5", badTable, badTable, ERR_JPEG_LIB | JERR_DQT_INDEX},
        {"a Huffman table past its segment", badCodes, badCodes, ERR_JPEG_LIB | JERR_BAD_HUFF_TABLE},
        {"no end-of-image marker", {}, {}, ERR_OK},
    };
    for (const Tail& t : tails) {
        for (const bool fromFile : {false, true}) {
            SCOPED_TRACE(testing::Message() << t.name << (fromFile ? ", main image from a file" : ", main image"));
            quarn::testing::SysLogCapture log;
            CImageBuffer buffer(CImageBuffer::READ_MAIN_IMAGE | CImageBuffer::READ_EXIF);
            const Bytes bytes = tailed(main, t.mainTail);
            const unsigned status = fromFile ? readPath(buffer, bytes, scratch) : readMemory(buffer, bytes);
            EXPECT_EQ(status, t.status) << std::hex << status;
            EXPECT_EQ(jpegtest::partBytes(buffer, CImageBuffer::PART_VISUAL_IMAGE).empty(), t.status != ERR_OK);
            // The library's error ends the read: no later step adds its part.
            EXPECT_EQ(jpegtest::partBytes(buffer, CImageBuffer::PART_EXIF).empty(), t.status != ERR_OK);
        }
        SCOPED_TRACE(testing::Message() << t.name << ", thumbnail");
        quarn::testing::SysLogCapture log;
        CImageBuffer buffer(CImageBuffer::READ_THUMBNAIL);
        EXPECT_EQ(readMemory(buffer, smallJpeg({exifWithThumbnail(tailed(thumb, t.thumbTail))})), t.status);
        EXPECT_EQ(jpegtest::partBytes(buffer, CImageBuffer::PART_THUMBNAIL).empty(), t.status != ERR_OK);
    }
}

// A small JPEG whose frame header claims another size (the scan stays the small one's).
Bytes claimingSize(Bytes jpeg, unsigned width, unsigned height) {
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<unsigned char>(height >> 8);
            jpeg[i + 6] = static_cast<unsigned char>(height);
            jpeg[i + 7] = static_cast<unsigned char>(width >> 8);
            jpeg[i + 8] = static_cast<unsigned char>(width);
            break;
        }
    }
    return jpeg;
}

TEST(JpegReader, ClaimedHugeImagesFailBeforeMemoryRunsOut) {
    // Found by fuzzing: a 1.3 kB file claiming 65471 x 64207 pixels made libjpeg ask for 12 GB
    // of coefficients when they were to be kept; a 2 kB file claiming 17920 x 16454 pixels
    // still got 900 MB of them, below the library's own cap, and kept the read busy for 20 s.
    // The read's budget, which grows with the input, refuses both before anything is allocated.
    const Bytes pixels = jpegtest::scene(32, 24);
    const Bytes baseline = claimingSize(jpegtest::encode(pixels, 32, 24), 65471, 64207);
    const Bytes progressive = claimingSize(jpegtest::encode(pixels, 32, 24, 75, {}, 3, JCS_YCbCr, true), 65471, 64207);
    const Bytes belowCap = claimingSize(jpegtest::encode(pixels, 32, 24), 17920, 16454);
    struct Case {
        const char* name;
        const Bytes* jpeg;
        int width, height;
        bool keep;
    };
    const Case cases[] = {
        {"coefficients kept", &baseline, 0, 0, true},
        {"progressive at display size", &progressive, 640, 480, false},
        {"whole picture beyond 32-bit lengths", &baseline, 0, 0, false},
        {"coefficients kept, below the library's cap", &belowCap, 0, 0, true},
        {"whole picture below 32-bit lengths", &belowCap, 0, 0, false},
        {"at display size", &belowCap, 640, 480, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quarn::testing::SysLogCapture log;
        CImageBuffer buffer(CImageBuffer::READ_MAIN_IMAGE);
        jpegtest::setRect(buffer, CImageBuffer::PART_VISUAL_IMAGE, c.width, c.height, false, false, c.keep);
        EXPECT_EQ(readMemory(buffer, *c.jpeg), ERR_OUT_OF_RANGE);
        EXPECT_EQ(buffer.GetNumParts(), 0u);
        EXPECT_EQ(log.count("over its byte budget"), 1);
    }
}

TEST(JpegReaderHelpers, IdStringsAreThirtyTwoHexDigits) {
    EXPECT_EQ(CJPEGfileFormat::CheckIDString("0123456789abcdefABCDEF0123456789"), ERR_OK);
    EXPECT_EQ(CJPEGfileFormat::CheckIDString("0123456789abcdefABCDEF012345678"), ERR_BAD_DATA);
    EXPECT_EQ(CJPEGfileFormat::CheckIDString("0123456789abcdefABCDEF0123456789A"), ERR_BAD_DATA);
    EXPECT_EQ(CJPEGfileFormat::CheckIDString("0123456789abcdefABCDEF012345678g"), ERR_BAD_DATA);
    EXPECT_EQ(CJPEGfileFormat::CheckIDString(nullptr), ERR_BAD_DATA);
}

// No bytes to read and no decompression object to copy are refused before anything is touched.
TEST(JpegReaderHelpers, NullInputsAreRefused) {
    CImageBuffer buffer(kAll);
    EXPECT_EQ(CJPEGfileFormat().ReadFile(buffer, static_cast<const char*>(nullptr), 100, 0), ERR_BAD_POINTER);
    EXPECT_EQ(buffer.GetNumParts(), 0u);
    char* raw = nullptr;
    unsigned size = 5;
    EXPECT_EQ(CJPEGfileFormat::GetRawDCT(nullptr, &raw, size), ERR_BAD_POINTER);
    EXPECT_EQ(raw, nullptr);
}

}  // namespace
