#pragma once
// Shared by the tests of the system image adapter: FFF frames laid out here from the container's
// tables (independently of the reader under test) in either byte order, frames from the
// project's live-frame builder, JPEG-LS pixel records made with CharLS, and a snapshot of what an
// adapter holds.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <charls/charls.h>

#include "core/fff/FffBuilder.h"
#include "core/fff/FffDefaults.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/formats/alpha/systemimage.h"
#include "legacy/fileformats/FffFormat.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CFusionData.h"
#include "legacy/systemimage/CPixelData.h"
#include "legacy/systemimage/CSystemImage.h"
#include "legacy/systemimage/CVisualPixelData.h"
#include "tests/legacy/systemimage/ConversionOracleRecords.h"

namespace formatstest {

using Bytes = std::vector<std::uint8_t>;
using quarn::formats::alpha::SysImg;

// The size of the small frames most tests use.
inline constexpr int kFrameWidth = 32;
inline constexpr int kFrameHeight = 24;

inline quarn::span<std::uint8_t const> view(Bytes const& bytes) { return {bytes.data(), bytes.size()}; }
inline quarn::span<std::uint8_t const> view(std::vector<char> const& bytes) {
    return {reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()};
}

// One record of a frame laid out by assemble().
struct FrameRecord {
    std::uint16_t tag;
    std::uint16_t subtag;
    std::uint32_t revision;
    Bytes bytes;
};

inline void putU16(Bytes& out, std::size_t at, std::uint16_t value, bool big) {
    out[at] = static_cast<std::uint8_t>(big ? value >> 8 : value);
    out[at + 1] = static_cast<std::uint8_t>(big ? value : value >> 8);
}

inline void putU32(Bytes& out, std::size_t at, std::uint32_t value, bool big) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<std::uint8_t>(value >> (big ? 24 - 8 * i : 8 * i));
    }
}

// An FFF image: the 64-byte header ("FFF", version 100, indexCount records, the byte-order word
// 1 in the image's order), the index right behind it and the records after the index, in order.
inline Bytes assemble(std::vector<FrameRecord> const& records, bool bigEndian = false) {
    std::size_t offset = 64 + 32 * records.size();
    Bytes out(offset, 0);
    std::memcpy(out.data(), "FFF\0", 4);
    putU32(out, 20, 100, bigEndian);
    putU32(out, 24, 64, bigEndian);
    putU32(out, 28, static_cast<std::uint32_t>(records.size()), bigEndian);
    putU16(out, 36, 1, bigEndian);
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::size_t const entry = 64 + 32 * i;
        putU16(out, entry, records[i].tag, bigEndian);
        putU16(out, entry + 2, records[i].subtag, bigEndian);
        putU32(out, entry + 4, records[i].revision, bigEndian);
        putU32(out, entry + 8, static_cast<std::uint32_t>(i + 1), bigEndian);
        putU32(out, entry + 12, static_cast<std::uint32_t>(offset), bigEndian);
        putU32(out, entry + 16, static_cast<std::uint32_t>(records[i].bytes.size()), bigEndian);
        out.insert(out.end(), records[i].bytes.begin(), records[i].bytes.end());
        offset += records[i].bytes.size();
    }
    return out;
}

inline Bytes bytesOf(void const* data, std::size_t size) {
    auto const* bytes = static_cast<std::uint8_t const*>(data);
    return Bytes(bytes, bytes + size);
}

// A geometry record in host order.
inline GEOMETRIC_INFO_T geometryOf(int width, int height, int pixelSize) {
    GEOMETRIC_INFO_T geometry{};
    geometry.pixelSize = static_cast<std::uint16_t>(pixelSize);
    geometry.imageWidth = static_cast<std::uint16_t>(width);
    geometry.imageHeight = static_cast<std::uint16_t>(height);
    geometry.lastValidX = static_cast<std::uint16_t>(width - 1);
    geometry.lastValidY = static_cast<std::uint16_t>(height - 1);
    return geometry;
}

// 16-bit counts around a level: a ramp with a warmer square in the middle.
inline std::vector<std::uint16_t> irCounts(int width, int height, int seed) {
    std::vector<std::uint16_t> counts(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bool const warm = x > width / 3 && x < 2 * width / 3 && y > height / 3 && y < 2 * height / 3;
            counts[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint16_t>(20000 + seed * 7 + x * 13 + y * 5 + (warm ? 2500 : 0));
        }
    }
    return counts;
}

inline Bytes rawIrRecord(int width, int height, int seed) {
    GEOMETRIC_INFO_T const geometry = geometryOf(width, height, 2);
    std::vector<std::uint16_t> const counts = irCounts(width, height, seed);
    Bytes record = bytesOf(&geometry, sizeof geometry);
    Bytes const pixels = bytesOf(counts.data(), counts.size() * 2);
    record.insert(record.end(), pixels.begin(), pixels.end());
    return record;
}

