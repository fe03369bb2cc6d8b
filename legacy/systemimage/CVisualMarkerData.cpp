/*
 * Keeps a set of spot, arrow and box markers for an image part and converts them to a binary
 * record and back. The full Init takes the configured number per kind and CreateMarkers makes that
 * many; later, InsertDataBlock only copies content into existing markers by kind and id, while
 * BuildRecord walks the active ones and maps their positions back through the rescale factor and
 * offsets. The record last inserted stays in mKept, and GetDataBlockInfo and ExtractDataBlock
 * prefer it while BuildRecord still gives the bytes it gave right after that insert. Push and Pop
 * save and bring back the marker list. Without the full Init there is no list, and inserts and
 * size queries fail with ERR_BAD_DATA.
 */
#include "legacy/systemimage/CVisualMarkerData.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <initializer_list>
#include <string>

#include "legacy/measure/detail/RecordBytes.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/supervisor/CSystemCapability.h"
#include "legacy/supervisor/CSystemConfig.h"
#include "legacy/systemimage/detail/RecordBytes.h"
#include "legacy/systemimage/detail/TextDumpRecord.h"

namespace {

constexpr char kMarkerInsertSignature[] =
    "virtual ULONG CVisualMarkerData::InsertDataBlock(VREX::CResourceValue &, CSystemImagePart::LOCK_NOTIFY_T)";
constexpr char kPushSignature[] = "virtual ULONG CVisualMarkerData::Push()";
constexpr char kPopSignature[] = "virtual ULONG CVisualMarkerData::Pop()";

constexpr unsigned int kGroupNodeAttr = 0x80040000u;
// Stored in the writer's own byte order, so a reader of the other order sees 0x0100 here;
// InsertDataBlock tests for exactly that value.
constexpr std::uint16_t kBlockByteOrder = 1;
constexpr std::uint16_t kMarkerBlockHeaderSize = 8;
constexpr std::uint16_t kMarkerEntryHeaderSize = 16;
// Bytes of the colour record that ends each entry written.
constexpr std::uint16_t kColourRecordSize = 8;
constexpr std::uint16_t kExtColour = 1;
// The entry fields up to funcId, which every entry read must hold.
constexpr std::size_t kEntryFieldsRead = 14;

// Indexed by kind. The same strings name the configuration steps and the group nodes, so changing
// one changes both.
const char* const kKindNames[CVisualMarkerData::kNumKinds] = {nullptr, "spot", "arrow", "box"};

bool IsKind(std::uint32_t kind) {
    return kind >= VMARKER_SPOT && kind <= VMARKER_BOX;
}

// labelSize of a label of `length` characters: (4 x length + 8) rounded down to a multiple of 8.
std::uint16_t LabelSize(std::size_t length) {
    // 4 x length + 8 is a multiple of 4, so rounding down takes off at most 4 bytes and at least
    // one zero character always follows the text. Lengths 0, 1, 2 and 3 give 8, 8, 16 and 16
    // bytes; the longest label, 32 characters, gives 136.
    return static_cast<std::uint16_t>((4 * length + 8) & ~std::size_t{7});
}

std::uint16_t MarkerSaturated16(double value) {
    // Written as a negated comparison so that NaN also becomes 0. Converting NaN or an
    // out-of-range double to an integer is undefined, hence both limits are handled before the
    // cast.
    if (!(value > 0.0)) {
        return 0;
    }
    return value >= 65535.0 ? 65535 : static_cast<std::uint16_t>(value);
}

// A non-negative int as a 16-bit coordinate.
std::uint16_t Coord16(long long value) {
    return static_cast<std::uint16_t>(std::clamp<long long>(value, 0, 65535));
}

// The mapping from part coordinates back to record coordinates, within the part rectangle.
struct RecordMapping {
    // Divisor for each coordinate written, so it must be finite and positive; Init and
    // SetRescaleFactor both see to that.
    double factor;
    long long ox;
    long long oy;
    long long width;
    long long height;

