// The measurement function record (FFF tag 0x21) of CMeasureData.
//
// Layout (every field in the writer's byte order; written little-endian, offsets in bytes):
//   header (12): endianTest 1 (0x0100 read means the other byte order), firstFuncOffset,
//     funcDefHdrSize 36, minMeasRadius, propOffset (global property list, 0 for none), pad.
//   entries from firstFuncOffset, each: a 36-byte header (nextFuncOffset = entry length, 0 in
//     the last; typeDepFormatRev; typeDepDataSize; labelSize; propOffset from the entry start;
//     type; id; owner type and id; calc mask; priority; local parameter mask; emissivity,
//     distance and reflected temperature as float32), the payload, the label (UTF-16 with a
//     0, in (2 * characters + 4) & ~3 bytes) and the entry's properties.
//   properties: {type, nextProp (0 in the last)} and a body: 1 grid {cols, rows, maskSize,
//     pad, mask padded to 4} in the global list; 4 reference {float32 K, uint16 type, pad}.
//
// The writer fits every 16-bit field: free-form masks go in chunks of at most 65,488 bytes,
// one entry each, padded to 4 by their own size; polylines hold at most 16,352 points; script
// texts are sized in UTF-8 bytes and bounded in bytes by the script function where they are
// given to it. An entry that still passes 65,535 bytes (script parameters grown in the tree)
// is left out, logged. It writes
// functions owner first from a local order (the live list is never reordered). An owner need
// only be in the list, not written itself; a function whose owner is missing from the list or
// left out of the order itself, or that is in a cycle of owners, is left out, its room kept as
// zeros at the end. A function whose owner is left out for its size (and what it owns in turn)
// is left out as well, no room kept: a reader drops a function whose owner it has not read.
// When the global properties would start beyond 65,535 they go right after the header
// instead. A record is written when a function or an entry kept from an earlier record is
// written into it; a grid alone makes none unless the caller asks for it (setting a set aside),
// and neither do functions that were all left out.
//
// The reader bounds every count, length and offset by what is left of the block. An entry or
// property that does not fit is skipped or ends the walk, and the merge into the pool always
// runs; what its rules skip is named in print mode only. Fields beyond a short header read as
// 0. Temperatures are taken as stored, also when they are not finite; 16-bit fields too: spot
// coordinates and polyline points as the signed 16 bits those functions keep, which is what
// the writer stores.
// Entries of unknown type or major revision and properties the reader does not understand are
// kept (from a record in the other byte order they are dropped, logged).

#include "legacy/measure/CMeasureData.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMCircle.h"
#include "legacy/measure/CMDiff.h"
#include "legacy/measure/CMIsotherm.h"
#include "legacy/measure/CMLine.h"
#include "legacy/measure/CMPolyLine.h"
#include "legacy/measure/CMRef.h"
#include "legacy/measure/CMScript.h"
#include "legacy/measure/CMSpot.h"
#include "legacy/measure/detail/MeasureMath.h"
#include "legacy/measure/detail/NodeLookup.h"
#include "legacy/measure/detail/OwnerOrder.h"
#include "legacy/measure/detail/RecordBytes.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/systemimage/CBasicImageData.h"

using measure_detail::RecordView;
using measure_detail::RecordWriter;

const std::uint16_t CMeasureData::mMeasFuncRev[kNumMFuncTypes] = {
    0, 0x100, 0x100, 0x100, 0x100, 0x200, 0x103, 0x100, 0x100, 0x100, 0, 0x101, 0x100, 0x100,
};
const std::uint16_t CMeasureData::mMeasDataSize[kNumMFuncTypes] = {
    0, 4, 8, 12, 8, 4, 16, 4, 12, 8, 0, 34, 8, 8,
};

namespace {

constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);
constexpr std::size_t kMaxField = 0xFFFF;
// The largest mask chunk: its entry (44 bytes and the chunk) still fits 16 bits.
constexpr std::size_t kMaxMaskChunk = 65488;
constexpr std::uint16_t kPropGrid = 1;
constexpr std::uint16_t kPropReference = 4;
constexpr std::uint16_t kIsoColorOwn = 10;
// The function type that names no function.
constexpr std::uint16_t kNoFunctionType = 10;
const char* const kRecordInsertSignature =
    "virtual ULONG CMeasureData::InsertDataBlock(VREX::CResourceValue &, CSystemImagePart::LOCK_NOTIFY_T)";
const char* const kRecordPrintSignature = "virtual ULONG CMeasureData::PrintData(ULONG, PRINT_FUNC_T)";

bool Stored(unsigned int type) {
    switch (type) {
    case MFUNC_SPOT:
    case MFUNC_BOX:
    case MFUNC_CIRCLE:
    case MFUNC_LINE:
    case MFUNC_ISOTHERM:
    case MFUNC_REFTEMP:
    case MFUNC_DIFF:
    case MFUNC_POLYLINE:
    case MFUNC_SCRIPT:
    case MFUNC_FREEFORM:
        return true;
    default:
        return false;
    }
}

std::uint16_t Clamp16(std::int64_t v) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 0xFFFF));
}

// The common entry header fields.
struct EntryHeader {
    std::uint16_t next = 0;
    std::uint16_t revision = 0;
    std::uint16_t dataSize = 0;
    std::uint16_t labelSize = 0;
    std::uint16_t propOffset = 0;
    std::uint16_t type = 0;
    std::uint16_t id = 0;
    std::uint16_t ownerType = 0;
    std::uint16_t ownerId = 0;
    std::uint16_t calcMask = 0;
    std::uint16_t prio = 0;
    std::uint16_t localMask = 0;
    float emissivity = 0.0f;
    float distance = 0.0f;
    float tamb = 0.0f;

    static EntryHeader Read(const RecordView& h) {
        EntryHeader e;
        e.next = h.U16(0);
        e.revision = h.U16(2);
        e.dataSize = h.U16(4);
        e.labelSize = h.U16(6);
        e.propOffset = h.U16(8);
        e.type = h.U16(10);
        e.id = h.U16(12);
        e.ownerType = h.U16(14);
        e.ownerId = h.U16(16);
        e.calcMask = h.U16(18);
        e.prio = h.U16(20);
        e.localMask = h.U16(22);
        e.emissivity = h.F32(24);
        e.distance = h.F32(28);
        e.tamb = h.F32(32);
        return e;
    }
    void Write(RecordWriter& w) const {
        for (std::uint16_t v : {next, revision, dataSize, labelSize, propOffset, type, id, ownerType, ownerId, calcMask,
                                prio, localMask}) {
            w.U16(v);
        }
        w.F32(emissivity);
        w.F32(distance);
        w.F32(tamb);
    }
};

// The label area of a label: the text in UTF-16 with a 0, (2 * characters + 4) & ~3 bytes.
std::vector<std::uint8_t> LabelArea(const wchar_t* label) {
    const std::size_t chars = std::wcslen(label);
    const std::size_t size = (2 * chars + 4) & ~static_cast<std::size_t>(3);
    std::vector<std::uint8_t> area(size, 0);
    std::size_t at = 0;
    const auto put = [&](std::uint32_t unit) {
        area[at] = static_cast<std::uint8_t>(unit & 0xFF);
        area[at + 1] = static_cast<std::uint8_t>(unit >> 8);
        at += 2;
    };
    for (std::size_t i = 0; i < chars; ++i) {
        std::uint32_t c = static_cast<std::uint32_t>(label[i]);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            c = 0xFFFD;
        }
        const std::size_t units = c > 0xFFFF ? 2 : 1;
        if (at + 2 * units + 2 > size) {
            break;  // the conversion stops at the end of the area; the 0 always fits
        }
        if (units == 2) {
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c);
        }
    }
    return area;
}

// A label from its UTF-16 area: at most 32 characters, up to the first 0.
void ReadLabel(const RecordView& area, wchar_t (&label)[CMarkerBase::kLabelLength + 1]) {
    std::size_t n = 0;
    for (std::size_t at = 0; at + 2 <= area.Size() && n < CMarkerBase::kLabelLength; at += 2) {
        std::uint32_t unit = area.U16(at);
        if (unit == 0) {
            break;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 4 <= area.Size()) {
            const std::uint32_t low = area.U16(at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                at += 2;
            } else {
                unit = 0xFFFD;
            }
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            unit = 0xFFFD;
        }
        label[n++] = static_cast<wchar_t>(unit);
    }
    label[n] = 0;
}

}  // namespace

// ============================================================================================
// Writing
// ============================================================================================

class CMeasureData::RecordBuilder {
public:
    explicit RecordBuilder(CMeasureData& part) : mPart(part) {}

