/*
 * Checks the converters that turn camera frames into FFF images, from raw fcam frames and from
 * 16-bit frames with plain or JPEG-LS pixels. Generated cameras supply the expected records; each
 * image is read back by the test support, and its layout is checked separately in one batch.
 * Hand-built frames then cover bad input, where the returned flag and the returned buffer are
 * judged apart from each other. The converters take a buffer by value and return it in the result,
 * so the tests also look at whether that buffer was left alone, emptied, filled or reused.
 */
#include "core/fff/CameraFrameConverters.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/fff/FffLayout.h"
#include "legacy/systemimage/BasicImageDataRecord.h"
#include "tests/core/fff/CameraFrameSamples.h"
#include "tests/core/fff/FffTestSupport.h"

namespace {

using namespace quarn::fff;
using namespace ffftest;

// One camera-frame case of camframes.py with what each converter should give.
struct CameraCase {
    // The name matters beyond messages: a case whose name begins with "big" is expected to give a
    // big-endian image from the fcam converter.
    std::string name;
    int width = 0;
    int height = 0;
    Bytes camera;
    Bytes pixels;
    struct Outcome {
        bool ok = false;
        // Kept apart from ok, because a converter may succeed with an empty image or fail and
        // still return bytes.
        bool empty = false;
        std::vector<Record> records;  // bytes left empty: compared by size and CRC
        // Runs parallel to records: crcs[i] belongs to records[i].
        std::vector<std::uint32_t> crcs;
    };
    std::map<std::string, Outcome> expected;  // by kind: fcam, mono16
};

// Reads the generator's output word by word, so names and paths must not contain spaces. An
// "expect" or "record" line belongs to the latest "case" line. The files are loaded into memory
// here, so the returned cases don't depend on the directory afterwards.
std::vector<CameraCase> cameraCases(quarn::testing::ScratchDirectory const& scratch) {
    std::vector<CameraCase> cases;
    std::istringstream lines(ffftest::runGenerator({"cases", scratch.path()}));
    std::string kind;
    while (lines >> kind) {
        if (kind == "case") {
            CameraCase c;
            // Both are paths of files in the scratch directory, not the data itself.
            std::string camera, pixels;
            lines >> c.name >> c.width >> c.height >> camera >> pixels;
            c.camera = ffftest::readBytes(camera);
            c.pixels = ffftest::readBytes(pixels);
            cases.push_back(std::move(c));
        } else if (kind == "expect" && !cases.empty()) {
            std::string converter;
            CameraCase::Outcome outcome;
            // The two flags are read as 0 or 1, the stream's default form for bool.
            lines >> converter >> outcome.ok >> outcome.empty;
            // Assigns the whole outcome, so an "expect" line must come before the "record" lines
            // of its converter or it would wipe them.
            cases.back().expected[converter] = outcome;
        } else if (kind == "record" && !cases.empty()) {
            std::string converter;
            Record record{};
            std::size_t size = 0;
            std::uint32_t crc = 0;
            lines >> converter >> record.tag >> record.subtag >> record.revision >> size >> crc;
            // Only the size counts; the zero bytes are never compared, as the content is checked
            // by CRC.
            record.bytes.resize(size);
            cases.back().expected[converter].records.push_back(record);
            cases.back().expected[converter].crcs.push_back(crc);
        }
    }
    return cases;
}

// A wrong record count ends only this helper, not the calling test, and prevents the loop from
// indexing past the shorter list.
void expectRecords(std::vector<Record> const& got, CameraCase::Outcome const& want) {
    ASSERT_EQ(got.size(), want.records.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(got[i].tag, want.records[i].tag);
        EXPECT_EQ(got[i].subtag, want.records[i].subtag);
        EXPECT_EQ(got[i].revision, want.records[i].revision);
        EXPECT_EQ(got[i].bytes.size(), want.records[i].bytes.size());
        EXPECT_EQ(ffftest::crcOf(got[i].bytes), want.crcs[i]);
    }
}

// Runs each case through the four converters, reads the images back and compares their records.
// The three mono16 converters share one set of expectations: whether the pixels came plain, stayed
// compressed or were decoded must make no difference after reading back.
TEST(CameraFrameConverters, CamerasOfEitherByteOrderGiveImagesThatReadBack) {
    quarn::testing::ScratchDirectory scratch;
    const std::vector<CameraCase> cases = cameraCases(scratch);
    // Guards against a generator that prints too little, which would otherwise let the loops pass
    // with nothing checked.
    ASSERT_EQ(cases.size(), 10u);

    struct Converter {
        char const* name;
        char const* kind;  // the expectations that apply
        // nullptr means that the output follows the camera's byte order; the mono16 converters
        // write big-endian whatever the camera used.
        char const* order;  // of the output's header and index
        std::function<FrameResult(CameraCase const&)> run;
    };
    const Converter converters[] = {
        {"fcam", "fcam", nullptr,
         [](CameraCase const& c) { return createFffFromFcamFrame(fcamFrame(c.pixels, c.camera), c.width, c.height, {}); }},
        {"uncompressed", "mono16", "big",
         [](CameraCase const& c) {
             return createFffFromMono16Uncompressed(uncompressedFrame(c.pixels, c.camera), c.width, c.height, {});
         }},
        {"keep compressed", "mono16", "big",
         [](CameraCase const& c) {
             // The camera cases hold plain pixels, so the compressed frame is built here from the
             // same samples.
             const Bytes stream = encodeJpegLs(c.pixels, c.width, c.height, 16);
             return createFffFromMono16Compressed(compressedFrame(stream, c.camera), Compression::keepCompressed, {});
         }},
        {"decompress", "mono16", "big",
         [](CameraCase const& c) {
             const Bytes stream = encodeJpegLs(c.pixels, c.width, c.height, 16);
             return createFffFromMono16Compressed(compressedFrame(stream, c.camera), Compression::decompress, {});
         }},
    };

    std::vector<Bytes> images;
    std::vector<std::string> orders;
    std::vector<std::size_t> recordCounts;
    for (CameraCase const& c : cases) {
        for (Converter const& converter : converters) {
            const auto want = c.expected.find(converter.kind);
            // A case without expectations for this kind is left out for this converter.
            if (want == c.expected.end()) continue;
            SCOPED_TRACE(c.name + " through " + converter.name);
            const FrameResult result = converter.run(c);
            EXPECT_EQ(result.first, want->second.ok);
            EXPECT_EQ(result.second.empty(), want->second.empty);
            // An empty result has no records or layout to examine; its flags were compared above.
            if (result.second.empty()) continue;
            expectRecords(ffftest::readBack(result.second), want->second);
            // The three lists grow together, so one index below refers to the same image in each.
            // Gathering the images lets checkLayouts take them in one call.
            images.push_back(result.second);
            // rfind with position 0 tests for a prefix.
            orders.push_back(converter.order != nullptr ? converter.order : c.name.rfind("big", 0) == 0 ? "big" : "little");
            recordCounts.push_back(want->second.records.size());
        }
    }
    ASSERT_FALSE(images.empty());
    const std::vector<ffftest::Layout> layouts = ffftest::checkLayouts(images);
    ASSERT_EQ(layouts.size(), images.size());
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        // front() is evaluated only when the expectation fails, and then there is at least one
        // error.
        EXPECT_TRUE(layouts[i].errors.empty()) << layouts[i].errors.front();
        EXPECT_EQ(layouts[i].order, orders[i]) << "header and index share the order";
        // The index must have one entry per expected record, with no spare entries.
        EXPECT_EQ(layouts[i].indexCount, recordCounts[i]);
        EXPECT_EQ(layouts[i].records.size(), recordCounts[i]);
    }
}

