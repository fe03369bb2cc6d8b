/*
 * Carries measurement results between live functions, a binary record and a pool of result
 * functions. Writing and reading work on different objects: the record is built from the functions
 * of the image's measurement data part, while a record read in fills this part's own pool. Size
 * query, extraction and EXIF output share one builder, so they agree on layout as long as the
 * functions do not change in between. Init has to run first, since it sizes the pool from
 * process-wide counts and creates the slots that reading, invalidating and push/pop then work on.
 */
#include "legacy/measure/CMeasureResult.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "legacy/fileformats/ExifData.h"
#include "legacy/measure/CMarkerBase.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/CMeasureFunc.h"
#include "legacy/measure/CMeasureFuncResult.h"
#include "legacy/measure/detail/MeasureMath.h"
#include "legacy/measure/detail/OwnerOrder.h"
#include "legacy/measure/detail/RecordBytes.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/supervisor/CSystemCapability.h"
#include "legacy/systemimage/PartLimits.h"

using measure_detail::RecordView;
using measure_detail::RecordWriter;
using measure_detail::SaturateCast;

// Indexed by function type, and each size must equal the bytes WriteData emits for that type,
// because entry sizes and the block's total are computed from this table. An area gives 3 x 12 for
// value, max and min, 4 x 2 for the positions, 3 x 12 for average, deviation and median, then 2 +
// 2 + 4, which makes 88. Type 12 has 0 because it is not written.
const std::uint16_t CMeasureResult::mMeasDataSize[kNumMFuncTypes] = {0, 16, 88, 88, 88, 0, 24, 0, 8, 88, 0, 0, 0, 0};