    // The record of the list; empty when there is no function to store and no entry kept from
    // an earlier record. A grid (or another global property) alone makes no record, unless
    // propertiesAlone asks for one.
    std::vector<std::uint8_t> Build(CMarkerBaseList& list, bool propertiesAlone = false) {
        const std::vector<CMeasureFunc*> order = measure_detail::OwnerFirstOrder(list, &Stored);
        std::vector<std::uint8_t> props = GlobalProperties();
        if (order.empty() && mPart.mCarried.entries.empty() && (!propertiesAlone || props.empty())) {
            return {};
        }
        mOut.U16(1);
        mOut.U16(static_cast<std::uint16_t>(mMeasHdrSize));
        mOut.U16(static_cast<std::uint16_t>(mMeasFuncHdrSize));
        mOut.U16(mPart.mMinMeasRadius);
        mOut.U16(0);  // propOffset, set below
        mOut.U16(0);
        // A function whose owner is left out for its size is left out too (and so what it owns
        // in turn, which comes after it): a reader takes an owned function only when its owner
        // was read before it, and would drop it.
        std::vector<const CMeasureFunc*> leftOut;
        for (CMeasureFunc* function : order) {
            if (OwnerIn(leftOut, *function) || !WriteFunction(*function)) {
                leftOut.push_back(function);
            }
        }
        for (const std::vector<std::uint8_t>& entry : mPart.mCarried.entries) {
            const std::size_t start = mOut.Size();
            mOut.Raw(entry.data(), entry.size());
            EndEntry(start);
        }
        if (mLast == kNoEntry && (!propertiesAlone || props.empty())) {
            return {};  // every function to store was left out: nothing is stored
        }
        if (mLast != kNoEntry) {
            mOut.Patch16(mLast, 0);
        }
        if (!props.empty()) {
            PlaceProperties(props);
        }
        mOut.Zeros(LeftOutRoom(list, order));
        return std::move(mOut.Bytes());
    }

private:
    static bool OwnerIn(const std::vector<const CMeasureFunc*>& functions, const CMeasureFunc& f) {
        std::uint32_t ownerType = 0;
        std::uint32_t ownerId = 0;
        f.GetOwnerFunc(ownerType, ownerId);
        return ownerType != 0 && std::any_of(functions.begin(), functions.end(), [&](const CMeasureFunc* g) {
                   return g->FuncType() == ownerType && g->Id() == ownerId;
               });
    }

    // The room the active functions left out (their owner missing from the list or left out
    // itself, or a cycle of owners) would take: the record keeps it, zeroed, behind everything
    // written.
    std::size_t LeftOutRoom(CMarkerBaseList& list, const std::vector<CMeasureFunc*>& order) {
        std::size_t room = 0;
        for (CMarkerBase* m = list.GetMarkerList(); m != nullptr; m = m->GetNext()) {
            auto* f = dynamic_cast<CMeasureFunc*>(m);
            if (f == nullptr || !f->IsActive() || !Stored(f->FuncType()) ||
                std::find(order.begin(), order.end(), f) != order.end()) {
                continue;
            }
            RecordBuilder scratch(mPart);
            scratch.WriteFunction(*f);
            room += scratch.mOut.Size();
        }
        return room;
    }