// What the returned buffer must hold: the caller's bytes, nothing, a bare 64-byte header, or a
// full image that can be read back. This is separate from CameraCase::Outcome, which lists
// generated expectations.
enum class Outcome { unchanged, empty, headerOnly, image };

// Each case starts from a buffer with known content, and flag and buffer are checked
// independently. A compressed frame too short for its stated length gives true with an empty
// buffer, while a camera image without basic data gives false with only a header. Most other
// refusals in the 16-bit layouts return the buffer untouched, whereas the fcam refusals empty it.
TEST(CameraFrameConverters, MalformedFramesFailCleanly) {
    constexpr int w = 4, h = 3;
    const Bytes pixels(w * h * 2, 0x11);
    // The header takes 64 bytes and one index entry 32, so the data starts at 96 and the image
    // ends at 96 + 2476 = 2572. An entry of 2477 bytes therefore ends one byte too far. With two
    // entries the data starts at 128.
    const Bytes good = cameraImage({{0x20, 96, 2476}}, 2476);
    const Bytes stream = encodeJpegLs(pixels, w, h, 16);
    // Three bytes that no converter would write as an image, so they show whether the buffer was
    // touched.
    const Bytes sentinel{9, 8, 7};
    struct Case {
        char const* name;
        std::function<FrameResult(Bytes)> run;
        bool ok;
        Outcome outcome;
    };
    // The returned function copies the camera but refers to pixels, so it must not outlive this
    // test's local variables.
    auto uncompressed = [&](Bytes camera) {
        return [camera, &pixels](Bytes buffer) {
            return createFffFromMono16Uncompressed(uncompressedFrame(pixels, camera), w, h, std::move(buffer));
        };
    };
    auto compressed = [](Bytes frame, Compression compression) {
        return [frame, compression](Bytes buffer) {
            return createFffFromMono16Compressed(frame, compression, std::move(buffer));
        };
    };
    auto fcam = [](Bytes frame, int width, int height) {
        return [frame, width, height](Bytes buffer) {
            return createFffFromFcamFrame(frame, width, height, std::move(buffer));
        };
    };
    Bytes badMark = good;
    // Spoils only the fourth byte of the mark, so a check of the first three letters wouldn't
    // notice.
    badMark[3] = '1';
    Bytes fcamCamera = cameraImage({{0x20, 128, 2476}, {0x01, 0, 0}}, 2476);
    Bytes fcamHuge = fcamCamera;
    // Sets the size in the first index entry to 0xFFFFFFFF. As the four bytes are equal, the value
    // is the same in either byte order. The fcam converter must still produce an image from it.
    fcamHuge[64 + 16] = fcamHuge[64 + 17] = fcamHuge[64 + 18] = fcamHuge[64 + 19] = 0xFF;  // dataSize
    Bytes grey8(w * h, 0x40);
    Bytes rgb(w * h * 3, 0x40);
    // Decoding this stream must fail, while keeping it succeeds, since its header can still be
    // read and the scan is carried over as it is.
    const Bytes truncatedStream(stream.begin(), stream.end() - 3);  // header whole, scan cut
    // Found by fuzzing: CharLS 2.4.1 works for seconds on this 8 x 6 stream before refusing it.
    const Bytes slowStream = sitest::fromHex(
        "ffd8fff7000b0c0006000801011100ffda00080101000000000001f97d756d655d554c014181020000000000000079716a04"
        "100a74108000a0b0acc053951494139312978a624232221207e5c295f3");
    // A compressed frame starts with the stream's length as four big-endian bytes, then the
    // stream, then the camera image. Here 63 bytes follow the stream, one less than a camera
    // header.
    const Bytes cutShort = concat({bigEndian32(static_cast<std::uint32_t>(stream.size())), stream, Bytes(63, 0)});
    // Two limits are easy to miss. 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits and would look as if
    // it lay inside the image, so the sum needs more width. An fcam frame needs 64 + 2 * 32 + 2476
    // = 2604 bytes besides its pixels, so 24 + 2603 is one short.
    const Case cases[] = {
        // The uncompressed and compressed layouts share the walk over the camera image.
        {"camera image missing", uncompressed({}), false, Outcome::unchanged},
        {"camera image without FFF mark", uncompressed(badMark), false, Outcome::unchanged},
        {"camera header cut short", uncompressed(Bytes(good.begin(), good.begin() + 63)), false, Outcome::unchanged},
        {"huge indexCount", uncompressed(cameraImage({{0x20, 96, 2476}}, 2476, 0x10000000)), false, Outcome::unchanged},
        {"index offset past the end", uncompressed(cameraImage({{0x20, 96, 2476}}, 2476, 1, 0xFFFFFFF0)), false,
         Outcome::unchanged},
        {"entry past the end", uncompressed(cameraImage({{0x20, 96, 2477}}, 2476)), false, Outcome::unchanged},
        {"offset wrapping in 32 bits", uncompressed(cameraImage({{0x20, 0xFFFFFFF0, 0x20}}, 2476)), false,
         Outcome::unchanged},
        {"unused entry past the end", uncompressed(cameraImage({{0x20, 128, 2476}, {0x40, 10, 0xFFFFFF}}, 2476)),
         false, Outcome::unchanged},
        {"basic data shorter than its geometric header", uncompressed(cameraImage({{0x20, 96, 31}}, 2476)), false,
         Outcome::unchanged},
        {"no basic data", uncompressed(cameraImage({{0x2B, 96, 20}}, 20)), false, Outcome::headerOnly},
        {"basic data above 2476 bytes, carried whole", uncompressed(cameraImage({{0x20, 96, 3000}}, 3000)), true,
         Outcome::image},
        {"compressed frame of 3 bytes", compressed({0, 0, 0}, Compression::decompress), true, Outcome::empty},
        {"length near 2^32", compressed(concat({bigEndian32(0xFFFFFFF0), stream, good}), Compression::decompress),
         true, Outcome::empty},
        {"one byte short of the length", compressed(cutShort, Compression::keepCompressed), true, Outcome::empty},
        {"no JPEG-LS header", compressed(compressedFrame(Bytes(40, 0x33), good), Compression::decompress), false,
         Outcome::unchanged},
        {"8-bit stream", compressed(compressedFrame(encodeJpegLs(grey8, w, h, 8), good), Compression::decompress),
         false, Outcome::unchanged},
        {"three components", compressed(compressedFrame(encodeJpegLs(rgb, w, h, 8, 3), good), Compression::keepCompressed),
         false, Outcome::unchanged},
        {"truncated stream, decoded", compressed(compressedFrame(truncatedStream, good), Compression::decompress), false,
         Outcome::unchanged},
        {"stream CharLS refuses slowly", compressed(compressedFrame(slowStream, good), Compression::decompress),
         false, Outcome::unchanged},
        {"truncated stream, kept", compressed(compressedFrame(truncatedStream, good), Compression::keepCompressed), true,
         Outcome::image},
        {"bad header and bad compression", compressed(compressedFrame(Bytes(40, 0x33), good), Compression(2)), false,
         Outcome::unchanged},
        {"fcam frame one byte short", fcam(Bytes(w * h * 2 + 2603, 0), w, h), false, Outcome::empty},
        {"fcam frame without FFF mark", fcam(fcamFrame(pixels, badMark), w, h), false, Outcome::empty},
        {"fcam width 0", fcam(fcamFrame(pixels, fcamCamera), 0, h), false, Outcome::empty},
        {"fcam height above 65535", fcam(fcamFrame(pixels, fcamCamera), 1, 65536), false, Outcome::empty},
        {"fcam basic data above 2476 bytes", fcam(fcamFrame(pixels, fcamHuge), w, h), true, Outcome::image},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The run function takes its buffer by value, so each case gets a fresh copy of the
        // sentinel.
        const FrameResult result = c.run(sentinel);
        EXPECT_EQ(result.first, c.ok);
        switch (c.outcome) {
        case Outcome::unchanged: EXPECT_EQ(result.second, sentinel); break;
        case Outcome::empty: EXPECT_TRUE(result.second.empty()); break;
        case Outcome::headerOnly:
            // Must stop here on a wrong size, because isHeaderFff gets a bare pointer without a
            // length.
            ASSERT_EQ(result.second.size(), 64u);
            EXPECT_TRUE(isHeaderFff(result.second.data()));
            break;
        case Outcome::image: ffftest::readBack(result.second); break;
        }
    }
}