namespace {

constexpr std::uint16_t kResultHeaderSize = 12;
// Twelve 16-bit fields and three floats: 24 + 12 = 36. The reader also uses this as the upper
// limit for the entry header size a record states.
constexpr std::uint16_t kResultEntryHeaderSize = 36;
// The most data bytes the reader takes from an entry of each kind. They have to cover the highest
// offsets used by the Fill functions and match the table above.
constexpr std::uint16_t kSpotData = 16;
constexpr std::uint16_t kAreaData = 88;
const char* const kResultInsertSignature =
    "virtual ULONG CMeasureResult::InsertDataBlock(VREX::CResourceValue &, CSystemImagePart::LOCK_NOTIFY_T)";

// The set of types the writer puts out. A type added here also needs a size in mMeasDataSize and a
// branch in WriteData, or its entry would announce a length that does not match its bytes.
bool Written(unsigned int type) {
    switch (type) {
    case MFUNC_SPOT:
    case MFUNC_BOX:
    case MFUNC_CIRCLE:
    case MFUNC_LINE:
    case MFUNC_ISOTHERM:
    case MFUNC_DIFF:
    case MFUNC_POLYLINE:
        return true;
    default:
        return false;
    }
}

// Shared by writer and reader, but with different reach: the reader accepts a free-form area,
// which Written keeps out of the record. Isotherms and differences go the other way, written but
// passed over on reading.
bool IsArea(unsigned int type) {
    return type == MFUNC_BOX || type == MFUNC_CIRCLE || type == MFUNC_LINE || type == MFUNC_POLYLINE ||
           type == MFUNC_FREEFORM;
}

// Type 12 (a box with a free-form mask) is looked up as a box.
std::uint32_t AsBox(std::uint32_t type) {
    return type == MFUNC_FREEFORM ? std::uint32_t{MFUNC_BOX} : type;
}

bool CapabilityExists(const char* path) {
    return VREX::CSystemCapability().CapabilityExist(VREX::CResourcePath(path),
                                                     VREX::CSystemCapability::TREE_ACCESS_LOCAL,
                                                     VREX::CResourcePath("."));
}

void CountFromCapability(const char* node, const char* countPath, MFUNC_TYPE_T type) {
    // A count that is already set wins, so the capability is consulted only while the count is
    // still zero. Later images in the process then reuse the first value found.
    if (!CapabilityExists(node) || CMeasureResult::GetMFuncCount(type) != 0) {
        return;
    }
    VREX::CResourceValue value;
    if (VREX::CSystemCapability().GetCapabilityValue(VREX::CResourcePath(countPath), value,
                                                     VREX::CSystemCapability::TREE_ACCESS_LOCAL,
                                                     VREX::CResourcePath(".")) == ERR_OK) {
        CMeasureResult::SetMFuncCount(type, SaturateCast<std::uint16_t>(value.GetInt()));
    }
}

// A temperature, signal and state triple of one result kind.
void WriteKind(RecordWriter& w, const CMeasureFunc& f, MFRidEnum kind) {
    double t = 0.0;
    // The state that goes with the temperature is the one stored for the whole triple; the state
    // returned by the signal query below is dropped.
    const MFR_RES_STATE_T state = f.GetResult(kind, t, true);
    double s = 0.0;
    f.GetResult(kind, s, false);
    w.F32(static_cast<float>(t));
    w.U32(SaturateCast<std::uint32_t>(s));
    w.U32(state);
}

void WriteData(RecordWriter& w, const CMeasureFunc& f) {
    const unsigned int type = f.FuncType();
    if (type == MFUNC_SPOT) {
        WriteKind(w, f, MFR_VALUE);
        double raw = 0.0;
        f.GetResult(MFR_RAW_MEDIAN, raw, false);
        // The value goes through a 64-bit integer and then keeps its low 16 bits, so 65537 would
        // be stored as 1. The zero after it pads the spot data to 16 bytes.
        w.U16(static_cast<std::uint16_t>(SaturateCast<std::int64_t>(raw)));
        w.U16(0);
    } else if (IsArea(type)) {
        WriteKind(w, f, MFR_VALUE);
        WriteKind(w, f, MFR_MAX);
        WriteKind(w, f, MFR_MIN);
        // Maximum position first, then minimum. These four 16-bit values fill bytes 36 to 43,
        // between the min triple and the average triple, where Fill expects them.
        for (MFRidEnum kind : {MFR_MAXPOS, MFR_MINPOS}) {
            int x = 0;
            int y = 0;
            f.GetMxMnPos(kind, x, y);
            w.U16(static_cast<std::uint16_t>(x));
            w.U16(static_cast<std::uint16_t>(y));
        }
        WriteKind(w, f, MFR_AVG);
        WriteKind(w, f, MFR_SDEV);
        WriteKind(w, f, MFR_MEDIAN);
        double coverage = 0.0;
        // The last state of an area entry belongs to the coverage. The raw result has no state of
        // its own in the record, so Fill derives one from this state.
        const MFR_RES_STATE_T coverageState = f.GetResult(MFR_ISO, coverage, true);
        double raw = 0.0;
        f.GetResult(MFR_RAW_MEDIAN, raw, false);
        w.U16(static_cast<std::uint16_t>(SaturateCast<std::int64_t>(coverage)));
        w.U16(static_cast<std::uint16_t>(SaturateCast<std::int64_t>(raw)));
        w.U32(coverageState);
    } else if (type == MFUNC_ISOTHERM) {
        WriteKind(w, f, MFR_MAX);
        WriteKind(w, f, MFR_MIN);
    } else if (type == MFUNC_DIFF) {
        // A difference stores no signal, only a temperature and a state, hence 8 bytes rather than
        // the 12 of WriteKind.
        double d = 0.0;
        const MFR_RES_STATE_T state = f.GetResult(MFR_VALUE, d, true);
        w.F32(static_cast<float>(d));
        w.U32(state);
    }
}

// Keeps a number from a record from becoming an enum value out of range: 7 is taken as it is, 8
// and above become undefined.
MFR_RES_STATE_T StateOf(std::uint32_t stored) {
    return stored < MFR_STATE_ERROR ? static_cast<MFR_RES_STATE_T>(stored) : MFR_STATE_UNDEF;
}

// Fills a result from its entry's data; temperatures are taken as stored, with their states.
void Fill(CMSpotResult& r, const RecordView& d) {
    // One stored state serves temperature, signal and raw result. The offsets mirror WriteData:
    // temperature at 0, signal at 4, state at 8, raw result at 12.
    const MFR_RES_STATE_T state = StateOf(d.U32(8));
    r.SetResult(MFR_VALUE, d.F32(0), true, state);
    r.SetResult(MFR_VALUE, d.U32(4), false, state);
    const std::uint16_t raw = d.U16(12);
    // A raw result of 0 counts as not available, even when the spot's temperature is valid.
    r.SetResult(MFR_RAW_MEDIAN, raw, false, raw == 0 ? MFR_STATE_UNDEF : state);
}

void Fill(CMAreaResult& r, const RecordView& d) {
    // Kind 1 takes its temperature only: an area result keeps no value signal (a signal given
    // to kind 1 would replace the temperature).
    r.SetResult(MFR_VALUE, d.F32(0), true, StateOf(d.U32(8)));
    // Start offsets of the 12-byte triples. Min begins at 24 and ends at 36, but the average
    // starts at 44 because the two positions lie between them.
    const struct {
        MFRidEnum kind;
        std::uint64_t at;
    } groups[] = {{MFR_MAX, 12}, {MFR_MIN, 24}, {MFR_AVG, 44}, {MFR_SDEV, 56}, {MFR_MEDIAN, 68}};
    for (const auto& g : groups) {
        const MFR_RES_STATE_T state = StateOf(d.U32(g.at + 8));
        r.SetResult(g.kind, d.F32(g.at), true, state);
        r.SetResult(g.kind, d.U32(g.at + 4), false, state);
    }
    r.SetMxMnPos(MFR_MAXPOS, d.U16(36), d.U16(38));
    r.SetMxMnPos(MFR_MINPOS, d.U16(40), d.U16(42));
    const MFR_RES_STATE_T coverageState = StateOf(d.U32(84));
    r.SetResult(MFR_ISO, d.U16(80), false, coverageState);
    const std::uint16_t raw = d.U16(82);
    r.SetResult(MFR_RAW_MEDIAN, raw, false, raw == 0 ? MFR_STATE_UNDEF : coverageState);
}

}  // namespace