    // The offset counts as a margin on both sides and the upper limit is exclusive. With width 640
    // and ox 20, x from 20 to 619 is inside. When the margins use up the whole width or height,
    // nothing is inside.
    bool Inside(long long x, long long y) const { return ox <= x && x < width - ox && oy <= y && y < height - oy; }
    // The offset comes off before the division: with ox 20 and factor 2, x = 619 gives 599 / 2 =
    // 299.5, stored as 299.
    std::uint16_t X(long long x) const { return MarkerSaturated16(std::trunc(static_cast<double>(x - ox) / factor)); }
    std::uint16_t Y(long long y) const { return MarkerSaturated16(std::trunc(static_cast<double>(y - oy) / factor)); }
    // A size is a difference of two positions, so only the factor applies and the offset does not.
    std::uint16_t Size(long long size) const { return MarkerSaturated16(std::trunc(static_cast<double>(size) / factor)); }
    static long long Clamp(long long v, long long low, long long high) { return std::max(low, std::min(v, high)); }
};

// The position data of a marker in record coordinates; false when the marker is left out.
bool RecordPosition(const CVisualMarker& marker, const RecordMapping& map, std::uint16_t data[6]) {
    // FuncType selects the class for the casts below, so a marker must report the kind of the
    // class it was made as.
    switch (marker.FuncType()) {
    case VMARKER_SPOT: {
        std::uint16_t x = 0;
        std::uint16_t y = 0;
        static_cast<const CVSpot&>(marker).GetPos(x, y);
        if (!map.Inside(x, y)) {
            return false;
        }
        data[0] = map.X(x);
        data[1] = map.Y(y);
        return true;
    }
    case VMARKER_ARROW: {
        std::uint16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        bool end1 = false;
        bool end2 = false;
        static_cast<const CVArrow&>(marker).GetPos(x1, y1, x2, y2, end1, end2);
        // One end inside is enough to keep the arrow. The end outside is then moved on each axis
        // separately, so the slope of the written arrow may differ from the drawn one.
        if (!map.Inside(x1, y1) && !map.Inside(x2, y2)) {
            return false;
        }
        const long long xHigh = map.width - map.ox;
        const long long yHigh = map.height - map.oy;
        data[0] = map.X(RecordMapping::Clamp(x1, map.ox, xHigh));
        data[1] = map.Y(RecordMapping::Clamp(y1, map.oy, yHigh));
        data[2] = map.X(RecordMapping::Clamp(x2, map.ox, xHigh));
        data[3] = map.Y(RecordMapping::Clamp(y2, map.oy, yHigh));
        data[4] = end1 ? 1 : 0;
        data[5] = end2 ? 1 : 0;
        return true;
    }
    case VMARKER_BOX: {
        int x = 0, y = 0, width = 0, height = 0;
        static_cast<const CVBox&>(marker).GetPos(x, y, width, height);
        // Checks the top left corner and the opposite one; a box that sticks out is dropped whole,
        // not cut as an arrow is. Widening before the addition keeps x + width from overflowing
        // int.
        if (!map.Inside(x, y) || !map.Inside(static_cast<long long>(x) + width, static_cast<long long>(y) + height)) {
            return false;
        }
        data[0] = map.X(x);
        data[1] = map.Y(y);
        data[2] = map.Size(width);
        data[3] = map.Size(height);
        return true;
    }
    default:
        return false;
    }
}

// The marker one record entry describes, or null when its position data does not lie inside
// the block. Missing position values read as 0, the label is read up to 32 characters, and
// every colour record among the entry's extension records sets the colour.
CVisualMarker* ReadEntry(const measure_detail::RecordView& view, std::size_t entry, std::size_t funcHeaderSize,
                         VMARKER_TYPE_T kind, std::uint32_t id, const VREX::CVrexRect& frame) {
    const std::uint16_t dataSize = view.U16(entry + 4);
    const std::uint16_t labelSize = view.U16(entry + 6);
    const std::uint16_t extOffset = view.U16(entry + 8);
    const std::size_t position = entry + funcHeaderSize;
    // The entry's declared size and the size known for the kind both limit what is read, so a
    // short entry leaves its later values at 0 and a long one has its extra bytes ignored.
    const std::size_t used = std::min<std::size_t>(dataSize, CVisualMarkerData::mVisualMarkerDataSize[kind]);
    // This one check covers each position read in the loop below, since none goes past `used`.
    if (!view.Holds(position, used)) {
        return nullptr;
    }
    std::uint16_t v[6] = {};
    // An odd last byte is not read: with used = 7 the loop takes i = 0, 1 and 2, which is bytes 0
    // to 5.
    for (std::size_t i = 0; 2 * i + 1 < used; ++i) {
        v[i] = view.U16(position + 2 * i);
    }
    CVisualMarker* marker = nullptr;
    switch (kind) {
    case VMARKER_SPOT:
        marker = new CVSpot(id, frame, v[0], v[1]);
        break;
    case VMARKER_ARROW:
        marker = new CVArrow(id, frame, v[0], v[1], v[2], v[3], v[4] != 0, v[5] != 0);
        break;
    default:
        marker = new CVBox(id, frame, v[0], v[1], v[2], v[3]);
        break;
    }
    wchar_t label[CMarkerBase::kLabelLength + 1] = {};
    // The label follows the declared data size, not the part of it that was used, so position data
    // longer than known is stepped over correctly.
    const std::size_t labelAt = position + dataSize;
    const std::size_t characters = std::min<std::size_t>(labelSize / 4, CMarkerBase::kLabelLength);
    // Stops at the first zero character, at the declared size or at the end of the block,
    // whichever comes first. A label cut off by the block's end still leaves a usable marker, and
    // the zeroed array with its one extra element keeps the text terminated.
    for (std::size_t i = 0; i < characters && view.Holds(labelAt + 4 * i, 4); ++i) {
        const std::uint32_t c = view.U32(labelAt + 4 * i);
        if (c == 0) {
            break;
        }
        label[i] = static_cast<wchar_t>(c);
    }
    marker->SetLabel(label);
    // The offset counts from the start of the entry, and 0 means that there are no extension
    // records.
    if (extOffset != 0) {
        for (std::size_t ext = entry + extOffset; view.Holds(ext, 4);) {
            const std::uint16_t extType = view.U16(ext);
            const std::uint16_t extSize = view.U16(ext + 2);
            // Needs only the three colour bytes after the 4-byte head, not the padding byte. With
            // several colour records the last one read wins.
            if (extType == kExtColour && view.Holds(ext + 4, 3)) {
                marker->SetColor(view.U8(ext + 4), view.U8(ext + 5), view.U8(ext + 6));
            }
            // A size of 0 marks the last extension record, as BuildRecord writes it. Without this
            // exit the loop would stay on the same record for ever; any other size moves ext
            // forward until the block no longer holds a head.
            if (extSize == 0) {
                break;
            }
            ext += extSize;
        }
    }
    marker->SetActive(true);
    return marker;
}

VREX::CResourcePath ConfigPath(const CText& subPath, const char* kind = nullptr, const char* leaf = nullptr) {
    // Null steps are left out, so sub-path "visualMarkers" alone gives image.sysimg.visualMarkers,
    // and with "spot" and "maxCount" it gives image.sysimg.visualMarkers.spot.maxCount.
    std::string path = std::string("image.sysimg.") + subPath.AsChar();
    for (const char* step : {kind, leaf}) {
        if (step != nullptr) {
            path += '.';
            path += step;
        }
    }
    return VREX::CResourcePath(path.c_str());
}

}  // namespace

