// The pixel compressors, checked against libpng and CharLS used on their own.

#include "legacy/fileformats/CPixelCompress.h"

#include <charls/charls.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/fileformats/CImageBuffer.h"
#include "tests/legacy/fileformats/FileFormatsTestSupport.h"
#include "tests/support/PngAlone.h"
#include "tests/support/VirtualSlot.h"

namespace {

using VREX::CImageBuffer;
using VREX::CJPEGLScompress;
using VREX::CPixelCompress;
using VREX::CPNGcompress;

// Holds what one codec call gave back. The output array is freed with delete[], so the codec must
// hand out memory from new[]. A status of 0 means success. Call vector() only once the status is
// known to be 0: length starts as the input size, so it describes no real range when bytes is
// null.
struct Owned {
    std::unique_ptr<unsigned char[]> bytes;
    unsigned length = 0;
    unsigned status = 0;
    std::vector<unsigned char> vector() const { return {bytes.get(), bytes.get() + length}; }
};

// Runs CompressPixels on a whole record, 32-byte header included. The sides are read from the
// header rather than passed in, so a test cannot give sides that disagree with its record by
// accident. A header that cannot be read marks the test as failed but does not stop the call.
Owned compress(CPixelCompress& codec, const std::vector<unsigned char>& record) {
    CImageBuffer buffer(0);
    Owned out;
    unsigned char* data = nullptr;
    // The length goes both ways: the record's size on the way in, the packed size on the way out.
    out.length = static_cast<unsigned>(record.size());
    VREX::PIXEL_RECORD_GEOMETRY_T geometry;
    EXPECT_TRUE(VREX::ReadPixelRecordGeometry(record.data(), record.size(), geometry));
    out.status = codec.CompressPixels(&data, &out.length, record.data(), static_cast<unsigned short>(geometry.width),
                                      static_cast<unsigned short>(geometry.height), buffer, false);
    // Ownership is taken whatever the status. A refused call leaves null here, which the refusal
    // tests check through bytes.
    out.bytes.reset(data);
    return out;
}

// Unlike compress(), this does not look at the header first, so malformed records, even ones
// shorter than a header, reach the codec itself.
Owned decompress(CPixelCompress& codec, const std::vector<unsigned char>& record) {
    CImageBuffer buffer(0);
    Owned out;
    unsigned char* data = nullptr;
    out.length = static_cast<unsigned>(record.size());
    out.status = codec.DecompressPixels(&data, &out.length, record.data(), buffer);
    out.bytes.reset(data);
    return out;
}

TEST(PngCompress, SixteenBitRecordRoundTripsAndKeepsLittleEndianSamples) {
    const unsigned width = 40;
    const unsigned height = 30;
    const std::vector<unsigned char> pixels = fftest::infraredPixels(width, height, 1);
    const std::vector<unsigned char> record = fftest::pixelRecord(width, height, 2, pixels);
    CPNGcompress codec;
    const Owned packed = compress(codec, record);
    ASSERT_EQ(packed.status, 0u);
    EXPECT_LT(packed.length, record.size());
    // The first 32 bytes are the record header, copied uncompressed; the codec's own stream starts
    // right after it.
    EXPECT_EQ(std::memcmp(packed.bytes.get(), record.data(), 32), 0) << "the header is kept";

    const Owned unpacked = decompress(codec, packed.vector());
    // Comparing whole vectors checks the restored length and header as well as the 2400 pixel
    // bytes.
    ASSERT_EQ(unpacked.status, 0u);
    EXPECT_EQ(unpacked.vector(), record);

    std::vector<unsigned char> rows(pixels.size());
    std::vector<png_bytep> rowPointers(height);
    for (unsigned y = 0; y < height; ++y) {
        // Each row is width * 2 = 80 bytes, so row 1 starts at byte 80 and the last of the 30 rows
        // ends at byte 2400.
        rowPointers[y] = rows.data() + y * width * 2;
    }
    // Only the bytes after the header form a PNG. PNG defines 16-bit samples as high byte first,
    // while here the low byte is stored first: a sample 0x0102 lies as 02 01, and an ordinary
    // reader takes it for 0x0201. Swapping on both sides would still pass the round trip above,
    // but would change the stored format and fail here.
    ASSERT_TRUE(quarn::testing::pngalone::decodeGrey16(packed.bytes.get() + 32, packed.length - 32,
                                                       rowPointers.data(), height));
    EXPECT_EQ(rows, pixels) << "the PNG's sample bytes are the record's little-endian bytes";
}

TEST(JpegLsCompress, LosslessIsExactAndNearStaysWithinItsError) {
    const unsigned width = 48;
    const unsigned height = 32;
    const std::vector<unsigned char> pixels = fftest::infraredPixels(width, height, 2);
    const std::vector<unsigned char> record = fftest::pixelRecord(width, height, 2, pixels);
    // The near value is the largest difference JPEG-LS may leave in a sample: 0 demands an exact
    // result, 2 lets a sample of 100 come back as 98 to 102.
    for (unsigned near : {0u, 2u}) {
        SCOPED_TRACE(near);
        CJPEGLScompress codec(near);
        const Owned packed = compress(codec, record);
        ASSERT_EQ(packed.status, 0u);
        const Owned unpacked = decompress(codec, packed.vector());
        ASSERT_EQ(unpacked.status, 0u);

        // CharLS on its own.
        charls::jpegls_decoder decoder(packed.bytes.get() + 32, packed.length - 32, true);
        // The decoder was told to read the stream header on construction, which frame_info() and
        // decode() both depend on.
        EXPECT_EQ(decoder.frame_info().component_count, 1);
        EXPECT_EQ(decoder.frame_info().bits_per_sample, 16);
        std::vector<std::uint16_t> samples(width * height);
        // The size is given in bytes: 48 * 32 samples of two bytes make 3072.
        decoder.decode(samples.data(), samples.size() * 2);
        // Both decoders must agree byte for byte even when near is 2, since the loss happens while
        // encoding. Comparing 16-bit samples with record bytes this way assumes a little-endian
        // host.
        EXPECT_EQ(std::memcmp(unpacked.bytes.get() + 32, samples.data(), pixels.size()), 0);
        int worst = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // The original sample is put together low byte first, so the bytes 34 12 (hex) give
            // 0x1234.
            const int before = pixels[2 * i] | (pixels[2 * i + 1] << 8);
            worst = std::max(worst, std::abs(static_cast<int>(samples[i]) - before));
        }
        // This compares with the original pixels rather than with the other decoder, so it bounds
        // the error of the encoding itself.
        EXPECT_LE(worst, static_cast<int>(near));
        if (near == 0) {
            EXPECT_EQ(unpacked.vector(), record);
        }
    }
}