// Static storage starts at zero, so a type has no slots until a count is raised. The counts
// outlive any single image and never shrink; raising one later does not enlarge a pool that Init
// has already built.
std::atomic<std::uint16_t> CMeasureResult::mNumFun[kNumMFuncTypes];

// --- Life ---------------------------------------------------------------------------------

CMeasureResult::CMeasureResult() = default;

CMeasureResult::~CMeasureResult() {
    // A virtual call in a destructor binds to this class's Unload; an override in a derived class
    // would not run here.
    if (IsInitialized()) {
        Unload();
    }
}

unsigned int CMeasureResult::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                  unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                                  CSystemImage* image, CSystemImageContainer* container,
                                  CSystemImage::SYSIMG_TYPE_T type) {
    CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    // Replaces any list from an earlier Init with an empty one before new nodes are made, so a
    // lookup during the build finds no entry instead of an outdated result.
    SwapUnderWriteLock(mpResults, std::make_unique<CMarkerBaseList>());
    mpPushed.reset();
    if (CapabilityExists("image.sysimg.measureFuncs")) {
        CountFromCapability("image.sysimg.measureFuncs.spot", "image.sysimg.measureFuncs.spot.maxCount", MFUNC_SPOT);
        CountFromCapability("image.sysimg.measureFuncs.mbox", "image.sysimg.measureFuncs.mbox.maxCount", MFUNC_BOX);
    }
    // In a published image the result functions have their nodes below the group nodes. Those
    // are reachable from their making on and look their result up in the part's list under the
    // image's read lock: the list is built aside and put in place whole.
    auto results = std::make_unique<CMarkerBaseList>();
    mpSpotGroup = OpenGroup(node, "spot", GetMFuncCount(MFUNC_SPOT));
    // Ids start at 1, which matches the pool ids InsertDataBlock hands out. Only spots and boxes
    // get slots here, whatever counts the other types have.
    for (unsigned int id = 1; id <= GetMFuncCount(MFUNC_SPOT); ++id) {
        results->InsertMarker(new CMSpotResult(mpSpotGroup, container, type, id, nullptr), nullptr, false);
    }
    mpBoxGroup = OpenGroup(node, "mbox", GetMFuncCount(MFUNC_BOX));
    for (unsigned int id = 1; id <= GetMFuncCount(MFUNC_BOX); ++id) {
        results->InsertMarker(new CMAreaResult(mpBoxGroup, container, type, MFUNC_BOX, id, nullptr), nullptr, false);
    }
    SwapUnderWriteLock(mpResults, std::move(results));
    return CreatePart(LOCK_NOTIFY, FORCE_COPY_NONE);
}

unsigned int CMeasureResult::Unload() {
    CSystemImagePart::Unload();
    // The result functions go before the group nodes are closed, since their own nodes lie below
    // those groups.
    mpResults.reset();
    mpPushed.reset();
    VREX::CloseServerResource(&mpSpotGroup);
    VREX::CloseServerResource(&mpBoxGroup);
    return ERR_OK;
}

