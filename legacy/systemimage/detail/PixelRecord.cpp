/*
 * Moves pixel records, a geometry header followed by raw pixels, between resource values and image
 * nodes, bringing them into host byte order on the way. CheckPixelRecord validates a value and
 * notes whether its bytes are in the other order; WriteHostPixelRecord then converts it, either
 * into a HostPixelRecord, which can be rescaled before it is stored, or straight into a frame
 * buffer. Storing a checked or host record, clearing and reading back treat a CFrameBufferNode
 * through its own buffer calls and other nodes through Set and Get. Rotating and mirroring read a
 * value, transform it and store the result with Set.
 */
#include "legacy/systemimage/detail/PixelRecord.h"

#include <cstring>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/ImageGeometry.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CFrameBufferNode.h"
#include "legacy/systemimage/detail/RecordBytes.h"

namespace sysimg::detail {

namespace {

// Going through memcpy lets both buffers have any alignment. A remainder shorter than a word would
// not be copied; the callers' byte count is a multiple of pixelSize, and they pick a word that
// divides it.
template <typename Word, Word (*swap)(Word)>
void CopySwapped(const unsigned char* from, unsigned char* to, std::uint64_t bytes) {
    const std::uint64_t words = bytes / sizeof(Word);
    for (std::uint64_t i = 0; i < words; ++i) {
        Word word;
        std::memcpy(&word, from + i * sizeof(Word), sizeof(Word));
        word = swap(word);
        std::memcpy(to + i * sizeof(Word), &word, sizeof(Word));
    }
}

std::uint16_t Swap16(std::uint16_t word) {
    return __builtin_bswap16(word);
}

std::uint32_t Swap32(std::uint32_t word) {
    return __builtin_bswap32(word);
}

// The JPEG picture revision is accepted for the visual part alone; other parts take just 100 to
// 199.
bool AcceptsRevision(PixelRecordPart part, std::uint32_t revision) {
    if (revision >= 100 && revision <= 199) {
        return true;
    }
    return part == PixelRecordPart::visual && revision == kJpegPictureRevision;
}

}  // namespace

// A width or height of 0 gives the bare header size, so a record of just a header can pass the
// size comparison in CheckPixelRecord.
std::uint64_t PixelRecordSize(const GEOMETRIC_INFO_T& geometry) {
    return kGeometrySize + std::uint64_t{geometry.imageWidth} * geometry.imageHeight * geometry.pixelSize;
}

// The record is converted in a copy and the caller's value never changes: a refused record
// would otherwise stay behind half converted (header swapped, pixels not) in a buffer the caller
// may share.
unsigned int CheckPixelRecord(const VREX::CResourceValue& value, CheckedPixelRecord& record, PixelRecordPart part) {
    const unsigned int status = record.stored.Read(value);
    if (status != ERR_OK) {
        return status;
    }
    const RecordBytes& stored = record.stored;
    if (!AcceptsRevision(part, stored.revision()) || stored.size() < kGeometrySize) {
        return ERR_BAD_DATA;
    }
    // Only this copy of the header is converted. The stored pixels keep their order, and the
    // swapped flag tells WriteHostPixelRecord to convert them later.
    std::memcpy(&record.header, stored.data(), kGeometrySize);
    record.swapped = (record.header.pixelSize & 0xFF) == 0;
    if (record.swapped) {
        EndianSwapStruct(reinterpret_cast<unsigned char*>(&record.header), kGeometrySize,
                         CBasicImageData::mMetaGeomInfo);
    }
    // Compared after the swap, since the dimensions mean nothing before it. The match must be
    // exact: both missing and surplus bytes are refused.
    if (record.header.pixelSize == 0 || PixelRecordSize(record.header) != stored.size()) {
        return ERR_BAD_DATA;
    }
    return ERR_OK;
}

// Needs a record that CheckPixelRecord accepted, and room for stored.size() bytes at out.
void WriteHostPixelRecord(const CheckedPixelRecord& record, unsigned char* out) {
    std::memcpy(out, &record.header, kGeometrySize);
    const unsigned char* pixels = record.stored.data() + kGeometrySize;
    const std::uint64_t pixelBytes = record.stored.size() - kGeometrySize;
    const std::uint16_t pixelSize = record.header.pixelSize;
    // The pixel size picks the word to swap: odd sizes are copied as bytes, 4 or 8 are swapped as
    // 32-bit words, 2 or 6 as 16-bit words.
    if (!record.swapped || pixelSize % 2 != 0) {
        std::memcpy(out + kGeometrySize, pixels, pixelBytes);
    } else if (pixelSize % 4 == 0) {
        CopySwapped<std::uint32_t, Swap32>(pixels, out + kGeometrySize, pixelBytes);
    } else {
        CopySwapped<std::uint16_t, Swap16>(pixels, out + kGeometrySize, pixelBytes);
    }
}

// The output record is filled only after the check has passed, so a refused value leaves it
// untouched.
unsigned int MakeHostPixelRecord(const VREX::CResourceValue& value, HostPixelRecord& record, PixelRecordPart part) {
    CheckedPixelRecord checked;
    const unsigned int status = CheckPixelRecord(value, checked, part);
    if (status != ERR_OK) {
        return status;
    }
    record.bytes.reset(new char[checked.stored.size()]);
    record.size = checked.stored.size();
    record.revision = checked.stored.revision();
    WriteHostPixelRecord(checked, reinterpret_cast<unsigned char*>(record.bytes.get()));
    return ERR_OK;
}

// For a frame buffer the callback converts directly into the memory it is handed, which saves an
// intermediate copy of the picture. Other nodes need a complete converted record first.
unsigned int StoreInNode(VREX::CServerResource& node, const CheckedPixelRecord& record) {
    if (auto* frameBuffer = dynamic_cast<CFrameBufferNode*>(&node); frameBuffer != nullptr) {
        return frameBuffer->WriteRecord(record.stored.size(), record.stored.revision(),
                                        [&record](unsigned char* out) { WriteHostPixelRecord(record, out); });
    }
    HostPixelRecord copy;
    copy.bytes.reset(new char[record.stored.size()]);
    copy.size = record.stored.size();
    copy.revision = record.stored.revision();
    WriteHostPixelRecord(record, reinterpret_cast<unsigned char*>(copy.bytes.get()));
    return StoreInNode(node, std::move(copy));
}

unsigned int RescaleHostRecord(HostPixelRecord& record, int width, int height, double* factor, int* offsetX,
                               int* offsetY) {
    // A zero width or height means no rescaling: the record, factor and offsets stay as they are.
    if (width == 0 || height == 0) {
        return ERR_OK;
    }
    VREX::CResourceValue view(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    view.Set(record.bytes.get(), record.size, VREX::CResourceValue::COPY_TYPE_REFERENCE, record.revision);
    VREX::CResourceValue rescaled(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    const unsigned int status = RescaleImage(view, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                             rescaled, factor, offsetX, offsetY, COLOR_SPACE_YCBCR_STUDIO);
    if (status != ERR_OK || rescaled.GetSize() == 0) {
        return status;  // a record of the asked size is kept as it is
    }
    char* bytes = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    rescaled.GetTransparent(&bytes, size, revision, VREX::CResourceValue::COPY_TYPE_COPY);
    // view still refers to the old bytes, so they may be replaced only now that RescaleImage is
    // done. The record takes over the copy and keeps its own revision; the one read here is
    // dropped.
    record.bytes.reset(bytes);
    record.size = size;
    return ERR_OK;
}

// Stores the value as it stands, without a check or byte-order conversion.
unsigned int StoreInNode(VREX::CServerResource& node, const VREX::CResourceValue& value) {
    return node.Set(value, VREX::CResource::RES_WAIT_NONE, 0, nullptr);
}

// Taking the record by value keeps its bytes alive until the node call has returned.
unsigned int StoreInNode(VREX::CServerResource& node, HostPixelRecord record) {
    if (auto* frameBuffer = dynamic_cast<CFrameBufferNode*>(&node); frameBuffer != nullptr) {
        return frameBuffer->WriteRecord(record.size, record.revision, [&record](unsigned char* out) {
            std::memcpy(out, record.bytes.get(), record.size);
        });
    }
    VREX::CResourceValue view(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    view.Set(record.bytes.get(), record.size, VREX::CResourceValue::COPY_TYPE_REFERENCE, record.revision);
    return node.Set(view, VREX::CResource::RES_WAIT_NONE, 0, nullptr);
}

void ClearNode(VREX::CServerResource& node) {
    if (auto* frameBuffer = dynamic_cast<CFrameBufferNode*>(&node); frameBuffer != nullptr) {
        frameBuffer->Clear();
    } else {
        node.Set(CFrameBufferNode::Placeholder(), VREX::CResource::RES_WAIT_NONE, 0, nullptr);
    }
}

// The returned pointer leads into the frame buffer or into copy, so copy must outlive its use and
// a frame buffer must not be rewritten meanwhile. A null node ends in the null result through
// ReadNode.
const unsigned char* NodeRecord(VREX::CServerResource* node, VREX::CResourceValue& copy, std::uint32_t& size) {
    size = 0;
    const unsigned char* record = nullptr;
    if (const auto* frameBuffer = dynamic_cast<const CFrameBufferNode*>(node); frameBuffer != nullptr) {
        record = frameBuffer->HeldRecord(size);
    } else if (ReadNode(node, copy) == ERR_OK) {
        record = SingleFragment(copy, size);
    }
    if (record == nullptr || size < kGeometrySize) {
        size = 0;
        return nullptr;
    }
    return record;
}

namespace {

// The result goes into a separate value and is stored only on success, so a failed read or
// transform leaves the node's record in place. No status reaches the caller.
template <typename Transform>
void TransformNodeRecord(VREX::CServerResource* node, Transform transform) {
    VREX::CResourceValue record(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    if (node == nullptr || ReadNode(node, record) != ERR_OK) {
        return;
    }
    VREX::CResourceValue result(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    if (transform(record, result) == ERR_OK) {
        StoreInNode(*node, result);
    }
}

}  // namespace

void RotateNodeRecord(VREX::CServerResource* node, int angle) {
    TransformNodeRecord(node, [angle](const VREX::CResourceValue& record, VREX::CResourceValue& result) {
        return RotateImage(record, angle, result);
    });
}

void FlipNodeRecord(VREX::CServerResource* node, int mode) {
    TransformNodeRecord(node, [mode](const VREX::CResourceValue& record, VREX::CResourceValue& result) {
        return FlipImage(record, mode, result);
    });
}

unsigned int CopyNodeRecord(VREX::CServerResource* node, VREX::CResourceValue& value) {
    const auto* frameBuffer = dynamic_cast<const CFrameBufferNode*>(node);
    // A null node also lands here, as the cast yields null, and gets ERR_UNSUPPORTED from
    // ReadNode.
    if (frameBuffer == nullptr) {
        return ReadNode(node, value);
    }
    if (value.Type() != VREX::CResourceValue::VALUE_TYPE_TRANSPARENT) {
        value.SetType(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    }
    std::uint32_t size = 0;
    const unsigned char* bytes = frameBuffer->HeldRecord(size);
    // A copy: a value pointing into the frame buffer would dangle once a refill frees or
    // overwrites the buffer.
    return value.Set(reinterpret_cast<const char*>(bytes), size, VREX::CResourceValue::COPY_TYPE_COPY,
                     frameBuffer->HeldRevision());
}

unsigned int CopyValue(const VREX::CResourceValue& from, VREX::CResourceValue& to) {
    RecordBytes bytes;
    const unsigned int status = bytes.Read(from);
    return status != ERR_OK ? status : SetCopy(to, bytes.data(), bytes.size(), bytes.revision());
}

// The value is switched to the transparent type before the read, so its former type is lost even
// when Get fails; with a null node it is not touched.
unsigned int ReadNode(VREX::CServerResource* node, VREX::CResourceValue& value) {
    if (node == nullptr) {
        return ERR_UNSUPPORTED;
    }
    if (value.Type() != VREX::CResourceValue::VALUE_TYPE_TRANSPARENT) {
        value.SetType(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    }
    return node->Get(value, nullptr);
}

}  // namespace sysimg::detail
