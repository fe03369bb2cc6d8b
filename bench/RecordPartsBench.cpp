// Hot paths of the image record parts against their natural anchors:
// - the infrared insert of a 640 x 480 16-bit record (no rescale) in host order, against one
//   memcpy of its 614,432 bytes;
// - the same insert of a record written in the other byte order, against a plain loop that
//   copies the record swapping each 16-bit word;
// - the extract of the alternative colour scheme with a raw 640 x 480 mask, against libpng alone
//   compressing that mask at level 1 into memory.
#include <benchmark/benchmark.h>

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "legacy/platform/GeometricInfo.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CAltColorSchemeData.h"
#include "legacy/systemimage/CPixelData.h"
#include "legacy/systemimage/CSystemImage.h"
#include "legacy/systemimage/CSystemImageContainer.h"

namespace {

constexpr std::uint16_t kWidth = 640;
constexpr std::uint16_t kHeight = 480;
constexpr std::size_t kPixelBytes = std::size_t{kWidth} * kHeight * 2;
// The 32 bytes are the room for the header, so GEOMETRIC_INFO_T must not be larger or the first
// pixels would overwrite its end. The total is 32 + 614,400 = 614,432.
constexpr std::size_t kRecordBytes = 32 + kPixelBytes;

// A smooth scene with noise, as an infrared frame looks.
std::vector<unsigned char> irRecord(bool otherByteOrder) {
    std::vector<unsigned char> bytes(kRecordBytes);
    GEOMETRIC_INFO_T header{};
    header.pixelSize = 2;
    header.imageWidth = kWidth;
    header.imageHeight = kHeight;
    std::memcpy(bytes.data(), &header, sizeof header);
    // The seed is fixed, so both byte orders carry the same picture.
    std::uint32_t seed = 17;
    for (std::size_t i = 0; i < std::size_t{kWidth} * kHeight; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The top four bits of the seed add noise of 0 to 15. Values run from 8000 to at most 8000
        // + 2556 + 958 + 15 = 11,529, well within 16 bits.
        const auto value = static_cast<std::uint16_t>(8000 + (i % kWidth) * 4 + (i / kWidth) * 2 + (seed >> 28));
        std::memcpy(bytes.data() + 32 + 2 * i, &value, 2);
    }
    if (otherByteOrder) {
        // Header and pixels are swapped alike, two bytes at a time: 8000 is 0x1F40, so its bytes
        // 40 1F on a little-endian host become 1F 40.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            if (i != 28) {  // stripeFields and fraction are single bytes
                std::swap(bytes[i], bytes[i + 1]);
            }
        }
    }
    return bytes;
}

// A mask: a few rectangles of 1 in a field of 0.
std::vector<unsigned char> maskPlane() {
    std::vector<unsigned char> plane(32 + std::size_t{kWidth} * kHeight, 0);
    // Three 16-bit words in host order fill bytes 0 to 5; the rest of the 32-byte head stays zero.
    // The pixels follow with one byte each.
    const std::uint16_t geometry[] = {1, kWidth, kHeight};
    std::memcpy(plane.data(), geometry, sizeof geometry);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // The first shape covers x 101 to 299 and y 51 to 199. The second is a disc around
            // (450, 300) that reaches 89 pixels out, since 89 * 89 = 7921 is below 8000 and 90 *
            // 90 = 8100 is not.
            const bool inside = (x > 100 && x < 300 && y > 50 && y < 200) || ((x - 450) * (x - 450) + (y - 300) * (y - 300) < 8000);
            plane[32 + static_cast<std::size_t>(y) * kWidth + x] = inside ? 1 : 0;
        }
    }
    return plane;
}

void InsertInto(benchmark::State& state, bool otherByteOrder) {
    CSystemImageContainer container(nullptr);
    container.InitStandalone();
    CPixelData* part = container.GetCurrentSysimg().GetPixelData();
    const std::vector<unsigned char> bytes = irRecord(otherByteOrder);
    VREX::CResourceValue record(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    // The value is set by reference, so bytes has to stay alive and unchanged until the loop is
    // done.
    record.Set(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned int>(bytes.size()),
               VREX::CResourceValue::COPY_TYPE_REFERENCE, 100);
    for (auto _ : state) {
        // A non-zero result counts as a refusal. SkipWithError does not leave the loop by itself,
        // hence the break.
        if (part->InsertDataBlock(record, CSystemImagePart::LOCK_NOTIFY_NONE) != 0) {
            state.SkipWithError("the record was refused");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRecordBytes));
}

void hostOrderOurs(benchmark::State& state) {
    InsertInto(state, false);
}

void hostOrderAnchor(benchmark::State& state) {
    const std::vector<unsigned char> source = irRecord(false);
    std::vector<unsigned char> target(kRecordBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kRecordBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRecordBytes));
}