    std::vector<std::uint8_t> GlobalProperties() const {
        RecordWriter w;
        std::vector<std::size_t> starts;
        if (mPart.mGridCols != 0 || mPart.mGridRows != 0 || !mPart.mGridMask.empty()) {
            starts.push_back(w.Size());
            const std::size_t maskSize = std::min(mPart.mGridMask.size(), kMaxField);
            w.U16(kPropGrid);
            w.U16(0);
            w.U16(mPart.mGridCols);
            w.U16(mPart.mGridRows);
            w.U16(static_cast<std::uint16_t>(maskSize));
            w.U16(0);
            w.Raw(mPart.mGridMask.data(), maskSize);
            w.Align4();
        }
        for (const std::vector<std::uint8_t>& prop : mPart.mCarried.globalProperties) {
            starts.push_back(w.Size());
            w.Raw(prop.data(), prop.size());
        }
        for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
            w.Patch16(starts[i] + 2, static_cast<std::uint16_t>(std::min(starts[i + 1] - starts[i], kMaxField)));
        }
        if (!starts.empty()) {
            w.Patch16(starts.back() + 2, 0);
        }
        return std::move(w.Bytes());
    }

    // At the end when they start within 16 bits, else right after the header.
    void PlaceProperties(const std::vector<std::uint8_t>& props) {
        std::vector<std::uint8_t>& bytes = mOut.Bytes();
        if (bytes.size() <= kMaxField) {
            mOut.Patch16(8, static_cast<std::uint16_t>(bytes.size()));
            if (mLast == kNoEntry) {
                // No entries: the entry walk starts at the end of the block.
                mOut.Patch16(2, static_cast<std::uint16_t>(std::min(bytes.size() + props.size(), kMaxField)));
            }
            mOut.Raw(props.data(), props.size());
            return;
        }
        if (mMeasHdrSize + props.size() > kMaxField) {
            VREX::SysLogExt::PrintF(2, "CMeasureData: the global properties (%zu bytes) do not fit the record; "
                                       "left out",
                                    props.size());
            return;
        }
        bytes.insert(bytes.begin() + mMeasHdrSize, props.begin(), props.end());
        mOut.Patch16(2, static_cast<std::uint16_t>(mMeasHdrSize + props.size()));
        mOut.Patch16(8, static_cast<std::uint16_t>(mMeasHdrSize));
    }

    EntryHeader HeaderOf(const CMeasureFunc& f, std::uint16_t type) const {
        EntryHeader e;
        e.revision = mMeasFuncRev[type];
        e.type = type;
        e.id = static_cast<std::uint16_t>(f.Id());
        std::uint32_t ownerType = 0;
        std::uint32_t ownerId = 0;
        f.GetOwnerFunc(ownerType, ownerId);
        e.ownerType = static_cast<std::uint16_t>(ownerType);
        e.ownerId = static_cast<std::uint16_t>(ownerId);
        e.calcMask = f.GetCalcMask();
        e.prio = static_cast<std::uint16_t>(f.GetPrioFunc());
        e.localMask = f.GetLocalParamMask();
        e.emissivity = f.GetLocalEmissivity();
        e.distance = f.GetLocalDistance();
        e.tamb = f.GetLocalTAmb();
        return e;
    }

    // The payload of a function and its record type (12 for a box with a valid free-form
    // mask); false when the function cannot be stored.
    bool Payload(CMeasureFunc& f, std::uint16_t& type, EntryHeader& e, RecordWriter& w) {
        type = static_cast<std::uint16_t>(f.FuncType());
        switch (f.FuncType()) {
        case MFUNC_SPOT: {
            int x = 0;
            int y = 0;
            static_cast<CMSpot&>(f).GetPos(x, y);
            w.U16(static_cast<std::uint16_t>(x));  // 16-bit coordinates, as the spot keeps them
            w.U16(static_cast<std::uint16_t>(y));
            return true;
        }
        case MFUNC_BOX: {
            auto& box = static_cast<CMBox&>(f);
            int x = 0;
            int y = 0;
            int width = 0;
            int height = 0;
            box.GetPos(x, y, width, height);
            for (int v : {x, y, width, height}) {
                w.U16(Clamp16(v));
            }
            if (box.GetFreeFormState() == CMBox::FREE_FORM_VALID) {
                type = MFUNC_FREEFORM;
            }
            return true;
        }
        case MFUNC_CIRCLE: {
            int x = 0;
            int y = 0;
            int r = 0;
            static_cast<CMCircle&>(f).GetPos(x, y, r);
            for (std::int64_t v : {std::int64_t{x}, std::int64_t{y}, std::int64_t{x}, std::int64_t{y} - r,
                                   std::int64_t{x} + r, std::int64_t{y}}) {
                w.U16(Clamp16(v));
            }
            return true;
        }
        case MFUNC_LINE: {
            int x1 = 0;
            int y1 = 0;
            int x2 = 0;
            int y2 = 0;
            unsigned int cursor = 0;
            static_cast<CMLine&>(f).GetPos(x1, y1, x2, y2, cursor);
            for (int v : {x1, y1, x2, y2}) {
                w.U16(Clamp16(v));
            }
            return true;
        }
        case MFUNC_ISOTHERM: {
            auto& iso = static_cast<CMIsotherm&>(f);
            e.revision = 0x102;  // 0x103 with a colour of its own (below)
            int high = 0;
            int low = 0;
            iso.GetIsoSignals(high, low);
            const bool signals = high != -1 && low != -1;
            w.U16(static_cast<std::uint16_t>(iso.GetType()));
            w.U16(static_cast<std::uint16_t>(iso.GetAttr()));
            w.U16(static_cast<std::uint16_t>(iso.GetColor()));
            w.U16(signals ? 1 : 2);
            if (signals) {
                w.U32(static_cast<std::uint32_t>(high));
                w.U32(static_cast<std::uint32_t>(low));
            } else {
                double t = 0.0;
                iso.GetResult(MFR_MAX, t, true);
                w.F32(static_cast<float>(t));
                t = 0.0;
                iso.GetResult(MFR_MIN, t, true);
                w.F32(static_cast<float>(t));
            }
            if (iso.GetColor() == kIsoColorOwn) {
                YCBCR_T colour{};
                iso.GetIsoData(nullptr, nullptr, nullptr, nullptr, &colour);
                w.U8(colour.Y);
                w.U8(colour.Cb);
                w.U8(colour.Cr);
                w.Zeros(13);
                e.revision = 0x103;
            }
            return true;
        }
        case MFUNC_REFTEMP:
            w.F32(static_cast<float>(static_cast<CMRef&>(f).GetResult().Value(CTemperature::TEMP_UNIT_KELVIN)));
            return true;
        case MFUNC_DIFF: {
            const auto& diff = static_cast<CMDiff&>(f);
            for (unsigned int i = 0; i < 2; ++i) {
                MFUNC_TYPE_T t = MFUNC_NONE;
                unsigned int id = 0;
                MFRidEnum kind = MFR_NONE;
                diff.GetTerm(i, t, id, kind);
                w.U16(static_cast<std::uint16_t>(t));
                w.U16(static_cast<std::uint16_t>(id));
                w.U16(static_cast<std::uint16_t>(kind));
            }
            return true;
        }
        case MFUNC_POLYLINE: {
            const std::vector<MF_POLYPT_FUNC_DEF_DATA_T>& points = static_cast<CMPolyLine&>(f).GetPoints();
            if (points.size() > CMPolyLine::kMaxPoints) {
                VREX::SysLogExt::PrintF(2, "CMeasureData: polyline %u of %zu points not stored (at most %zu)",
                                        static_cast<unsigned int>(f.Id()), points.size(), CMPolyLine::kMaxPoints);
                return false;
            }
            w.U16(static_cast<std::uint16_t>(points.size()));
            w.U16(8);
            w.U16(4);
            w.U16(0);
            for (const MF_POLYPT_FUNC_DEF_DATA_T& p : points) {
                w.U16(static_cast<std::uint16_t>(p.x));
                w.U16(static_cast<std::uint16_t>(p.y));
            }
            return true;
        }
        case MFUNC_SCRIPT: {
            CText script;
            CText parameters;
            static_cast<CMScript&>(f).GetScript(script);
            static_cast<CMScript&>(f).GetScriptParameters(parameters);
            // Sizes in bytes of the UTF-8 with its 0: a text given in wide form counts characters.
            const auto s = static_cast<std::uint32_t>(script.GetLength(CText::CHAR_TYPE_NARROW) + 1);
            const auto p = static_cast<std::uint32_t>(parameters.GetLength(CText::CHAR_TYPE_NARROW) + 1);
            for (std::uint32_t v : {1u, 32u, s, 0u, 0u, 32u + s, p, 0u}) {
                w.U32(v);
            }
            w.Raw(reinterpret_cast<const std::uint8_t*>(script.AsChar()), s);
            w.Raw(reinterpret_cast<const std::uint8_t*>(parameters.AsChar()), p);
            return true;
        }
        default:
            return false;
        }
    }

    // Whether the function's entry was written (not when it passes the 16-bit fields).
    bool WriteFunction(CMeasureFunc& f) {
        RecordWriter payload;
        std::uint16_t type = 0;
        EntryHeader e = HeaderOf(f, static_cast<std::uint16_t>(f.FuncType()));
        if (!Payload(f, type, e, payload)) {
            return false;
        }
        e.type = type;
        const std::vector<std::uint8_t> label = LabelArea(f.GetLabel());
        RecordWriter props;
        std::uint32_t refType = 0;
        std::uint32_t refId = 0;
        mPart.GetReferenceFunc(refType, refId);
        std::vector<std::size_t> starts;
        if (refType == f.FuncType() && refId == f.Id()) {
            starts.push_back(props.Size());
            CTemperature temperature(0.0);
            f.GetReferenceTemp(temperature);
            props.U16(kPropReference);
            props.U16(0);
            props.F32(static_cast<float>(temperature.Value(CTemperature::TEMP_UNIT_KELVIN)));
            props.U16(static_cast<std::uint16_t>(f.GetReferenceType()));
            props.U16(0);
        }
        const std::size_t fixed = mMeasFuncHdrSize + payload.Size() + label.size();
        for (const CarriedProperties& carried : mPart.mCarried.functionProperties) {
            if (carried.type != f.FuncType() || carried.id != f.Id()) {
                continue;
            }
            if (fixed + props.Size() + carried.bytes.size() > kMaxField) {
                // Kept bytes never cost the function its entry: what would pass the 16-bit
                // length is left out instead.
                VREX::SysLogExt::PrintF(2,
                                        "CMeasureData: function of type %u id %u: kept property of %zu bytes left out",
                                        static_cast<unsigned int>(f.FuncType()), static_cast<unsigned int>(f.Id()),
                                        carried.bytes.size());
                continue;
            }
            starts.push_back(props.Size());
            props.Raw(carried.bytes.data(), carried.bytes.size());
        }
        for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
            props.Patch16(starts[i] + 2, static_cast<std::uint16_t>(starts[i + 1] - starts[i]));
        }
        if (!starts.empty()) {
            props.Patch16(starts.back() + 2, 0);
        }
        const std::size_t length = mMeasFuncHdrSize + payload.Size() + label.size() + props.Size();
        if (length > kMaxField) {
            VREX::SysLogExt::PrintF(2, "CMeasureData: function of type %u id %u needs %zu bytes; not stored",
                                    static_cast<unsigned int>(f.FuncType()), static_cast<unsigned int>(f.Id()), length);
            return false;
        }
        e.dataSize = static_cast<std::uint16_t>(payload.Size());
        e.labelSize = static_cast<std::uint16_t>(label.size());
        e.propOffset = props.Size() != 0 ? static_cast<std::uint16_t>(mMeasFuncHdrSize + payload.Size() + label.size()) : 0;
        const std::size_t start = mOut.Size();
        e.Write(mOut);
        mOut.Raw(payload.Bytes().data(), payload.Size());
        mOut.Raw(label.data(), label.size());
        mOut.Raw(props.Bytes().data(), props.Size());
        EndEntry(start);
        if (type == MFUNC_FREEFORM) {
            WriteMask(static_cast<CMBox&>(f));
        } else if (type == MFUNC_LINE || type == MFUNC_POLYLINE) {
            WriteCursor(f, type);
        }
        return true;
    }

    void WriteMask(CMBox& box) {
        unsigned char* mask = nullptr;
        unsigned int length = 0;
        if (box.GetFreeFormMask(&mask, length) != ERR_OK || mask == nullptr) {
            return;
        }
        std::size_t written = 0;
        while (written < length) {
            const std::size_t chunk = std::min<std::size_t>(length - written, kMaxMaskChunk);
            EntryHeader e;
            e.revision = mMeasFuncRev[MFUNC_MASKBITMAP];
            e.dataSize = static_cast<std::uint16_t>(chunk + 8);
            e.type = MFUNC_MASKBITMAP;
            e.id = static_cast<std::uint16_t>(box.Id());
            e.ownerType = MFUNC_FREEFORM;
            e.ownerId = static_cast<std::uint16_t>(box.Id());
            const std::size_t start = mOut.Size();
            e.Write(mOut);
            mOut.U32(1);
            mOut.U32(static_cast<std::uint32_t>(length - written - chunk));
            mOut.Raw(mask + written, chunk);
            mOut.Zeros((4 - chunk % 4) % 4);  // by the chunk's own size, as the block size is counted
            EndEntry(start);
            written += chunk;
        }
        if (written != length) {
            VREX::SysLogExt::PrintF(1, "CMeasureData: mask of box %u: %zu of %u bytes written",
                                    static_cast<unsigned int>(box.Id()), written, length);
        }
    }

    void WriteCursor(const CMeasureFunc& line, std::uint16_t ownerType) {
        EntryHeader e;
        e.revision = mMeasFuncRev[MFUNC_CURSOR];
        e.dataSize = 4;
        e.type = MFUNC_CURSOR;
        e.id = static_cast<std::uint16_t>(line.Id());
        e.ownerType = ownerType;
        e.ownerId = static_cast<std::uint16_t>(line.Id());
        e.calcMask = 0x0002;
        e.prio = MFR_VALUE;
        const std::size_t start = mOut.Size();
        e.Write(mOut);
        mOut.U32(static_cast<const CMLineBase&>(line).GetCursor());
        EndEntry(start);
    }

    void EndEntry(std::size_t start) {
        mOut.Patch16(start, static_cast<std::uint16_t>(mOut.Size() - start));
        mLast = start;
    }

    CMeasureData& mPart;
    RecordWriter mOut;
    std::size_t mLast = kNoEntry;
};

unsigned int CMeasureData::GetDataBlockInfo(CMarkerBaseList* list, unsigned int& revision, unsigned int& size,
                                            bool& present) {
    if (list == nullptr) {
        return ERR_BAD_DATA;
    }
    const std::vector<std::uint8_t> bytes = RecordBuilder(*this).Build(*list);
    if (bytes.empty()) {
        return ERR_OK;
    }
    revision = kRecordRevision;
    size = static_cast<unsigned int>(bytes.size());
    present = true;
    return ERR_OK;
}

unsigned int CMeasureData::ExtractDataBlock(VREX::CResourceValue& block, unsigned int, CSystemImage::EXTRACT_STATE_T) {
    return ExtractDataBlock(block, mpFunctions.get(), 0);
}

unsigned int CMeasureData::ExtractDataBlock(VREX::CResourceValue& block, CMarkerBaseList* list, unsigned int) {
    return WriteRecord(block, list, false);
}

unsigned int CMeasureData::WriteRecord(VREX::CResourceValue& block, CMarkerBaseList* list, bool propertiesAlone) {
    if (list == nullptr) {
        return ERR_BAD_DATA;
    }
    const std::vector<std::uint8_t> bytes = RecordBuilder(*this).Build(*list, propertiesAlone);
    if (bytes.empty()) {
        return ERR_NOT_FOUND;
    }
    auto* buffer = new char[bytes.size()];
    std::copy(bytes.begin(), bytes.end(), buffer);
    const unsigned int status = block.Set(buffer, static_cast<unsigned int>(bytes.size()),
                                          VREX::CResourceValue::COPY_TYPE_ADOPT, kRecordRevision);
    if (status != ERR_OK) {
        delete[] buffer;  // a refused buffer stays ours
    }
    return status;
}

