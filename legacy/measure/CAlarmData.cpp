/*
 * Holds the alarms of one system image part and translates them to and from a packed binary
 * record. Init takes the count for each kind, makes that many numbered alarms and keeps them in
 * one list; from then on an insert refills these same objects, while Push and Pop save and restore
 * the list. An incoming record is parsed completely before an alarm changes, and an outgoing one
 * is built from the active alarms. When an insert had to skip entries, the received bytes are kept
 * as well, and extraction chooses between the two. The counts are static, so all parts share them.
 */
#include "legacy/measure/CAlarmData.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "legacy/measure/CAHumidity.h"
#include "legacy/measure/CAInsulation.h"
#include "legacy/measure/CAMeasFunc.h"
#include "legacy/measure/CMarkerBase.h"
#include "legacy/measure/detail/RecordBytes.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/supervisor/CSystemCapability.h"
#include "legacy/supervisor/CSystemConfig.h"
#include "legacy/systemimage/detail/RecordBytes.h"

using measure_detail::RecordView;
using measure_detail::RecordWriter;

// Indexed by alarm type. Each size must equal what ReadDefinition reads and BuildRecord writes for
// that type: six 16-bit fields and one float make 16 for a measurement function, four 16-bit
// fields and four floats make 24 for the other two.
const std::uint16_t CAlarmData::mAlarmDataSize[4] = {0, 16, 24, 24};
// Written into an entry as its format revision. The reader compares the high byte alone, so an
// entry of revision 0x105 is read like one of 0x100, while a changed high byte here would make the
// reader skip what BuildRecord writes.
const std::uint16_t CAlarmData::mAlarmRev[4] = {0, 0x100, 0x100, 0x100};

namespace {

// Sizes in bytes as packed in the record, with no alignment between entries. A
// measurement-function entry with an empty label takes 16 + 16 + 8 + 18 = 58 bytes, so after an
// entry at 8 the next one starts at 66, which is no multiple of 4; its fields cannot be reached by
// casting to a struct.
constexpr std::size_t kRecordHeaderSize = 8;
constexpr std::size_t kEntryHeaderSize = 16;
constexpr std::size_t kPropertyHeaderSize = 4;
constexpr std::uint16_t kPropBeep = 1;
constexpr std::uint16_t kPropTransient = 2;
constexpr std::size_t kBeepSize = 2;
constexpr std::size_t kTransientSize = 8;
// Both properties with their headers: 4 + 2 + 4 + 8 = 18 bytes, which BuildRecord adds to each
// entry it writes.
constexpr std::size_t kPropertiesSize = kPropertyHeaderSize + kBeepSize + kPropertyHeaderSize + kTransientSize;
// A type node below the part node: a folder of numbered alarms.
constexpr unsigned int kTypeNodeAttr = 0x80040000u;

const char* const kInsertSignature =
    "virtual ULONG CAlarmData::InsertDataBlock(VREX::CResourceValue &, CSystemImagePart::LOCK_NOTIFY_T)";
const char* const kPrintSignature = "virtual ULONG CAlarmData::PrintData(const ULONG, fpPrintMeta)";

// The kinds with a class, in list order, with their resource names.
struct Kind {
    ALARM_TYPE_T type;
    const char* name;
};
// The order must follow the type values. CreateAlarms stores a kind's node under its index in this
// table, and InsertDataBlock finds the node again under the type minus 1.
const Kind kKinds[] = {
    {ALARM_TYPE_MEASFUNC, "measfunc"}, {ALARM_TYPE_HUMIDITY, "humidity"}, {ALARM_TYPE_INSULATION, "insulation"}};

// Without a name this is the root of the alarm settings; a leaf is placed below the kind, so
// "humidity" with "maxCount" leads to the maxCount of the humidity node.
VREX::CResourcePath KindPath(const char* name, const char* leaf = nullptr) {
    VREX::CResourcePath path("image.sysimg.alarms");
    if (name != nullptr) {
        path.Append(VREX::CResourcePath(name));
    }
    if (leaf != nullptr) {
        path.Append(VREX::CResourcePath(leaf));
    }
    return path;
}

// labelSize of a label of `length` characters: 4 x (length + 1) rounded up to 8.
std::uint16_t LabelSize(std::size_t length) {
    // The needed size is a multiple of 4, so adding 4 and clearing the low three bits rounds it
    // up: lengths 0 and 1 give 8, lengths 2 and 3 give 16.
    return static_cast<std::uint16_t>((4 * length + 8) & ~std::size_t{7});
}

// Stops at kLabelLength as well as at the terminator, so a label that fills its whole length is
// not read past its end.
std::size_t LabelLength(const wchar_t* label) {
    std::size_t n = 0;
    while (n < CMarkerBase::kLabelLength && label[n] != L'\0') {
        ++n;
    }
    return n;
}

// One entry of a record, read and checked, before any alarm is made from it.
struct ParsedAlarm {
    ALARM_TYPE_T type = ALARM_TYPE_NONE;
    AM_ALARM_CONDITION condition = AM_ALARM_BELOW;
    unsigned int isoIndicatorId = 0;
    std::uint16_t flags = 0;
    // measurement-function alarm
    MFUNC_TYPE_T funcType = MFUNC_NONE;
    unsigned int funcId = 0;
    MFRidEnum resultType = MFR_NONE;
    float threshold = 0.0f;
    // humidity alarm: atmosphere, humidity, level; insulation alarm: indoor, outdoor, factor
    float air[3] = {};
    unsigned int boxId = 0;
    float coverageThreshold = 0.0f;
    // The has... members tell a missing item from one stored as zero. InsertDataBlock sets just
    // the items that were present and otherwise leaves what the new alarm was constructed with.
    bool hasLabel = false;
    // One element longer than the longest label and zeroed, so a label copied up to the limit
    // still ends in a terminator.
    wchar_t label[CMarkerBase::kLabelLength + 1] = {};
    bool hasBeep = false;
    bool audioBeep = false;
    bool visualBeep = false;
    bool hasTransient = false;
    std::uint32_t duration = 0;
    float hysteresis = 0.0f;
};

// A signed 16-bit field widened to the alarm's 32-bit setting: a stored -1 stays -1.
unsigned int SignedSetting(std::uint16_t field) {
    // BuildRecord cuts these settings to 16 bits, so 0xFFFFFFFF is stored as 0xFFFF and becomes
    // 0xFFFFFFFF again here; widening it unsigned would give 65535. Settings from -32768 to 32767
    // survive the round trip.
    return static_cast<unsigned int>(static_cast<std::int32_t>(static_cast<std::int16_t>(field)));
}

// The definition record of an entry: the first bytes (at most the type's size) copied into a
// zeroed record, read in host order.
void ReadDefinition(const RecordView& definition, ParsedAlarm& a) {
    // Offsets count from the start of the definition. Fields the record did not store read as 0: a
    // measurement-function definition of 12 bytes still yields its flags at 10, but a threshold of
    // 0.0.
    switch (a.type) {
    case ALARM_TYPE_MEASFUNC:
        a.condition = static_cast<AM_ALARM_CONDITION>(definition.U16(0));
        a.isoIndicatorId = SignedSetting(definition.U16(2));
        a.funcType = static_cast<MFUNC_TYPE_T>(SignedSetting(definition.U16(4)));
        a.funcId = SignedSetting(definition.U16(6));
        a.resultType = static_cast<MFRidEnum>(SignedSetting(definition.U16(8)));
        a.flags = definition.U16(10);
        a.threshold = definition.F32(12);
        break;
    case ALARM_TYPE_HUMIDITY:
        a.condition = static_cast<AM_ALARM_CONDITION>(definition.U16(0));
        a.isoIndicatorId = SignedSetting(definition.U16(2));
        a.air[0] = definition.F32(4);
        a.air[1] = definition.F32(8);
        a.air[2] = definition.F32(12);
        a.flags = definition.U16(16);
        a.boxId = SignedSetting(definition.U16(18));
        a.coverageThreshold = definition.F32(20);
        break;
    case ALARM_TYPE_INSULATION:
        a.air[0] = definition.F32(0);
        a.air[1] = definition.F32(4);
        a.air[2] = definition.F32(8);
        a.isoIndicatorId = SignedSetting(definition.U16(12));
        a.flags = definition.U16(14);
        // Bytes 16 and 17 are passed over. BuildRecord writes a 0 there, which keeps the box id at
        // 18.
        a.boxId = SignedSetting(definition.U16(18));
        a.coverageThreshold = definition.F32(20);
        break;
    default:
        break;
    }
}

}  // namespace