VREX::CServerResource* CMeasureResult::OpenGroup(VREX::CServerResource* part, const char* name, unsigned int count) {
    // A null group is a normal outcome: without a part node or any slots there is nothing to hang
    // in the tree, and the results are then constructed with a null parent.
    if (part == nullptr || count == 0) {
        return nullptr;
    }
    VREX::CResource* existing = nullptr;
    if (part->OpenChild(VREX::CResourcePath(name), &existing, nullptr) == ERR_OK) {
        auto* group = dynamic_cast<VREX::CServerResource*>(existing);
        // The name is taken by a node of another class. It was opened by the lookup, so it is
        // closed again and the caller gets null.
        if (group == nullptr) {
            existing->Close();
        }
        return group;
    }
    auto* group = new VREX::CServerResource(VREX::CResourcePath(name), VREX::CResource::RES_TYPE_ENTRY,
                                            CMeasureFunc::GetDefaultResultResAttr() | 0x41000u);
    if (part->AddChild(group, nullptr) != ERR_OK) {
        // A node the parent refused still belongs to this function; once added it must not be
        // deleted here.
        delete group;
        return nullptr;
    }
    // Opens the new node so that both paths return an opened group, to be balanced by the close in
    // Unload.
    group->Open();
    return group;
}

unsigned int CMeasureResult::SetInvalid() {
    for (CMarkerBase* m = mpResults != nullptr ? mpResults->GetMarkerList() : nullptr; m != nullptr;
         m = m->GetNext()) {
        // The slots stay in the list with their ids and are only switched off, so pointers to them
        // remain usable and a later read can fill them again.
        m->SetActive(false);
    }
    Updated(nullptr);
    return ERR_OK;
}

CMeasureFuncResult* CMeasureResult::GetMFunc(MFUNC_TYPE_T type, unsigned int id) const {
    if (mpResults == nullptr) {
        return nullptr;
    }
    bool active = false;
    // Inactive results are returned too, because the active flag is not looked at; a caller that
    // needs a current result must check IsActive itself. The cast gives null for a marker that is
    // no result function.
    return dynamic_cast<CMeasureFuncResult*>(mpResults->GetMarker(type, id, active, nullptr));
}

void CMeasureResult::SetMFuncCount(MFUNC_TYPE_T type, std::uint16_t count) {
    // Keeps an unknown type from indexing past the array.
    if (type < kNumMFuncTypes) {
        partlimits::RaiseTo(mNumFun[type], count);
    }
}

std::uint16_t CMeasureResult::GetMFuncCount(MFUNC_TYPE_T type) {
    return type < kNumMFuncTypes ? mNumFun[type].load() : 0;
}

// --- Writing ------------------------------------------------------------------------------