unsigned int CMeasureData::GetMFuncDataSize(unsigned int type, unsigned int id) const {
    if (type >= kNumMFuncTypes) {
        return 0;
    }
    bool active = false;
    switch (type) {
    case MFUNC_SCRIPT: {
        const CMScript* script = GetMScript(id, active);
        if (script == nullptr) {
            return 0;
        }
        CText text;
        CText parameters;
        script->GetScript(text);
        script->GetScriptParameters(parameters);
        return static_cast<unsigned int>(34 + text.GetLength(CText::CHAR_TYPE_NARROW) +
                                         parameters.GetLength(CText::CHAR_TYPE_NARROW));
    }
    case MFUNC_POLYLINE: {
        const CMPolyLine* poly = GetMPolyLine(id, active);
        return poly == nullptr ? 0 : 8 + 4 * static_cast<unsigned int>(poly->GetPoints().size());
    }
    case MFUNC_ISOTHERM: {
        const CMIsotherm* iso = GetMIsotherm(id, active);
        return iso == nullptr ? 0 : iso->GetColor() == kIsoColorOwn ? 32 : 16;
    }
    default:
        return mMeasDataSize[type];
    }
}

// ============================================================================================
// Reading
// ============================================================================================

class CMeasureData::RecordReader {
public:
    RecordReader(CMeasureData& part, const RecordView& view, unsigned int revision)
        : mPart(part), mView(view), mRevision(revision), mDefaults(part.RequestDefaults()) {}
    ~RecordReader() {
        for (VREX::CServerResource*& group : mGroups) {
            VREX::CloseServerResource(&group);
        }
    }
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    void Read() {
        const RecordView& v = mView;
        const std::uint16_t first = v.U16(2);
        const RecordView header = v.Sub(0, std::min<std::uint16_t>(first, mMeasHdrSize));
        mHeaderSize = std::min<std::uint16_t>(header.U16(4), mMeasFuncHdrSize);
        mPart.mMinMeasRadius = header.U16(6);
        mGlobalProps = header.U16(8);
        ReadGlobalProperties();
        std::uint64_t pos = first;
        while (pos < v.Size()) {
            if (!v.Holds(pos, mHeaderSize)) {
                break;  // an entry that would pass the end of the record ends the reading
            }
            const std::uint16_t next = v.U16(pos);
            std::uint64_t extent = v.Size() - pos;
            if (next != 0) {
                if (next > extent) {
                    break;  // passes the end of the record
                }
                // An entry shorter than its header is read within its length (the fields it
                // lacks read as 0); the walk goes on behind it, so it always moves forward.
                extent = next;
            } else if (mGlobalProps > pos) {
                extent = std::min<std::uint64_t>(extent, mGlobalProps - pos);
            }
            // The last entry runs to the end of the block (or to the global properties), beyond
            // 65535 bytes too: what it holds is read whole.
            ReadEntry(v.Sub(pos, extent));
            if (next == 0) {
                break;
            }
            pos += next;
        }
        CloseMask();
    }

    void Merge() {
        CMarkerBaseList* list = mPart.mpFunctions.get();
        for (CMarkerBase* m = list != nullptr ? list->GetMarkerList() : nullptr; m != nullptr; m = m->GetNext()) {
            auto* pool = dynamic_cast<CMeasureFunc*>(m);
            if (pool == nullptr) {
                continue;
            }
            const auto read = std::find_if(mMade.begin(), mMade.end(), [pool](const std::unique_ptr<CMeasureFunc>& f) {
                return f != nullptr && f->FuncType() == pool->FuncType() && f->Id() == pool->Id();
            });
            if (read == mMade.end()) {
                pool->SetActive(false);
                pool->SetMFROverride(MFR_STATE_UNDEF);
                continue;
            }
            auto* box = dynamic_cast<CMBox*>(pool);
            if (box != nullptr && static_cast<CMBox&>(**read).GetFreeFormState() != CMBox::FREE_FORM_VALID) {
                // The record has no mask for it: CopyContent keeps a mask when the source has
                // none, and an earlier image's mask would stay on the box and be stored again.
                box->SetFreeFormCommand(CMBox::FREE_FORM_CMD_CLEAR);
            }
            // Its status is not asked: the only copy that fails, a script whose parameters leave
            // it no room, cannot happen here. The function read took the pool function's node
            // (both give the same parameters) and kept its script only while the record's
            // parameters, as that node gives them back, leave room for it.
            pool->CopyContent(read->get());
            read->reset();
        }
        // Kept properties of functions that the pool does not hold are dropped.
        auto& kept = mPart.mCarried.functionProperties;
        kept.erase(std::remove_if(kept.begin(), kept.end(),
                                  [this](const CarriedProperties& c) {
                                      bool active = false;
                                      return mPart.GetMFunc(static_cast<MFUNC_TYPE_T>(c.type), c.id, active) ==
                                             nullptr;
                                  }),
                   kept.end());
    }

private:
    struct Shadow {
        std::uint32_t type;      // 12 read as 2
        std::uint32_t recordId;  // the id in the record
        std::uint32_t newId;     // the id given to the function read
        CMeasureFunc* function;
    };
    struct OpenMask {
        bool open = false;
        std::uint32_t ownerRecordId = 0;
        CMBox* box = nullptr;
        std::uint64_t total = 0;   // announced by the first chunk
        std::uint64_t joined = 0;  // the chunks' sizes so far
        std::vector<std::uint8_t> bytes;
    };