// Static storage starts at 0, and ReadCountsFromCapabilities takes 0 to mean that a count is still
// to be filled in. Each count is atomic by itself; nothing ties the counts of different types
// together.
std::atomic<std::uint16_t> CAlarmData::mNumFun[kNumAlarmTypes];

// --- Reading a record -------------------------------------------------------------------------

// Reads a whole record into ParsedAlarm entries; nothing of the part changes until the record
// has passed.
class CAlarmData::RecordReader {
public:
    RecordReader(CAlarmData& part, const RecordView& view) : mPart(part), mView(view) {}

    // The first error ends the read, and the caller then drops the entries gathered so far. A
    // skipped entry is no error: it is left out, noted in mSkipped, and the walk goes on.
    unsigned int Read() {
        if (mView.Size() < 4) {
            return ERR_BAD_DATA;  // no room for the byte-order mark and the first offset
        }
        // Read as signed, so a stored 0x8000 or more comes out negative and refuses the record.
        const auto firstFuncOffset = static_cast<std::int16_t>(mView.U16(2));
        if (firstFuncOffset < 0) {
            return ERR_BAD_DATA;
        }
        // A header shorter than 8 bytes is accepted, with its missing fields read as 0. With a
        // first offset of 6, the entry header size at byte 4 is still present and the entries
        // start at 6.
        const std::size_t headerBytes = std::min<std::size_t>(static_cast<std::size_t>(firstFuncOffset),
                                                              kRecordHeaderSize);
        if (!mView.Holds(0, headerBytes)) {
            return ERR_BAD_DATA;
        }
        const auto entryHeaderSize = static_cast<std::int16_t>(Copied(0, headerBytes, kRecordHeaderSize).U16(4));
        if (entryHeaderSize < 0) {
            return ERR_BAD_DATA;
        }
        mEntryHeaderSize = std::min<std::size_t>(static_cast<std::size_t>(entryHeaderSize), kEntryHeaderSize);
        std::uint64_t start = headerBytes;
        // Offsets are relative to the entry that holds them: 58 in the entry at 8 leads to 66.
        // Since an offset of 0 sets last, next is at least 1 when it is added, so start grows on
        // each turn and the walk ends whatever the record says.
        while (start < mView.Size()) {
            bool last = false;
            std::uint64_t next = 0;
            if (const unsigned int status = ReadEntry(start, last, next); status != ERR_OK) {
                return status;
            }
            if (last) {
                break;
            }
            // An offset that leads past the end ends the walk with the entries read so far.
            start += next;
        }
        return ERR_OK;
    }

    const std::vector<ParsedAlarm>& Alarms() const { return mAlarms; }
    bool Skipped() const { return mSkipped; }

private:
    // `size` bytes at offset copied into a zeroed buffer of `capacity` bytes, as a view.
    RecordView Copied(std::uint64_t offset, std::size_t size, std::size_t capacity) {
        // The buffer is shared between calls, so a view returned earlier stops showing its own
        // bytes at the next call. ReadEntry therefore takes its header fields into locals before
        // it copies the definition. The caller must have checked that the source range lies in the
        // record.
        mScratch.assign(capacity, 0);
        std::memcpy(mScratch.data(), mView.Data() + offset, std::min(size, capacity));
        return RecordView(mScratch.data(), mScratch.size(), mView.Swapped());
    }