TEST(JpegLsCompress, ThreeBytePixelsAreThreeInterleavedComponents) {
    const std::vector<unsigned char> record = fftest::pixelRecord(16, 8, 3, sitest::patternBytes(16 * 8 * 3, 3));
    CJPEGLScompress codec;
    CImageBuffer buffer(0);
    unsigned char* data = nullptr;
    // The length goes in as the room in the stream buffer and comes back as the bytes used, which
    // the decoder and Decompress are then given.
    unsigned length = static_cast<unsigned>(record.size() * 2);  // noise may grow: give it room
    std::vector<unsigned char> stream(length);
    // Compress works on bare pixels, so the 32-byte record header is skipped by hand and the sides
    // and bits per pixel are passed: 24 bits stand for three 8-bit components.
    ASSERT_EQ(codec.Compress(record.data() + 32, 16, 8, 24, stream.data(), &length), 0u);
    charls::jpegls_decoder decoder(stream.data(), length, true);
    EXPECT_EQ(decoder.frame_info().component_count, 3);
    EXPECT_EQ(decoder.frame_info().bits_per_sample, 8);
    EXPECT_EQ(decoder.interleave_mode(), charls::interleave_mode::sample);
    std::vector<unsigned char> pixels(16 * 8 * 3);
    ASSERT_EQ(codec.Decompress(stream.data(), length, 16, 8, 24, pixels.data()), 0u);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), record.begin() + 32));
    (void)data;
    (void)buffer;
}

