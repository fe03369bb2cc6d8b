// Radiometric JPEG files, against the codecs alone:
// - JpegOpen: opening a 640 x 480 radiometric JPEG (visual image at quality 75, the infrared
//   record of the embedded FFF as PNG) for its raw infrared pixels and its visual image, against
//   libjpeg-turbo decoding the visual image plus libpng decompressing the infrared record;
// - JpegSave: saving the same image buffer, against libjpeg-turbo encoding the image and the
//   thumbnail plus libpng encoding the infrared record at level 1;
// - JpegDisplaySize: opening a 1280 x 960 JPEG at 640 x 480 on the fast path, against
//   libjpeg-turbo's 1/2-scaled decode alone.
// On a busy machine run with --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/CPixelCompress.h"
#include "tests/support/JpegAlone.h"
#include "tests/support/PngAlone.h"

namespace {

using VREX::CImageBuffer;
namespace jpegalone = quarn::testing::jpegalone;
namespace pngalone = quarn::testing::pngalone;

// Each case pairs a run through CImageBuffer with one that calls the codecs directly on matching
// input. visual() and infrared() synthesise pixels, record() puts a header before them, and fill()
// hands the records to a buffer. savedFile() writes such a buffer once, and both opening runs read
// that file, while infraredStream() compresses the same infrared pixels separately for the libpng
// side. Shared inputs are function-local statics, built on first use and then kept for the whole
// process, so results do not depend on which benchmark runs first.
constexpr unsigned kWidth = 640;
constexpr unsigned kHeight = 480;

// A camera-like visual picture (YCbCr with texture) of any size.
std::vector<unsigned char> visual(unsigned width, unsigned height) {
    // Widening to size_t first keeps the product from being computed in 32 bits.
    std::vector<unsigned char> pixels(std::size_t{width} * height * 3);
    // The fixed seed makes the texture repeat exactly, so both sides of a pair compress the same
    // picture.
    std::uint32_t state = 4711;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            // A linear congruential generator that relies on unsigned wrap-around. The noise is
            // taken from bit 16 upwards because the low bits of such a generator repeat after
            // short periods.
            state = state * 1103515245u + 12345u;
            unsigned char* p = &pixels[(std::size_t{y} * width + x) * 3];
            // The sum stays within a byte: at 640 x 480 the largest value is 40 + 159 + 39 + 11 =
            // 249.
            p[0] = static_cast<unsigned char>(40 + (x * 160) / width + (y * 40) / height + ((state >> 16) % 12));
            // The two chroma ramps stay near the neutral 128: this one climbs from 96 to 159, the
            // next falls from 160 to 97.
            p[1] = static_cast<unsigned char>(96 + (y * 64) / height);
            p[2] = static_cast<unsigned char>(160 - (x * 64) / width);
        }
    }
    return pixels;
}

// A smooth infrared scene with noise, 16-bit.
const std::vector<unsigned char>& infrared() {
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> out(std::size_t{kWidth} * kHeight * 2);
        std::uint32_t state = 12345;
        for (unsigned y = 0; y < kHeight; ++y) {
            for (unsigned x = 0; x < kWidth; ++x) {
                state = state * 1103515245u + 12345u;
                // The casts come before the subtraction because x and y are unsigned, and pixels
                // left of or above the centre need negative offsets.
                const int dx = static_cast<int>(x) - 320;
                const int dy = static_cast<int>(y) - 240;
                // A bowl around the centre plus a slope to the right. The peak is in the top right
                // corner: 14000 + 159361 / 40 + 3 * 639 + 15 = 14000 + 3984 + 1917 + 15 = 19916,
                // well inside 16 bits.
                const auto value =
                    static_cast<std::uint16_t>(14000 + (dx * dx + dy * dy) / 40 + 3 * x + ((state >> 16) % 16));
                // memcpy stores the sample in host byte order without treating the byte vector as
                // an array of 16-bit values.
                std::memcpy(&out[(std::size_t{y} * kWidth + x) * 2], &value, 2);
            }
        }
        return out;
    }();
    return bytes;
}

