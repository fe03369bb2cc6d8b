/*
 * Builds FFF images from camera stream frames, which carry the pixels followed by a small FFF
 * image of the camera's own. The two mono16 converters pass both parts to buildFrame, which reads
 * the camera image through readCameraImage and writes a new file; the fcam converter assembles its
 * output itself at fixed offsets. Each converter takes a buffer by value and hands it back in the
 * result so that its memory can be reused. A false flag means the frame could not be converted,
 * and the buffer may then still hold old bytes; true with an empty buffer means there is no
 * picture to show.
 */
#include "core/fff/CameraFrameConverters.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>

#include <charls/charls.h>

#include "core/fff/FffLayout.h"
#include "core/fff/detail/FieldAccess.h"
#include "legacy/fileformats/FffFormat.h"
#include "legacy/fileformats/FffTags.h"
#include "legacy/fileformats/JpegLsSource.h"
#include "legacy/systemimage/BasicImageDataRecord.h"
#include "quarn/tools/optional"

namespace quarn::fff {

namespace {

using Bytes = span<std::uint8_t const>;

constexpr std::size_t kGeometrySize = sizeof(GEOMETRIC_INFO_T);
constexpr std::uint32_t kIrRevision = 101;

// Fields of the basic-data record that the converters read or write.
constexpr std::size_t kIpixOverflowAt =
    offsetof(BASIC_IMAGE_DATA_T, AdjustParameters) + offsetof(ADJUST_PAR_T, ipixOverflow);
// These sums locate a field in the raw record bytes, so it can be read or written in the record's
// own byte order without first copying the record into a struct.
constexpr std::size_t kImgNameAt = offsetof(BASIC_IMAGE_DATA_T, DistrData) + offsetof(DISTR_DATA_T, imgName);
constexpr std::size_t kDistrLiveAt = offsetof(BASIC_IMAGE_DATA_T, DistrData) + offsetof(DISTR_DATA_T, distrLive);
constexpr std::size_t kImageFreqAt = offsetof(BASIC_IMAGE_DATA_T, DistrData) + offsetof(DISTR_DATA_T, imageFreq);
constexpr std::size_t kErrStatusAt = offsetof(BASIC_IMAGE_DATA_T, DistrData) + offsetof(DISTR_DATA_T, errStatus);
// errStatus bits of a frame the camera marks unusable.
constexpr std::uint16_t kErrStatusUnusable = 0x01 | 0x20;

// The camera image of an fcam frame: header, two index entries, basic data at 128.
constexpr std::size_t kFcamBasicAt = kFffHeaderSize + 2 * kFffIndexEntrySize;
constexpr std::size_t kFcamCameraSize = kFcamBasicAt + kBasicImageDataSize;     // 2604
constexpr std::size_t kFcamOutputHead = kFcamCameraSize + kGeometrySize;         // 2636

// Has to pass before pixelBytes is called, which converts to unsigned and would turn a negative
// size into a huge one.
bool validDimensions(int width, int height) {
    return width >= 1 && height >= 1 && width <= kMaxDimension && height <= kMaxDimension;
}

// Widened before multiplying: 65535 by 65535 pixels take 8589672450 bytes, more than 32 bits can
// hold.
std::uint64_t pixelBytes(int width, int height) { return std::uint64_t(width) * std::uint64_t(height) * 2; }

// A 16-bit field of a camera record in the record's own order; 0 when the record is too short.
std::uint16_t recordU16(Bytes record, std::size_t at) {
    if (record.size() < at + 2) return 0;
    // The byte order is taken from the record itself, as it need not match that of the file header
    // around it.
    return detail::loadU16(record.data() + at, detail::isBigEndianRecord(record.data()));
}

bool cameraMarksUnusable(Bytes basic) {
    // recordU16 gives 0 for a record too short to contain ipixOverflow, so such a record counts as
    // unusable too. An errStatus of 0x20 is enough to reject a frame, while 0x04 alone is not.
    return (recordU16(basic, kErrStatusAt) & kErrStatusUnusable) != 0 || recordU16(basic, kIpixOverflowAt) == 0;
}

// Fields not set here stay zero. The size is that of the decoded picture, also when the pixel
// record holds a JPEG-LS stream.
GEOMETRIC_INFO_T pictureGeometry(Size size) {
    GEOMETRIC_INFO_T geometry{};
    geometry.pixelSize = 2;
    setGeometricSize(geometry, size);
    return geometry;
}

template <typename T>
void swapInPlace(T& value, std::int16_t const* layout) {
    // Only the size comes from T, so the caller must pass the layout that belongs to it.
    swapStruct(span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&value), sizeof value), layout);
}