// A JPEG-LS stream whose own layout is not the record's is refused before a pixel is written:
// other sides, another component count or depth, and three planes one after another.
TEST(JpegLsCompress, StreamsOfAnotherLayoutAreRefused) {
    // Encodes a flat image with CharLS alone, so that streams can be made which the compressor
    // under test would not produce.
    const auto encode = [](std::uint32_t width, std::uint32_t height, int bits, int components,
                           charls::interleave_mode interleave) {
        charls::jpegls_encoder encoder;
        // The frame has to be set before the destination size can be estimated from it.
        encoder.frame_info({width, height, bits, components}).interleave_mode(interleave);
        std::vector<unsigned char> out(encoder.estimated_destination_size());
        encoder.destination(out);
        // Samples above 8 bits take two bytes: for 12 bits, (12 + 7) / 8 = 2. Filling with 9 then
        // gives the sample 0x0909 = 2313, which still fits below the 12-bit limit of 4095.
        const std::vector<unsigned char> pixels(std::size_t{width} * height * components * ((bits + 7) / 8), 9);
        // The estimate is an upper bound, so the buffer is cut to the bytes really written.
        out.resize(encoder.encode(pixels));
        return out;
    };
    constexpr auto kNone = charls::interleave_mode::none;
    constexpr auto kSample = charls::interleave_mode::sample;
    // Each stream is valid in itself and is wrong only against the request, which is always 8 x 4
    // pixels at the given bitsPerPixel. The last case has the right sides, depth and component
    // count and differs by interleave mode alone.
    const struct {
        const char* name;
        std::vector<unsigned char> stream;
        unsigned short bitsPerPixel;
    } cases[] = {
        {"another height", encode(8, 5, 16, 1, kNone), 16},
        {"grey stream for colour pixels", encode(8, 4, 8, 1, kNone), 24},
        {"12-bit stream for 16-bit pixels", encode(8, 4, 12, 1, kNone), 16},
        {"colour stream for grey pixels", encode(8, 4, 8, 3, kSample), 8},
        {"colour planes one after another", encode(8, 4, 8, 3, kNone), 24},
    };
    CJPEGLScompress codec;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 0xEE fill shows up any write: the streams hold bytes of 9, so decoded pixels could
        // not pass for untouched ones.
        std::vector<unsigned char> pixels(8 * 4 * c.bitsPerPixel / 8, 0xEE);
        EXPECT_NE(codec.Decompress(c.stream.data(), static_cast<unsigned>(c.stream.size()), 8, 4, c.bitsPerPixel,
                                   pixels.data()),
                  0u);
        EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](unsigned char b) { return b == 0xEE; }));
    }
}

// Found by fuzzing: a 16 x 12 JPEG-LS stream of 16-bit samples whose scan runs to the end of
// its bytes without a marker. CharLS on its own goes on reading zero bits past the end for 10
// to 25 seconds before it fails.
const std::vector<unsigned char> kJpegLsWithoutEndMarker = {
    0xFF, 0xD8, 0xFF, 0xF7, 0x00, 0x0B, 0x10, 0x00, 0x0C, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00, 0xFF,
    0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90, 0xB0,
    0x66, 0x0B, 0xC2, 0xB0, 0x9C, 0x46, 0x1F, 0x0D, 0x85, 0xC4, 0xC4, 0xC3, 0xC3, 0xC3, 0xC3, 0xC2,
    0xC0, 0xA8, 0x15, 0x02, 0x20, 0x68, 0x12, 0x05, 0x02, 0x81, 0x40, 0xA0, 0xA0, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x54, 0x04, 0x04, 0x08, 0x10, 0x20, 0x40, 0x81, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40,
    0x81, 0x10, 0x20, 0x40, 0x82, 0x08, 0x20, 0x82, 0x08, 0x20, 0x82, 0x08, 0x20, 0x81, 0xA0, 0x82,
    0x08, 0x20, 0x82, 0x08, 0x20, 0x82, 0x08, 0x20, 0x82, 0x08, 0x12, 0x08, 0x20, 0x82, 0x08, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x89, 0xC3, 0xC1, 0xA8, 0x31, 0x0B, 0x00, 0x37, 0x38, 0x18, 0x18,
    0x18, 0x18, 0x14, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0A, 0x81, 0x50, 0x30, 0x30, 0x26, 0x00, 0x40,
    0xC0, 0xC1, 0x83, 0x02, 0x83, 0x06, 0x0C, 0x18, 0x30, 0x22, 0x04, 0x41, 0x83, 0x01, 0xE0, 0x08,
    0x30, 0x60, 0xC1, 0x81, 0x41, 0x83, 0x06, 0x0C, 0x18, 0x18, 0x01, 0xC0, 0xC0, 0x08, 0x02, 0x00,
    0x41, 0xA8, 0x30, 0x60, 0xC1, 0x81, 0x41, 0x83, 0x06, 0x0C, 0x18, 0x30, 0x60, 0xC1, 0x83, 0x06,
    0x53, 0x74, 0x31, 0x31, 0x6C, 0x6F, 0x67, 0x69, 0x63, 0x5F, 0x65, 0x72, 0x72, 0x6F, 0x72, 0x18,
    0x61, 0x86, 0x0A, 0x18, 0x61, 0x86, 0x18, 0x61, 0x86, 0x18, 0x61, 0x86, 0x18, 0x61, 0x80,
};