    // Both outputs are set before the content is judged, so an entry skipped with ERR_OK still
    // leads the walk to the following one. An accepted entry is parsed into a local and appended
    // at the very end, once its definition, label and properties have passed.
    unsigned int ReadEntry(std::uint64_t start, bool& last, std::uint64_t& next) {
        if (!mView.Holds(start, mEntryHeaderSize)) {
            return ERR_BAD_DATA;
        }
        const RecordView header = Copied(start, mEntryHeaderSize, kEntryHeaderSize);
        next = header.U16(0);
        last = next == 0;
        const std::uint16_t revision = header.U16(2);
        const auto dataSize = static_cast<std::int16_t>(header.U16(4));
        const auto labelSize = static_cast<std::int16_t>(header.U16(6));
        const auto propOffset = static_cast<std::int16_t>(header.U16(8));
        // The type is read unsigned: a negative type would index the count tables before their
        // start; this way it is skipped as not supported (and printed as 65535 and up).
        const std::uint16_t type = header.U16(10);
        const auto storedId = static_cast<std::int16_t>(header.U16(12));
        if (type > ALARM_TYPE_INSULATION) {
            mPart.OptionalPrint("Skipping -- function type %d is not supported at all under this software", type);
            mSkipped = true;
            return ERR_OK;
        }
        // The range check above has to come first, because the type indexes mCounts from here on.
        // Entries that were skipped do not use up the count: with a limit of 2, the first two
        // readable entries of a type are taken and later ones skipped.
        if (mCounts[type] >= GetAlarmCount(static_cast<ALARM_TYPE_T>(type))) {
            mPart.OptionalPrint("Skipping -- already max num functions of type %d id %d", type, storedId);
            mSkipped = true;
            return ERR_OK;
        }
        // While the count of this type is at its initial 0, the check above already catches such
        // an entry; this one matters once SetAlarmCount has given the type a count.
        if (type == ALARM_TYPE_NONE) {
            mPart.OptionalPrint("skipping function of type: %d\n", type);
            mSkipped = true;
            return ERR_OK;
        }
        if ((revision >> 8) != 1) {
            mPart.OptionalPrint("skipped function %d of non-supported version %xh", type, revision);
            mSkipped = true;
            return ERR_OK;
        }
        // Only an entry that is read uses its sizes; a negative one would copy or walk from
        // before the entry, so it refuses the record.
        if (dataSize < 0 || labelSize < 0 || propOffset < 0) {
            return ERR_BAD_DATA;
        }
        ParsedAlarm alarm;
        alarm.type = static_cast<ALARM_TYPE_T>(type);
        const std::uint64_t definition = start + mEntryHeaderSize;
        // A definition longer than the known one is cut to the part understood here, while the
        // label is still looked for after the full stored size. With a dataSize of 20, a
        // measurement function uses 16 bytes and its label starts 20 bytes into the definition.
        const std::size_t copied = std::min<std::size_t>(static_cast<std::size_t>(dataSize), mAlarmDataSize[type]);
        if (!mView.Holds(definition, copied)) {
            return ERR_BAD_DATA;
        }
        ReadDefinition(Copied(definition, copied, mAlarmDataSize[type]), alarm);
        if (labelSize != 0) {
            const std::uint64_t labelStart = definition + static_cast<std::uint64_t>(dataSize);
            if (!mView.Holds(labelStart, static_cast<std::uint64_t>(labelSize))) {
                return ERR_BAD_DATA;
            }
            const RecordView label = mView.Sub(labelStart, static_cast<std::uint64_t>(labelSize));
            // Characters are stored as 32-bit units, so a label of 16 bytes gives at most 4.
            // Longer labels are cut at kLabelLength, and a stored zero ends the label early, which
            // drops the padding.
            const std::size_t characters = std::min<std::size_t>(label.Size() / 4, CMarkerBase::kLabelLength);
            for (std::size_t i = 0; i < characters && label.U32(4 * i) != 0; ++i) {
                alarm.label[i] = static_cast<wchar_t>(label.U32(4 * i));
            }
            alarm.hasLabel = true;
        }
        if (propOffset != 0) {
            // propOffset counts from the start of an entry with a full 16-byte header, so a
            // shorter header moves the properties forward by the difference. For an entry at 8
            // with propOffset 48, a 16-byte header gives 56 and a 12-byte one gives 52.
            const std::int64_t first = static_cast<std::int64_t>(start) + static_cast<std::int64_t>(mEntryHeaderSize) +
                                       propOffset - static_cast<std::int64_t>(kEntryHeaderSize);
            if (first < 0) {
                return ERR_BAD_DATA;
            }
            if (const unsigned int status = ReadProperties(static_cast<std::uint64_t>(first), alarm); status != ERR_OK) {
                return status;
            }
        }
        ++mCounts[type];
        mAlarms.push_back(alarm);
        return ERR_OK;
    }

    // Follows the chain from one property to the next by offsets relative to the property itself.
    // An offset of 0 ends it and others move forward, so it cannot loop. Unknown types are stepped
    // over, and if a type occurs twice the later one overrides the earlier.
    unsigned int ReadProperties(std::uint64_t at, ParsedAlarm& alarm) {
        // The chain ends where it leaves the data; a property cut off by the end is refused.
        while (at < mView.Size()) {
            if (!mView.Holds(at, kPropertyHeaderSize)) {
                return ERR_BAD_DATA;
            }
            const std::uint16_t type = mView.U16(at);
            const std::uint16_t next = mView.U16(at + 2);
            const std::uint64_t body = at + kPropertyHeaderSize;
            if (type == kPropBeep) {
                if (!mView.Holds(body, kBeepSize)) {
                    return ERR_BAD_DATA;
                }
                alarm.hasBeep = true;
                alarm.audioBeep = mView.U8(body) != 0;
                alarm.visualBeep = mView.U8(body + 1) != 0;
            } else if (type == kPropTransient) {
                if (!mView.Holds(body, kTransientSize)) {
                    return ERR_BAD_DATA;
                }
                alarm.hasTransient = true;
                alarm.duration = mView.U32(body);
                alarm.hysteresis = mView.F32(body + 4);
            } else {
                mPart.OptionalPrint("skipping unknown property %d", type);
            }
            if (next == 0) {
                return ERR_OK;
            }
            at += next;
        }
        return ERR_OK;
    }

    CAlarmData& mPart;
    // Held by reference: the view and the bytes under it must outlive the reader. InsertDataBlock
    // keeps all three in one scope.
    const RecordView& mView;
    std::size_t mEntryHeaderSize = 0;
    std::uint16_t mCounts[4] = {};
    std::vector<ParsedAlarm> mAlarms;
    std::vector<std::uint8_t> mScratch;
    // Tells InsertDataBlock that the alarms do not represent the whole record, so that the
    // received bytes have to be kept.
    bool mSkipped = false;
};

// --- Life cycle -------------------------------------------------------------------------------

CAlarmData::CAlarmData() = default;

// The type nodes are held by plain pointers, and Unload is what closes them.
CAlarmData::~CAlarmData() {
    if (IsInitialized()) {
        Unload();
    }
}

// A type out of range is ignored. The new count limits the next record read at once, but lists
// that already exist keep their alarms, because only CreateAlarms makes a part's alarms to match
// the counts.
void CAlarmData::SetAlarmCount(ALARM_TYPE_T type, std::uint16_t count) {
    if (type < kNumAlarmTypes) {
        mNumFun[type].store(count);
    }
}

std::uint16_t CAlarmData::GetAlarmCount(ALARM_TYPE_T type) {
    return type < kNumAlarmTypes ? mNumFun[type].load() : 0;
}