// Builds a pixel record: a 32-byte header, then the pixels without row padding. The infrared
// record is 32 + 640 * 480 * 2 = 614432 bytes long.
std::vector<unsigned char> record(unsigned pixelSize, unsigned width, unsigned height,
                                  const std::vector<unsigned char>& pixels) {
    // The header words fill only 18 bytes, so the zero fill also defines the remaining 14.
    std::vector<unsigned char> bytes(32 + pixels.size(), 0);
    // The last words hold the highest column and row index, not the size: 639 and 479 for a 640 x
    // 480 image.
    const std::uint16_t header[] = {static_cast<std::uint16_t>(pixelSize), static_cast<std::uint16_t>(width),
                                    static_cast<std::uint16_t>(height), 0, 0, 0,
                                    static_cast<std::uint16_t>(width - 1), 0, static_cast<std::uint16_t>(height - 1)};
    std::memcpy(bytes.data(), header, sizeof(header));
    std::memcpy(bytes.data() + 32, pixels.data(), pixels.size());
    return bytes;
}

const std::vector<unsigned char>& visualPixels() {
    static const std::vector<unsigned char> pixels = visual(kWidth, kHeight);
    return pixels;
}

// The image buffer that is saved: visual image, infrared pixels and basic data, "JPEG+PNG".
void fill(CImageBuffer& buffer) {
    // The parts are added with COPY_TYPE_REFERENCE, so their bytes must outlive the buffer. Static
    // storage guarantees that for each buffer passed in here; a local vector would be gone when
    // fill() returns.
    static const std::vector<unsigned char> picture = record(3, kWidth, kHeight, visualPixels());
    static const std::vector<unsigned char> ir = record(2, kWidth, kHeight, infrared());
    // Filler content: the benchmark needs the part to be present, not to hold meaningful values.
    static const std::vector<unsigned char> basic(2476, 7);
    buffer.AllowRadiometricFormats(true);
    buffer.SetFileMode(VREX::FILEFORMAT_JPEG_PNG);
    buffer.AddPart(CImageBuffer::PART_VISUAL_IMAGE, picture.data(), static_cast<unsigned>(picture.size()), 90,
                   VREX::CResourceValue::COPY_TYPE_REFERENCE, nullptr, CImageBuffer::WRITE_HINT_NONE);
    buffer.AddPart(FFF_TAG_PIXELS, 1, ir.data(), static_cast<unsigned>(ir.size()), 101,
                   VREX::CResourceValue::COPY_TYPE_REFERENCE, nullptr, CImageBuffer::WRITE_HINT_NONE);
    buffer.AddPart(FFF_TAG_BASIC_DATA, 1, basic.data(), static_cast<unsigned>(basic.size()), 116,
                   VREX::CResourceValue::COPY_TYPE_REFERENCE, nullptr, CImageBuffer::WRITE_HINT_NONE);
}

const std::vector<char>& savedFile() {
    static const std::vector<char> file = [] {
        CImageBuffer buffer(0);
        fill(buffer);
        // WriteBuffer allocates the array and the caller releases it with delete[], hence the copy
        // into a vector first.
        char* data = nullptr;
        unsigned size = 0;
        buffer.WriteBuffer(&data, size);
        std::vector<char> bytes(data, data + size);
        delete[] data;
        return bytes;
    }();
    return file;
}