TEST(JpegLsCompress, StreamsWithoutAnEndMarkerFailAtOnceAndPaddedOnesStillDecode) {
    CJPEGLScompress codec;
    std::vector<unsigned char> pixels(16 * 12 * 2);
    // A steady clock is used because a change of the system time must not alter the measured span.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(codec.Decompress(kJpegLsWithoutEndMarker.data(), static_cast<unsigned>(kJpegLsWithoutEndMarker.size()),
                               16, 12, 16, pixels.data()),
              0u);
    // A hang guard: mended, the decode fails within milliseconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // A whole stream followed by padding, so that it too ends without the marker, decodes as
    // the stream alone does.
    const std::vector<unsigned char> record = fftest::pixelRecord(16, 12, 2, fftest::infraredPixels(16, 12, 4));
    const Owned packed = compress(codec, record);
    ASSERT_EQ(packed.status, 0u);
    // Decompress takes the bare stream, so the record header is left out of the copy.
    std::vector<unsigned char> padded(packed.bytes.get() + 32, packed.bytes.get() + packed.length);
    // The three zeros push the end marker away from the last two bytes, so a check that looks only
    // at the tail would wrongly refuse this stream.
    padded.insert(padded.end(), {0, 0, 0});
    // Clears what the earlier calls may have left, so the comparison below can only pass on
    // freshly decoded pixels.
    std::fill(pixels.begin(), pixels.end(), 0xEE);
    ASSERT_EQ(codec.Decompress(padded.data(), static_cast<unsigned>(padded.size()), 16, 12, 16, pixels.data()), 0u);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), record.begin() + 32));
}

// The record with its header stored big-endian (pixelSize 0x0200 means 2).
std::vector<unsigned char> withBigEndianHeader(std::vector<unsigned char> record) {
    // Swaps the header as sixteen 16-bit words and leaves the pixels after it alone: a width of
    // 20, stored as 14 00 (hex), becomes 00 14. The record is taken by value, so the caller's copy
    // keeps its order.
    for (std::size_t i = 0; i < 32; i += 2) {
        std::swap(record[i], record[i + 1]);
    }
    return record;
}

TEST(PixelCompress, BigEndianHeaderIsReadSwappedAndCopiedUnchanged) {
    const std::vector<unsigned char> record = fftest::pixelRecord(20, 10, 2, fftest::infraredPixels(20, 10, 4));
    CPNGcompress png;
    CJPEGLScompress jls;
    // The casts give both pointers one type, which the braced list needs for its element type to
    // be deduced.
    for (CPixelCompress* codec : {static_cast<CPixelCompress*>(&png), static_cast<CPixelCompress*>(&jls)}) {
        const std::vector<unsigned char> swapped = withBigEndianHeader(record);
        const Owned packed = compress(*codec, swapped);
        ASSERT_EQ(packed.status, 0u);
        // The packed header must still be in swapped order, so decompression has to recognise the
        // order again from the packed record alone.
        EXPECT_EQ(std::memcmp(packed.bytes.get(), swapped.data(), 32), 0);
        const Owned unpacked = decompress(*codec, packed.vector());
        ASSERT_EQ(unpacked.status, 0u);
        EXPECT_EQ(unpacked.vector(), swapped);
    }
}