// Fills in counts that are still 0 and leaves the others alone, so a count given through
// SetAlarmCount, or found when an earlier part was set up, stands. Without the alarms root among
// the capabilities no count changes.
void CAlarmData::ReadCountsFromCapabilities() {
    VREX::CSystemCapability capabilities;
    const auto exists = [&](const VREX::CResourcePath& path) {
        return capabilities.CapabilityExist(path, VREX::CSystemCapability::TREE_ACCESS_LOCAL, VREX::CResourcePath("."));
    };
    if (!exists(KindPath(nullptr))) {
        return;
    }
    for (const Kind& kind : kKinds) {
        if (!exists(KindPath(kind.name)) || GetAlarmCount(kind.type) != 0) {
            continue;
        }
        VREX::CResourceValue value;
        // A "maxCount" that cannot be read counts none: the kind gets none of its own, and the
        // measurement-function alarms still get the one they always get.
        const std::int64_t read = capabilities.GetCapabilityValue(KindPath(kind.name, "maxCount"), value,
                                                                  VREX::CSystemCapability::TREE_ACCESS_LOCAL,
                                                                  VREX::CResourcePath(".")) == ERR_OK
                                      ? std::int64_t{value.GetInt()}
                                      : 0;
        // In 64 bits: the one added for the measurement-function alarms would overflow an int
        // capability value of INT_MAX before the clamp.
        const std::int64_t count = read + (kind.type == ALARM_TYPE_MEASFUNC ? 1 : 0);
        // A maxCount of 4 gives 5 measurement-function alarms but 4 humidity alarms. Negative
        // results become 0 and those above 65535 become 65535; a plain cast would wrap 65536 to 0.
        SetAlarmCount(kind.type, static_cast<std::uint16_t>(std::clamp<std::int64_t>(count, 0, 0xFFFF)));
    }
}

void CAlarmData::CreateAlarms() {
    // The alarms' nodes are reachable from their making on and look their alarm up in the part's
    // list under the image's read lock: the list is built aside and put in place whole.
    auto alarms = std::make_unique<CMarkerBaseList>();
    VREX::CServerResource* parent = GetPartNode();
    CSystemImageContainer* container = GetContainer();
    const CSystemImage::SYSIMG_TYPE_T sysimgType = GetSysimgType();
    // k indexes both kKinds and mpTypeNodes. A kind with a count of 0 gets neither a type node nor
    // alarms.
    for (unsigned int k = 0; k < 3; ++k) {
        const Kind& kind = kKinds[k];
        const std::uint16_t count = GetAlarmCount(kind.type);
        if (count == 0) {
            continue;
        }
        if (parent != nullptr) {
            VREX::CResource* existing = nullptr;
            // A type node left by an earlier set-up of this part is taken as it is: a second
            // child of that name would be refused, and the kind's alarms would lose their nodes.
            if (parent->OpenChild(VREX::CResourcePath(kind.name), &existing, nullptr) == ERR_OK) {
                mpTypeNodes[k] = dynamic_cast<VREX::CServerResource*>(existing);
                if (mpTypeNodes[k] == nullptr) {
                    // A child of another class cannot serve as the type node. It was opened by
                    // OpenChild, so it is closed again here, and the alarms of this kind are made
                    // without nodes.
                    existing->Close();
                }
            } else {
                auto* node = new VREX::CServerResource(VREX::CResourcePath(kind.name),
                                                       VREX::CResource::RES_TYPE_ENTRY, kTypeNodeAttr);
                if (parent->AddChild(node, nullptr) == ERR_OK) {
                    // The node found through OpenChild is already open; opening the new one as
                    // well lets Unload close either of them in the same way.
                    node->Open();
                    mpTypeNodes[k] = node;
                } else {
                    // Outside the tree nothing would ever free the node (closing it does not),
                    // nor the alarm nodes made below it: the kind's alarms are made without nodes.
                    delete node;
                }
            }
        }
        VREX::CServerResource* typeNode = mpTypeNodes[k];
        // Ids start at 1, as they do in InsertDataBlock, which matches alarms by type and id. The
        // counter is wider than count on purpose: a 16-bit one would wrap at a count of 65535 and
        // the loop would not end.
        for (unsigned int id = 1; id <= count; ++id) {
            CAlarm* alarm = nullptr;
            switch (kind.type) {
            case ALARM_TYPE_MEASFUNC:
                alarm = new CAMeasFunc(typeNode, container, sysimgType, id, AM_ALARM_BELOW, 1, 0, MFUNC_SPOT, 1,
                                       MFR_VALUE, 273.15f);
                break;
            case ALARM_TYPE_HUMIDITY:
                alarm = new CAHumidity(typeNode, container, sysimgType, id, AM_ALARM_BELOW, 1, 1, 293.15f, 0.5f, 1.0f,
                                       1, 0.5f);
                break;
            default:
                alarm = new CAInsulation(typeNode, container, sysimgType, id, 1, 1, 293.15f, 283.15f, 0.8f, 1, 0.5f);
                break;
            }
            alarm->SyncContent(VREX::CResourcePath("registry"));
            alarms->InsertMarker(alarm, nullptr, false);
        }
    }
    SwapUnderWriteLock(mpAlarms, std::move(alarms));
}

// Drops the saved state and the carried record of an earlier set-up, so that a later Pop or
// extract cannot bring them back. The counts must be read before CreateAlarms, which makes as many
// alarms as they say at that moment.
unsigned int CAlarmData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                              const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                              CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) {
    CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    SwapUnderWriteLock(mpAlarms, std::make_unique<CMarkerBaseList>());
    mpPushedAlarms.reset();
    mCarried.Clear();
    mPushedCarried.Clear();
    if (image != nullptr && !image->GetIgnoreConfig()) {
        VREX::CSystemConfig config;
        config.AddConfig(KindPath(nullptr), false);
        for (const Kind& kind : kKinds) {
            config.AddConfig(KindPath(kind.name), false);
        }
        // The nodes are added before the values that lie below them. Each maxCount is registered
        // with 0.
        for (const Kind& kind : kKinds) {
            config.AddConfigValue(KindPath(kind.name, "maxCount"), VREX::CResourceValue(0));
        }
    }
    ReadCountsFromCapabilities();
    CreateAlarms();
    return CreatePart(LOCK_NOTIFY, FORCE_COPY_NONE);
}