// The infrared record's PNG stream, as the FFF writer stores it.
const std::vector<unsigned char>& infraredStream() {
    static const std::vector<unsigned char> stream = [] {
        std::vector<unsigned char> raw = record(2, kWidth, kHeight, infrared());
        unsigned char* out = nullptr;
        // Goes in as the size of the raw record, header included, and comes back as the length of
        // the compressed output.
        unsigned length = static_cast<unsigned>(raw.size());
        CImageBuffer scratch(CImageBuffer::kScratchFlags);
        VREX::CPNGcompress().CompressPixels(&out, &length, raw.data(), kWidth, kHeight, scratch, false);
        // The output again begins with a 32-byte header. Dropping it leaves the bare PNG stream
        // that decodeGrey16 is given.
        std::vector<unsigned char> bytes(out + 32, out + length);
        delete[] out;
        return bytes;
    }();
    return stream;
}

// Decodes at 1/denominator of the size. Asking for YCbCr, the colour space the pictures are
// encoded in, keeps a colour conversion out of the baseline.
bool decodeAlone(const unsigned char* data, std::size_t size, unsigned denominator) {
    jpegalone::DecodeJob job{data, size, denominator, JCS_YCbCr, nullptr, 0, 0, 0};
    const bool ok = jpegalone::decodeRaw(&job);
    benchmark::DoNotOptimize(job.out);
    // Frees on failure as well: job.out starts as null, and free accepts null.
    std::free(job.out);
    return ok;
}

bool encodeAlone(const std::vector<unsigned char>& pixels, unsigned width, unsigned height) {
    jpegalone::EncodeJob job{pixels.data(), width, height, 3, JCS_YCbCr, 75, nullptr, 0, nullptr, 0};
    const bool ok = jpegalone::encodeRaw(&job);
    benchmark::DoNotOptimize(job.out);
    std::free(job.out);
    return ok;
}

// --- Opening -------------------------------------------------------------------------------------