bool CMeasureResult::Build(std::vector<std::uint8_t>& bytes) const {
    // The source is the measurement data part of the image, not mpResults, so the record shows the
    // live functions even if the pool is empty or invalidated.
    const CSystemImage* image = GetSystemImage();
    const CMeasureData* data = image != nullptr ? image->GetMeasureData() : nullptr;
    const CMarkerBaseList* list = data != nullptr ? data->GetMFuncList() : nullptr;
    if (list == nullptr) {
        return false;
    }
    RecordWriter w;
    for (std::uint16_t v : {std::uint16_t{1}, kResultHeaderSize, kResultEntryHeaderSize, std::uint16_t{0}, std::uint16_t{0},
                            std::uint16_t{0}}) {
        w.U16(v);
    }
    // Zero can stand for "no entry written", because the header takes the first 12 bytes and a
    // real entry starts at 12 or later.
    std::size_t last = 0;
    // Owners come first because the reader resolves an owner only among the entries it has already
    // accepted.
    for (const CMeasureFunc* f : measure_detail::OwnerFirstOrder(*list, &Written)) {
        const unsigned int type = f->FuncType();
        last = w.Size();
        std::uint32_t ownerType = 0;
        std::uint32_t ownerId = 0;
        f->GetOwnerFunc(ownerType, ownerId);
        // The order of these twelve values is the format itself: the reader picks size, revision,
        // data size, type, id and owner by their byte offsets 0, 2, 4, 10, 12, 14 and 16.
        for (std::uint32_t v : {kResultEntryHeaderSize + std::uint32_t{mMeasDataSize[type]},
                                std::uint32_t{CMeasureData::mMeasFuncRev[type]}, std::uint32_t{mMeasDataSize[type]}, 0u,
                                0u, type, f->Id(), ownerType, ownerId, std::uint32_t{f->GetCalcMask()},
                                static_cast<std::uint32_t>(f->GetPrioFunc()), std::uint32_t{f->GetLocalParamMask()}}) {
            w.U16(static_cast<std::uint16_t>(v));
        }
        w.F32(f->GetLocalEmissivity());
        w.F32(f->GetLocalDistance());
        w.F32(f->GetLocalTAmb());
        WriteData(w, *f);
    }
    if (last != 0) {
        // A size of 0 marks the last entry and stops the reader there. With one spot followed by
        // one box, the spot sits at 12 with size 52, the box at 64, and its size of 124 is
        // overwritten by 0; the block is 188 bytes long.
        w.Patch16(last, 0);
    }
    // The block has room for every active function of a written type; what a function left out
    // for its owner (missing from the list or left out itself, or a cycle of owners) would have
    // taken stays zero.
    std::size_t room = kResultHeaderSize;
    for (const CMarkerBase* m = list->GetMarkerList(); m != nullptr; m = m->GetNext()) {
        if (m->IsActive() && Written(m->FuncType())) {
            room += kResultEntryHeaderSize + mMeasDataSize[m->FuncType()];
        }
    }
    // A single spot that is left out adds 36 + 16 = 52 zero bytes. The reader does not take them
    // for results: it stops at the entry of size 0, and if no entry was written, the zeros at
    // offset 12 read as size 0 and type 0, which ends the walk with nothing accepted.
    if (room > w.Size()) {
        w.Zeros(room - w.Size());
    }
    bytes = std::move(w.Bytes());
    return true;
}

unsigned int CMeasureResult::GetDataBlockInfo(unsigned int& revision, unsigned int& size, bool& present) {
    revision = kRecordRevision;
    present = true;
    std::vector<std::uint8_t> bytes;
    // The whole record is built just to learn its size. Functions switched on or off before a
    // later extraction can change it, so the size holds only for this moment.
    if (!Build(bytes)) {
        size = kResultHeaderSize;
        return ERR_BAD_DATA;
    }
    size = static_cast<unsigned int>(bytes.size());
    return ERR_OK;
}

unsigned int CMeasureResult::ExtractDataBlock(VREX::CResourceValue& block, unsigned int,
                                              CSystemImage::EXTRACT_STATE_T) {
    std::vector<std::uint8_t> bytes;
    if (!Build(bytes)) {
        return ERR_BAD_DATA;
    }
    // The value adopts a plain char array, and a vector cannot give up its storage, so the bytes
    // are copied once. The array is never empty, as a built record has at least its 12-byte
    // header.
    auto* buffer = new char[bytes.size()];
    std::copy(bytes.begin(), bytes.end(), buffer);
    const unsigned int status = block.Set(buffer, static_cast<unsigned int>(bytes.size()),
                                          VREX::CResourceValue::COPY_TYPE_ADOPT, kRecordRevision);
    if (status != ERR_OK) {
        delete[] buffer;  // a refused buffer stays ours
    }
    return status;
}