// Bad arguments throw std::invalid_argument instead of returning false. The texts are compared as
// well, so changing a message breaks this test. An exception of another type isn't caught here and
// also fails the test.
TEST(CameraFrameConverters, RefusalsThatThrow) {
    const Bytes camera = cameraImage({{0x20, 96, 2476}}, 2476);
    const Bytes stream = encodeJpegLs(Bytes(4 * 3 * 2, 1), 4, 3, 16);
    struct Case {
        char const* name;
        std::function<void()> run;
        char const* message;
    };
    // With 4 x 3 pixels of 2 bytes the smallest frame is 24 + 32 = 56 bytes, and the first case
    // has 55. Compression 2 throws only once the stream header has been accepted: with a bad
    // header, the test above expects false and an untouched buffer, so the order of these two
    // checks matters.
    const Case cases[] = {
        {"frame shorter than pixels and 32 bytes",
         [] { createFffFromMono16Uncompressed(Bytes(4 * 3 * 2 + 31, 0), 4, 3, {}); }, "Too many elements"},
        {"width 0", [&] { createFffFromMono16Uncompressed(camera, 0, 3, {}); }, "Size dimensions must be greater than 0"},
        {"height above 65535", [&] { createFffFromMono16Uncompressed(camera, 1, 70000, {}); },
         "Size dimensions must not exceed USHRT_MAX (65535)"},
        {"compression 2 after a good header",
         [&] { createFffFromMono16Compressed(compressedFrame(stream, camera), Compression(2), {}); },
         "Invalid compression argument"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.run();
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// Compares the two ways of handling one compressed frame: the images differ in size, but after
// reading back their records must be equal, pixels included.
TEST(CameraFrameConverters, KeptAndDecodedJpegLsStreamsReadBackToTheSamePixels) {
    constexpr int w = 40, h = 30;
    const Bytes pixels = samplePixels(w, h);
    const Bytes camera = cameraImage({{0x20, 96, 2476}}, 2476);
    const Bytes frame = compressedFrame(encodeJpegLs(pixels, w, h, 16), camera);
    const FrameResult kept = createFffFromMono16Compressed(frame, Compression::keepCompressed, {});
    const FrameResult decoded = createFffFromMono16Compressed(frame, Compression::decompress, {});
    ASSERT_TRUE(kept.first);
    ASSERT_TRUE(decoded.first);
    EXPECT_LT(kept.second.size(), decoded.second.size()) << "the kept image carries the stream";
    const std::vector<Record> fromKept = ffftest::readBack(kept.second);
    const std::vector<Record> fromDecoded = ffftest::readBack(decoded.second);
    // The records are the basic data and the pixels; the count is asserted because the second one
    // is indexed below.
    ASSERT_EQ(fromKept.size(), 2u);
    EXPECT_EQ(fromKept, fromDecoded);
    // Skips the 32-byte geometric header that stands before the samples in the pixel record.
    EXPECT_EQ(Bytes(fromDecoded[1].bytes.begin() + 32, fromDecoded[1].bytes.end()), pixels);

    // A 12-bit stream decodes into 2 bytes per sample, not 12 / 8.
    Bytes samples12(w * h * 2);
    for (std::size_t i = 0; i < samples12.size() / 2; ++i) {
        // The remainder keeps each sample below 4096, within 12 bits: sample 43 is 4171 - 4096 =
        // 75.
        const auto value = static_cast<std::uint16_t>((i * 97) % 4096);
        std::memcpy(&samples12[2 * i], &value, 2);
    }
    // 1200 samples must decode to 2400 bytes; sizing the buffer by 12 / 8 would give only 1800.
    const FrameResult twelve =
        createFffFromMono16Compressed(compressedFrame(encodeJpegLs(samples12, w, h, 12), camera),
                                      Compression::decompress, {});
    ASSERT_TRUE(twelve.first);
    const std::vector<Record> records = ffftest::readBack(twelve.second);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(Bytes(records[1].bytes.begin() + 32, records[1].bytes.end()), samples12);
}

// A camera image naming two basic-data records: the image carries the last one, and only it
// decides whether the frame is usable.
TEST(CameraFrameConverters, TheLastBasicDataEntryIsTheOneCarried) {
    constexpr int w = 4, h = 3;
    // Two index entries put the first record at 64 + 2 * 32 = 128, and the second follows it
    // directly at 2604.
    constexpr std::size_t first = 128, second = first + 2476;
    // Position of the status field within a basic-data record, taken from the structures so that
    // it follows their layout.
    constexpr std::size_t errStatusAt = offsetof(BASIC_IMAGE_DATA_T, DistrData) + offsetof(DISTR_DATA_T, errStatus);
    Bytes camera = cameraImage({{0x20, first, 2476}, {0x20, second, 2476}}, 2 * 2476);
    camera[first + errStatusAt] = 0x20;  // bit 5: the first record marks its frame unusable
    // Makes the second record differ from the first in a byte beyond the 32-byte geometric header,
    // inside the range compared below.
    camera[second + 100] = 0xAB;
    const Bytes pixels = samplePixels(w, h);
    const FrameResult result = createFffFromMono16Uncompressed(uncompressedFrame(pixels, camera), w, h, {});
    // Would be false if the first record's status were taken into account.
    ASSERT_TRUE(result.first);
    ASSERT_FALSE(result.second.empty());
    const std::vector<Record> records = ffftest::readBack(result.second);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].tag, 0x20u);
    EXPECT_EQ(Bytes(records[0].bytes.begin() + 32, records[0].bytes.end()),
              Bytes(camera.begin() + second + 32, camera.begin() + second + 2476));
    EXPECT_EQ(Bytes(records[1].bytes.begin() + 32, records[1].bytes.end()), pixels);
}

// A caller can pass the last image back in as the buffer for the next frame. Both converters must
// then work in the same storage, without allocating anew for images of this size.
TEST(CameraFrameConverters, ReuseTheVectorTheyAreGiven) {
    constexpr int w = 64, h = 48;
    const Bytes pixels(w * h * 2, 0x42);
    const Bytes camera = cameraImage({{0x20, 128, 2476}, {0x01, 0, 0}}, 2476);
    const Bytes fcam = fcamFrame(pixels, camera);
    const Bytes mono = uncompressedFrame(pixels, camera);
    FrameResult result = createFffFromFcamFrame(fcam, w, h, {});
    // Taken after the first conversion, which started from an empty vector and so had to allocate.
    std::uint8_t const* storage = result.second.data();
    for (int i = 0; i < 3; ++i) {
        // The old vector is moved into the call before the result is assigned, so using result on
        // both sides is well defined.
        result = createFffFromFcamFrame(fcam, w, h, std::move(result.second));
        ASSERT_TRUE(result.first);
        result = createFffFromMono16Uncompressed(mono, w, h, std::move(result.second));
        ASSERT_TRUE(result.first);
    }
    // The same address after six more conversions shows that the buffer was moved through each
    // call, neither copied nor replaced.
    EXPECT_EQ(result.second.data(), storage);
}

}  // namespace