// Atomic because parts of different images share it. Element 0 stays 0, as SetNumFun ignores
// anything that is not a kind.
std::atomic<std::uint16_t> CVisualMarkerData::mNumFun[kNumKinds] = {};

// Two bytes per value: a spot has 2 values, an arrow 6 and a box 4. RecordPosition must fill and
// ReadEntry must read the same number of values, and neither array of six has room for more.
const std::uint16_t CVisualMarkerData::mVisualMarkerDataSize[kNumKinds] = {0, 4, 12, 8};
// 256 has the high byte 1 that InsertDataBlock requires of each entry; another high byte here
// would make the part skip its own entries on reading.
const std::uint16_t CVisualMarkerData::mVisualMarkerRev[kNumKinds] = {0, 256, 256, 256};

CVisualMarkerData::CVisualMarkerData() = default;

CVisualMarkerData::~CVisualMarkerData() {
    // The markers were attached to the group nodes, so they go before those nodes are closed.
    mpMarkers.reset();
    mpPushedMarkers.reset();
    CloseGroupNodes();
}

std::uint16_t CVisualMarkerData::GetNumFun(std::uint32_t kind) {
    return kind < kNumKinds ? mNumFun[kind].load() : 0;
}

// Makes or removes no markers in parts already initialised. InsertDataBlock uses the current count
// as its limit, though: after a rise, entries with ids beyond the part's list find no marker to
// update; after a drop, fewer entries are read and the remaining markers turn inactive.
void CVisualMarkerData::SetNumFun(std::uint32_t kind, std::uint16_t count) {
    if (IsKind(kind)) {
        mNumFun[kind].store(count);
    }
}

// --- Initialisation -----------------------------------------------------------------------