// The alarms go before the type nodes are closed, because their own nodes were made below those.
// The loop takes the pointers by reference and clears them, so a second call does not close a node
// twice and CreateAlarms starts without stale nodes.
unsigned int CAlarmData::Unload() {
    CSystemImagePart::Unload();
    mpAlarms.reset();
    mpPushedAlarms.reset();
    mCarried.Clear();
    mPushedCarried.Clear();
    for (VREX::CServerResource*& node : mpTypeNodes) {
        if (node != nullptr) {
            node->Close();
            node = nullptr;
        }
    }
    return ERR_OK;
}

// --- Alarms -----------------------------------------------------------------------------------

CAlarm* CAlarmData::GetAlarm(ALARM_TYPE_T type, unsigned int id, bool& active) const {
    // There is no list before Init or after Unload, and active is then left as the caller set it.
    // The alarm found belongs to the list: an insert keeps the object and changes its content, but
    // a pointer must not be held across Pop or Unload, which replace or drop the list.
    if (mpAlarms == nullptr) {
        return nullptr;
    }
    return dynamic_cast<CAlarm*>(mpAlarms->GetMarker(type, id, active, nullptr));
}

// The typed getters give null both when no alarm has this id and when the alarm found is of
// another class.
CAMeasFunc* CAlarmData::GetMeasFuncAlarm(unsigned int id, bool& active) const {
    return dynamic_cast<CAMeasFunc*>(GetAlarm(ALARM_TYPE_MEASFUNC, id, active));
}

CAHumidity* CAlarmData::GetHumidityAlarm(unsigned int id, bool& active) const {
    return dynamic_cast<CAHumidity*>(GetAlarm(ALARM_TYPE_HUMIDITY, id, active));
}

CAInsulation* CAlarmData::GetInsulationAlarm(unsigned int id, bool& active) const {
    return dynamic_cast<CAInsulation*>(GetAlarm(ALARM_TYPE_INSULATION, id, active));
}

// Alarms are switched off rather than removed, so a later insert can fill them again. BuildRecord
// then finds nothing to write, and the carried record has to go too, or it could still be handed
// out in place of the alarms.
unsigned int CAlarmData::SetInvalid() {
    if (mpAlarms != nullptr) {
        for (CMarkerBase* m = mpAlarms->GetMarkerList(); m != nullptr; m = m->GetNext()) {
            m->SetActive(false);
        }
    }
    mCarried.Clear();
    Updated(nullptr);
    return ERR_OK;
}

// Saves one level of state: the saved list is made at the first call and synchronised again by
// later ones. The carried record is saved with it, since it belongs to those alarms. If the
// synchronisation fails, neither the carried copy nor the push count changes.
unsigned int CAlarmData::Push() {
    unsigned int status = ERR_OK;
    if (mpAlarms == nullptr) {
        UpdatePushCount();
    } else {
        if (mpPushedAlarms == nullptr) {
            mpPushedAlarms = std::make_unique<CMarkerBaseList>();
        }
        status = mpPushedAlarms->SyncActive(mpAlarms.get());
        if (status == ERR_OK) {
            mPushedCarried = mCarried;
            UpdatePushCount();
        }
    }
    VREX::SysLogExt::ResultF(status, 4, "< %s[%p](): 0x%X", "virtual ULONG CAlarmData::Push()",
                             static_cast<void*>(this), status);
    return status;
}

// Moving the saved list out leaves none behind, so a second Pop without a Push in between returns
// ERR_WRONG_STATE. The same happens after a Push on a part that had no list, as that Push only
// counted.
unsigned int CAlarmData::Pop() {
    unsigned int status = ERR_WRONG_STATE;
    if (IsPushed() && mpPushedAlarms != nullptr) {
        mpAlarms = std::move(mpPushedAlarms);
        mCarried = mPushedCarried;
        mPushedCarried.Clear();
        Updated(nullptr);
        status = ERR_OK;
    }
    VREX::SysLogExt::ResultF(status, 4, "< %s[%p](): 0x%X", "virtual ULONG CAlarmData::Pop()",
                             static_cast<void*>(this), status);
    return status;
}

// Does nothing unless printing on insert is switched on, so RecordReader can call it for each
// skipped entry. Text beyond 1023 characters is cut.
void CAlarmData::OptionalPrint(const char* format, ...) {
    if (!GetPrintOnInsert()) {
        return;
    }
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // The finished line goes through "%s", so a percent sign in it is not taken for a format.
    mDoPrint(0, "%s", line);
}

// --- The record -------------------------------------------------------------------------------

