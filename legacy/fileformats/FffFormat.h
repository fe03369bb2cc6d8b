#pragma once
// The FFF container: a 64-byte header, an index of 32-byte entries and the records they point
// at, all offsets relative to the image's own header. A file may hold several images back to
// back. The AFF container of the older files has the same layout with the identifier "AFF".
//
// Header and index are stored in one byte order per image: a swapPattern stored as the bytes
// 01 00 means little-endian, anything else big-endian. The layout lists below describe the
// fields for DoEndian (legacy/platform/Endian.h): -2 reverses 4 bytes, -1 reverses 2 bytes, a
// positive n skips n bytes, 0 ends the list. The identifier is compared as bytes and is never
// converted: every image begins with "FFF" (or "AFF") and a zero byte in either byte order.
//
// Checksums are the CRC-32 of zlib's crc32. The header checksum runs over the 64 header bytes
// (checksum field 0) and then every index slot, both in their little-endian form; a record's
// checksum covers its bytes as stored. 0 means no checksum.

#include <cstddef>
#include <cstdint>

#include "legacy/fileformats/FffTags.h"

typedef struct tagVREXFILEHEAD {
    char fileId[4];                // "FFF" and a zero byte (AFF files: "AFF" and a zero byte)
    char origin[16];               // producer name, zero-terminated; empty in files we write
    std::uint32_t version;         // 100 single image or equal sequence, 101 linked images
    std::uint32_t indexOffset;     // offset of the index from the start of the image
    std::uint32_t indexCount;      // index slots, used and unused
    std::uint32_t nextId;          // next free entry id
    std::uint16_t swapPattern;     // byte-order mark: stored 01 00 for little-endian
    std::uint16_t reserved[7];
    std::uint32_t imageLength;     // header, index and records with padding; 0 when unknown
    std::uint32_t imageCount;      // images in the file (first header of version 101); 0 unknown
    std::uint32_t checksum;        // CRC-32 of header and index; 0 when absent
} VREX_FILE_HEAD_T;

typedef struct tagVREXFILEINDEX {
    std::uint16_t tag;             // FFF_TAG_MAIN_T; 0 marks an unused slot and ends the index
    std::uint16_t subtag;          // record encoding (FFF_PIXELS_SUBTAG_T for pixel records)
    std::uint32_t revision;        // revision of the record layout
    std::uint32_t id;              // entry id
    std::uint32_t dataOffset;      // offset of the record from the start of the image
    std::uint32_t dataSize;        // record length without padding
    std::uint32_t reserved1;
    std::uint32_t reserved2;
    std::uint32_t checksum;        // CRC-32 of the record bytes as stored; 0 when absent
} VREX_FILE_INDEX_T;

static_assert(sizeof(tagVREXFILEHEAD) == 64, "the FFF header is 64 bytes");
static_assert(offsetof(tagVREXFILEHEAD, origin) == 4 && offsetof(tagVREXFILEHEAD, version) == 20 &&
                  offsetof(tagVREXFILEHEAD, indexOffset) == 24 && offsetof(tagVREXFILEHEAD, indexCount) == 28 &&
                  offsetof(tagVREXFILEHEAD, nextId) == 32 && offsetof(tagVREXFILEHEAD, swapPattern) == 36 &&
                  offsetof(tagVREXFILEHEAD, reserved) == 38 && offsetof(tagVREXFILEHEAD, imageLength) == 52 &&
                  offsetof(tagVREXFILEHEAD, imageCount) == 56 && offsetof(tagVREXFILEHEAD, checksum) == 60,
              "FFF header layout");
static_assert(sizeof(tagVREXFILEINDEX) == 32, "an FFF index entry is 32 bytes");
static_assert(offsetof(tagVREXFILEINDEX, subtag) == 2 && offsetof(tagVREXFILEINDEX, revision) == 4 &&
                  offsetof(tagVREXFILEINDEX, id) == 8 && offsetof(tagVREXFILEINDEX, dataOffset) == 12 &&
                  offsetof(tagVREXFILEINDEX, dataSize) == 16 && offsetof(tagVREXFILEINDEX, reserved1) == 20 &&
                  offsetof(tagVREXFILEINDEX, reserved2) == 24 && offsetof(tagVREXFILEINDEX, checksum) == 28,
              "FFF index layout");

// Byte-order layout of the header: fileId, origin, four words, eight half-words, three words.
inline constexpr int kFffHeaderLayout[] = {-2, 16, -2, -2, -2, -2, -1, -1, -1, -1, -1, -1, -1, -1, -2, -2, -2, 0};
// Byte-order layout of one index entry: tag, subtag, seven words.
inline constexpr int kFffIndexLayout[] = {-1, -1, -2, -2, -2, -2, -2, -2, -2, 0};
// The chains that DoEndian takes.
inline constexpr const int* kFffHeaderLayoutChain[] = {kFffHeaderLayout, nullptr};
inline constexpr const int* kFffIndexLayoutChain[] = {kFffIndexLayout, nullptr};

// Encoding of a pixel record after its 32-byte geometric header, which is never compressed.
enum FFF_PIXELS_SUBTAG_T : std::uint16_t {
    FFF_PIXELS_SUBTAG_BUILDER_RAW = 0,  // raw, as the live-frame builders write it; read like 2
    FFF_PIXELS_SUBTAG_NOT_PIXELS = 1,   // given to records that are not pixel records
    FFF_PIXELS_SUBTAG_RAW = 2,          // raw pixels as the geometric header lays them out
    FFF_PIXELS_SUBTAG_PNG = 3,          // a PNG stream
    FFF_PIXELS_SUBTAG_JPEGLS = 4,       // a JPEG-LS stream
    FFF_PIXELS_SUBTAG_JPEG = 5,         // a JPEG stream (visual pixels only)
};

// The subtag a pixel map's part carries in an image buffer; the writer replaces it by the
// subtag of the encoding it chooses, like for any pixel part.
enum FFF_MAP_SUBTAG_T : std::uint16_t {
    FFF_MAP_SUBTAG_MAP = 1,
};

inline constexpr std::uint32_t kFffVersionSingle = 100;  // one image, or a sequence of equal images
inline constexpr std::uint32_t kFffVersionLinked = 101;  // images linked by imageLength
inline constexpr std::uint32_t kFffHeaderSize = sizeof(tagVREXFILEHEAD);
inline constexpr std::uint32_t kFffIndexEntrySize = sizeof(tagVREXFILEINDEX);
inline constexpr std::uint32_t kFffInitialSlots = 14;    // index slots of a new image
inline constexpr std::uint32_t kFffSlotGrowth = 16;      // slots added when the index is full