unsigned int CVisualMarkerData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                     unsigned int queueId, const char* subPath, const VREX::CVrexRect& rect,
                                     const VREX::CVrexRect& rect2, CSystemImage* image,
                                     CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) {
    CSystemImagePart::Init(part, node, queueId, CSystemImage::SYSIMG_FRAMEBUF_T(), image, container, type);
    // Drops the state of an earlier Init first, so that the part can be initialised again: no old
    // marker, pushed copy, group node or kept record carries over.
    SwapUnderWriteLock(mpMarkers, std::make_unique<CMarkerBaseList>());
    mpPushedMarkers.reset();
    CloseGroupNodes();
    mKept.Clear();
    mSubPath = subPath != nullptr ? subPath : "";
    mRect = rect;
    // The order matters from here on: the registration uses mSubPath, the counts may come from the
    // values just registered, and CreateMarkers needs both the counts and mRect.
    RegisterConfiguration(image);
    ReadCountsFromCapabilities();
    const int width = rect.Width();
    const int width2 = rect2.Width();
    // Rescaling counts as active when any edge differs, even if the widths are equal and the
    // factor comes out as 1.0. The flag later decides whether SetRescaleFactor stores its values
    // for writing.
    mRescaleActive = !(rect.left == rect2.left && rect.top == rect2.top && rect.right == rect2.right &&
                       rect.bottom == rect2.bottom);
    mRescaleFactor = 1.0;
    if (mRescaleActive) {
        // Only the widths set the factor, which then serves both axes. A rect 640 wide against a
        // rect2 320 wide gives 2.0, so x = 100 is written as 50. A width2 of 0 gives infinity or
        // NaN, which the next statement turns into 1.0.
        const double factor = static_cast<double>(width) / static_cast<double>(width2);
        // Rectangles without a usable width give no factor: the coordinates stay as they are
        // (a zero or non-finite factor would make the write-back division undefined).
        mRescaleFactor = std::isfinite(factor) && factor > 0.0 ? factor : 1.0;
    }
    mRescaleOffsetX = 0;
    mRescaleOffsetY = 0;
    CreateMarkers(container, type);
    return CreatePart(LOCK_NOTIFY, FORCE_COPY_NONE);
}

void CVisualMarkerData::RegisterConfiguration(CSystemImage* image) const {
    // Returning here skips only the registration; Init still reads whatever capabilities exist.
    if (image == nullptr || image->GetIgnoreConfig()) {
        return;
    }
    VREX::CSystemConfig config;
    config.AddConfig(ConfigPath(mSubPath), false);
    for (unsigned int kind = VMARKER_SPOT; kind <= VMARKER_BOX; ++kind) {
        config.AddConfig(ConfigPath(mSubPath, kKindNames[kind]), false);
        // The registered value is 0, so a kind has no markers unless a larger count is configured.
        config.AddConfigValue(ConfigPath(mSubPath, kKindNames[kind], "maxCount"), VREX::CResourceValue(0));
    }
}

void CVisualMarkerData::ReadCountsFromCapabilities() const {
    VREX::CSystemCapability capabilities;
    const auto exists = [&](const VREX::CResourcePath& path) {
        return capabilities.CapabilityExist(path, VREX::CSystemCapability::TREE_ACCESS_LOCAL, VREX::CResourcePath("."));
    };
    // Without the sub-path, or below without a kind's own node, the process-wide counts stay as an
    // earlier Init or SetNumFun left them.
    if (!exists(ConfigPath(mSubPath))) {
        return;
    }
    for (unsigned int kind = VMARKER_SPOT; kind <= VMARKER_BOX; ++kind) {
        if (!exists(ConfigPath(mSubPath, kKindNames[kind]))) {
            continue;
        }
        VREX::CResourceValue value;
        // A value that cannot be read (no capability tree) leaves the count read before.
        if (capabilities.GetCapabilityValue(ConfigPath(mSubPath, kKindNames[kind], "maxCount"), value,
                                            VREX::CSystemCapability::TREE_ACCESS_LOCAL,
                                            VREX::CResourcePath(".")) == ERR_OK) {
            // Limited before narrowing: 70000 becomes 65535, where a bare cast would wrap it to
            // 4464, and a negative value becomes 0.
            SetNumFun(kind, static_cast<std::uint16_t>(std::clamp(value.GetInt(), 0, 0xFFFF)));
        }
    }
}