void otherOrderOurs(benchmark::State& state) {
    InsertInto(state, true);
}

void otherOrderAnchor(benchmark::State& state) {
    const std::vector<unsigned char> bytes = irRecord(true);
    // Holding the record as 16-bit words lets the timed loop swap whole words without reading a
    // byte buffer through another type.
    std::vector<std::uint16_t> source(kRecordBytes / 2);
    std::memcpy(source.data(), bytes.data(), kRecordBytes);
    std::vector<std::uint16_t> target(kRecordBytes / 2);
    for (auto _ : state) {
        for (std::size_t i = 0; i < source.size(); ++i) {
            // For 0x1234 the shifts give 0x12 and 0x123400; the cast keeps the low 16 bits of
            // their union, 0x3412.
            target[i] = static_cast<std::uint16_t>((source[i] >> 8) | (source[i] << 8));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRecordBytes));
}

void maskOurs(benchmark::State& state) {
    CSystemImageContainer container(nullptr);
    container.InitStandalone();
    CAltColorSchemeData* part = container.GetCurrentSysimg().GetAltColorSchemeData();
    const std::vector<unsigned char> mask = maskPlane();
    // The part is given a raw array, so the vector's content is copied into one that can be
    // released. After release nothing here frees it; that is left to the part.
    auto plane = std::make_unique<unsigned char[]>(mask.size());
    std::copy(mask.begin(), mask.end(), plane.get());
    if (part->SetColorMaskPixels(plane.release(), static_cast<unsigned int>(mask.size())) != 0) {
        state.SkipWithError("the mask was refused");
        return;
    }
    VREX::CResourceValue block(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    for (auto _ : state) {
        if (part->ExtractDataBlock(block, 0, CSystemImage::EXTRACT_STATE_STORE) != 0) {
            state.SkipWithError("the extract failed");
            break;
        }
        benchmark::DoNotOptimize(block.GetSize());
    }
}

// The buffer gets its full size before timing and does not grow while libpng writes. written is
// the fill level and must not exceed bytes.size().
struct Sink {
    std::vector<unsigned char> bytes;
    std::size_t written = 0;
};

void write(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    if (sink->written + length > sink->bytes.size()) {
        // png_error does not return: it jumps back to the setjmp in compressWithLibpng, so the
        // copy below is not reached with too little room.
        png_error(png, "full");
    }
    std::memcpy(sink->bytes.data() + sink->written, data, length);
    sink->written += length;
}

// Memory needs no flushing, but libpng must be given a function: for a null one it falls back to
// its own, which treats the io pointer as a FILE.
void flush(png_structp) {}

// libpng alone: the mask's pixels at level 1 with libpng's default filters.
bool compressWithLibpng(const std::vector<unsigned char>& plane, std::vector<png_bytep>& rows, Sink& sink) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A libpng error lands here with a non-zero value. png and info are set before setjmp and not
    // changed between it and the jump, so both still hold good values for the cleanup.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    // Each call writes from the start of the buffer again; otherwise repeated iterations would
    // fill it up.
    sink.written = 0;
    png_set_write_fn(png, &sink, write, flush);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    for (int y = 0; y < kHeight; ++y) {
        // The row pointers skip the 32-byte head, so row 2 starts at byte 32 + 1280 = 1312. libpng
        // keeps only the pointers, so plane and rows must last until png_write_png returns.
        rows[y] = const_cast<png_bytep>(plane.data() + 32 + static_cast<std::size_t>(y) * kWidth);
    }
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

void maskAnchor(benchmark::State& state) {
    const std::vector<unsigned char> plane = maskPlane();
    std::vector<png_bytep> rows(kHeight);
    Sink sink;
    // Unpacked, the rows with their filter bytes take 480 * 641 = 307,680 bytes. The buffer has
    // 307,232 + 4096 = 311,328, so even poorly packed data would leave room for the PNG chunks.
    sink.bytes.resize(plane.size() + 4096);
    for (auto _ : state) {
        if (!compressWithLibpng(plane, rows, sink)) {
            state.SkipWithError("libpng failed");
            break;
        }
        benchmark::DoNotOptimize(sink.written);
    }
}

}  // namespace

BENCHMARK(hostOrderOurs)->Name("IrInsertHostOrder/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(hostOrderAnchor)->Name("IrInsertHostOrder/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(otherOrderOurs)->Name("IrInsertOtherOrder/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(otherOrderAnchor)->Name("IrInsertOtherOrder/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(maskOurs)->Name("AltColorMaskExtract/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(maskAnchor)->Name("AltColorMaskExtract/anchor")->Unit(benchmark::kMicrosecond);