void JpegOpenOurs(benchmark::State& state) {
    const std::vector<char>& file = savedFile();
    for (auto _ : state) {
        // A new buffer for each iteration, so that no parts from the previous read are left and
        // its construction counts as part of opening.
        CImageBuffer buffer(CImageBuffer::READ_FFF_PARTS | CImageBuffer::READ_MAIN_IMAGE |
                            CImageBuffer::READ_VISUAL_ALWAYS);
        // fill() stored three parts. Without the count check, a read that reported success but
        // found fewer would pass as a fast open.
        if (buffer.ReadBuffer(file.data(), static_cast<unsigned>(file.size()), 0) != 0 || buffer.GetNumParts() < 3) {
            state.SkipWithError("open failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.GetPartsSize());
    }
}

void JpegOpenAnchor(benchmark::State& state) {
    const std::vector<char>& file = savedFile();
    const std::vector<unsigned char>& stream = infraredStream();
    for (auto _ : state) {
        // Plain new[] leaves the bytes uninitialised, where a vector would add the cost of
        // clearing 614400 bytes to the baseline.
        std::unique_ptr<unsigned char[]> pixels(new unsigned char[std::size_t{kWidth} * kHeight * 2]);
        std::vector<png_bytep> rows(kHeight);
        for (unsigned y = 0; y < kHeight; ++y) {
            // Rows lie 1280 bytes apart, so row 2 starts at byte 2560.
            rows[y] = pixels.get() + std::size_t{y} * kWidth * 2;
        }
        if (!decodeAlone(reinterpret_cast<const unsigned char*>(file.data()), file.size(), 1) ||
            !pngalone::decodeGrey16(stream.data(), stream.size(), rows.data(), kHeight)) {
            state.SkipWithError("codec failed");
            break;
        }
        benchmark::DoNotOptimize(pixels.get());
    }
}

// --- Saving --------------------------------------------------------------------------------------

void JpegSaveOurs(benchmark::State& state) {
    // Filled once outside the loop, so only WriteBuffer and the release of its result are timed.
    CImageBuffer buffer(0);
    fill(buffer);
    for (auto _ : state) {
        char* data = nullptr;
        unsigned size = 0;
        if (buffer.WriteBuffer(&data, size) != 0) {
            state.SkipWithError("save failed");
            break;
        }
        benchmark::DoNotOptimize(data);
        delete[] data;
    }
}

void JpegSaveAnchor(benchmark::State& state) {
    // An eighth of the picture on each side (640 / 8 by 480 / 8). It is synthesised directly, so
    // the baseline contains no downscaling.
    static const std::vector<unsigned char> thumbnail = visual(80, 60);
    // A copy, because libpng's row pointers are not const and infrared() returns a const vector.
    std::vector<unsigned char> ir = infrared();
    std::vector<png_bytep> rows(kHeight);
    for (unsigned y = 0; y < kHeight; ++y) {
        rows[y] = ir.data() + std::size_t{y} * kWidth * 2;
    }
    // Twice the raw size, 1228800 bytes, gives the noisy image ample room without a buffer that
    // grows during the measurement.
    const std::size_t capacity = ir.size() * 2;
    for (auto _ : state) {
        std::unique_ptr<unsigned char[]> out(new unsigned char[capacity]);
        // A new sink for each iteration, so that writing starts at the beginning of out again.
        pngalone::Sink sink{out.get(), capacity, 0};
        if (!encodeAlone(visualPixels(), kWidth, kHeight) || !encodeAlone(thumbnail, 80, 60) ||
            !pngalone::encodeGrey16(rows.data(), kWidth, kHeight, 1, &sink)) {
            state.SkipWithError("codec failed");
            break;
        }
        benchmark::DoNotOptimize(sink.used);
    }
}

// --- Display size ------------------------------------------------------------------------------

const std::vector<unsigned char>& largeJpeg() {
    static const std::vector<unsigned char> file = [] {
        const std::vector<unsigned char> pixels = visual(1280, 960);
        jpegalone::EncodeJob job{pixels.data(), 1280, 960, 3, JCS_YCbCr, 75, nullptr, 0, nullptr, 0};
        jpegalone::encodeRaw(&job);
        std::vector<unsigned char> bytes(job.out, job.out + job.size);
        std::free(job.out);
        return bytes;
    }();
    return file;
}

void JpegDisplaySizeOurs(benchmark::State& state) {
    const std::vector<unsigned char>& file = largeJpeg();
    CImageBuffer::PIXEL_PROPERTIES_T display;
    // The bounds are inclusive, so a 640 x 480 display ends at 639 and 479.
    display.rect.Set(0, 0, kWidth - 1, kHeight - 1);
    for (auto _ : state) {
        CImageBuffer buffer(CImageBuffer::READ_MAIN_IMAGE);
        // Must come before ReadBuffer, since the wanted size has to be known when the image is
        // decoded.
        buffer.SetDesiredPixelProperties(CImageBuffer::PART_VISUAL_IMAGE, display);
        if (buffer.ReadBuffer(reinterpret_cast<const char*>(file.data()), static_cast<unsigned>(file.size()), 0) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.GetPartsSize());
    }
}

void JpegDisplaySizeAnchor(benchmark::State& state) {
    const std::vector<unsigned char>& file = largeJpeg();
    for (auto _ : state) {
        // Half of 1280 x 960 is exactly the 640 x 480 that the other side asks for.
        if (!decodeAlone(file.data(), file.size(), 2)) {
            state.SkipWithError("libjpeg-turbo failed");
            break;
        }
    }
}

}  // namespace

// Both runs of a pair share the name before the slash, so a filter on that prefix selects them
// together.
BENCHMARK(JpegOpenOurs)->Name("JpegOpen/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(JpegOpenAnchor)->Name("JpegOpen/anchor")->Unit(benchmark::kMillisecond);
BENCHMARK(JpegSaveOurs)->Name("JpegSave/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(JpegSaveAnchor)->Name("JpegSave/anchor")->Unit(benchmark::kMillisecond);
BENCHMARK(JpegDisplaySizeOurs)->Name("JpegDisplaySize/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(JpegDisplaySizeAnchor)->Name("JpegDisplaySize/anchor")->Unit(benchmark::kMillisecond);