void CVisualMarkerData::CreateMarkers(CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) {
    // The markers' nodes are reachable from their making on and look their marker up in the
    // part's list under the image's read lock: the list is built aside and put in place whole.
    auto markers = std::make_unique<CMarkerBaseList>();
    // A rectangle with its edges reversed counts as empty, which puts all the markers at 0, 0.
    const int width = std::max(mRect.Width(), 0);
    const int height = std::max(mRect.Height(), 0);
    VREX::CServerResource* partNode = GetPartNode();
    for (unsigned int kind = VMARKER_SPOT; kind <= VMARKER_BOX; ++kind) {
        const unsigned int count = GetNumFun(kind);
        if (count == 0) {
            continue;
        }
        // The group node has to exist before the markers of its kind attach to it. Without a part
        // node it stays null and AttachNode receives that null.
        if (partNode != nullptr) {
            GroupNode(kind) = sysimg::detail::AddKeptOpen(
                *partNode, new VREX::CServerResource(VREX::CResourcePath(kKindNames[kind]),
                                                     VREX::CResource::RES_TYPE_ENTRY, kGroupNodeAttr));
        }
        // The markers fall along the diagonal: the start, start - step, start + step,
        // start - 2 steps, start + 2 steps, and so on.
        long long dx = width / static_cast<int>(count + 2);
        long long dy = height / static_cast<int>(count + 2);
        // A box is made a third of the rectangle in size, so starting at one third centres the
        // first one; spots and arrows start at the middle.
        long long x = kind == VMARKER_BOX ? width / 3 : width / 2;
        long long y = kind == VMARKER_BOX ? height / 3 : height / 2;
        for (unsigned int id = 1; id <= count; ++id) {
            if (id > 1) {
                // The step grows by one dx each time and changes sign. With width 640 and count 3,
                // dx is 640 / 5 = 128, and x runs 320, 320 - 128 = 192, 192 + 256 = 448. Coord16
                // brings positions that fall below zero back to 0.
                x -= static_cast<long long>(id - 1) * dx;
                y -= static_cast<long long>(id - 1) * dy;
                dx = -dx;
                dy = -dy;
            }
            CVisualMarker* marker = nullptr;
            if (kind == VMARKER_SPOT) {
                marker = new CVSpot(id, mRect, Coord16(x), Coord16(y));
            } else if (kind == VMARKER_ARROW) {
                marker = new CVArrow(id, mRect, Coord16(x), Coord16(y), Coord16(x + width / 4),
                                     Coord16(y + height / 4), true, false);
            } else {
                marker = new CVBox(id, mRect, Coord16(x), Coord16(y), width / 3, height / 3);
            }
            marker->SetLabel(std::to_wstring(id).c_str());
            marker->AttachNode(GroupNode(kind), container, type, GetPartName());
            markers->InsertMarker(marker, nullptr, false);
        }
    }
    // Takes effect only now, when each marker has its label and node, so a reader never finds a
    // half-built list.
    SwapUnderWriteLock(mpMarkers, std::move(markers));
}

// Returns a reference to the member itself so that CreateMarkers can assign through it. Any kind
// other than spot or arrow ends at the box node, so callers must pass a valid kind.
VREX::CServerResource*& CVisualMarkerData::GroupNode(unsigned int kind) {
    return kind == VMARKER_SPOT ? mpSpotNode : kind == VMARKER_ARROW ? mpArrowNode : mpBoxNode;
}

// Runs from Init, Unload and the destructor, so it may meet nodes that were never made or were
// closed before.
void CVisualMarkerData::CloseGroupNodes() {
    for (VREX::CServerResource** group : {&mpSpotNode, &mpArrowNode, &mpBoxNode}) {
        sysimg::detail::CloseKept(*group);
    }
}

unsigned int CVisualMarkerData::Unload() {
    // The base status is only passed on; the markers, nodes and kept record are released even when
    // it reports an error.
    const unsigned int status = CSystemImagePart::Unload();
    mpMarkers.reset();
    mpPushedMarkers.reset();
    CloseGroupNodes();
    mKept.Clear();
    return status;
}

// --- Records ------------------------------------------------------------------------------

