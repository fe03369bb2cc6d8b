// FFF images in memory with a 640 x 480 16-bit infrared record of a smooth scene with noise:
// - FffOpenPng, FffOpenJls: opening an image whose record is PNG or JPEG-LS, against libpng or
//   CharLS decoding the same stream alone;
// - FffSavePng, FffSaveJls: saving as "FFF+PNG" or "FFF+JLS", against libpng (level 1, the
//   writer's settings) or CharLS encoding the same pixels alone;
// - FffRawRoundTrip: saving and opening raw with checksums on, against one memcpy of the image
//   and two zlib crc32 passes over it.
// On a busy machine run with --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <charls/charls.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "legacy/fileformats/CImageBuffer.h"
#include "tests/support/PngAlone.h"

namespace {

constexpr unsigned kWidth = 640;
constexpr unsigned kHeight = 480;
// 640 * 480 * 2 = 614,400 bytes, the size of the raw picture that both codecs take in and give
// back.
constexpr std::size_t kPixelBytes = kWidth * kHeight * 2;

using VREX::CImageBuffer;

// A bowl around the centre, a slope along x and 0 to 15 counts of noise. At (320, 240) the value
// is 14000 + 0 + 960 = 14960 plus noise; at (0, 0) it is 14000 + 160000 / 40 = 18000 plus noise.
// The largest stays below 20000, so the cast to 16 bits loses nothing.
const std::vector<unsigned char>& pixels() {
    static const std::vector<unsigned char> all = [] {
        std::vector<unsigned char> bytes(kPixelBytes);
        // A fixed seed gives the same noise in every run, so stream sizes and timings stay
        // comparable.
        std::uint32_t state = 12345;
        for (unsigned y = 0; y < kHeight; ++y) {
            for (unsigned x = 0; x < kWidth; ++x) {
                state = state * 1103515245u + 12345u;
                // The distances are signed because x and y are unsigned and would wrap left of or
                // above the centre.
                const int dx = static_cast<int>(x) - 320;
                const int dy = static_cast<int>(y) - 240;
                // The noise comes from bit 16 upwards, since the low bits of this kind of
                // generator repeat after very few steps.
                const auto value =
                    static_cast<std::uint16_t>(14000 + (dx * dx + dy * dy) / 40 + 3 * x + ((state >> 16) % 16));
                // memcpy stores the value in the machine's own byte order and needs no alignment
                // of the byte vector.
                std::memcpy(&bytes[(y * kWidth + x) * 2], &value, 2);
            }
        }
        return bytes;
    }();
    return all;
}

// A 32-byte header followed by the pixels, 614,432 bytes together. The nine 16-bit header values
// fill 18 bytes and the other 14 stay zero.
const std::vector<unsigned char>& record() {
    static const std::vector<unsigned char> all = [] {
        std::vector<unsigned char> bytes(32, 0);
        const std::uint16_t header[] = {2, kWidth, kHeight, 0, 0, 0, kWidth - 1, 0, kHeight - 1};
        std::memcpy(bytes.data(), header, sizeof(header));
        bytes.insert(bytes.end(), pixels().begin(), pixels().end());
        return bytes;
    }();
    return all;
}

// A buffer holding the infrared record and a basic-data sized record, in the given mode.
void fill(CImageBuffer& buffer, VREX::FILEFORMAT_T mode) {
    buffer.AllowRadiometricFormats(true);
    buffer.SetFileMode(mode);
    // Both records live in function statics, so the pointers passed here stay valid after this
    // function returns, however long the buffer keeps using them.
    buffer.AddPart(FFF_TAG_PIXELS, 1, record().data(), static_cast<unsigned>(record().size()), 101,
                   VREX::CResourceValue::COPY_TYPE_REFERENCE, nullptr, CImageBuffer::WRITE_HINT_NONE);
    static const std::vector<unsigned char> basic(2476, 7);
    buffer.AddPart(FFF_TAG_BASIC_DATA, 1, basic.data(), static_cast<unsigned>(basic.size()), 116,
                   VREX::CResourceValue::COPY_TYPE_REFERENCE, nullptr, CImageBuffer::WRITE_HINT_NONE);
}

// WriteBuffer allocates the block and leaves it to the caller, so it is copied into a vector and
// freed with delete[] here.
std::vector<char> savedImage(VREX::FILEFORMAT_T mode) {
    CImageBuffer buffer(0);
    fill(buffer, mode);
    char* data = nullptr;
    unsigned size = 0;
    buffer.WriteBuffer(&data, size);
    std::vector<char> image(data, data + size);
    delete[] data;
    return image;
}

// The codec stream inside a saved image: the infrared record (first slot) after its header.
std::vector<unsigned char> streamOf(const std::vector<char>& image) {
    // Reads four bytes with the most significant first, whatever the machine's byte order: 00 00
    // 02 00 gives 512. Going through unsigned char keeps bytes above 127 from turning negative.
    auto big32 = [&image](std::size_t at) {
        const auto* p = reinterpret_cast<const unsigned char*>(image.data() + at);
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    };
    // The slots start at byte 64, so the first slot's offset is read at byte 76 and its size at
    // byte 80.
    const std::uint32_t offset = big32(64 + 12);
    const std::uint32_t size = big32(64 + 16);
    // The size includes the record's 32-byte header. With offset 512 and size 300,032 the stream
    // runs from byte 544 up to 300,544, which is 300,000 bytes.
    return {image.begin() + offset + 32, image.begin() + offset + size};
}

// --- libpng alone ----------------------------------------------------------------------------

namespace pngalone = quarn::testing::pngalone;

// libpng reads and writes images through row pointers. Row y starts at y * 1280 bytes; the
// pointers refer to the caller's block, which must outlive them.
std::vector<png_bytep> rowsOf(unsigned char* first) {
    std::vector<png_bytep> rows(kHeight);
    for (unsigned y = 0; y < kHeight; ++y) {
        rows[y] = first + y * kWidth * 2;
    }
    return rows;
}

// --- Opening ---------------------------------------------------------------------------------

void openOurs(benchmark::State& state, VREX::FILEFORMAT_T mode) {
    const std::vector<char> image = savedImage(mode);
    for (auto _ : state) {
        // Because ownership passes to the reader, every iteration needs its own block and there is
        // no delete[] here.
        char* block = new char[image.size()];  // the reader takes the block over
        std::memcpy(block, image.data(), image.size());
        CImageBuffer buffer(CImageBuffer::READ_FFF_PARTS);
        if (buffer.ReadBuffer(block, static_cast<unsigned>(image.size()), 0) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.GetPartsSize());
    }
}

void FffOpenPngOurs(benchmark::State& state) {
    openOurs(state, VREX::FILEFORMAT_FFF_PNG);
}

void FffOpenPngAnchor(benchmark::State& state) {
    // The stream is cut out of an image saved the same way as in the other benchmark, so both
    // decode the same bytes.
    const std::vector<unsigned char> stream = streamOf(savedImage(VREX::FILEFORMAT_FFF_PNG));
    for (auto _ : state) {
        // A plain new[] leaves the block uninitialised; a vector would add the cost of zeroing it.
        std::unique_ptr<unsigned char[]> out(new unsigned char[kPixelBytes]);
        std::vector<png_bytep> rows = rowsOf(out.get());
        if (!pngalone::decodeGrey16(stream.data(), stream.size(), rows.data(), kHeight)) {
            state.SkipWithError("libpng failed");
            break;
        }
        benchmark::DoNotOptimize(out.get());
    }
}

void FffOpenJlsOurs(benchmark::State& state) {
    openOurs(state, VREX::FILEFORMAT_FFF_JLS);
}

void FffOpenJlsAnchor(benchmark::State& state) {
    const std::vector<unsigned char> stream = streamOf(savedImage(VREX::FILEFORMAT_FFF_JLS));
    for (auto _ : state) {
        std::unique_ptr<unsigned char[]> out(new unsigned char[kPixelBytes]);
        // The third argument makes the constructor read the JPEG-LS header, so decode can follow
        // at once.
        charls::jpegls_decoder decoder(stream.data(), stream.size(), true);
        decoder.decode(out.get(), kPixelBytes, kWidth * 2);
        benchmark::DoNotOptimize(out.get());
    }
}

// --- Saving ----------------------------------------------------------------------------------

void saveOurs(benchmark::State& state, VREX::FILEFORMAT_T mode) {
    CImageBuffer buffer(0);
    fill(buffer, mode);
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

void FffSavePngOurs(benchmark::State& state) {
    saveOurs(state, VREX::FILEFORMAT_FFF_PNG);
}

void FffSavePngAnchor(benchmark::State& state) {
    // png_bytep is not const while pixels() is, so the rows need a writable copy, made outside the
    // timing.
    std::vector<unsigned char> source = pixels();
    std::vector<png_bytep> rows = rowsOf(source.data());
    for (auto _ : state) {
        // Twice the raw size, 1,228,800 bytes, leaves ample room for the stream. The sink is made
        // anew per image and starts with nothing used.
        std::unique_ptr<unsigned char[]> out(new unsigned char[kPixelBytes * 2]);
        pngalone::Sink sink{out.get(), kPixelBytes * 2, 0};
        if (!pngalone::encodeGrey16(rows.data(), kWidth, kHeight, 1, &sink)) {
            state.SkipWithError("libpng failed");
            break;
        }
        benchmark::DoNotOptimize(sink.used);
    }
}

void FffSaveJlsOurs(benchmark::State& state) {
    saveOurs(state, VREX::FILEFORMAT_FFF_JLS);
}

void FffSaveJlsAnchor(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<unsigned char[]> out(new unsigned char[kPixelBytes]);
        charls::jpegls_encoder encoder;
        // 16 bits per sample and one component. The frame info and the destination must be set
        // before encode, which returns the number of bytes written.
        encoder.frame_info({kWidth, kHeight, 16, 1}).destination(out.get(), kPixelBytes);
        benchmark::DoNotOptimize(encoder.encode(pixels().data(), kPixelBytes, kWidth * 2));
    }
}

// --- Raw save and open -------------------------------------------------------------------------

void FffRawRoundTripOurs(benchmark::State& state) {
    CImageBuffer source(0);
    fill(source, VREX::FILEFORMAT_FFF);
    for (auto _ : state) {
        char* data = nullptr;
        unsigned size = 0;
        CImageBuffer opened(CImageBuffer::READ_FFF_PARTS);
        // The read runs only if the write succeeded, so it sees a block that was really filled. It
        // takes that block over, which is why nothing is freed here.
        if (source.WriteBuffer(&data, size) != 0 || opened.ReadBuffer(data, size, 0) != 0) {
            state.SkipWithError("round trip failed");
            break;
        }
        benchmark::DoNotOptimize(opened.GetPartsSize());
    }
}

void FffRawRoundTripAnchor(benchmark::State& state) {
    // Record, basic data, a 64-byte head and 14 slots of 32 bytes: 614,432 + 2,476 + 64 + 448 =
    // 617,420 bytes.
    const std::size_t size = record().size() + 2476 + 64 + 14 * 32;
    std::vector<unsigned char> image(size, 1);
    for (auto _ : state) {
        std::unique_ptr<unsigned char[]> copy(new unsigned char[size]);
        std::memcpy(copy.get(), image.data(), size);
        uLong crc = ::crc32(0, copy.get(), static_cast<uInt>(size));
        // Both passes give the same checksum, so the result is zero; the value only has to be used
        // so that the work is kept.
        crc ^= ::crc32(0, copy.get(), static_cast<uInt>(size));
        benchmark::DoNotOptimize(crc);
    }
}

}  // namespace

BENCHMARK(FffOpenPngOurs)->Name("FffOpenPng/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(FffOpenPngAnchor)->Name("FffOpenPng/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(FffOpenJlsOurs)->Name("FffOpenJls/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(FffOpenJlsAnchor)->Name("FffOpenJls/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(FffSavePngOurs)->Name("FffSavePng/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(FffSavePngAnchor)->Name("FffSavePng/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(FffSaveJlsOurs)->Name("FffSaveJls/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(FffSaveJlsAnchor)->Name("FffSaveJls/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(FffRawRoundTripOurs)->Name("FffRawRoundTrip/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(FffRawRoundTripAnchor)->Name("FffRawRoundTrip/anchor")->Unit(benchmark::kMicrosecond);