void storeEntry(std::uint8_t* at, tagVREXFILEINDEX entry, bool bigEndian) {
    // entry is a copy, so the caller's struct keeps its native order.
    if (bigEndian) swapInPlace(entry, kIndexLayout);
    detail::storeStruct(at, entry);
}

// --- The camera's FFF image -------------------------------------------------------------------

struct CameraRecord {
    tagVREXFILEINDEX entry;  // native order
    // A view into the camera's frame, not a copy, so the record must not outlive the frame.
    Bytes bytes;
};

struct CameraImage {
    tagVREXFILEHEAD header;  // native order
    optional<CameraRecord> basic;  // the last one
    optional<CameraRecord> gps;    // the first one; later ones are dropped
};

// The camera image's header and the records the output carries; empty when the header, the
// index or a used entry does not lie within the bytes.
optional<CameraImage> readCameraImage(Bytes camera) {
    // The length is tested first, because isHeaderFff receives a bare pointer and cannot tell
    // where the bytes end.
    if (camera.size() < kFffHeaderSize || !isHeaderFff(camera.data())) return {};
    CameraImage image{};
    image.header = detail::loadStruct<tagVREXFILEHEAD>(camera.data());
    // Determined from the raw bytes, before the header is swapped; the index entries below follow
    // the same order.
    const bool bigEndian = detail::isBigEndianHeader(camera.data());
    if (bigEndian) swapInPlace(image.header, kHeaderLayout);

    // Summed in 64 bits, since an offset and count taken from the frame could wrap around in 32
    // bits and pass the test below.
    const std::uint64_t indexEnd =
        std::uint64_t{image.header.indexOffset} + std::uint64_t{image.header.indexCount} * kFffIndexEntrySize;
    if (indexEnd > camera.size()) return {};
    for (std::uint32_t i = 0; i < image.header.indexCount; ++i) {
        auto entry = detail::loadStruct<tagVREXFILEINDEX>(camera.data() + image.header.indexOffset +
                                                          std::size_t{i} * kFffIndexEntrySize);
        if (bigEndian) swapInPlace(entry, kIndexLayout);
        // Skipped before the range test, so an unused entry with a meaningless offset does not
        // reject the image.
        if (entry.dataSize == 0) continue;
        // One used entry that reaches past the end rejects the whole image, even if its tag is one
        // the output does not carry.
        if (std::uint64_t{entry.dataOffset} + entry.dataSize > camera.size()) return {};
        const CameraRecord record{entry, Bytes(camera.data() + entry.dataOffset, entry.dataSize)};
        if (entry.tag == FFF_TAG_BASIC_DATA) {
            image.basic = record;  // the last basic-data entry is the one the image carries
        } else if (entry.tag == FFF_TAG_GPS && !image.gps) {
            image.gps = record;
        }
    }
    return image;
}