std::vector<std::uint8_t> CVisualMarkerData::BuildRecord() const {
    if (mpMarkers == nullptr) {
        return {};
    }
    // With an empty rectangle no position is inside, so all active markers are left out and the
    // record shrinks to its header.
    const RecordMapping map{mRescaleFactor, mRescaleOffsetX, mRescaleOffsetY, std::max(mRect.Width(), 0),
                            std::max(mRect.Height(), 0)};
    measure_detail::RecordWriter w;
    w.U16(kBlockByteOrder);
    w.U16(kMarkerBlockHeaderSize);
    w.U16(kMarkerEntryHeaderSize);
    w.U16(0);
    bool active = false;
    bool written = false;
    std::size_t lastEntry = 0;
    for (const CMarkerBase* m = mpMarkers->GetMarkerList(); m != nullptr; m = m->GetNext()) {
        if (!m->IsActive() || !IsKind(m->FuncType())) {
            continue;
        }
        // Set before the position test, because the two flags tell apart "nothing active" (no
        // record at all) and "active but all outside" (header only).
        active = true;
        const auto& marker = static_cast<const CVisualMarker&>(*m);
        std::uint16_t data[6] = {};
        if (!RecordPosition(marker, map, data)) {
            continue;
        }
        const std::uint32_t kind = marker.FuncType();
        const std::uint16_t dataSize = mVisualMarkerDataSize[kind];
        const std::size_t length = wcsnlen(marker.GetLabel(), CMarkerBase::kLabelLength);
        const std::uint16_t labelSize = LabelSize(length);
        // Remembers where this entry's size field sits, so that the last one can be set to 0 once
        // it is known that no entry follows.
        lastEntry = w.Size();
        written = true;
        // A spot labelled "1" takes 16 + 4 + 8 + 8 = 36 bytes with its colour record at offset 28,
        // making a record of 44 bytes. The largest entry, an arrow with 32 characters, takes 172,
        // so the cast loses nothing.
        w.U16(static_cast<std::uint16_t>(kMarkerEntryHeaderSize + dataSize + labelSize + kColourRecordSize));
        w.U16(mVisualMarkerRev[kind]);
        w.U16(dataSize);
        w.U16(labelSize);
        w.U16(static_cast<std::uint16_t>(kMarkerEntryHeaderSize + dataSize + labelSize));
        w.U16(static_cast<std::uint16_t>(kind));
        w.U16(static_cast<std::uint16_t>(marker.Id()));
        w.U16(0);
        for (unsigned int i = 0; i < dataSize / 2u; ++i) {
            w.U16(data[i]);
        }
        for (std::size_t i = 0; i < length; ++i) {
            w.U32(static_cast<std::uint32_t>(marker.GetLabel()[i]));
        }
        // Fills the label up to the size declared above; the colour record must begin exactly at
        // the offset already written.
        w.Zeros(labelSize - 4 * length);
        std::uint8_t r = 0, g = 0, b = 0;
        marker.GetColor(r, g, b);
        w.U16(kExtColour);
        // Size 0 ends the extension records for ReadEntry, so a further record added after this
        // one would need a real size here.
        w.U16(0);
        w.U8(r);
        w.U8(g);
        w.U8(b);
        w.U8(0);
    }
    if (!active) {
        return {};
    }
    if (!written) {
        return std::move(w.Bytes());  // every active marker left out: the block header alone
    }
    // ReadEntry's caller stops at an entry size of 0, so this marks the end of the entries.
    w.Patch16(lastEntry, 0);
    return std::move(w.Bytes());
}

unsigned int CVisualMarkerData::GetDataBlockInfo(unsigned int& revision, unsigned int& size, bool& present) {
    // Only size is set on all paths. With no kept record standing and no active marker, revision
    // and present keep the values the caller gave them, while the status is still ERR_OK.
    size = 0;
    if (mpMarkers == nullptr) {
        return ERR_BAD_DATA;
    }
    if (mKept.Stands(BuildRecord())) {
        size = static_cast<unsigned int>(mKept.Bytes().size());
        revision = mKept.Revision();
        present = size != 0;
        return ERR_OK;
    }
    unsigned int sum = 0;
    // Counts active markers without testing their positions, so the result is an upper bound. Two
    // spots labelled "1" and "2" give 8 + 36 + 36 = 80, but if one lies outside, the record
    // written has 44 bytes.
    for (const CMarkerBase* m = mpMarkers->GetMarkerList(); m != nullptr; m = m->GetNext()) {
        if (m->IsActive() && IsKind(m->FuncType())) {
            sum += mVisualMarkerDataSize[m->FuncType()] + kMarkerEntryHeaderSize +
                   LabelSize(wcsnlen(m->GetLabel(), CMarkerBase::kLabelLength)) + kColourRecordSize;
        }
    }
    if (sum != 0) {
        size = kMarkerBlockHeaderSize + sum;
        revision = kRevision;
        present = true;
    }
    return ERR_OK;
}

unsigned int CVisualMarkerData::ExtractDataBlock(VREX::CResourceValue& block, unsigned int,
                                                 CSystemImage::EXTRACT_STATE_T) {
    const std::vector<std::uint8_t> own = BuildRecord();
    // Tested before the empty check below: a record whose entries were all passed over leaves no
    // marker active, so `own` is empty, yet the kept bytes must still be given back.
    if (mKept.Stands(own) && !mKept.Bytes().empty()) {
        return sysimg::detail::SetCopy(block, mKept.Bytes().data(), static_cast<std::uint32_t>(mKept.Bytes().size()),
                                       mKept.Revision());
    }
    if (own.empty()) {
        return ERR_NOT_FOUND;
    }
    return sysimg::detail::SetCopy(block, own.data(), static_cast<std::uint32_t>(own.size()), kRevision);
}