unsigned int CMeasureResult::GenerateEXIF(_exif_data_t& exif, CSystemImage::EXTRACT_TYPE_T,
                                          CSystemImage::EXTRACT_STATE_T) {
    VREX::CResourceValue block(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    const unsigned int status = ExtractDataBlock(block, 0, CSystemImage::EXTRACT_STATE_NONE);
    if (status != ERR_OK) {
        return status;
    }
    // The record must be strictly shorter than the buffer. Eight boxes give 12 + 8 x 124 = 1004
    // bytes and fit; nine give 1128 and are refused before the EXIF record is touched.
    if (block.GetSize() == 0 || block.GetSize() >= kExifCapacity) {
        return ERR_OUT_OF_MEMORY;
    }
    exif.makerBlobLength = kExifCapacity;
    char* target = reinterpret_cast<char*>(exif.makerBlob);
    unsigned int length = kExifCapacity;
    unsigned int revision = 0;
    const unsigned int copied =
        block.GetTransparent(&target, length, revision, VREX::CResourceValue::COPY_TYPE_IN_PLACE);
    // A failed copy announces no record: the capacity's length would have the JPEG writer emit
    // whatever the buffer held before.
    exif.makerBlobLength = copied == ERR_OK ? block.GetSize() : 0;
    return copied;
}

// --- Reading ------------------------------------------------------------------------------

unsigned int CMeasureResult::InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) {
    char* data = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    const unsigned int status = block.GetTransparent(&data, length, revision, VREX::CResourceValue::COPY_TYPE_COPY);
    if (status != ERR_OK) {
        VREX::SysLogExt::PrintF(2, "%s[%p](val=%p, eLockAndNotify=%u): res", kResultInsertSignature,
                                static_cast<void*>(this), static_cast<void*>(&block),
                                static_cast<unsigned int>(lockNotify));
        return status;
    }
    // Takes charge of the copied bytes before they are checked, so that every return below frees
    // them.
    const std::unique_ptr<char[]> owned(data);
    // Any revision with major part 1 is accepted: 0x105 passes, 0x200 does not. A refused block
    // leaves the pool as it was.
    if (data == nullptr || length == 0 || revision < 0x100 || revision > 0x1FF) {
        VREX::SysLogExt::PrintF(2, "%s[%p](val=%p, eLockAndNotify=%u): ERR_BAD_DATA", kResultInsertSignature,
                                static_cast<void*>(this), static_cast<void*>(&block),
                                static_cast<unsigned int>(lockNotify));
        return ERR_BAD_DATA;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    // The mark 1 is stored as 01 00 in little-endian order, so leading bytes 00 01 tell the view
    // to read the other byte order.
    const RecordView v(bytes, length, length >= 2 && bytes[0] == 0x00 && bytes[1] == 0x01);
    // Stated header sizes are honoured only up to the known layout: 8 stays 8, while 20 is taken
    // as 12.
    const std::uint16_t headerLength = std::min(v.U16(2), kResultHeaderSize);
    const std::uint16_t entryHeaderLength = std::min(v.U16(4), kResultEntryHeaderSize);

    struct MapEntry {
        std::uint32_t type;  // as stored
        std::uint32_t id;    // as stored
        std::uint32_t poolType;
        std::uint32_t poolId;
    };
    // Translates stored ids into pool ids for owner references. Only accepted entries get in, so a
    // function whose owner was skipped, or comes later in the record, is skipped as well.
    std::vector<MapEntry> map;
    // Results are collected aside and reach the pool after the walk, so the slots are not changed
    // while entries are still being parsed.
    std::vector<std::unique_ptr<CMeasureFuncResult>> made;
    std::uint32_t counters[kNumMFuncTypes] = {};
    CSystemImageContainer* container = GetContainer();
    for (std::uint64_t at = headerLength; at < v.Size();) {
        const RecordView header = v.Sub(at, entryHeaderLength);
        const std::uint16_t size = header.U16(0);
        // The lower limit of 2 makes each step move forward even if the record states an entry
        // header size of 0. Results accepted before a misfit are kept.
        if (size != 0 && (size < std::max<std::uint16_t>(entryHeaderLength, 2) || !v.Holds(at, size))) {
            break;  // an entry that passes the block or ends inside its own header ends the walk
        }
        const std::uint16_t entryRevision = header.U16(2);
        const std::uint16_t dataSize = header.U16(4);
        const std::uint16_t type = header.U16(10);
        const std::uint16_t id = header.U16(12);
        const std::uint16_t ownerType = header.U16(14);
        const std::uint16_t ownerId = header.U16(16);
        // The last entry carries no size of its own, so it reaches to the end of the block,
        // including any zero-filled room; the data size then limits what is read.
        const std::uint64_t extent = size != 0 ? size : v.Size() - at;
        const MapEntry* owner = nullptr;
        if (ownerType != 0) {
            // The map holds the stored types; an owner of type 12 is looked up as a box.
            const std::uint32_t lookedUp = AsBox(ownerType);
            for (const MapEntry& m : map) {
                if (m.type == lookedUp && m.id == ownerId) {
                    owner = &m;
                    break;
                }
            }
        }
        // The range check on the type has to precede the count test, which uses the type as an
        // array index. An entry that fails any condition is passed over and the walk goes on
        // behind it.
        const bool usable = (ownerType == 0 || owner != nullptr) && type <= MFUNC_FREEFORM &&
                            counters[type] < GetMFuncCount(static_cast<MFUNC_TYPE_T>(type)) &&
                            (type == MFUNC_SPOT || IsArea(type)) && entryRevision >= 0x100 && entryRevision <= 0x1FF;
        if (usable) {
            const std::uint16_t wanted = type == MFUNC_SPOT ? kSpotData : kAreaData;
            // Takes the smallest of the stated data size, the known size and the bytes left in the
            // entry. An entry of 52 bytes with a 36-byte header that claims 88 data bytes yields
            // only 16.
            const RecordView d = v.Sub(at + entryHeaderLength,
                                       std::min<std::uint64_t>(std::min<std::uint16_t>(dataSize, wanted),
                                                               extent > entryHeaderLength ? extent - entryHeaderLength
                                                                                          : 0));
            // Pool ids follow the order of acceptance within a type, not the stored ids. Stored
            // spots 3 and 7 become 1 and 2, and a box owned by spot 7 then gets spot 2 as its
            // owner.
            const std::uint32_t poolId = counters[type] + 1;
            std::unique_ptr<CMeasureFuncResult> result;
            if (type == MFUNC_SPOT) {
                auto spot = std::make_unique<CMSpotResult>(mpSpotGroup, container, GetSysimgType(), poolId, nullptr);
                Fill(*spot, d);
                result = std::move(spot);
            } else {
                auto area = std::make_unique<CMAreaResult>(mpBoxGroup, container, GetSysimgType(),
                                                           static_cast<MFUNC_TYPE_T>(type), poolId, nullptr);
                Fill(*area, d);
                result = std::move(area);
            }
            ++counters[type];
            if (owner != nullptr) {
                result->SetOwnerFunc(owner->poolType, owner->poolId);
            } else if (ownerId != 0) {
                // An owner id without an owner type is kept as stored, since there is no entry to
                // translate it by.
                result->SetOwnerFunc(0, ownerId);
            }
            map.push_back({type, id, type, poolId});
            result->SetActive(true);
            made.push_back(std::move(result));
        }
        if (size == 0) {
            break;
        }
        at += size;
    }
    for (CMarkerBase* m = mpResults != nullptr ? mpResults->GetMarkerList() : nullptr; m != nullptr;
         m = m->GetNext()) {
        // Matches each slot with a read result of the same type and id; results already used are
        // null and must be skipped. A result without a matching slot is dropped when this method
        // returns.
        const auto read = std::find_if(made.begin(), made.end(), [m](const std::unique_ptr<CMeasureFuncResult>& r) {
            return r != nullptr && r->FuncType() == m->FuncType() && r->Id() == m->Id();
        });
        if (read == made.end()) {
            m->SetActive(false);
        } else {
            // The content is copied into the existing slot rather than the slot replaced, so
            // pointers to the pool's functions and their tree nodes stay valid across a read.
            m->CopyContent(read->get());
            read->reset();
        }
    }
    UpdateInsertCount();
    Updated(nullptr);
    return ERR_OK;
}

// --- Distribution -------------------------------------------------------------------------

unsigned int CMeasureResult::Push() {
    unsigned int status = ERR_OK;
    if (mpResults != nullptr) {
        // The pushed list is made on first use and brought up to date by later pushes; after a Pop
        // it is gone and is made anew.
        if (mpPushed == nullptr) {
            mpPushed = std::make_unique<CMarkerBaseList>();
        }
        status = mpPushed->SyncActive(mpResults.get());
    }
    // The push is counted only on success, and also when there is no pool to copy.
    if (status == ERR_OK) {
        UpdatePushCount();
    }
    VREX::SysLogExt::ResultF(status, 4, "< %s[%p](): 0x%X", "virtual ULONG CMeasureResult::Push()",
                             static_cast<void*>(this), status);
    return status;
}

unsigned int CMeasureResult::Pop() {
    unsigned int status = ERR_WRONG_STATE;
    if (IsPushed()) {
        if (mpPushed != nullptr) {
            // The move destroys the current pool and leaves mpPushed empty, so list pointers
            // obtained from GetMFuncList before the call must not be used afterwards. If no copy
            // was made, the current pool stays.
            mpResults = std::move(mpPushed);
        }
        Updated(nullptr);
        status = ERR_OK;
    }
    VREX::SysLogExt::ResultF(status, 4, "< %s[%p](): 0x%X", "virtual ULONG CMeasureResult::Pop()",
                             static_cast<void*>(this), status);
    return status;
}