std::vector<std::uint8_t> CAlarmData::BuildRecord() const {
    // Writes the header and then one entry per active alarm in list order: entry header,
    // definition, label, beep and transient property. The result is empty when there is no list or
    // no active alarm, which the callers take to mean that the part has no record of its own.
    RecordWriter w;
    if (mpAlarms == nullptr) {
        return {};
    }
    w.U16(1);
    w.U16(kRecordHeaderSize);
    w.U16(kEntryHeaderSize);
    w.U16(0);
    std::size_t lastEntry = 0;
    for (const CMarkerBase* m = mpAlarms->GetMarkerList(); m != nullptr; m = m->GetNext()) {
        const auto* alarm = dynamic_cast<const CAlarm*>(m);
        const std::uint32_t type = m->FuncType();
        // The type check also protects the two tables indexed by type below. Inactive alarms are
        // left out altogether, so an entry in the record stands for an active alarm.
        if (alarm == nullptr || !m->IsActive() || type < ALARM_TYPE_MEASFUNC || type > ALARM_TYPE_INSULATION) {
            continue;
        }
        const std::size_t length = LabelLength(m->GetLabel());
        const std::uint16_t labelSize = LabelSize(length);
        const std::uint16_t dataSize = mAlarmDataSize[type];
        lastEntry = w.Size();
        // The next offset is simply the size of this entry; which one is last is not known yet, so
        // the final 0 is patched in after the loop. Two measurement-function alarms with
        // two-character labels take 16 + 16 + 16 + 18 = 66 bytes each: the first at 8 stores 66,
        // the second at 74 ends up with 0.
        w.U16(static_cast<std::uint16_t>(kEntryHeaderSize + dataSize + labelSize + kPropertiesSize));
        w.U16(mAlarmRev[type]);
        w.U16(dataSize);
        w.U16(labelSize);
        w.U16(static_cast<std::uint16_t>(kEntryHeaderSize + dataSize + labelSize));
        w.U16(static_cast<std::uint16_t>(type));
        w.U16(static_cast<std::uint16_t>(m->Id()));
        w.U16(0);
        unsigned int boxId = 0;
        float coverage = 0.0f;
        alarm->GetIsoCoverage(boxId, coverage);
        if (const auto* a = dynamic_cast<const CAMeasFunc*>(alarm)) {
            MFUNC_TYPE_T funcType = MFUNC_NONE;
            unsigned int funcId = 0;
            MFRidEnum resultType = MFR_NONE;
            a->GetMeasFunc(funcType, funcId, resultType);
            w.U16(static_cast<std::uint16_t>(a->GetAlarmCondition()));
            w.U16(static_cast<std::uint16_t>(a->GetIsoIndicatorId()));
            w.U16(static_cast<std::uint16_t>(funcType));
            w.U16(static_cast<std::uint16_t>(funcId));
            w.U16(static_cast<std::uint16_t>(resultType));
            w.U16(a->GetFlags());
            w.F32(a->GetThresholdTemp());
        } else if (const auto* h = dynamic_cast<const CAHumidity*>(alarm)) {
            float air[3];
            h->GetAirParams(air[0], air[1], air[2]);
            w.U16(static_cast<std::uint16_t>(h->GetAlarmCondition()));
            w.U16(static_cast<std::uint16_t>(h->GetIsoIndicatorId()));
            w.F32(air[0]);
            w.F32(air[1]);
            w.F32(air[2]);
            w.U16(h->GetFlags());
            w.U16(static_cast<std::uint16_t>(boxId));
            w.F32(coverage);
        } else if (const auto* i = dynamic_cast<const CAInsulation*>(alarm)) {
            float air[3];
            i->GetInsulationParams(air[0], air[1], air[2]);
            w.F32(air[0]);
            w.F32(air[1]);
            w.F32(air[2]);
            w.U16(static_cast<std::uint16_t>(i->GetIsoIndicatorId()));
            w.U16(i->GetFlags());
            w.U16(0);
            w.U16(static_cast<std::uint16_t>(boxId));
            w.F32(coverage);
        } else {
            // An alarm of another class still has to fill its dataSize, otherwise the label and
            // property offsets already written would point to the wrong place.
            w.Zeros(dataSize);
        }
        for (std::size_t c = 0; c < length; ++c) {
            w.U32(static_cast<std::uint32_t>(m->GetLabel()[c]));
        }
        // At least 4 bytes remain here, so the stored label is terminated: one character leaves 8
        // - 4 = 4 bytes of zeros, two leave 16 - 8 = 8.
        w.Zeros(labelSize - 4 * length);
        bool audio = false;
        bool visual = false;
        alarm->GetBeep(audio, visual);
        w.U16(kPropBeep);
        // The link to the transient property, 4 + 2 = 6 bytes from the start of this one. The
        // transient property stores 0 and ends the chain.
        w.U16(kPropertyHeaderSize + kBeepSize);
        w.U8(audio ? 1 : 0);
        w.U8(visual ? 1 : 0);
        w.U16(kPropTransient);
        w.U16(0);
        w.U32(alarm->GetDuration());
        w.F32(alarm->GetHysteresis());
    }
    // Without an entry lastEntry is still 0, and the patch below would overwrite the byte-order
    // mark.
    if (w.Size() == kRecordHeaderSize) {
        return {};
    }
    w.Patch16(lastEntry, 0);
    return std::move(w.Bytes());
}

// With no record to offer, the result is ERR_OK with size 0, and revision and present keep their
// values; the caller has to set present beforehand.
unsigned int CAlarmData::GetDataBlockInfo(unsigned int& revision, unsigned int& size, bool& present) const {
    size = 0;
    if (mpAlarms == nullptr) {
        return ERR_BAD_DATA;
    }
    const std::vector<std::uint8_t> own = BuildRecord();
    const auto record = mCarried.Choose(own, kRecordRevision);
    if (!record.bytes.empty()) {
        size = static_cast<unsigned int>(record.bytes.size());
        revision = record.revision;
        present = true;
    }
    return ERR_OK;
}

// Makes the same choice as GetDataBlockInfo, so the size reported there fits as long as the alarms
// do not change in between. An empty choice gives ERR_NOT_FOUND and leaves the block untouched.
unsigned int CAlarmData::ExtractDataBlock(VREX::CResourceValue& block, unsigned int, CSystemImage::EXTRACT_STATE_T) {
    const std::vector<std::uint8_t> own = BuildRecord();
    const auto record = mCarried.Choose(own, kRecordRevision);
    if (record.bytes.empty()) {
        return ERR_NOT_FOUND;
    }
    return sysimg::detail::SetCopy(block, record.bytes.data(), static_cast<std::uint32_t>(record.bytes.size()),
                                   record.revision);
}