// A big-endian FFF image of the camera's basic data (its geometric header rewritten for the
// pixels), its first GPS record and a pixel record of the given subtag.
FrameResult buildFrame(int width, int height, FFF_PIXELS_SUBTAG_T subtag, Bytes pixels, Bytes camera,
                       std::vector<std::uint8_t> buffer) {
    const optional<CameraImage> image = readCameraImage(camera);
    if (!image) return {false, std::move(buffer)};

    const std::uint32_t count = image->gps ? 3 : 2;
    // Starts from the camera's header so that the fields not set below carry over. They are in
    // native order here and are swapped together afterwards.
    tagVREXFILEHEAD header = image->header;
    header.indexOffset = kFffHeaderSize;
    header.indexCount = count;
    header.swapPattern = 0;
    header.imageLength = 0;
    header.imageCount = 0;
    header.checksum = 0;
    swapInPlace(header, kHeaderLayout);
    // Written after the swap so that the id stands as plain text in the file; the four bytes
    // include the terminating zero.
    std::memcpy(header.fileId, "FFF", 4);

    if (!image->basic) {
        // Without basic data the result is a failure, and the buffer holds just the new header.
        buffer.clear();
        buffer.insert(buffer.end(), reinterpret_cast<std::uint8_t const*>(&header),
                      reinterpret_cast<std::uint8_t const*>(&header) + sizeof header);
        return {false, std::move(buffer)};
    }
    const Bytes basic = image->basic->bytes;
    const Bytes gps = image->gps ? image->gps->bytes : Bytes();
    // The records follow the index without gaps. For 640 by 480 raw pixels, a basic record of 2476
    // bytes and no GPS record, basicAt is 128, gpsAt and irAt are both 2604, irSize is 614400 + 32
    // = 614432 and total is 617036.
    const std::uint64_t basicAt = kFffHeaderSize + std::uint64_t{count} * kFffIndexEntrySize;
    const std::uint64_t gpsAt = basicAt + basic.size();
    const std::uint64_t irAt = gpsAt + gps.size();
    const std::uint64_t irSize = pixels.size() + kGeometrySize;
    const std::uint64_t total = irAt + irSize;
    // A basic record shorter than its geometric header would make the subtraction in the append
    // below wrap around. The total is also an upper bound for every offset and size that
    // appendEntry narrows to 32 bits.
    if (basic.size() < kGeometrySize || !fitsImageLength(total)) return {false, std::move(buffer)};
    if (cameraMarksUnusable(basic)) {
        buffer.clear();
        return {true, std::move(buffer)};
    }

    // From here on the old content is overwritten, so the pixel and camera spans must not point
    // into this buffer. The reservation lets the appends run without moving the data.
    buffer.clear();
    buffer.reserve(total);
    auto append = [&buffer](void const* bytes, std::size_t length) {
        auto const* from = static_cast<std::uint8_t const*>(bytes);
        buffer.insert(buffer.end(), from, from + length);
    };
    append(&header, sizeof header);
    auto appendEntry = [&](tagVREXFILEINDEX const& from, std::uint16_t entrySubtag, std::uint32_t revision,
                           std::uint64_t offset, std::uint64_t length) {
        tagVREXFILEINDEX entry{};
        entry.tag = from.tag;
        entry.subtag = entrySubtag;
        entry.revision = revision;
        entry.id = from.id;
        entry.dataOffset = static_cast<std::uint32_t>(offset);
        entry.dataSize = static_cast<std::uint32_t>(length);
        // Entries are swapped to big-endian, like the header, whatever order the camera used.
        swapInPlace(entry, kIndexLayout);
        append(&entry, sizeof entry);
    };
    const tagVREXFILEINDEX& basicEntry = image->basic->entry;
    appendEntry(basicEntry, basicEntry.subtag, basicEntry.revision, basicAt, basic.size());
    if (image->gps) {
        const tagVREXFILEINDEX& gpsEntry = image->gps->entry;
        appendEntry(gpsEntry, gpsEntry.subtag, gpsEntry.revision, gpsAt, gps.size());
    }
    // The id stays zero, as no camera entry stands behind the pixel record.
    tagVREXFILEINDEX irEntry{};
    irEntry.tag = FFF_TAG_PIXELS;
    appendEntry(irEntry, subtag, kIrRevision, irAt, irSize);

    const GEOMETRIC_INFO_T geometry = pictureGeometry(Size{width, height});
    GEOMETRIC_INFO_T basicGeometry = geometry;
    // The rest of the basic record is copied unchanged in the camera's order, so its new geometric
    // header has to match that order. The one in front of the pixels goes out in native order.
    if (detail::isBigEndianRecord(basic.data())) swapInPlace(basicGeometry, kGeometricInfoLayout);
    append(&basicGeometry, sizeof basicGeometry);
    // Skips the camera's geometric header, which the one just appended replaces.
    append(basic.data() + kGeometrySize, basic.size() - kGeometrySize);
    // Appends nothing when there is no GPS record, since the span is then empty.
    append(gps.data(), gps.size());
    append(&geometry, sizeof geometry);
    append(pixels.data(), pixels.size());
    return {true, std::move(buffer)};
}

// --- JPEG-LS ------------------------------------------------------------------------------------

struct JpegLsFrame {
    Size size;
    int bitsPerSample;
};

// The stream's frame when it is one component of 9 to 16 bits with a size in 1..65535.
optional<JpegLsFrame> readJpegLsHeader(Bytes stream) {
    try {
        charls::jpegls_decoder decoder;
        decoder.source(stream.data(), stream.size());
        decoder.read_header();
        const charls::frame_info& frame = decoder.frame_info();
        // More than 8 bits means that samples decode to two bytes each, which the buffer size and
        // line stride in decodeJpegLs rely on.
        if (frame.component_count != 1 || frame.bits_per_sample < 9 || frame.bits_per_sample > 16 ||
            frame.width < 1 || frame.height < 1 || frame.width > kMaxDimension || frame.height > kMaxDimension) {
            return {};
        }
        return JpegLsFrame{Size{static_cast<std::int32_t>(frame.width), static_cast<std::int32_t>(frame.height)},
                           frame.bits_per_sample};
    } catch (charls::jpegls_error const&) {
        return {};
    }
}