unsigned int CVisualMarkerData::InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) {
    sysimg::detail::RecordBytes record;
    const unsigned int status = record.Read(block);
    if (status != ERR_OK) {
        VREX::SysLogExt::PrintF(2, "%s[%p](val=%p, eLockAndNotify=%u): res", kMarkerInsertSignature,
                                static_cast<void*>(this), static_cast<void*>(&block),
                                static_cast<unsigned int>(lockNotify));
        return status;
    }
    // 256 to 511 are the revisions with high byte 1. All these tests come before any marker is
    // touched, so a refused record leaves the part as it was.
    if (record.empty() || record.revision() < 256 || record.revision() > 511 || record.size() < kMarkerBlockHeaderSize ||
        mpMarkers == nullptr) {
        VREX::SysLogExt::PrintF(2, "%s[%p](val=%p, eLockAndNotify=%u): ERR_BAD_DATA", kMarkerInsertSignature,
                                static_cast<void*>(this), static_cast<void*>(&block),
                                static_cast<unsigned int>(lockNotify));
        return ERR_BAD_DATA;
    }
    // The first field is read unswapped: 1 means the same byte order and 0x0100 the reversed one.
    // Any other value is read without swapping.
    const bool swapped = measure_detail::RecordView(record.data(), record.size(), false).U16(0) == 0x0100;
    const measure_detail::RecordView view(record.data(), record.size(), swapped);
    const std::size_t funcHeaderSize = std::min<std::uint16_t>(view.U16(4), kMarkerEntryHeaderSize);
    // A temporary list: the markers read here only carry content over to the part's own markers
    // and are not kept themselves.
    CMarkerBaseList read;
    unsigned int counts[kNumKinds] = {};
    for (std::size_t entry = std::min<std::uint16_t>(view.U16(2), kMarkerBlockHeaderSize);
         view.Holds(entry, kEntryFieldsRead);) {
        const std::uint16_t entrySize = view.U16(entry);
        const std::uint16_t revision = view.U16(entry + 2);
        const std::uint16_t kind = view.U16(entry + 10);
        // Entries of an unknown kind, of another major revision or beyond the configured count are
        // passed over but still stepped across by their size.
        if (IsKind(kind) && (revision >> 8) == 1 && counts[kind] < GetNumFun(kind)) {
            CVisualMarker* marker = ReadEntry(view, entry, funcHeaderSize, static_cast<VMARKER_TYPE_T>(kind),
                                              counts[kind] + 1, mRect);
            if (marker != nullptr) {
                read.InsertMarker(marker, nullptr, false);
                ++counts[kind];
            }
        }
        // Zero marks the last entry; it would also keep the loop in place for ever. Any other size
        // moves forward until the block no longer holds the fields needed.
        if (entrySize == 0) {
            break;
        }
        entry += entrySize;
    }
    for (CMarkerBase* own = mpMarkers->GetMarkerList(); own != nullptr; own = own->GetNext()) {
        bool active = false;
        if (const CMarkerBase* found = read.GetMarker(own->FuncType(), own->Id(), active, nullptr);
            found != nullptr) {
            // Copies into the existing marker instead of replacing it, so the object and the node
            // attached to it stay in use.
            own->CopyContent(found);
        } else {
            own->SetActive(false);
        }
    }
    // Must come after the markers have taken their new content: BuildRecord gives the state later
    // calls compare with, and a record built earlier would describe the old markers, so the kept
    // one would not stand.
    mKept.Keep(record.data(), record.size(), record.revision(), BuildRecord());
    UpdateInsertCount();
    Updated(nullptr);
    return ERR_OK;
}

// --- Push, pop, geometry ------------------------------------------------------------------

unsigned int CVisualMarkerData::Push() {
    unsigned int status = ERR_OK;
    if (mpMarkers != nullptr) {
        if (mpPushedMarkers == nullptr) {
            mpPushedMarkers = std::make_unique<CMarkerBaseList>();
        }
        // Brings the one pushed copy up to date, so pushing again overwrites the saved state
        // instead of stacking a second one.
        status = mpPushedMarkers->SyncActive(mpMarkers.get());
    }
    // Without a marker list the status is still ERR_OK and the push is counted, but no copy
    // exists, and a following Pop returns ERR_WRONG_STATE.
    if (status == ERR_OK) {
        UpdatePushCount();
    }
    VREX::SysLogExt::PrintF(4, "< %s[%p](): 0x%X", kPushSignature, static_cast<void*>(this), status);
    return status;
}

