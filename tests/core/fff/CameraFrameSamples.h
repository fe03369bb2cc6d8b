#pragma once
// Camera frames made by hand from the FFF container's layout (little-endian camera images with
// a usable basic-data record) and JPEG-LS streams made by CharLS. The malformed-frame tests
// build on them; the fuzz targets' seed corpus is made from them.

#include <charls/charls.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "legacy/fileformats/FffFormat.h"

namespace ffftest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (Bytes const& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline Bytes bigEndian32(std::uint32_t value) {
    return {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value)};
}

// Samples of `bits` bits (1 byte each up to 8 bits, else 2 bytes) coded by CharLS.
inline Bytes encodeJpegLs(Bytes const& samples, int width, int height, int bits, int components = 1) {
    charls::jpegls_encoder encoder;
    encoder.frame_info({std::uint32_t(width), std::uint32_t(height), bits, components});
    if (components == 3) encoder.interleave_mode(charls::interleave_mode::sample);
    Bytes stream(encoder.estimated_destination_size());
    encoder.destination(stream.data(), stream.size());
    stream.resize(encoder.encode(samples.data(), samples.size()));
    return stream;
}

// The three frame layouts cameras send.
inline Bytes fcamFrame(Bytes const& pixels, Bytes const& camera) { return concat({pixels, camera}); }
inline Bytes uncompressedFrame(Bytes const& pixels, Bytes const& camera) {
    return concat({pixels, Bytes(32, 0x5A), camera});
}
inline Bytes compressedFrame(Bytes const& stream, Bytes const& camera) {
    return concat({bigEndian32(static_cast<std::uint32_t>(stream.size())), stream, camera});
}

struct Entry {
    std::uint16_t tag;
    std::uint32_t offset;
    std::uint32_t size;
};

// A little-endian camera image: header, the entries (revision 116), recordBytes bytes after the
// index. A basic-data entry that lies inside gets a usable record (pixelSize 2, ipixOverflow
// 65280). indexCount and indexOffset can be given apart from the entries.
inline Bytes cameraImage(std::vector<Entry> const& entries, std::size_t recordBytes, std::uint32_t indexCount = 0,
                         std::uint32_t indexOffset = 64) {
    const std::uint32_t count = indexCount != 0 ? indexCount : static_cast<std::uint32_t>(entries.size());
    Bytes image(64 + 32 * entries.size() + recordBytes, 0);
    tagVREXFILEHEAD header{};
    std::memcpy(header.fileId, "FFF", 4);
    header.version = 100;
    header.indexOffset = indexOffset;
    header.indexCount = count;
    header.swapPattern = 1;
    std::memcpy(image.data(), &header, sizeof header);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        tagVREXFILEINDEX entry{};
        entry.tag = entries[i].tag;
        entry.revision = 116;
        entry.dataOffset = entries[i].offset;
        entry.dataSize = entries[i].size;
        std::memcpy(image.data() + 64 + 32 * i, &entry, sizeof entry);
    }
    for (Entry const& e : entries) {
        if (e.tag == 0x20 && std::uint64_t{e.offset} + 2476 <= image.size()) {
            image[e.offset] = 2;
            image[e.offset + 787] = 0xFF;  // ipixOverflow
        }
    }
    return image;
}

// Seeded 16-bit pixels.
inline Bytes samplePixels(int width, int height) {
    Bytes pixels(std::size_t(width) * height * 2);
    for (std::size_t i = 0; i < pixels.size() / 2; ++i) {
        const auto value = static_cast<std::uint16_t>(20000 + (i * 37) % 3000 + (i % width) * 11);
        std::memcpy(&pixels[2 * i], &value, 2);
    }
    return pixels;
}

// A calibration text of every row kind, with CR LF lines and a checksum line.
inline std::string sampleCalibrationText() {
    return ".calib.extRBF.ds120C_weRB_apNOA_fiNOF_le.R double 15000.25\r\n"
           ".calib.extRBF.ds120C_weRB_apNOA_fiNOF_le.J0 double 2999.7\r\n"
           ".calib.extRBF.ds120C_weRB_apNOA_fiNOF_le.J1 double 79.371\r\n"
           ".calib.extRBF.ds120C_weRB_apNOA_fiNOF_le.TBg double 20\r\n"
           ".calib.ccase.0.TMax double 393.15\r\n"
           ".calib.ccase.0.precision int32 1\r\n"
           ".calib.visual.fusion.le.C0X double 120\r\n"
           ".calib.visual.fusion.leExFOL2.C1X double -3.5\r\n"
           ".calib.visual.fusion.le.fixFusionDistance double 2\r\n"
           ".calib.visual.fusion.le.rotAngle double 1.25\r\n"
           ".calib.camera.live bool true\r\n"
           ".calib.camera.name text \"Kestro One\"\r\n"
           "# CRC32 0123ABCD\r\n";
}

}  // namespace ffftest