    void Log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char line[512];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(line, sizeof line, format, arguments);
        va_end(arguments);
        VREX::SysLogExt::PrintF(2, "%s: %s", kRecordInsertSignature, line);
    }

    static std::uint32_t Normal(std::uint32_t type) { return type == MFUNC_FREEFORM ? MFUNC_BOX : type; }

    const Shadow* Find(std::uint32_t type, std::uint32_t recordId) const {
        const std::uint32_t t = Normal(type);
        for (const Shadow& s : mShadows) {
            if (s.type == t && s.recordId == recordId) {
                return &s;
            }
        }
        return nullptr;
    }

    // The bytes of a property that starts at `start` of `list` (its own view), up to the next
    // one or to `end` for the last; empty when nothing fits.
    static std::vector<std::uint8_t> PropertyBytes(const RecordView& list, std::uint64_t start, std::uint16_t next,
                                                   std::uint64_t end) {
        const std::uint64_t stop = next >= 4 ? start + next : std::min<std::uint64_t>(end, start + kMaxField);
        if (stop < start + 4 || !list.Holds(start, stop - start)) {
            return {};  // not even a property header (found by fuzzing)
        }
        std::vector<std::uint8_t> bytes(list.Data() + start, list.Data() + stop);
        if (next < 4) {
            DropTrailingZeros(bytes, 4);
        }
        return bytes;
    }

    // Bytes that run to the end of what holds them give no length of their own, and the zeros
    // at that end are the room a writer leaves behind the last entry: kept, they would be
    // written back and read again with new room added on every save. So they are dropped, up to
    // the 4-byte boundary after the last byte that is not 0, and `least` bytes stay: the caller
    // passes there what the bytes declare of themselves, whose zeros are data, not room.
    static void DropTrailingZeros(std::vector<std::uint8_t>& bytes, std::size_t least) {
        std::size_t size = bytes.size();
        while (size > least && bytes[size - 1] == 0) {
            --size;
        }
        bytes.resize(std::min(bytes.size(), (size + 3) & ~std::size_t{3}));
    }

    void ReadGlobalProperties() {
        bool grid = false;
        std::uint64_t at = mGlobalProps;
        const std::uint64_t firstEntry = mView.U16(2);
        while (at != 0) {
            if (!mView.Holds(at, 4)) {
                Log("global property at %u passes the end of the record", static_cast<unsigned int>(at));
                break;
            }
            const std::uint16_t type = mView.U16(at);
            const std::uint16_t next = mView.U16(at + 2);
            if (next != 0 && (next < 4 || !mView.Holds(at, next))) {
                Log("global property at %u has a bad length %u", static_cast<unsigned int>(at), next);
                break;
            }
            if (type == kPropGrid) {
                // Each grid property replaces the grid: the last one that fits is the record's.
                grid = ReadGrid(at, next) || grid;
            } else {
                const std::uint64_t end = firstEntry > at ? firstEntry : mView.Size();
                Keep(mPart.mCarried.globalProperties, PropertyBytes(mView, at, next, end), "global property");
            }
            if (next == 0) {
                break;
            }
            at += next;
        }
        if (!grid) {
            mPart.mGridCols = mPart.mGridRows = 0;
            mPart.mGridMask.clear();
            mPart.mGridMap.clear();
            mPart.mGridValid = false;
        }
    }

    bool ReadGrid(std::uint64_t at, std::uint16_t next) {
        const RecordView body = mView.Sub(at + 4, next != 0 ? next - 4u : mView.Size());
        const std::uint16_t cols = body.U16(0);
        const std::uint16_t rows = body.U16(2);
        const std::uint16_t maskSize = body.U16(4);
        if (!body.Holds(8, maskSize)) {
            Log("grid mask of %u bytes passes its property", maskSize);
            return false;
        }
        mPart.mGridMask.clear();
        mPart.mGridMap.clear();
        mPart.mGridValid = false;
        if (maskSize != 0) {
            mPart.SetGridMask(body.Data() + 8, maskSize);
        }
        mPart.SetGridDim(cols, rows);
        return true;
    }

    void Keep(std::vector<std::vector<std::uint8_t>>& into, std::vector<std::uint8_t> bytes, const char* what) {
        if (bytes.empty()) {
            return;
        }
        if (mView.Swapped()) {
            Log("%s of %zu bytes dropped: the record is in the other byte order", what, bytes.size());
            return;
        }
        into.push_back(std::move(bytes));
    }

    void ReadEntry(const RecordView& entry) {
        EntryHeader e = EntryHeader::Read(entry.Sub(0, mHeaderSize));
        const RecordView payload = entry.Sub(mHeaderSize, e.dataSize);
        const RecordView label = entry.Sub(std::uint64_t{mHeaderSize} + e.dataSize, e.labelSize);
        if (payload.Size() != e.dataSize || label.Size() != e.labelSize) {
            Log("function %u of type %u: payload of %u and label of %u bytes pass the entry", e.id, e.type, e.dataSize,
                e.labelSize);
            return;
        }
        // A copy: the shadow list grows below.
        Shadow ownerFound{};
        const Shadow* owner = nullptr;
        if (e.ownerType != 0) {
            const Shadow* found = Find(e.ownerType, e.ownerId);
            if (found != nullptr) {
                ownerFound = *found;
                owner = &ownerFound;
            }
            if (owner == nullptr) {
                mPart.OptionalPrint("Skipping function of type %d id %d due to non existing owner function", e.type,
                                    e.id);
                return;
            }
        }
        if (e.type >= kNumMFuncTypes) {
            mPart.OptionalPrint("Skipping -- function type %d is not supported at all under this software", e.type);
            KeepEntry(entry, owner);
            return;
        }
        // A free-form box is a box: it is counted, bounded and numbered with the boxes, so that a
        // box and a free-form box never get the same new id (the merge would keep only one of
        // them), and a camera that counts no free-form boxes still reads them.
        const std::uint32_t type = Normal(e.type);
        // The count bounds the functions made. Cursors and mask chunks go to their owner and
        // type-10 entries are only kept: none makes a function. A camera configured from its
        // capabilities has no count for them, and every free-form mask would be lost.
        const bool counted = e.type != MFUNC_CURSOR && e.type != MFUNC_MASKBITMAP && e.type != kNoFunctionType;
        if (counted && mCounters[type] >= GetMFuncCount(static_cast<MFUNC_TYPE_T>(type))) {
            mPart.OptionalPrint("Skipping -- already max num functions of type %d id %d", e.type, e.id);
            return;
        }
        if (e.type == MFUNC_NONE) {
            return;
        }
        if (e.type == kNoFunctionType) {
            KeepEntry(entry, owner);  // no function of this software; written back as it came
            return;
        }
        if ((e.revision >> 8) != (mMeasFuncRev[e.type] >> 8)) {
            if (e.type == MFUNC_SPOT) {
                mPart.OptionalPrint("skipped function %u of non-supported version %uh", e.id, e.revision);
            } else if (e.type != MFUNC_POLYLINE && e.type != MFUNC_MASKBITMAP) {
                mPart.OptionalPrint("skipped function %d of non-supported version %uh", e.id, e.revision);
            }
            KeepEntry(entry, owner);
            return;
        }
        if (e.type == MFUNC_CURSOR) {
            ReadCursor(e, payload, owner);
            return;
        }
        if (e.type == MFUNC_MASKBITMAP) {
            ReadMaskChunk(e, payload, owner);
            return;
        }
        std::unique_ptr<CMeasureFunc> made = Make(e, payload, mCounters[type] + 1);
        if (made == nullptr) {
            return;
        }
        CMeasureFunc& f = *made;
        const std::uint32_t newId = f.Id();
        mShadows.push_back({type, e.id, newId, &f});
        ++mCounters[type];
        wchar_t text[CMarkerBase::kLabelLength + 1] = {};
        ReadLabel(label, text);
        f.SetLabel(text);
        if (e.propOffset != 0) {
            ReadEntryProperties(entry, e.propOffset, f);
        }
        if (owner != nullptr) {
            f.SetOwnerFunc(owner->type, owner->newId);
        } else if (e.ownerId != 0) {
            // Without an owner type the id names no function. The setter leaves a field alone
            // for 0, so a stored id 0 keeps the new function's default 1: both mean no owner.
            f.SetOwnerFunc(0, e.ownerId);
        }
        f.SetActive(true);
        std::uint16_t calcMask = e.calcMask;
        if (type == MFUNC_ISOTHERM && (calcMask & 0x2) != 0) {
            calcMask = CMIsotherm::kValidCalcMask;
        }
        f.SetCalcMask(calcMask);
        f.SetPrioFunc(static_cast<MFRidEnum>(e.prio));
        const std::uint16_t local =
            static_cast<std::uint16_t>(e.localMask | (mRevision == 0x100 || mRevision == 0x101 ? 0x40 : 0));
        // The grid flag is bit 0x100 of the stored mask, also when the setter refuses the mask.
        f.SetLocalParamMask(local);
        f.SetUsesGrid((local & CMeasureFunc::kLocalUsesGrid) != 0);
        f.SetLocalEmissivity(e.emissivity);
        f.SetLocalDistance(e.distance);
        f.SetLocalTAmb(e.tamb);
        mMade.push_back(std::move(made));
    }

    // Only the record's last entry (length 0) may be longer than 65535 bytes. Kept entries are
    // written back behind every function in the order read, so it is written last again, with
    // length 0, and is kept whole: only the zeros behind everything it declares (header, payload,
    // label and the properties' own lengths) are dropped. Those declared bytes may end in zeros
    // (an empty label, a label of an even length), and cut, the entry would be refused by the
    // size check on the next read and lost.
    void KeepEntry(const RecordView& entry, const Shadow* owner) {
        std::vector<std::uint8_t> bytes(entry.Data(), entry.Data() + entry.Size());
        if (entry.U16(0) == 0) {
            DropTrailingZeros(bytes, DeclaredSize(entry));
        }
        if (owner != nullptr && bytes.size() >= 18) {
            // The owner is written under its new id.
            bytes[16] = static_cast<std::uint8_t>(owner->newId & 0xFF);
            bytes[17] = static_cast<std::uint8_t>(owner->newId >> 8);
        }
        Keep(mPart.mCarried.entries, std::move(bytes), "entry");
    }

    // The bytes an entry declares: its header, payload and label, and the properties from its
    // property offset with the lengths they give (the last one's header at least).
    std::size_t DeclaredSize(const RecordView& entry) const {
        const EntryHeader e = EntryHeader::Read(entry.Sub(0, mHeaderSize));
        std::uint64_t least = std::uint64_t{mHeaderSize} + e.dataSize + e.labelSize;
        if (e.propOffset != 0) {
            std::uint64_t at = e.propOffset;
            while (entry.Holds(at, 4)) {
                const std::uint16_t next = entry.U16(at + 2);
                least = std::max(least, at + 4);
                if (next < 4 || !entry.Holds(at, next)) {
                    break;
                }
                at += next;
                least = std::max(least, at);
            }
        }
        return static_cast<std::size_t>(std::min<std::uint64_t>(least, entry.Size()));
    }

    void ReadEntryProperties(const RecordView& entry, std::uint16_t offset, CMeasureFunc& f) {
        std::uint64_t at = offset;
        while (true) {
            if (!entry.Holds(at, 4)) {
                Log("property of function %u at %u passes its entry", static_cast<unsigned int>(f.Id()),
                    static_cast<unsigned int>(at));
                return;
            }
            const std::uint16_t type = entry.U16(at);
            const std::uint16_t next = entry.U16(at + 2);
            if (next >= 4 && !entry.Holds(at, next)) {
                Log("property of function %u has a bad length %u", static_cast<unsigned int>(f.Id()), next);
                return;
            }
            if (type == kPropReference && entry.Holds(at + 4, 8)) {
                const float temperature = entry.F32(at + 4);
                mPart.SetReferenceFunc(f.FuncType(), f.Id());
                f.SetReferenceTemp(CTemperature(static_cast<double>(temperature)));
                f.SetReferenceType(static_cast<MFRidEnum>(entry.U16(at + 8)));
            } else {
                // A last property runs to its entry's end, but no further than a 16-bit entry
                // can carry it back.
                std::vector<std::uint8_t> bytes =
                    PropertyBytes(entry, at, next, std::min<std::uint64_t>(entry.Size(), kMaxField));
                if (!bytes.empty() && !mView.Swapped()) {
                    mPart.mCarried.functionProperties.push_back({f.FuncType(), f.Id(), std::move(bytes)});
                } else if (!bytes.empty()) {
                    Log("property of function %u dropped: the record is in the other byte order",
                        static_cast<unsigned int>(f.Id()));
                }
            }
            if (type < 1 || type > 4 || next < 4) {
                return;
            }
            at += next;
        }
    }

    // The group node of a type, when the pool holds the function (type, id) that a function
    // read with that id will be merged into: built below it, the function read takes the pool
    // function's own node (and makes none), so that the merge leaves the pool function its
    // nodes. Null without a tree.
    VREX::CServerResource* Group(std::uint32_t type, std::uint32_t id) {
        bool active = false;
        if (type >= kNumMFuncTypes || mPart.GetMFunc(static_cast<MFUNC_TYPE_T>(type), id, active) == nullptr) {
            return nullptr;
        }
        if (!mGroupLooked[type]) {
            mGroupLooked[type] = true;
            // The part's kept folder, not looked up below the part node: the image's record is
            // read under the image's write lock, and a reader of the part's own nodes holds the
            // part node's lock while it waits for the image.
            mGroups[type] = mPart.mGroups[type];
            if (mGroups[type] != nullptr) {
                mGroups[type]->Open();
            }
        }
        return mGroups[type];
    }

    // The owning data of a function made here: the part itself when it belongs to a measurement
    // set. The merge copies the owner into the pool's function, so a function made without it
    // would take its set's function away from the set (its reports and lookups would go to the
    // image's part).
    CMeasureData* OwningData() const { return mPart.mSetMember ? &mPart : nullptr; }

    std::unique_ptr<CMeasureFunc> Make(const EntryHeader& e, const RecordView& p, std::uint32_t newId) {
        CSystemImageContainer* container = mPart.GetContainer();
        const CSystemImage::SYSIMG_TYPE_T sysimgType = mPart.GetSysimgType();
        CMeasureData* owner = OwningData();
        switch (Normal(e.type)) {
        case MFUNC_SPOT:
            return std::make_unique<CMSpot>(Group(MFUNC_SPOT, newId), container, sysimgType, owner, newId,
                                            static_cast<std::int16_t>(p.U16(0)), static_cast<std::int16_t>(p.U16(2)),
                                            Defaults());
        case MFUNC_BOX:
            return std::make_unique<CMBox>(Group(MFUNC_BOX, newId), container, sysimgType, owner, newId, p.U16(0),
                                           p.U16(2), p.U16(4), p.U16(6), Defaults());
        case MFUNC_CIRCLE: {
            const double xc = p.U16(0);
            const double yc = p.U16(2);
            const double r1 = std::hypot(p.U16(4) - xc, p.U16(6) - yc);
            const double r2 = std::hypot(p.U16(8) - xc, p.U16(10) - yc);
            if (std::fabs(r1 - r2) > 2.0) {
                mPart.OptionalPrint("skipping invalid circle %u r1: %f r2: %f", e.id, r1, r2);
                return nullptr;
            }
            return std::make_unique<CMCircle>(Group(MFUNC_CIRCLE, newId), container, sysimgType, owner, newId,
                                              p.U16(0), p.U16(2), static_cast<int>((r1 + r2) / 2.0), Defaults());
        }
        case MFUNC_LINE:
            return MakeLine(e, p, newId);
        case MFUNC_ISOTHERM:
            return MakeIsotherm(p, newId);
        case MFUNC_REFTEMP: {
            // The stored temperature as it is (the setter would refuse one that is not finite).
            return std::make_unique<CMRef>(Group(MFUNC_REFTEMP, newId), container, sysimgType, owner, newId,
                                           CTemperature(static_cast<double>(p.F32(0))));
        }
        case MFUNC_DIFF: {
            const Shadow* a = Find(p.U16(0), p.U16(2));
            const Shadow* b = Find(p.U16(6), p.U16(8));
            if (a == nullptr || b == nullptr) {
                return nullptr;
            }
            return std::make_unique<CMDiff>(Group(MFUNC_DIFF, newId), container, sysimgType, owner, newId, a->type,
                                            a->newId, p.U16(4), b->type, b->newId, p.U16(10));
        }
        case MFUNC_POLYLINE:
            return MakePolyline(e, p, newId);
        case MFUNC_SCRIPT:
            return MakeScript(e, p, newId);
        default:
            return nullptr;
        }
    }

    std::unique_ptr<CMeasureFunc> MakeLine(const EntryHeader& e, const RecordView& p, std::uint32_t newId) {
        int x1 = p.U16(0);
        int y1 = p.U16(2);
        int x2 = p.U16(4);
        int y2 = p.U16(6);
        // Lines are read from left to right (top to bottom when vertical). The end points are
        // exchanged as pairs, so the line keeps its pixels; the cursor is mirrored after it.
        bool swapped = false;
        std::uint32_t cursor = 0;
        if (x1 > x2) {
            mPart.OptionalPrint("switching line x pos coordinates for line %d", e.id);
            if (y1 > y2) {
                mPart.OptionalPrint("switching line y pos coordinates for line %d", e.id);
            }
            swapped = true;
        } else if (x1 == x2 && y1 > y2) {
            mPart.OptionalPrint("switching line y pos coordinates for line %d", e.id);
            swapped = true;
        }
        if (swapped) {
            std::swap(x1, x2);
            std::swap(y1, y2);
            // The line starts with its cursor at its length, where the stored line began; a
            // cursor entry after it is mirrored against that length.
            cursor = static_cast<std::uint32_t>(CMLineBase::SegmentSteps(x1, y1, x2, y2) - 1);
            mSwapLengths.push_back({newId, cursor});
        }
        return std::make_unique<CMLine>(Group(MFUNC_LINE, newId), mPart.GetContainer(), mPart.GetSysimgType(),
                                        OwningData(), newId, x1, y1, x2, y2, cursor,
                                        Defaults());
    }

    std::unique_ptr<CMeasureFunc> MakeIsotherm(const RecordView& p, std::uint32_t newId) {
        const std::uint16_t type = p.U16(0);
        const std::uint16_t attr = p.U16(2);
        const std::uint16_t color = p.U16(4);
        const std::uint16_t valType = p.U16(6);
        // Only the types of the table can be allowed; an attribute or colour beyond its table is
        // ignored by the isotherm, which then keeps its default.
        if (type > MF_ISO_FIXSCALE_BELOW || (CMIsotherm::GetAllowedTypes() & (1u << type)) == 0) {
            return nullptr;
        }
        YCBCR_T colour{p.U8(16), p.U8(17), p.U8(18)};
        const YCBCR_T* own = color == MF_ISO_COL_YCBCR ? &colour : nullptr;
        CMeasureData* owner = OwningData();
        if (valType == 2) {
            const float high = p.F32(8);
            const float low = p.F32(12);
            // The levels as stored; the setter takes infinities and passes over a NaN.
            auto iso = std::make_unique<CMIsotherm>(
                Group(MFUNC_ISOTHERM, newId), mPart.GetContainer(), mPart.GetSysimgType(), owner, newId,
                static_cast<MFIsoType>(type), static_cast<MFIsoAttr>(attr), static_cast<MFIsoCol>(color), own, -1, -1, 0,
                high, low);
            iso->SetIsothermT(MF_ISO_KEEP, MF_ISO_ATTR_KEEP, MF_ISO_COL_KEEP, nullptr, high, low, false);
            return iso;
        }
        return std::make_unique<CMIsotherm>(Group(MFUNC_ISOTHERM, newId), mPart.GetContainer(), mPart.GetSysimgType(),
                                            owner, newId, static_cast<MFIsoType>(type), static_cast<MFIsoAttr>(attr),
                                            static_cast<MFIsoCol>(color), own, p.I32(8), p.I32(12), 0, 0.0f, 0.0f);
    }

    std::unique_ptr<CMeasureFunc> MakePolyline(const EntryHeader& e, const RecordView& p, std::uint32_t newId) {
        const std::uint16_t count = p.U16(0);
        const std::uint16_t first = p.U16(2);
        const std::uint16_t pointSize = p.U16(4);
        if (pointSize != 4) {
            mPart.OptionalPrint("skipped function %d (MF_POLYLINE): Expected point data size %u, but got %zu", e.id, 4u,
                                static_cast<std::size_t>(pointSize));
            return nullptr;
        }
        if (!p.Holds(first, std::uint64_t{count} * 4)) {
            Log("polyline %u: %u points pass its payload", e.id, count);
            return nullptr;
        }
        std::vector<MF_POLYPT_FUNC_DEF_DATA_T> points(count);
        for (std::size_t k = 0; k < count; ++k) {
            points[k].x = static_cast<std::int16_t>(p.U16(first + 4 * k));
            points[k].y = static_cast<std::int16_t>(p.U16(first + 4 * k + 2));
        }
        return std::make_unique<CMPolyLine>(Group(MFUNC_POLYLINE, newId), mPart.GetContainer(), mPart.GetSysimgType(),
                                            OwningData(), newId, points.data(), points.size(),
                                            0, Defaults());
    }

    // A text of the script payload: empty for offset 0; false when it is not 0-terminated
    // inside the payload.
    static bool ScriptText(const RecordView& p, std::uint32_t offset, std::uint32_t size, std::string& text) {
        text.clear();
        if (offset == 0) {
            return true;
        }
        if (size == 0 || !p.Holds(offset, size)) {
            return false;
        }
        const auto* begin = reinterpret_cast<const char*>(p.Data() + offset);
        const auto* end = static_cast<const char*>(std::memchr(begin, 0, size));
        if (end == nullptr) {
            return false;
        }
        text.assign(begin, end);
        return true;
    }

    std::unique_ptr<CMeasureFunc> MakeScript(const EntryHeader& e, const RecordView& p, std::uint32_t newId) {
        std::string script;
        std::string parameters;
        if (!ScriptText(p, p.U32(4), p.U32(8), script) || !ScriptText(p, p.U32(20), p.U32(24), parameters)) {
            Log("script %u: a text is not held by its payload; skipped", e.id);
            return nullptr;
        }
        VREX::CServerResource* group = Group(MFUNC_SCRIPT, newId);
        bool active = false;
        if (CMScript* pool = group != nullptr ? mPart.GetMScript(newId, active) : nullptr; pool != nullptr) {
            // The function read takes over the pool function's node, whose "paramIn" still
            // holds the pool function's parameters; the record's replace them. Only here: the
            // constructor keeps what a node found in place holds (a pool built again keeps the
            // parameters of its inactive scripts, which no record carries).
            pool->CleanParameters();
        }
        auto made = std::make_unique<CMScript>(group, mPart.GetContainer(),
                                               mPart.GetSysimgType(), OwningData(), newId,
                                               CText(script.c_str()), nullptr, 0, CText(parameters.c_str()),
                                               Defaults());
        // The function keeps its texts only within the script bound; what that drops is logged.
        // Parameters that "paramIn" refuses as unsafe (a "chainload" line, a path that leaves
        // it) are not loaded either, and that drop has no line of its own.
        if (parameters.size() > CMScript::kMaxTextBytes) {
            Log("script %u: parameters of %zu bytes are over the bound; dropped", e.id, parameters.size());
        }
        CText kept;
        made->GetScript(kept);
        if (!script.empty() && kept.IsEmpty()) {
            Log("script %u: no room for the script beside its parameters; script dropped", e.id);
        }
        return made;
    }

    void ReadCursor(const EntryHeader& e, const RecordView& p, const Shadow* owner) {
        if (owner == nullptr || (owner->type != MFUNC_LINE && owner->type != MFUNC_POLYLINE)) {
            mPart.OptionalPrint("skipped cursor %d since owner line has not been created yet... ERROR!!", e.id);
            return;
        }
        std::uint32_t pos = p.U32(0);
        // A line read the other way round keeps its pixels: its cursor is mirrored onto the same
        // pixel. The length is the line's own; a polyline of the same id is another function.
        if (owner->type == MFUNC_LINE) {
            for (const auto& swap : mSwapLengths) {
                if (swap.first == owner->newId && swap.second >= pos) {
                    pos = swap.second - pos;
                    mPart.OptionalPrint("adjusting cursor pos because line coordinates swapped: %d",
                                        static_cast<int>(pos));
                }
            }
        }
        // The position is kept as it was stored, also one beyond the steps of its line: the
        // value under the cursor is read only while it lies on the walked pixels.
        if (owner->type == MFUNC_LINE) {
            static_cast<CMLine*>(owner->function)->RestoreCursor(pos);
        } else {
            static_cast<CMPolyLine*>(owner->function)->RestoreCursor(pos);
        }
    }

    // Mask chunks of one box are joined in order. The first chunk announces the whole mask
    // (chunk and the bytes after it); the chunk whose remainder is 0 closes it, and the joined
    // size must then be the announced one. A mask still open when the record ends is dropped.
    void ReadMaskChunk(const EntryHeader& e, const RecordView& p, const Shadow* owner) {
        if (p.Size() < 8 || p.U32(0) != 1) {
            return;  // only chunks of type 1
        }
        auto* box = owner != nullptr ? dynamic_cast<CMBox*>(owner->function) : nullptr;
        if (box == nullptr) {
            mPart.OptionalPrint("skipped mask bitmap %d since owner box has not been created yet... ERROR!!", e.id);
            return;
        }
        const std::uint64_t chunk = p.Size() - 8;
        const std::uint64_t remaining = p.U32(4);
        if (mMask.open && mMask.ownerRecordId != e.ownerId) {
            // The open mask is dropped and this chunk skipped.
            mPart.OptionalPrint("skipped mask bitmap %d since owner box is wrong ... ERROR!!", e.id);
            mMask = OpenMask();
            return;
        }
        if (!mMask.open) {
            int x = 0;
            int y = 0;
            int w = 0;
            int h = 0;
            box->GetPos(x, y, w, h);
            const std::uint64_t allowed = (static_cast<std::uint64_t>(std::max(w, 0)) * std::max(h, 0) + 7) / 8;
            const std::uint64_t total = chunk + remaining;
            if (total == 0 || total > allowed) {
                Log("mask of box %u announces %llu bytes; the box takes %llu", e.ownerId,
                    static_cast<unsigned long long>(total), static_cast<unsigned long long>(allowed));
                return;
            }
            mMask.open = true;
            mMask.ownerRecordId = e.ownerId;
            mMask.box = box;
            mMask.total = total;
            mMask.bytes.reserve(static_cast<std::size_t>(total));
        }
        // Bytes beyond the announced size are counted, not kept: they would pass the mask's
        // buffer, and the joined size is wrong already.
        if (mMask.joined + chunk <= mMask.total) {
            mMask.bytes.insert(mMask.bytes.end(), p.Data() + 8, p.Data() + 8 + chunk);
        }
        mMask.joined += chunk;
        if (remaining == 0) {
            if (mMask.joined != mMask.total) {
                mPart.OptionalPrint("mask bitmap %u size wrong. should be %u but is %u ERROR!!", e.id,
                                    static_cast<unsigned int>(mMask.total), static_cast<unsigned int>(mMask.joined));
            } else {
                mMask.box->SetFreeFormMask(mMask.bytes.data(), static_cast<unsigned int>(mMask.bytes.size()));
            }
            mMask = OpenMask();
        }
    }

    void CloseMask() { mMask = OpenMask(); }

    CMeasureData& mPart;
    const RecordView& mView;
    const unsigned int mRevision;
    const MeasureDefaults* Defaults() const { return mDefaults ? &*mDefaults : nullptr; }
    // The image's values the functions read from the record start from (empty without basic
    // data).
    std::optional<MeasureDefaults> mDefaults;
    std::uint16_t mHeaderSize = 0;
    std::uint16_t mGlobalProps = 0;
    std::uint32_t mCounters[kNumMFuncTypes] = {};
    std::vector<Shadow> mShadows;
    std::vector<std::unique_ptr<CMeasureFunc>> mMade;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> mSwapLengths;  // lines read turned round: new id, steps
    OpenMask mMask;
    VREX::CServerResource* mGroups[kNumMFuncTypes] = {};  // opened by Group
    bool mGroupLooked[kNumMFuncTypes] = {};
};