// The decoded 16-bit samples, or nothing when decoding fails. Encoded data left over after the
// frame does not count as a failure.
optional<std::vector<std::uint8_t>> decodeJpegLs(Bytes stream, Size size) {
    const std::uint64_t bytes = pixelBytes(size.width, size.height);
    std::vector<std::uint8_t> pixels(bytes);
    try {
        const VREX::JpegLsSource source(stream.data(), stream.size());
        charls::jpegls_decoder decoder;
        source.AttachTo(decoder);
        decoder.read_header();
        // The last argument is the length of a line in bytes, 1280 for a width of 640, so lines
        // follow each other without padding.
        decoder.decode(pixels.data(), pixels.size(), static_cast<std::uint32_t>(size.width) * 2);
    } catch (charls::jpegls_error const& error) {
        if (error.code() != charls::jpegls_errc::too_much_encoded_data) return {};
    }
    return pixels;
}

}  // namespace

// The input holds the pixels first and the camera image after them; the output puts the camera
// part in front. The basic data is taken from its fixed place at 128 and not from the offset in
// the camera's index. Unlike buildFrame, this keeps the camera's byte order for header and index.
// At 320 by 240 the pixels take 153600 bytes, the input needs at least 156204 and the output has
// 156236.
FrameResult createFffFromFcamFrame(span<std::uint8_t const> frame, int width, int height,
                                   std::vector<std::uint8_t> buffer) {
    if (!validDimensions(width, height)) {
        buffer.clear();
        return {false, std::move(buffer)};
    }
    const std::uint64_t pixels = pixelBytes(width, height);
    const std::uint64_t total = pixels + kFcamOutputHead;
    // The length test comes first, so the header test and the copies of header and basic data
    // below stay within the frame.
    if (frame.size() < pixels + kFcamCameraSize || !isHeaderFff(frame.data() + pixels) || !fitsImageLength(total)) {
        buffer.clear();
        return {false, std::move(buffer)};
    }
    std::uint8_t const* camera = frame.data() + pixels;
    const bool bigEndian = detail::isBigEndianHeader(camera);
    std::uint8_t const* cameraEntry = camera + kFffHeaderSize;
    const std::uint32_t revision = detail::loadU32(cameraEntry + offsetof(tagVREXFILEINDEX, revision), bigEndian);
    const std::uint32_t basicSize = detail::loadU32(cameraEntry + offsetof(tagVREXFILEINDEX, dataSize), bigEndian);
    // The camera's size may differ from the record size used here. A size of 2000 copies 2000
    // bytes and the memset below clears the other 476; a larger one is cut at 2476.
    const std::size_t copied = std::min<std::size_t>(basicSize, kBasicImageDataSize);

    // Every byte of the output is written below, so a reused buffer of this size needs no clearing.
    if (buffer.size() != total) buffer.resize(total);
    std::uint8_t* out = buffer.data();
    std::memcpy(out, camera, kFffHeaderSize);
    // The header was copied as raw bytes, so each changed field has to be stored in the camera's
    // own order.
    detail::storeU32(out + offsetof(tagVREXFILEHEAD, indexOffset), kFffHeaderSize, bigEndian);
    detail::storeU32(out + offsetof(tagVREXFILEHEAD, indexCount), 2, bigEndian);
    detail::storeU32(out + offsetof(tagVREXFILEHEAD, imageLength), 0, bigEndian);
    detail::storeU32(out + offsetof(tagVREXFILEHEAD, checksum), 0, bigEndian);

    tagVREXFILEINDEX basicEntry{};
    basicEntry.tag = FFF_TAG_BASIC_DATA;
    basicEntry.revision = revision;
    basicEntry.dataOffset = kFcamBasicAt;
    basicEntry.dataSize = kBasicImageDataSize;
    storeEntry(out + kFffHeaderSize, basicEntry, bigEndian);

    std::uint8_t* basic = out + kFcamBasicAt;
    std::memcpy(basic, camera + kFcamBasicAt, copied);
    std::memset(basic + copied, 0, kBasicImageDataSize - copied);
    // Tested on the completed copy: if the camera's record ended before ipixOverflow, the zeros
    // filled in make it count as unusable. The buffer is already partly written by then, hence the
    // clear.
    if (cameraMarksUnusable(Bytes(basic, kBasicImageDataSize))) {
        buffer.clear();
        return {true, std::move(buffer)};
    }
    const bool basicBigEndian = detail::isBigEndianRecord(basic);
    detail::storeU16(basic + kDistrLiveAt, 1, basicBigEndian);
    // The four letters are copied without a terminator, so the field is cleared first to leave
    // zeros behind them and no rest of a longer name.
    std::memset(basic + kImgNameAt, 0, sizeof(DISTR_DATA_T::imgName));
    std::memcpy(basic + kImgNameAt, "Live", 4);
    detail::storeU16(basic + kImageFreqAt, 30, basicBigEndian);

    tagVREXFILEINDEX irEntry{};
    irEntry.tag = FFF_TAG_PIXELS;
    irEntry.subtag = nativePixelFormat;
    irEntry.revision = kIrRevision;
    irEntry.dataOffset = kFcamCameraSize;
    // The pixel record begins with a geometric header, so its size covers that and the pixels.
    irEntry.dataSize = static_cast<std::uint32_t>(pixels + kGeometrySize);
    storeEntry(out + kFffHeaderSize + kFffIndexEntrySize, irEntry, bigEndian);

    // Reuses the camera's geometric header in the order of the basic record, where buildFrame
    // would write a new one from width and height.
    std::memcpy(out + kFcamCameraSize, basic, kGeometrySize);
    std::memcpy(out + kFcamOutputHead, frame.data(), pixels);
    return {true, std::move(buffer)};
}