// The same counts as a JPEG-LS stream behind the geometry record.
inline Bytes jpegLsIrRecord(int width, int height, int seed) {
    GEOMETRIC_INFO_T const geometry = geometryOf(width, height, 2);
    std::vector<std::uint16_t> const counts = irCounts(width, height, seed);
    charls::jpegls_encoder encoder;
    encoder.frame_info({static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 16, 1});
    Bytes stream(encoder.estimated_destination_size());
    encoder.destination(stream);
    stream.resize(encoder.encode(counts));
    Bytes record = bytesOf(&geometry, sizeof geometry);
    record.insert(record.end(), stream.begin(), stream.end());
    return record;
}

inline Bytes visualRecord(int width, int height, int seed) {
    GEOMETRIC_INFO_T const geometry = geometryOf(width, height, 3);
    Bytes record = bytesOf(&geometry, sizeof geometry);
    for (int i = 0; i < width * height * 3; ++i) record.push_back(static_cast<std::uint8_t>(i * 7 + seed));
    return record;
}

inline BASIC_IMAGE_DATA_T basicRecord(int width, int height) {
    return quarn::fff::createDefaultBasicData(quarn::Size{width, height});
}

// A live frame of the four records, laid out here.
inline Bytes liveFrame(int width, int height, int seed, bool bigEndian = false, bool jpegLs = false) {
    BASIC_IMAGE_DATA_T const basic = basicRecord(width, height);
    FUSION_DATA_T const fusion = quarn::fff::createDefaultFusionData(basic);
    return assemble({{0x01, static_cast<std::uint16_t>(jpegLs ? 4 : 2), 101,
                      jpegLs ? jpegLsIrRecord(width, height, seed) : rawIrRecord(width, height, seed)},
                     {0x0E, 0, 100, visualRecord(width, height, seed)},
                     {0x20, 1, 116, bytesOf(&basic, sizeof basic)},
                     {0x2A, 1, 102, bytesOf(&fusion, sizeof fusion)}},
                    bigEndian);
}

// A live frame from the project's builder.
inline Bytes builtFrame(int width, int height, int seed) {
    using quarn::filterChain::CPUBuffer;
    using quarn::filterChain::PixelType;
    CPUBuffer ir(width, height, PixelType::u16c1);
    std::vector<std::uint16_t> const counts = irCounts(width, height, seed);
    for (int y = 0; y < height; ++y) {
        std::memcpy(ir.getData() + static_cast<std::size_t>(y) * ir.stride, counts.data() + std::size_t(y) * width,
                    static_cast<std::size_t>(width) * 2);
    }
    CPUBuffer visual(width, height, PixelType::u8c3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width * 3; ++x) visual.getData()[static_cast<std::size_t>(y) * visual.stride + x] =
            static_cast<std::uint8_t>(x + y + seed);
    }
    BASIC_IMAGE_DATA_T const basic = basicRecord(width, height);
    FUSION_DATA_T const fusion = quarn::fff::createDefaultFusionData(basic);
    return quarn::fff::createFff("test", &ir, &visual, &basic, &fusion, {});
}

// What an adapter holds: the IR and visual pixel blocks, the basic data and the fusion record
// (empty when the part is not filled).
struct ImageState {
    Bytes ir;
    Bytes visual;
    Bytes basic;
    Bytes fusion;
};

inline Bytes partBlock(CSystemImagePart* part) {
    if (part == nullptr || part->GetDataBlockBasePtr() == nullptr) return {};
    return bytesOf(part->GetDataBlockBasePtr(), part->GetDataBlockSize());
}

inline ImageState stateOf(SysImg const& image) {
    CSystemImage& system = image.getSystemImage();
    ImageState state;
    state.ir = partBlock(system.GetPixelData());
    state.visual = partBlock(system.GetVisualPixelData());
    state.basic = partBlock(system.GetBasicImageData());
    if (FUSION_DATA_T const* fusion = image.getFusionData()) state.fusion = bytesOf(fusion, sizeof *fusion);
    return state;
}

inline bool operator==(ImageState const& lhs, ImageState const& rhs) {
    return lhs.ir == rhs.ir && lhs.visual == rhs.visual && lhs.basic == rhs.basic && lhs.fusion == rhs.fusion;
}

// The 16-bit counts of the adapter's IR image.
inline std::vector<std::uint16_t> countsOf(SysImg const& image) {
    GEOMETRIC_INFO_T const* geometry = image.getGeometricInfo();
    if (geometry == nullptr) return {};
    std::vector<std::uint16_t> counts(std::size_t{geometry->imageWidth} * geometry->imageHeight);
    std::memcpy(counts.data(), geometry + 1, counts.size() * 2);
    return counts;
}

// The records of an oracle configuration, written into the image's basic data.
inline void applyOracleConfig(SysImg& image, std::vector<double> const& values) {
    sitest::Records const records = sitest::recordsOf(values);
    BASIC_IMAGE_DATA_T& basic = *image.getSystemImage().GetBasicImageData()->GetBasicImageData();
    basic.ObjectParameters = records.object;
    basic.CalibParameters = records.calib;
    basic.AdjustParameters = records.adjust;
    basic.CalibInfo = records.info;
    image.setEmissivity(records.object.emissivity);  // the converter takes the records
}

}  // namespace formatstest