TEST(PixelCompress, MismatchesAreRefusedBeforeAnyPixelIsTouched) {
    const std::vector<unsigned char> record = fftest::pixelRecord(20, 10, 2, fftest::infraredPixels(20, 10, 5));
    CPNGcompress png;
    CJPEGLScompress jls;
    CImageBuffer buffer(0);

    // A length that is not the header's: 3, nothing made.
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    // One byte less than the record holds. The output pointer starts as a non-null dummy, so
    // finding null afterwards proves that the call itself cleared it; the compress() helper starts
    // from null and could not show this.
    unsigned length = static_cast<unsigned>(record.size() - 1);
    EXPECT_EQ(png.CompressPixels(&out, &length, record.data(), 20, 10, buffer, false), CPixelCompress::kRecordMismatch);
    EXPECT_EQ(out, nullptr);

    // A stream whose own size differs from the record's header.
    for (CPixelCompress* codec : {static_cast<CPixelCompress*>(&png), static_cast<CPixelCompress*>(&jls)}) {
        Owned packed = compress(*codec, record);
        ASSERT_EQ(packed.status, 0u);
        std::vector<unsigned char> lying = packed.vector();
        // Byte 2 is the low byte of the little-endian width. The packed record is otherwise
        // intact, so the refusal can only come from comparing the header with the stream's own
        // width.
        lying[2] = 21;  // width 21 in the header, 20 in the stream
        const Owned unpacked = decompress(*codec, lying);
        EXPECT_NE(unpacked.status, 0u);
        EXPECT_EQ(unpacked.bytes, nullptr);
    }
    EXPECT_EQ(decompress(jls, {1, 2, 3}).status, CPixelCompress::kRecordMismatch) << "shorter than a header";
    // 65535 * 65535 * 4 is 17,179,344,900 bytes, above the 32-bit limit of 4,294,967,295, so a
    // product kept in 32 bits would wrap to a smaller size. No pixels are supplied.
    std::vector<unsigned char> huge = fftest::pixelRecord(65535, 65535, 4, {});
    EXPECT_EQ(decompress(png, huge).status, CPixelCompress::kRecordMismatch) << "more than 32 bits of pixels";
}

TEST(PixelCompress, StreamsLongerThanThePixelsReportTheirCapacity) {
    // Patterned bytes that do not shrink: with the stream's own overhead the result outgrows the
    // 2048 bytes of pixels.
    const std::vector<unsigned char> noise = fftest::pixelRecord(32, 32, 2, sitest::patternBytes(32 * 32 * 2, 7));
    CPNGcompress png;
    CJPEGLScompress jls;
    for (CPixelCompress* codec : {static_cast<CPixelCompress*>(&png), static_cast<CPixelCompress*>(&jls)}) {
        const Owned packed = compress(*codec, noise);
        EXPECT_NE(packed.status, 0u);
        // The status is put to the codec that returned it, since a caller holding only the base
        // class has to tell lack of room from other failures.
        EXPECT_TRUE(codec->IsCapacityStatus(packed.status)) << packed.status;
        EXPECT_EQ(packed.bytes, nullptr);
    }
}

// Every compressor's table holds the destructor (two entries), CompressPixels,
// DecompressPixels, Compress and Decompress in that order and nothing after them: the stream
// check and the capacity status are plain members.
TEST(PixelCompress, TablesHoldTheRecordAndCodecOperationsOnly) {
    using quarn::test::slotCount;
    using quarn::test::virtualSlot;
    // Slots count from 0, and the destructor's two entries take 0 and 1. A virtual method added
    // before or between these would move the later ones and break callers that rely on the
    // positions.
    EXPECT_EQ(virtualSlot(&CPixelCompress::CompressPixels), 2);
    EXPECT_EQ(virtualSlot(&CPixelCompress::DecompressPixels), 3);
    EXPECT_EQ(virtualSlot(&CPixelCompress::Compress), 4);
    EXPECT_EQ(virtualSlot(&CPixelCompress::Decompress), 5);
    // Two destructor entries and four operations make 6. The derived compressors must give the
    // same count, so they may override but not add a virtual method.
    EXPECT_EQ(slotCount<CPixelCompress>(), 6);
    EXPECT_EQ(slotCount<CPNGcompress>(), 6);
    EXPECT_EQ(slotCount<CJPEGLScompress>(), 6);
    EXPECT_EQ(slotCount<VREX::CJPEGcompress>(), 6);
}

TEST(PixelCompress, CompressorsAreChosenBySubtag) {
    // The cast yields null for a null pointer as well as for another type, so each of these checks
    // also proves that a compressor was made. The temporary owner lives until the end of the
    // statement, long enough for the cast.
    EXPECT_NE(dynamic_cast<CPNGcompress*>(VREX::MakePixelCompressor(3, 0).get()), nullptr);
    EXPECT_NE(dynamic_cast<CJPEGLScompress*>(VREX::MakePixelCompressor(4, 2).get()), nullptr);
    EXPECT_NE(dynamic_cast<VREX::CJPEGcompress*>(VREX::MakePixelCompressor(5, 0).get()), nullptr);
    // A subtag without a compressor gives null, which callers have to check before use.
    EXPECT_EQ(VREX::MakePixelCompressor(2, 0), nullptr);
}

}  // namespace