FrameResult createFffFromMono16Uncompressed(span<std::uint8_t const> frame, int width, int height,
                                            std::vector<std::uint8_t> buffer) {
    const Size size{width, height};
    checkGeometricSize(size);
    const std::uint64_t pixels = pixelBytes(width, height);
    if (frame.size() < pixels + kGeometrySize) {
        throw std::invalid_argument("Too many elements");
    }
    // A block the size of a geometric header lies between the pixels and the camera image and is
    // passed over: at 640 by 480 the camera image starts at 614400 + 32 = 614432.
    return buildFrame(width, height, nativePixelFormat, frame.first(pixels),
                      frame.subspan(pixels + kGeometrySize), std::move(buffer));
}

FrameResult createFffFromMono16Compressed(span<std::uint8_t const> frame, Compression compression,
                                          std::vector<std::uint8_t> buffer) {
    // The frame starts with the length of the JPEG-LS stream as four big-endian bytes. Holding it
    // in 64 bits keeps the sum in the next test from wrapping.
    const std::uint64_t length = frame.size() >= 4 ? detail::loadU32(frame.data(), true) : 0;
    if (frame.size() < 4 || frame.size() < length + 4 + kFffHeaderSize) {
        // A frame too short for its stream and a camera header counts as having no picture rather
        // than as an error, so the flag is true.
        buffer.clear();
        return {true, std::move(buffer)};
    }
    const Bytes stream = frame.subspan(4, length);
    const Bytes camera = frame.subspan(4 + length);
    const optional<JpegLsFrame> header = readJpegLsHeader(stream);
    // The picture size comes from the stream itself, as the caller passes none. This check
    // precedes the switch, so an unreadable stream returns false even when the compression value
    // is invalid.
    if (!header) return {false, std::move(buffer)};

    switch (compression) {
    case Compression::keepCompressed:
        // The stream goes into the pixel record as it is; just its header has been read.
        return buildFrame(header->size.width, header->size.height, FFF_PIXELS_SUBTAG_JPEGLS, stream, camera,
                          std::move(buffer));
    case Compression::decompress: {
        // Tested before decodeJpegLs allocates its output, since even a short stream can announce
        // 65535 by 65535 pixels.
        if (!fitsImageLength(pixelBytes(header->size.width, header->size.height) + kFcamOutputHead)) {
            return {false, std::move(buffer)};
        }
        const optional<std::vector<std::uint8_t>> pixels = decodeJpegLs(stream, header->size);
        if (!pixels) return {false, std::move(buffer)};
        // buildFrame copies the samples into the buffer before it returns, so the local vector
        // lives long enough.
        return buildFrame(header->size.width, header->size.height, nativePixelFormat, *pixels, camera,
                          std::move(buffer));
    }
    }
    // Reached when compression holds a value other than the two handled above.
    throw std::invalid_argument("Invalid compression argument");
}

}  // namespace quarn::fff