unsigned int CMeasureData::InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) {
    char* data = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    const unsigned int status = block.GetTransparent(&data, length, revision, VREX::CResourceValue::COPY_TYPE_COPY);
    if (status != ERR_OK) {
        VREX::SysLogExt::PrintF(2, "%s[%p](val=%p, eLockAndNotify=%u): res", kRecordInsertSignature, static_cast<void*>(this),
                                static_cast<void*>(&block), static_cast<unsigned int>(lockNotify));
        return status;
    }
    const std::unique_ptr<char[]> owned(data);
    if ((revision & ~0xFFu) != 0x100) {
        VREX::SysLogExt::PrintF(2, "%s[%p](val=%p, eLockAndNotify=%u): ERR_BAD_DATA", kRecordInsertSignature,
                                static_cast<void*>(this), static_cast<void*>(&block),
                                static_cast<unsigned int>(lockNotify));
        return ERR_BAD_DATA;
    }
    if (length == 0 || data == nullptr) {
        return ERR_OK;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    const bool swapped = length >= 2 && bytes[0] == 0x00 && bytes[1] == 0x01;
    const RecordView view(bytes, length, swapped);
    mCarried = Carried();
    mReference = Reference();
    RecordReader reader(*this, view, revision);
    reader.Read();
    reader.Merge();
    if (GetPrintOnInsert()) {
        PrintData(0, nullptr);
    }
    UpdateInsertCount();
    Updated(nullptr);
    return ERR_OK;
}

// ============================================================================================
// Printing
// ============================================================================================

namespace {

constexpr std::uint32_t kRecordRead = SI_FLAG_READ;

const SI_STRUCT_METADATA_T kRecordHeaderFields[] = {
    {"endianTest", SI_USHORT, kRecordRead, 0},   {"firstFuncOffset", SI_USHORT, kRecordRead, 0},
    {"funcDefHdrSize", SI_USHORT, kRecordRead, 0}, {"minMeasRadius", SI_USHORT, kRecordRead, 0},
    {"propOffset", SI_USHORT, kRecordRead, 0},   {kSiPadName, SI_USHORT, kRecordRead, 0},
    {nullptr, 0, 0, 0},
};
const SI_STRUCT_METADATA_T kRecordPropertyFields[] = {
    {"type", SI_USHORT, kRecordRead, 0}, {"nextProp", SI_USHORT, kRecordRead, 0}, {nullptr, 0, 0, 0}};
const SI_STRUCT_METADATA_T kGridFields[] = {
    {"cols", SI_USHORT, kRecordRead, 0}, {"rows", SI_USHORT, kRecordRead, 0}, {"maskSize", SI_USHORT, kRecordRead, 0},
    {kSiPadName, SI_USHORT, kRecordRead, 0}, {nullptr, 0, 0, 0}};
const SI_STRUCT_METADATA_T kRecordEntryFields[] = {
    {"nextFuncOffset", SI_USHORT, kRecordRead, 0}, {"typeDepFormatRev", SI_USHORT, kRecordRead, 0},
    {"typeDepDataSize", SI_USHORT, kRecordRead, 0}, {"labelSize", SI_USHORT, kRecordRead, 0},
    {"propOffset", SI_USHORT, kRecordRead, 0},     {"measFuncType", SI_USHORT, kRecordRead, 0},
    {"measFuncId", SI_USHORT, kRecordRead, 0},     {"ownerFuncType", SI_USHORT, kRecordRead, 0},
    {"ownerFuncId", SI_USHORT, kRecordRead, 0},    {"measCalcMask", SI_USHORT, kRecordRead, 0},
    {"measPrioRes", SI_USHORT, kRecordRead, 0},    {"localParamMask", SI_USHORT, kRecordRead, 0},
    {"emiss", SI_FLOAT, kRecordRead, 0},           {"dist", SI_FLOAT, kRecordRead, 0},
    {"tAmb", SI_FLOAT, kRecordRead, 0},            {nullptr, 0, 0, 0},
};
const SI_STRUCT_METADATA_T kBoxFields[] = {{"x", SI_USHORT, kRecordRead, 0},     {"y", SI_USHORT, kRecordRead, 0},
                                           {"width", SI_USHORT, kRecordRead, 0}, {"height", SI_USHORT, kRecordRead, 0},
                                           {nullptr, 0, 0, 0}};
const SI_STRUCT_METADATA_T kSpotFields[] = {
    {"x", SI_USHORT, kRecordRead, 0}, {"y", SI_USHORT, kRecordRead, 0}, {nullptr, 0, 0, 0}};
const SI_STRUCT_METADATA_T kEllipseFields[] = {
    {"xcentre", SI_USHORT, kRecordRead, 0}, {"ycentre", SI_USHORT, kRecordRead, 0}, {"x1", SI_USHORT, kRecordRead, 0},
    {"y1", SI_USHORT, kRecordRead, 0},      {"x2", SI_USHORT, kRecordRead, 0},      {"y2", SI_USHORT, kRecordRead, 0},
    {nullptr, 0, 0, 0}};
const SI_STRUCT_METADATA_T kLineFields[] = {{"xstart", SI_USHORT, kRecordRead, 0}, {"ystart", SI_USHORT, kRecordRead, 0},
                                            {"xend", SI_USHORT, kRecordRead, 0},   {"yend", SI_USHORT, kRecordRead, 0},
                                            {nullptr, 0, 0, 0}};
const SI_STRUCT_METADATA_T kCursorFields[] = {{"pos", SI_ULONG, kRecordRead, 0}, {nullptr, 0, 0, 0}};
const SI_STRUCT_METADATA_T kIsothermFields[] = {
    {"type", SI_USHORT, kRecordRead, 0}, {"attr", SI_USHORT, kRecordRead, 0}, {"color", SI_USHORT, kRecordRead, 0},
    {"valType", SI_USHORT, kRecordRead, 0}, {"high", SI_SLONG, kRecordRead, 0}, {"low", SI_SLONG, kRecordRead, 0},
    {nullptr, 0, 0, 0}};
const SI_STRUCT_METADATA_T kReferenceFields[] = {{"temperature", SI_FLOAT, kRecordRead, 0}, {nullptr, 0, 0, 0}};
const SI_STRUCT_METADATA_T kDifferenceFields[] = {
    {"funcTypeA", SI_USHORT, kRecordRead, 0}, {"funcIdA", SI_USHORT, kRecordRead, 0}, {"funcResA", SI_USHORT, kRecordRead, 0},
    {"funcTypeB", SI_USHORT, kRecordRead, 0}, {"funcIdB", SI_USHORT, kRecordRead, 0}, {"funcResB", SI_USHORT, kRecordRead, 0},
    {nullptr, 0, 0, 0}};
const SI_STRUCT_METADATA_T kPolyFields[] = {
    {"numPoints", SI_USHORT, kRecordRead, 0}, {"firstPointOffset", SI_USHORT, kRecordRead, 0},
    {"pointDataSize", SI_USHORT, kRecordRead, 0}, {kSiPadName, SI_USHORT, kRecordRead, 0}, {nullptr, 0, 0, 0}};
const SI_STRUCT_METADATA_T kPointFields[] = {
    {"x", SI_SSHORT, kRecordRead, 0}, {"y", SI_SSHORT, kRecordRead, 0}, {nullptr, 0, 0, 0}};
const SI_STRUCT_METADATA_T kMaskFields[] = {
    {"type", SI_ULONG, kRecordRead, 0}, {"sizeRemaining", SI_ULONG, kRecordRead, 0}, {nullptr, 0, 0, 0}};
const SI_STRUCT_METADATA_T kPropRefFields[] = {
    {"temp", SI_FLOAT, kRecordRead, 0}, {"type", SI_USHORT, kRecordRead, 0}, {kSiPadName, SI_USHORT, kRecordRead, 0}, {nullptr, 0, 0, 0}};

struct PayloadName {
    const char* name;
    const SI_STRUCT_METADATA_T* fields;
};

PayloadName PayloadOf(std::uint16_t type) {
    switch (type) {
    case MFUNC_SPOT:
        return {"MF_SPOT_FUNC_DEF_DATA_T {", kSpotFields};
    case MFUNC_BOX:
    case MFUNC_FREEFORM:
        return {"MF_BOX_FUNC_DEF_DATA_T {", kBoxFields};
    case MFUNC_CIRCLE:
        return {"MF_ELLIPSE_FUNC_DEF_DATA_T {", kEllipseFields};
    case MFUNC_LINE:
        return {"MF_LINE_FUNC_DEF_DATA_T {", kLineFields};
    case MFUNC_CURSOR:
        return {"MF_CURSOR_FUNC_DEF_DATA_T {", kCursorFields};
    case MFUNC_ISOTHERM:
        return {"MF_ISOTHERM_FUNC_DEF_DATA_T {", kIsothermFields};
    case MFUNC_REFTEMP:
        return {"MF_REFERENCE_FUNC_DEF_DATA_T {", kReferenceFields};
    case MFUNC_DIFF:
        return {"MF_DIFFERENCE_FUNC_DEF_DATA_T {", kDifferenceFields};
    case MFUNC_POLYLINE:
        return {"MF_POLY_FUNC_DEF_DATA_T {", kPolyFields};
    case MFUNC_MASKBITMAP:
        return {"MF_MASK_BITMAP_FUNC_DEF_DATA_T {", kMaskFields};
    default:
        return {nullptr, nullptr};
    }
}

}  // namespace

unsigned int CMeasureData::PrintData(unsigned int level, PRINT_FUNC_T print) {
    if (print == nullptr) {
        print = mDoPrint;
    }
    if (mpFunctions == nullptr) {
        return ERR_OK;
    }
    const std::vector<std::uint8_t> bytes = RecordBuilder(*this).Build(*mpFunctions);
    const unsigned int revision = kRecordRevision;  // what ExtractDataBlock hands on
    if ((revision & ~0xFFu) != 0x100) {
        VREX::SysLogExt::PrintF(2, "%s[%p](pData=%p, size=%u, rev=%u): ERR_BAD_DATA", kRecordPrintSignature,
                                static_cast<const void*>(this), static_cast<const void*>(bytes.data()),
                                static_cast<unsigned int>(bytes.size()), revision);
        return ERR_BAD_DATA;
    }
    const RecordView v(bytes.data(), bytes.size(), false);
    const auto block = [&](const char* name, std::uint64_t at, const SI_STRUCT_METADATA_T* fields) {
        print(level, "%s", name);
        CSystemImagePart::PrintData(level + 1, bytes.data() + at, bytes.size() - std::min<std::size_t>(at, bytes.size()),
                                    fields, print);
        print(level, "}");
    };
    // Bytes without a structure (grid mask, label, mask chunk): their name, then the bytes.
    const auto raw = [&](const char* name, std::uint64_t at, std::uint64_t count) {
        if (count != 0 && v.Holds(at, count)) {
            PrintDataTyped<unsigned char>(level, bytes.data() + at, static_cast<std::uint32_t>(count), "%u", "UCHAR",
                                          name, print);
        }
    };
    if (bytes.empty()) {
        return ERR_OK;
    }
    block("MEASURE_HDR_T {", 0, kRecordHeaderFields);
    for (std::uint64_t at = v.U16(8); at != 0 && v.Holds(at, 4);) {
        block("MF_PROPERTY_HDR {", at, kRecordPropertyFields);
        if (v.U16(at) == kPropGrid && v.Holds(at + 4, 8)) {
            block("MH_PROP_GRID_T {", at + 4, kGridFields);
            raw("grid data", at + 12, v.U16(at + 8));
        }
        const std::uint16_t next = v.U16(at + 2);
        if (next < 4) {
            break;
        }
        at += next;
    }
    for (std::uint64_t at = v.U16(2); v.Holds(at, mMeasFuncHdrSize);) {
        const EntryHeader e = EntryHeader::Read(v.Sub(at, mMeasFuncHdrSize));
        block("MEASFUNC_HDR_T {", at, kRecordEntryFields);
        const std::uint64_t payload = at + mMeasFuncHdrSize;
        const PayloadName named = PayloadOf(e.type);
        if (named.name != nullptr && v.Holds(payload, e.dataSize)) {
            block(named.name, payload, named.fields);
            if (e.type == MFUNC_POLYLINE) {
                for (std::uint16_t k = 0; k < v.U16(payload) && v.Holds(payload + 8 + 4 * k, 4); ++k) {
                    block("MF_POLYPT_FUNC_DEF_DATA_T {", payload + 8 + 4 * k, kPointFields);
                }
            } else if (e.type == MFUNC_MASKBITMAP && e.dataSize > 8) {
                raw("bitmap data", payload + 8, e.dataSize - 8u);
            }
        }
        raw("label data", payload + e.dataSize, e.labelSize);
        if (e.propOffset != 0 && v.Holds(at + e.propOffset, 12) && v.U16(at + e.propOffset) == kPropReference) {
            block("MF_PROPERTY_HDR {", at + e.propOffset, kRecordPropertyFields);
            block("MF_PROP_REF_T {", at + e.propOffset + 4, kPropRefFields);
        }
        if (e.next == 0) {
            break;
        }
        at += e.next;
    }
    return ERR_OK;
}