// Works in stages: get the bytes, parse them all, build temporary alarms from them, then copy
// their content into the part's own alarms. The returns before the last stage leave the part as it
// was.
unsigned int CAlarmData::InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) {
    char* data = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    // Read as a copy: a value held in several fragments has no single block to refer to, and a
    // reference would give no data, refusing a valid record.
    const unsigned int status = block.GetTransparent(&data, length, revision, VREX::CResourceValue::COPY_TYPE_COPY);
    if (status != ERR_OK) {
        VREX::SysLogExt::PrintF(2, "%s[%p](val=%p, eLockAndNotify=%u): res", kInsertSignature, static_cast<void*>(this),
                                static_cast<void*>(&block), static_cast<unsigned int>(lockNotify));
        return status;
    }
    // The copy asked for above is the caller's to free; from here on each return releases it.
    const std::unique_ptr<char[]> owned(data);
    // The low byte of the revision is free, so records that differ from kRecordRevision in that
    // byte alone are accepted.
    if (data == nullptr || length == 0 || (revision & ~0xFFu) != kRecordRevision) {
        VREX::SysLogExt::PrintF(2, "%s[%p](val=%p, eLockAndNotify=%u): ERR_BAD_DATA", kInsertSignature,
                                static_cast<void*>(this), static_cast<void*>(&block),
                                static_cast<unsigned int>(lockNotify));
        return ERR_BAD_DATA;
    }
    if (mpAlarms == nullptr) {
        return ERR_UNINITIALIZED;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    // A writer of the other byte order wrote endianTest 1 as 0x0100.
    const bool swapped = bytes[0] == 0x00 && bytes[1] == 0x01;
    const RecordView view(bytes, length, swapped);
    RecordReader reader(*this, view);
    if (reader.Read() != ERR_OK) {
        VREX::SysLogExt::PrintF(2, "%s[%p](val=%p, eLockAndNotify=%u): malformed record of %u bytes, ERR_BAD_DATA",
                                kInsertSignature, static_cast<void*>(this), static_cast<void*>(&block),
                                static_cast<unsigned int>(lockNotify), length);
        return ERR_BAD_DATA;
    }

    // The alarms of the record, numbered from 1 per type in record order.
    CMarkerBaseList fresh;
    std::uint16_t ids[4] = {};
    for (const ParsedAlarm& p : reader.Alarms()) {
        // The id stored in the record is not used. If the alarms 1 and 3 of a type were active
        // when a record was written, they come back as 1 and 2.
        const unsigned int id = ++ids[p.type];
        // The reader lets through types 1 to 3 only, so the index stays within 0 to 2.
        VREX::CServerResource* typeNode = mpTypeNodes[p.type - 1];
        CAlarm* alarm = nullptr;
        switch (p.type) {
        case ALARM_TYPE_MEASFUNC:
            alarm = new CAMeasFunc(typeNode, GetContainer(), GetSysimgType(), id, p.condition, p.isoIndicatorId,
                                   p.flags, p.funcType, p.funcId, p.resultType, p.threshold);
            break;
        case ALARM_TYPE_HUMIDITY:
            alarm = new CAHumidity(typeNode, GetContainer(), GetSysimgType(), id, p.condition, p.isoIndicatorId,
                                   p.flags, p.air[0], p.air[1], p.air[2], p.boxId, p.coverageThreshold);
            break;
        default:
            alarm = new CAInsulation(typeNode, GetContainer(), GetSysimgType(), id, p.isoIndicatorId, p.flags,
                                     p.air[0], p.air[1], p.air[2], p.boxId, p.coverageThreshold);
            break;
        }
        if (p.hasLabel) {
            alarm->SetLabel(p.label);
        }
        if (p.hasBeep) {
            alarm->SetBeep(p.audioBeep, p.visualBeep);
        }
        if (p.hasTransient) {
            alarm->SetDuration(p.duration);
            alarm->SetHysteresis(p.hysteresis);
        }
        // Records hold active alarms only, so each alarm read from one is switched on.
        alarm->SetActive(true);
        fresh.InsertMarker(alarm, nullptr, false);
    }
    // Copying into the existing alarms keeps the objects, and with them the pointers handed out by
    // GetAlarm. An alarm without a counterpart is switched off: with three measurement-function
    // alarms and two in the record, the third becomes inactive.
    for (CMarkerBase* own = mpAlarms->GetMarkerList(); own != nullptr; own = own->GetNext()) {
        bool active = false;
        if (const CMarkerBase* read = fresh.GetMarker(own->FuncType(), own->Id(), active, nullptr); read != nullptr) {
            own->CopyContent(read);
        } else {
            own->SetActive(false);
        }
    }
    // Keeping the received bytes preserves the entries that no alarm could take. The record built
    // from the alarms is stored beside them, so this has to follow the loop above, when the alarms
    // already hold the new content.
    if (reader.Skipped()) {
        mCarried.Keep(bytes, length, revision, BuildRecord());
    } else {
        mCarried.Clear();
    }
    // Comes after the carried record is settled, because PrintData prints what ExtractDataBlock
    // would hand out.
    if (GetPrintOnInsert()) {
        PrintData(0, nullptr);
    }
    UpdateInsertCount();
    Updated(nullptr);
    return ERR_OK;
}

// --- Printing ---------------------------------------------------------------------------------

namespace {

constexpr std::uint32_t kRead = SI_FLAG_READ;

// These tables describe the structures field by field and end with a null name. Their sizes and
// order must match the packed record, since they set how many bytes PrintData copies, how a record
// of the other byte order is swapped and how the values are shown. Padding needs an entry too, or
// the structure would come out too short.
const SI_STRUCT_METADATA_T kHeaderFields[] = {
    {"endianTest", SI_USHORT, kRead, 0},    {"firstFuncOffset", SI_SSHORT, kRead, 0},
    {"funcDefHdrSize", SI_SSHORT, kRead, 0}, {kSiPadName, SI_SSHORT, kRead, 0},
    {nullptr, 0, 0, 0},
};
const SI_STRUCT_METADATA_T kEntryFields[] = {
    {"nextFuncOffset", SI_USHORT, kRead, 0}, {"typeDepFormatRev", SI_SSHORT, kRead, 0},
    {"typeDepDataSize", SI_SSHORT, kRead, 0}, {"labelSize", SI_SSHORT, kRead, 0},
    {"propOffset", SI_SSHORT, kRead, 0},     {"alarmType", SI_SSHORT, kRead, 0},
    {"alarmId", SI_SSHORT, kRead, 0},        {kSiPadName, SI_SSHORT, kRead, 0},
    {nullptr, 0, 0, 0},
};
const SI_STRUCT_METADATA_T kMeasFuncFields[] = {
    {"alarmCond", SI_USHORT, kRead, 0},   {"isoIndicatorId", SI_SSHORT, kRead, 0},
    {"measFuncType", SI_SSHORT, kRead, 0}, {"measFuncId", SI_SSHORT, kRead, 0},
    {"measFuncResType", SI_SSHORT, kRead, 0}, {"flags", SI_SSHORT, kRead, 0},
    {"thresholdTemp", SI_FLOAT, kRead, 0}, {nullptr, 0, 0, 0},
};
const SI_STRUCT_METADATA_T kHumidityFields[] = {
    {"alarmCond", SI_USHORT, kRead, 0},         {"isoIndicatorId", SI_SSHORT, kRead, 0},
    {"atmTemp", SI_FLOAT, kRead, 0},            {"relAirHumidity", SI_FLOAT, kRead, 0},
    {"relAirHumAlarmLevel", SI_FLOAT, kRead, 0}, {"flags", SI_SSHORT, kRead, 0},
    {"measFuncBoxId", SI_SSHORT, kRead, 0},     {"isoCoverageThreshold", SI_FLOAT, kRead, 0},
    {nullptr, 0, 0, 0},
};
// The reserved field stands for the two bytes at 16 that ReadDefinition passes over; without it
// the last two fields would be shown from the wrong bytes.
const SI_STRUCT_METADATA_T kInsulationFields[] = {
    {"indoorAirTemp", SI_FLOAT, kRead, 0},   {"outdoorAirTemp", SI_FLOAT, kRead, 0},
    {"insulationFactor", SI_FLOAT, kRead, 0}, {"isoIndicatorId", SI_SSHORT, kRead, 0},
    {"flags", SI_SSHORT, kRead, 0},          {"reserved", SI_SSHORT, kRead, 0},
    {"measFuncBoxId", SI_SSHORT, kRead, 0},  {"isoCoverageThreshold", SI_FLOAT, kRead, 0},
    {nullptr, 0, 0, 0},
};
const SI_STRUCT_METADATA_T kPropertyFields[] = {
    {"type", SI_USHORT, kRead, 0}, {"nextProp", SI_USHORT, kRead, 0}, {nullptr, 0, 0, 0}};
const SI_STRUCT_METADATA_T kBeepFields[] = {
    {"audioBeep", SI_UCHAR, kRead, 0}, {"visualBeep", SI_UCHAR, kRead, 0}, {nullptr, 0, 0, 0}};
const SI_STRUCT_METADATA_T kTransientFields[] = {
    {"duration", SI_ULONG, kRead, 0}, {"hysteresis", SI_FLOAT, kRead, 0}, {nullptr, 0, 0, 0}};

}  // namespace

// Prints the record the part would hand out, which can be the carried one, through the given
// function or the part's own when that is null. A part without a record prints nothing and returns
// the status of the extraction.
unsigned int CAlarmData::PrintData(unsigned int level, PRINT_FUNC_T print) {
    if (print == nullptr) {
        print = mDoPrint;
    }
    VREX::CResourceValue value(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    if (const unsigned int status = ExtractDataBlock(value, 0, CSystemImage::EXTRACT_STATE_NONE); status != ERR_OK) {
        return status;
    }
    char* data = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    value.GetTransparent(&data, length, revision, VREX::CResourceValue::COPY_TYPE_COPY);
    const std::unique_ptr<char[]> owned(data);
    if (data == nullptr || length == 0) {
        VREX::SysLogExt::PrintF(2, "%s[%p]:size=%u , ERR_BAD_DATA", kPrintSignature, static_cast<void*>(this), length);
        return ERR_BAD_DATA;
    }
    if ((revision & ~0xFFu) != kRecordRevision) {
        VREX::SysLogExt::PrintF(2, "%s[%p]: ERR_BAD_DATA", kPrintSignature, static_cast<void*>(this));
        return ERR_BAD_DATA;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    const bool swapped = length >= 2 && bytes[0] == 0x00 && bytes[1] == 0x01;
    const RecordView v(bytes, length, swapped);
    // Each structure is printed from a host-order copy.
    const auto block = [&](const char* name, std::uint64_t at, const SI_STRUCT_METADATA_T* fields, const char* end) {
        // The copy starts zeroed, so a structure cut off by the end of the record, or lying wholly
        // behind it, shows zeros for what is missing. Testing that at lies within the data also
        // keeps length - at from wrapping.
        std::vector<unsigned char> copy(SiRecordSize(fields), 0);
        if (v.Holds(at, 0)) {
            std::memcpy(copy.data(), bytes + at, std::min<std::size_t>(copy.size(), length - at));
        }
        if (swapped) {
            EndianSwapStruct(copy.data(), copy.size(), fields);
        }
        print(level, "%s", name);
        CSystemImagePart::PrintData(level + 1, copy.data(), copy.size(), fields, print);
        print(level, "%s", end);
    };
    block("ALARMS_HDR_T {", 0, kHeaderFields, "};");
    std::uint16_t counts[4] = {};
    // Follows the next offsets as RecordReader does, but stops quietly where no full 16-byte entry
    // header is left.
    for (std::uint64_t at = std::min<std::uint64_t>(v.U16(2), kRecordHeaderSize); v.Holds(at, kEntryHeaderSize);) {
        block("ALARM_HDR_T {", at, kEntryFields, "};");
        const std::uint16_t next = v.U16(at);
        const std::uint16_t type = v.U16(at + 10);
        const std::uint16_t dataSize = v.U16(at + 4);
        const std::uint16_t labelSize = v.U16(at + 6);
        const std::uint16_t propOffset = v.U16(at + 8);
        const std::uint64_t definition = at + kEntryHeaderSize;
        static const SI_STRUCT_METADATA_T* const kDefinitions[4] = {nullptr, kMeasFuncFields, kHumidityFields,
                                                                     kInsulationFields};
        static const char* const kNames[4] = {nullptr, "AM_MEASFUNC_DEF_DATA_T {", "AM_HUMIDITY_DEF_DATA_T {",
                                              "AM_INSULATION_DEF_DATA_T {"};
        // Repeats the reader's conditions on type, revision and count, so a definition is printed
        // for entries an insert would take. For the others the entry header is printed without
        // one, and such types do not reach the two tables.
        if (type >= ALARM_TYPE_MEASFUNC && type <= ALARM_TYPE_INSULATION && (v.U16(at + 2) >> 8) == 1 &&
            counts[type] < GetAlarmCount(static_cast<ALARM_TYPE_T>(type))) {
            ++counts[type];
            block(kNames[type], definition, kDefinitions[type], "};");
        }
        // Shows at most the first 32 bytes, as 16-bit units. The label "AB" takes 16 bytes and so
        // prints 8 units, on a little-endian host 65 0 66 0 0 0 0 0.
        if (labelSize != 0 && v.Holds(definition + dataSize, std::min<std::uint16_t>(labelSize, 32))) {
            const std::uint32_t units = std::min<std::uint16_t>(labelSize, 32) / 2;
            std::vector<std::uint16_t> label(units);
            for (std::uint32_t u = 0; u < units; ++u) {
                label[u] = v.U16(definition + dataSize + 2 * u);
            }
            PrintDataTyped<std::uint16_t>(level, reinterpret_cast<const unsigned char*>(label.data()), units, "%u",
                                          "USHORT", "alarm label data", print);
        }
        // The chain is walked from the start of the entry, and an offset of 0 means that there are
        // no properties. For an unknown type just the header is printed. The links move forward,
        // so the loop ends at a 0 or at the end of the data.
        for (std::uint64_t p = at + propOffset; propOffset != 0 && v.Holds(p, kPropertyHeaderSize);) {
            block("AM_PROPERTY_T {", p, kPropertyFields, "}");
            if (v.U16(p) == kPropBeep) {
                block("AM_PROPERTY_BEEP_T {", p + kPropertyHeaderSize, kBeepFields, "}");
            } else if (v.U16(p) == kPropTransient) {
                block("AM_PROPERTY_TRANSIENT_T {", p + kPropertyHeaderSize, kTransientFields, "}");
            }
            if (v.U16(p + 2) == 0) {
                break;
            }
            p += v.U16(p + 2);
        }
        if (next == 0) {
            break;
        }
        at += next;
    }
    return ERR_OK;
}