unsigned int CVisualMarkerData::Pop() {
    unsigned int status = ERR_WRONG_STATE;
    if (IsPushed() && mpPushedMarkers != nullptr) {
        // The move empties mpPushedMarkers, so the state can be popped only once per Push. Marker
        // pointers obtained before belong to the list released here and must not be used
        // afterwards.
        mpMarkers = std::move(mpPushedMarkers);
        // Needed because the markers brought back may build the very bytes the kept record is
        // compared with, and it would then wrongly stand.
        mKept.Clear();
        Updated(nullptr);
        status = ERR_OK;
    }
    VREX::SysLogExt::PrintF(4, "< %s[%p](): 0x%X", kPopSignature, static_cast<void*>(this), status);
    return status;
}

unsigned int CVisualMarkerData::SetInvalid() {
    if (mpMarkers != nullptr) {
        for (CMarkerBase* m = mpMarkers->GetMarkerList(); m != nullptr; m = m->GetNext()) {
            m->SetActive(false);
        }
    }
    // Inactive markers alone would not be enough: if each entry of the kept record had been passed
    // over, the record built is empty both before and after this call, and the old bytes would
    // still be given out.
    mKept.Clear();
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CVisualMarkerData::SetRescaleFactor(CSystemImage::SYSIMG_PART_NAME_T part, double factor, int xOffset,
                                                 int yOffset) {
    if (part != CSystemImage::SYSIMG_VISUAL_PIXELS) {
        return ERR_OK;
    }
    if (!std::isfinite(factor) || !(factor > 0.0)) {
        // Kept, such a factor would divide every written coordinate by zero, infinity or NaN.
        return ERR_BAD_PARAMETER;
    }
    if (mpMarkers != nullptr) {
        // Inactive markers keep their coordinates, so one activated later has not gone through
        // this rescaling.
        for (CMarkerBase* m = mpMarkers->GetMarkerList(); m != nullptr; m = m->GetNext()) {
            if (m->IsActive()) {
                m->SetRescaleFactor(factor, xOffset, yOffset);
            }
        }
    }
    // When Init found the two rectangles equal, the stored values stay at factor 1.0 and offsets
    // 0, and positions are written as they stand.
    if (mRescaleActive) {
        mRescaleFactor = factor;
        mRescaleOffsetX = xOffset;
        mRescaleOffsetY = yOffset;
    }
    return ERR_OK;
}

// The part stores no angle itself, so a marker activated later does not receive this one.
unsigned int CVisualMarkerData::SetRotate(int angle) {
    if (mpMarkers != nullptr) {
        for (CMarkerBase* m = mpMarkers->GetMarkerList(); m != nullptr; m = m->GetNext()) {
            if (m->IsActive()) {
                m->SetRotate(angle);
            }
        }
    }
    return ERR_OK;
}

// Like the angle, the flip goes only to markers active at the time of the call and is not
// remembered.
unsigned int CVisualMarkerData::SetFlip(int flip) {
    if (mpMarkers != nullptr) {
        for (CMarkerBase* m = mpMarkers->GetMarkerList(); m != nullptr; m = m->GetNext()) {
            if (m->IsActive()) {
                m->SetFlip(flip);
            }
        }
    }
    return ERR_OK;
}

// --- Lookup -------------------------------------------------------------------------------

CVisualMarker* CVisualMarkerData::GetVMarker(std::uint32_t kind, std::uint32_t id, bool& active) const {
    // On this path `active` is not written, so callers should look at the pointer before the flag.
    // The cast below relies on the list holding only the markers CreateMarkers made.
    if (mpMarkers == nullptr || !IsKind(kind)) {
        return nullptr;
    }
    return static_cast<CVisualMarker*>(mpMarkers->GetMarker(kind, id, active, nullptr));
}

CVSpot* CVisualMarkerData::GetVSpot(std::uint32_t id, bool& active) const {
    // The kind passed fixes the class, since CreateMarkers makes a CVSpot for VMARKER_SPOT only;
    // the arrow and box lookups rest on the same pairing.
    return static_cast<CVSpot*>(GetVMarker(VMARKER_SPOT, id, active));
}

CVArrow* CVisualMarkerData::GetVArrow(std::uint32_t id, bool& active) const {
    return static_cast<CVArrow*>(GetVMarker(VMARKER_ARROW, id, active));
}

CVBox* CVisualMarkerData::GetVBox(std::uint32_t id, bool& active) const {
    return static_cast<CVBox*>(GetVMarker(VMARKER_BOX, id, active));
}
