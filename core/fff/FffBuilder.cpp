/*
 * Builds an FFF image in stages. Both public functions first let planLayout work out the header,
 * the index and each record's offset, then let allocate make the byte vector match that plan;
 * createFff goes on to copy pixels and records to the planned offsets. Nothing is kept between
 * calls except in the vector itself, which is taken by value and returned: handing the previous
 * image back in saves the reallocation and lets the frame counters run on.
 */
#include "core/fff/FffBuilder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "core/fff/FffLayout.h"
#include "core/fff/detail/FieldAccess.h"
#include "core/filterchain/Buffer.h"
#include "legacy/fileformats/FffFormat.h"
#include "legacy/fileformats/FffTags.h"

namespace quarn::fff {

namespace {

constexpr std::uint32_t kSlots = 4;
constexpr std::uint32_t kHeadSize = kFffHeaderSize + kSlots * kFffIndexEntrySize;  // 192
constexpr std::uint32_t kBuilderGeometrySize = sizeof(GEOMETRIC_INFO_T);
constexpr std::uint16_t kIrPixelSize = 2;
constexpr std::uint16_t kVisualPixelSize = 3;

struct Picture {
    Size size;
    std::uint16_t pixelSize;
    std::uint32_t offset;
};

// Where each present record goes, and the header and index that describe it.
struct Layout {
    std::array<std::uint8_t, kHeadSize> head{};
    optional<Picture> ir;
    optional<Picture> visual;
    std::uint32_t basicOffset = 0;
    std::uint32_t fusionOffset = 0;
    std::uint32_t total = 0;
};

// Computed in 64 bits because the largest visual picture, 65535 x 65535 x 3, takes 12,884,508,675
// bytes before its geometric header; a 32-bit product would wrap and checkImageLength would not
// notice.
std::uint64_t pictureBytes(Size size, std::uint16_t pixelSize) {
    return std::uint64_t(size.width) * std::uint64_t(size.height) * pixelSize + kBuilderGeometrySize;
}

Layout planLayout(std::string const& origin, optional<Size> const& irSize, optional<Size> const& visualSize,
                  EnumFlags<AllocatePart> parts) {
    // Sizes are checked before pictureBytes converts them to unsigned, where a negative width
    // would become a huge number.
    if (irSize) checkGeometricSize(*irSize);
    if (visualSize) checkGeometricSize(*visualSize);

    Layout layout;
    std::uint64_t next = kHeadSize;
    std::uint32_t used = 0;
    // Appends one record: its offset is the running end, which then moves on by size, and the next
    // index entry describes it. The cast of next loses no bits, since the previous call checked
    // that same value (the first one is 192).
    auto addSlot = [&](std::uint16_t tag, std::uint16_t subtag, std::uint32_t revision, std::uint64_t size) {
        const auto offset = static_cast<std::uint32_t>(next);
        next += size;
        checkImageLength(next);
        tagVREXFILEINDEX entry{};
        entry.tag = tag;
        entry.subtag = subtag;
        entry.revision = revision;
        entry.dataOffset = offset;
        entry.dataSize = static_cast<std::uint32_t>(size);
        detail::storeStruct(layout.head.data() + kFffHeaderSize + used * kFffIndexEntrySize, entry);
        ++used;
        return offset;
    };
    if (irSize) {
        const std::uint32_t offset =
            addSlot(FFF_TAG_PIXELS, nativePixelFormat, 101, pictureBytes(*irSize, kIrPixelSize));
        layout.ir = Picture{*irSize, kIrPixelSize, offset};
    }
    if (visualSize) {
        const std::uint32_t offset = addSlot(FFF_TAG_VISUAL_PIXELS, FFF_PIXELS_SUBTAG_BUILDER_RAW, 100,
                                             pictureBytes(*visualSize, kVisualPixelSize));
        layout.visual = Picture{*visualSize, kVisualPixelSize, offset};
    }
    if (parts.contains(AllocatePart::basicData)) {
        layout.basicOffset = addSlot(FFF_TAG_BASIC_DATA, 0, kBasicImageDataRevision, kBasicImageDataSize);
    }
    if (parts.contains(AllocatePart::fusionData)) {
        layout.fusionOffset = addSlot(FFF_TAG_FUSION, 0, kFusionDataRevision, kFusionDataSize);
    }
    layout.total = static_cast<std::uint32_t>(next);

    tagVREXFILEHEAD header{};
    // Four bytes include the terminating zero, which isHeaderFff compares as well.
    std::memcpy(header.fileId, "FFF", 4);
    std::memcpy(header.origin, origin.data(), std::min(origin.size(), sizeof(header.origin) - 1));
    header.version = kFffVersionSingle;
    header.indexOffset = kFffHeaderSize;
    header.indexCount = used;
    header.nextId = used + 1;
    // Stored as 01 00 on a little-endian host, the mark isBigEndianHeader looks for.
    header.swapPattern = 1;
    detail::storeStruct(layout.head.data(), header);
    return layout;
}

// Compares what the index cannot show: pictures of 640 x 480 and 480 x 640 have equal record sizes
// and so the same head. The offset is known to be in range only after allocate has matched the
// buffer's size.
bool sameGeometry(std::vector<std::uint8_t> const& buffer, optional<Picture> const& picture) {
    if (!picture) return true;
    const auto geometry = detail::loadStruct<GEOMETRIC_INFO_T>(buffer.data() + picture->offset);
    return geometry.pixelSize == picture->pixelSize && geometry.imageWidth == picture->size.width &&
           geometry.imageHeight == picture->size.height;
}

void writeGeometry(std::vector<std::uint8_t>& buffer, optional<Picture> const& picture) {
    if (!picture) return;
    GEOMETRIC_INFO_T geometry{};
    geometry.pixelSize = picture->pixelSize;
    setGeometricSize(geometry, picture->size);
    detail::storeStruct(buffer.data() + picture->offset, geometry);
}

std::vector<std::uint8_t> allocate(Layout const& layout, std::vector<std::uint8_t> buffer) {
    // The size test comes first: total is at least 192, so memcmp and sameGeometry read inside the
    // buffer, and an empty vector goes straight on to be refilled.
    if (buffer.size() == layout.total && std::memcmp(buffer.data(), layout.head.data(), kHeadSize) == 0 &&
        sameGeometry(buffer, layout.ir) && sameGeometry(buffer, layout.visual)) {
        return buffer;
    }
    buffer.assign(layout.total, 0);
    std::memcpy(buffer.data(), layout.head.data(), kHeadSize);
    writeGeometry(buffer, layout.ir);
    writeGeometry(buffer, layout.visual);
    return buffer;
}

// The geometric header is read back instead of built anew, so that the counter continues: 0 after
// a fresh allocation becomes 1 for the first frame, and 65535 wraps to 0. Given basic data, its
// counter replaces the stored one.
void fillPicture(std::vector<std::uint8_t>& buffer, Picture const& picture, filterChain::Buffer const& source,
                 BASIC_IMAGE_DATA_T const* basic) {
    std::uint8_t* at = buffer.data() + picture.offset;
    auto geometry = detail::loadStruct<GEOMETRIC_INFO_T>(at);
    setGeometricSize(geometry, picture.size);
    geometry.frameCtr = basic != nullptr ? basic->GeometricInfo.frameCtr
                                         : static_cast<std::uint16_t>(geometry.frameCtr + 1);
    detail::storeStruct(at, geometry);
    // Rows are packed without padding, as pictureBytes assumed: 640 pixels of 2 bytes give a
    // stride of 1280.
    const int stride = geometry.imageWidth * geometry.pixelSize;
    if (!source.download(at + kBuilderGeometrySize, stride, geometry.imageWidth, geometry.imageHeight)) {
        throw std::runtime_error("Buffer download failed");
    }
}

optional<Size> sizeOf(filterChain::Buffer const* picture) {
    if (picture == nullptr) return {};
    return Size{picture->width, picture->height};
}

}  // namespace

std::vector<std::uint8_t> allocateFff(std::string const& origin, optional<Size> irSize, optional<Size> visualSize,
                                      EnumFlags<AllocatePart> parts, std::vector<std::uint8_t> buffer) {
    return allocate(planLayout(origin, irSize, visualSize, parts), std::move(buffer));
}

std::vector<std::uint8_t> createFff(std::string const& origin, filterChain::Buffer const* ir,
                                    filterChain::Buffer const* visual, BASIC_IMAGE_DATA_T const* basic,
                                    FUSION_DATA_T const* fusion, std::vector<std::uint8_t> buffer) {
    // fillPicture takes its strides from the fixed pixel sizes 2 and 3, so the source types must
    // match them.
    if (ir != nullptr && ir->pixelType != filterChain::PixelType::u16c1) {
        throw std::invalid_argument("IR buffer must be of pixel type u16c1");
    }
    if (visual != nullptr && visual->pixelType != filterChain::PixelType::u8c3) {
        throw std::invalid_argument("Visual buffer must be of pixel type u8c3");
    }
    EnumFlags<AllocatePart> parts;
    if (basic != nullptr) parts |= AllocatePart::basicData;
    if (fusion != nullptr) parts |= AllocatePart::fusionData;

    // sizeOf yields a size exactly when the pointer is not null, so layout.ir and layout.visual
    // hold a value wherever they are dereferenced below. Adding or dropping basic data between
    // frames changes the index, which makes allocate zero the buffer and the stored counters
    // restart.
    const Layout layout = planLayout(origin, sizeOf(ir), sizeOf(visual), parts);
    buffer = allocate(layout, std::move(buffer));
    if (ir != nullptr) fillPicture(buffer, *layout.ir, *ir, basic);
    if (visual != nullptr) fillPicture(buffer, *layout.visual, *visual, basic);
    if (basic != nullptr) detail::storeStruct(buffer.data() + layout.basicOffset, *basic);
    if (fusion != nullptr) detail::storeStruct(buffer.data() + layout.fusionOffset, *fusion);
    return buffer;
}

}  // namespace quarn::fff
