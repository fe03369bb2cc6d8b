/*
 * Keeps the general sensor readings of one image part and converts them to and from the binary
 * block stored in a file. Init makes the readings with ids from 1 and puts them in the part's
 * list; from then on the readings are switched active or inactive and rewritten in place.
 * BuildBlock writes the active ones, and BlockReader parses such a block completely before
 * InsertDataBlock touches the list. When a block holds entries that are not taken, its original
 * bytes are kept in mCarried, and the extracting methods choose between these and the newly built
 * block. Push and Pop save and restore the list together with the carried bytes.
 */
#include "legacy/systemimage/CExternalSensorData.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "legacy/measure/CMarkerBase.h"
#include "legacy/measure/detail/RecordBytes.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/systemimage/detail/RecordBytes.h"

using measure_detail::RecordView;
using measure_detail::RecordWriter;

// Indexed by sensor type. 257 is 0x0101: the high byte 1 is what BlockReader demands of an entry,
// the low byte 1 says that the entry has its own meas info word, which entries with low byte 0
// lack.
const std::uint16_t CExternalSensorData::mExtSensRev[3] = {0, 257, 0};

namespace {

constexpr std::uint16_t kGeneralCount = 8;
// Four 16-bit words: the byte-order word, the length of this header, the length of an entry
// header, and zero.
constexpr std::size_t kBlockHeaderSize = 8;
// Eight 16-bit words: entry length, revision, data length, label length, zero, sensor type, id,
// zero. BuildBlock and BlockReader must agree on these offsets.
constexpr std::size_t kEntryHeaderSize = 16;
// The fixed part of a reading, offsets 0 to 71. The value's bytes follow it, then the label, so a
// reading with a double has a data length of 80.
constexpr std::size_t kReadingSize = 72;
constexpr std::size_t kDoubleSize = 8;
// The longest entry the 16-bit entry length can count.
constexpr std::size_t kMaxEntrySize = 0xFFFF;
// The folder of the general readings below the part node.
constexpr unsigned int kGeneralNodeAttr = 0x80040000u;

const char* const kSensorInsertSignature =
    "virtual ULONG CExternalSensorData::InsertDataBlock(VREX::CResourceValue &, CSystemImagePart::LOCK_NOTIFY_T)";

// U32 corrects the bytes inside each half, but the order of the halves also depends on the writer.
// The value 1 arrives as the halves 1, 0 from a writer of this order and as 0, 1 from one of the
// other order; both give 1.
std::uint64_t U64(const RecordView& v, std::uint64_t offset) {
    const std::uint64_t first = v.U32(offset);
    const std::uint64_t second = v.U32(offset + 4);
    return v.Swapped() ? (first << 32) | second : (second << 32) | first;
}

// Goes through the integer so that the halves are put in order before the bits are taken as a
// double.
double F64(const RecordView& v, std::uint64_t offset) {
    const std::uint64_t bits = U64(v, offset);
    double d = 0.0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The bytes of a value in its transparent form.
std::vector<std::uint8_t> ValueBytes(const VREX::CResourceValue& value) {
    // The copy made by GetAsTransparent belongs to this function and is freed on both ways out. A
    // failed conversion yields no bytes, which BuildBlock writes as a value of length 0.
    char* bytes = nullptr;
    unsigned int length = 0;
    if (value.GetAsTransparent(&bytes, length, VREX::CResourceValue::COPY_TYPE_COPY) != ERR_OK || bytes == nullptr) {
        delete[] bytes;
        return {};
    }
    std::vector<std::uint8_t> out(bytes, bytes + length);
    delete[] bytes;
    return out;
}

// One general reading of a block, read and checked, before a reading is made from it.
struct ParsedReading {
    ES_GENERAL_STATE state = ES_STATE_LIVE;
    ES_QUANTITY quantity = 0;
    ES_AUX_INFO auxInfo = 0;
    ES_MEAS_INFO measInfo = 0;
    char name[CEGeneral::kSensorNameLength + 1] = {};
    std::uint64_t sensorId = 0;
    std::uint32_t seconds = 0;
    std::uint32_t milliseconds = 0;
    std::uint32_t count = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    MFUNC_TYPE_T measFuncType = MFUNC_NONE;
    std::uint32_t measFuncId = 0;
    // Separates a reading without a double from one whose double is 0.0: the first becomes an
    // empty value in InsertDataBlock.
    bool hasValue = false;
    double value = 0.0;
    std::uint16_t precision = 0;
    bool isDiff = false;
    bool valueValid = false;
    std::int32_t protocolVersion = 0;
    std::int32_t unitPrefix = 0;
    bool hasLabel = false;
    wchar_t label[CMarkerBase::kLabelLength + 1] = {};
};

}  // namespace

// Shared by all instances and zero until the first Init sets the general count. With a count of
// zero BlockReader takes no entry.
std::atomic<std::uint16_t> CExternalSensorData::mNumFun[3];

// Reads a whole block into ParsedReading entries; nothing of the part changes until the block
// has passed.
class CExternalSensorData::BlockReader {
public:
    explicit BlockReader(const RecordView& view) : mView(view) {}

    // Walks the entries by their own lengths. Any error return makes the caller drop the whole
    // block, including entries already parsed, so a damaged block never replaces half of the
    // readings.
    unsigned int Read() {
        if (mView.Size() < 4) {
            return ERR_BAD_DATA;  // no room for the byte-order word and the header length
        }
        const std::size_t headerSize = std::min<std::size_t>(mView.U16(2), kBlockHeaderSize);
        if (!mView.Holds(0, headerSize)) {
            return ERR_BAD_DATA;
        }
        // The header is copied into 8 zeroed bytes first. A header that gives its length as 4
        // therefore yields an entry header length of 0, and not the first bytes of the entry
        // behind it.
        mEntryHeaderSize = std::min<std::size_t>(Copied(0, headerSize, kBlockHeaderSize).U16(4), kEntryHeaderSize);
        std::uint64_t start = headerSize;
        while (start < mView.Size()) {
            if (!mView.Holds(start, mEntryHeaderSize)) {
                return ERR_BAD_DATA;
            }
            // This view points into mScratch, which ReadReading fills again for the record.
            // Whatever is needed from the header here must be read before that call, as length,
            // revision and the type are.
            const RecordView header = Copied(start, mEntryHeaderSize, kEntryHeaderSize);
            const std::uint16_t length = header.U16(0);
            const std::uint16_t revision = header.U16(2);
            // An entry is taken when it is a general reading of major revision 1 (257 >> 8 is 1)
            // and there is still a reading free for it. With a count of 8, a ninth general entry
            // is skipped.
            const bool taken = header.U16(10) == ES_TYPE_GENERAL &&
                               mReadings.size() < GetSensorCount(ES_TYPE_GENERAL) && (revision >> 8) == 1;
            if (taken) {
                if (const unsigned int status = ReadReading(start, header); status != ERR_OK) {
                    return status;
                }
            } else {
                // Skipping is no error, but the readings alone can then no longer reproduce the
                // block; InsertDataBlock keeps the original bytes in this case.
                mSkipped = true;
            }
            // Length 0 marks the last entry, as BuildBlock writes it. The test comes after the
            // entry was read, so the last entry still counts, and it also keeps the walk from
            // standing still.
            if (length == 0) {
                break;
            }
            if (!mView.Holds(start, length)) {
                break;  // the next entry would start past the end: the walk ends here
            }
            start += length;
        }
        return ERR_OK;
    }

    const std::vector<ParsedReading>& Readings() const { return mReadings; }
    bool Skipped() const { return mSkipped; }

private:
    // Copies a possibly short piece into a zeroed buffer of full size, so that fields a shorter
    // record does not have read as zero. The buffer is shared: each call invalidates the view
    // returned by the one before. The caller checks beforehand that the source range lies inside
    // the block.
    RecordView Copied(std::uint64_t offset, std::size_t size, std::size_t capacity) {
        mScratch.assign(capacity, 0);
        std::memcpy(mScratch.data(), mView.Data() + offset, std::min(size, capacity));
        return RecordView(mScratch.data(), mScratch.size(), mView.Swapped());
    }

    unsigned int ReadReading(std::uint64_t start, const RecordView& header) {
        // The three header words are taken out first because the call of Copied for the record
        // overwrites the bytes that the header view shows.
        const std::uint16_t revision = header.U16(2);
        const std::uint16_t dataLength = header.U16(4);
        const std::uint16_t labelLength = header.U16(6);
        const std::uint64_t data = start + mEntryHeaderSize;
        const std::size_t copied = std::min<std::size_t>(dataLength, kReadingSize);
        if (!mView.Holds(data, copied)) {
            return ERR_BAD_DATA;
        }
        ParsedReading r;
        const RecordView record = Copied(data, copied, kReadingSize);
        const std::uint16_t state = record.U16(0);
        // A state read from a file becomes its recall form: live 1 turns into 3, grabbed 2 into 4,
        // and other codes stay as they are. BuildBlock maps 3 and 4 back, so reading and writing
        // again keeps the file's codes.
        r.state = static_cast<ES_GENERAL_STATE>(state == ES_STATE_LIVE      ? std::uint32_t{ES_STATE_RECALL_LIVE}
                                                : state == ES_STATE_GRABBED ? std::uint32_t{ES_STATE_RECALL_GRABBED}
                                                                            : std::uint32_t{state});
        r.quantity = record.U16(2);
        r.auxInfo = record.U16(4);
        r.measInfo = record.U16(6);
        // Copies 15 bytes into a zeroed array of 16, so the name is terminated even when the file
        // fills the whole field.
        std::memcpy(r.name, record.Data() + 8, CEGeneral::kSensorNameLength);
        r.sensorId = U64(record, 24);
        r.seconds = record.U32(32);
        r.milliseconds = record.U32(36);
        r.count = record.U32(40);
        r.x = record.U16(44);
        r.y = record.U16(46);
        r.measFuncType = static_cast<MFUNC_TYPE_T>(record.U16(48));
        r.measFuncId = record.U16(50);
        const std::uint16_t valueType = record.U16(52);
        r.precision = record.U16(54);
        r.isDiff = record.U16(56) != 0;
        r.valueValid = record.U16(58) != 0;
        r.protocolVersion = record.U16(60);
        // The sign must be restored from 16 bits before widening: 0xFFFD is the prefix -3, not
        // 65533.
        r.unitPrefix = static_cast<std::int16_t>(record.U16(62));
        if ((revision & 0xFF) == 0) {
            // The first revision had no meas info: two aux codes stood for the peak values.
            r.measInfo = r.auxInfo == 5 ? 3 : r.auxInfo == 6 ? 4 : 0;
            // Cleared only after the meas info was derived from it. Aux code 5 thus ends as aux 0
            // with meas info 3, and code 6 as aux 0 with meas info 4.
            if (r.auxInfo == 5 || r.auxInfo == 6) {
                r.auxInfo = 0;
            }
        }
        // The double follows the copied record, and only an entry whose data covers it has one:
        // a shorter entry would give the label's or the next entry's bytes as the reading.
        if (valueType == VREX::CResourceValue::VALUE_TYPE_DOUBLE && dataLength >= copied + kDoubleSize) {
            if (!mView.Holds(data + copied, kDoubleSize)) {
                return ERR_BAD_DATA;
            }
            r.hasValue = true;
            r.value = F64(mView, data + copied);
        }
        if (labelLength != 0) {
            // Placed by the length the file states, not by the number of bytes copied, so the
            // label is also found behind data longer than the record and its value.
            const std::uint64_t labelStart = data + dataLength;
            if (!mView.Holds(labelStart, labelLength)) {
                return ERR_BAD_DATA;
            }
            const RecordView label = mView.Sub(labelStart, labelLength);
            // File characters have 4 bytes each. The text ends at the first zero or after
            // kLabelLength characters, and the extra zeroed element of the array keeps it
            // terminated.
            const std::size_t characters = std::min<std::size_t>(label.Size() / 4, CMarkerBase::kLabelLength);
            for (std::size_t i = 0; i < characters && label.U32(4 * i) != 0; ++i) {
                r.label[i] = static_cast<wchar_t>(label.U32(4 * i));
            }
            // Set even when the text is empty, so that an empty label in the file replaces the
            // label the new reading starts with.
            r.hasLabel = true;
        }
        mReadings.push_back(r);
        return ERR_OK;
    }

    // Held by reference: the view, and the bytes below it, must outlive the reader.
    const RecordView& mView;
    std::size_t mEntryHeaderSize = 0;
    std::vector<ParsedReading> mReadings;
    std::vector<std::uint8_t> mScratch;
    bool mSkipped = false;
};

// --- Life cycle -------------------------------------------------------------------------------

CExternalSensorData::CExternalSensorData() = default;

CExternalSensorData::~CExternalSensorData() {
    if (IsInitialized()) {
        Unload();
    }
}

// The comparison guards the array index; a type without a slot has no readings.
std::uint16_t CExternalSensorData::GetSensorCount(EXT_SENSOR_TYPE_T type) {
    return type < 3 ? mNumFun[type].load() : 0;
}

unsigned int CExternalSensorData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                       unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                                       CSystemImage* image, CSystemImageContainer* container,
                                       CSystemImage::SYSIMG_TYPE_T type) {
    CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    SwapUnderWriteLock(mpReadings, std::make_unique<CMarkerBaseList>());
    mpPushedReadings.reset();
    mCarried.Clear();
    mPushedCarried.Clear();
    // The exchange succeeds only while the count is still zero, so later Init calls, also of other
    // instances, leave the count unchanged.
    std::uint16_t unset = 0;
    mNumFun[ES_TYPE_GENERAL].compare_exchange_strong(unset, kGeneralCount);
    if (node != nullptr) {
        auto* general = new VREX::CServerResource(VREX::CResourcePath("general"), VREX::CResource::RES_TYPE_ENTRY,
                                                  kGeneralNodeAttr);
        // Once added, the folder belongs to the tree, and Open takes the part's own reference,
        // which Unload closes. A folder that was not added is still owned here and is deleted.
        if (node->AddChild(general, nullptr) == ERR_OK) {
            general->Open();
            mpGeneralNode = general;
        } else {
            delete general;
        }
    }
    // The readings' nodes are reachable from their making on and look their reading up in the
    // part's list under the image's read lock: the list is built aside and put in place whole.
    auto readings = std::make_unique<CMarkerBaseList>();
    const std::uint16_t count = GetSensorCount(ES_TYPE_GENERAL);
    // Ids start at 1. InsertDataBlock numbers the readings of a block the same way, and its
    // matching by id depends on this.
    for (unsigned int id = 1; id <= count; ++id) {
        auto* reading = new CEGeneral(mpGeneralNode, container, type, id, ES_STATE_LIVE, 0, 0, 0, "", 0, 0, 0, 0, 0, 0,
                                      MFUNC_NONE, 0, VREX::CResourceValue(0.0), 1, false, false, 0, 0, 0);
        reading->SyncContent(VREX::CResourcePath("registry"));
        readings->InsertMarker(reading, nullptr, false);
    }
    SwapUnderWriteLock(mpReadings, std::move(readings));
    return CreatePart(LOCK_NOTIFY, FORCE_COPY_NONE);
}

unsigned int CExternalSensorData::Unload() {
    CSystemImagePart::Unload();
    mpReadings.reset();
    mpPushedReadings.reset();
    mCarried.Clear();
    mPushedCarried.Clear();
    if (mpGeneralNode != nullptr) {
        mpGeneralNode->Close();
        // Cleared so that a repeated Unload does not close the same reference twice.
        mpGeneralNode = nullptr;
    }
    return ERR_OK;
}

// The reading stays in the part's list, and the pointer must not be used after Init, Pop or Unload
// has replaced or dropped that list. Without a list the result is null and `active` is left
// untouched.
CExtSensor* CExternalSensorData::GetExtSensor(EXT_SENSOR_TYPE_T type, unsigned int id, bool& active) const {
    if (mpReadings == nullptr) {
        return nullptr;
    }
    return dynamic_cast<CExtSensor*>(mpReadings->GetMarker(type, id, active, nullptr));
}

CEGeneral* CExternalSensorData::GetGeneralExtSens(unsigned int id, bool& active) const {
    return dynamic_cast<CEGeneral*>(GetExtSensor(ES_TYPE_GENERAL, id, active));
}

// The readings stay in the list and just become inactive, so BuildBlock has nothing to write. The
// carried bytes must go too, since they describe the former content.
unsigned int CExternalSensorData::SetInvalid() {
    if (mpReadings != nullptr) {
        for (CMarkerBase* m = mpReadings->GetMarkerList(); m != nullptr; m = m->GetNext()) {
            m->SetActive(false);
        }
    }
    mCarried.Clear();
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CExternalSensorData::Push() {
    unsigned int status = ERR_OK;
    if (mpReadings != nullptr) {
        if (mpPushedReadings == nullptr) {
            mpPushedReadings = std::make_unique<CMarkerBaseList>();
        }
        status = mpPushedReadings->SyncActive(mpReadings.get());
    }
    // The carried bytes and the push count follow only a successful copy of the list, so a failed
    // Push does not count as a saved state.
    if (status == ERR_OK) {
        mPushedCarried = mCarried;
        UpdatePushCount();
    }
    VREX::SysLogExt::PrintF(4, "< %s[%p](): 0x%X", "virtual ULONG CExternalSensorData::Push()",
                            static_cast<void*>(this), status);
    return status;
}

unsigned int CExternalSensorData::Pop() {
    unsigned int status = ERR_WRONG_STATE;
    // The push count stays after a Pop: a second Pop with no list saved is refused, where taking
    // the missing list would leave the part with none and lose all eight readings.
    if (IsPushed() && mpPushedReadings != nullptr) {
        // The move leaves mpPushedReadings null, which is how the next Pop without a Push in
        // between is recognised.
        mpReadings = std::move(mpPushedReadings);
        // Goes back together with the list, as the carried bytes belong to the readings that were
        // saved with them.
        mCarried = mPushedCarried;
        mPushedCarried.Clear();
        Updated(nullptr);
        status = ERR_OK;
    }
    VREX::SysLogExt::PrintF(4, "< %s[%p](): 0x%X", "virtual ULONG CExternalSensorData::Pop()",
                            static_cast<void*>(this), status);
    return status;
}

// --- The block --------------------------------------------------------------------------------

std::vector<std::uint8_t> CExternalSensorData::BuildBlock() const {
    if (mpReadings == nullptr) {
        return {};
    }
    RecordWriter w;
    w.U16(1);
    w.U16(kBlockHeaderSize);
    w.U16(kEntryHeaderSize);
    w.U16(0);
    std::size_t lastEntry = 0;
    for (const CMarkerBase* m = mpReadings->GetMarkerList(); m != nullptr; m = m->GetNext()) {
        const auto* r = dynamic_cast<const CEGeneral*>(m);
        if (r == nullptr || !m->IsActive() || m->FuncType() != ES_TYPE_GENERAL) {
            continue;
        }
        VREX::CResourceValue value;
        r->GetValue(value);
        std::size_t characters = 0;
        while (characters < CMarkerBase::kLabelLength && m->GetLabel()[characters] != L'\0') {
            ++characters;
        }
        // Rounds up to a multiple of 8 with room for at least one zero character: 0 or 1
        // characters give 8 bytes, 2 or 3 give 16. The Zeros call at the end of the entry fills
        // the rest.
        const auto labelLength = static_cast<std::uint16_t>((characters * 4 + 8) & ~std::size_t{7});
        std::vector<std::uint8_t> bytes = ValueBytes(value);
        std::uint16_t valueType = static_cast<std::uint16_t>(value.Type());
        // With a label of 8 bytes, values of up to 65439 bytes still fit: 16 + 72 + 65439 + 8 is
        // 65535.
        if (kEntryHeaderSize + kReadingSize + bytes.size() + labelLength > kMaxEntrySize) {
            // The entry's lengths would wrap and place the label and the next entry inside the
            // value: such a value is written without bytes.
            bytes.clear();
            valueType = 0;
        }
        const auto dataLength = static_cast<std::uint16_t>(kReadingSize + bytes.size());
        // Remembers where this entry's length word lies; after the loop the last one is patched.
        lastEntry = w.Size();
        w.U16(static_cast<std::uint16_t>(kEntryHeaderSize + dataLength + labelLength));
        w.U16(mExtSensRev[ES_TYPE_GENERAL]);
        w.U16(dataLength);
        w.U16(labelLength);
        w.U16(0);
        w.U16(ES_TYPE_GENERAL);
        w.U16(static_cast<std::uint16_t>(m->Id()));
        w.U16(0);
        const ES_GENERAL_STATE state = r->GetState();
        w.U16(static_cast<std::uint16_t>(state == ES_STATE_RECALL_LIVE      ? ES_STATE_LIVE
                                         : state == ES_STATE_RECALL_GRABBED ? ES_STATE_GRABBED
                                                                            : state));
        w.U16(static_cast<std::uint16_t>(r->GetQuantity()));
        w.U16(static_cast<std::uint16_t>(r->GetAuxInfo()));
        w.U16(static_cast<std::uint16_t>(r->GetMeasInfo()));
        // The name's first kSensorNameLength bytes, zero-padded to the field.
        char name[CEGeneral::kSensorNameLength + 1] = {};
        std::memcpy(name, r->GetSensorName(), strnlen(r->GetSensorName(), CEGeneral::kSensorNameLength));
        w.Raw(reinterpret_cast<const std::uint8_t*>(name), sizeof name);
        // Low half first, the order in which U64 joins the halves of an unswapped block.
        w.U32(static_cast<std::uint32_t>(r->GetSensorId()));
        w.U32(static_cast<std::uint32_t>(r->GetSensorId() >> 32));
        std::uint32_t seconds = 0;
        std::uint32_t milliseconds = 0;
        r->GetTime(seconds, milliseconds);
        w.U32(seconds);
        w.U32(milliseconds);
        w.U32(r->GetCount());
        std::uint16_t x = 0;
        std::uint16_t y = 0;
        r->GetPos(x, y);
        w.U16(x);
        w.U16(y);
        MFUNC_TYPE_T funcType = MFUNC_NONE;
        std::uint32_t funcId = 0;
        r->GetMeasFunc(funcType, funcId);
        w.U16(static_cast<std::uint16_t>(funcType));
        w.U16(static_cast<std::uint16_t>(funcId));
        w.U16(valueType);
        w.U16(r->GetValuePrec());
        w.U16(r->GetIsDiff() ? 1 : 0);
        w.U16(r->GetValueValid() ? 1 : 0);
        w.U16(static_cast<std::uint16_t>(r->GetProtocolVer()));
        w.U16(static_cast<std::uint16_t>(r->GetUnitPrefix()));
        // This word and the next fill offsets 64 to 71. ReadReading uses neither: it finds the
        // value through the data length. The channel index is not part of the record, so a reading
        // made from a block has index 0.
        w.U32(0);
        w.U32(static_cast<std::uint32_t>(bytes.size()));
        w.Raw(bytes.data(), bytes.size());
        for (std::size_t c = 0; c < characters; ++c) {
            w.U32(static_cast<std::uint32_t>(m->GetLabel()[c]));
        }
        w.Zeros(labelLength - 4 * characters);
    }
    // No active reading was written. The empty result tells the callers that the readings give no
    // block, where a bare header would look like one.
    if (w.Size() == kBlockHeaderSize) {
        return {};
    }
    // Turns the last entry's length into the end mark that BlockReader::Read stops at. At least
    // one entry exists here, so lastEntry is a real offset.
    w.Patch16(lastEntry, 0);
    return std::move(w.Bytes());
}

// `revision` and `present` are written only when there is a block, so the caller has to preset
// them; `size` is 0 otherwise. The choice of bytes is the same as in ExtractDataBlock, so both
// agree as long as the readings do not change in between.
unsigned int CExternalSensorData::GetDataBlockInfo(unsigned int& revision, unsigned int& size, bool& present) const {
    size = 0;
    if (mpReadings == nullptr) {
        return ERR_BAD_DATA;
    }
    const std::vector<std::uint8_t> own = BuildBlock();
    const auto record = mCarried.Choose(own, kBlockRevision);
    if (!record.bytes.empty()) {
        size = static_cast<unsigned int>(record.bytes.size());
        revision = record.revision;
        present = true;
    }
    return ERR_OK;
}

unsigned int CExternalSensorData::ExtractDataBlock(VREX::CResourceValue& block, unsigned int, CSystemImage::EXTRACT_STATE_T) {
    const std::vector<std::uint8_t> own = BuildBlock();
    const auto record = mCarried.Choose(own, kBlockRevision);
    // Covers a part without a list as well, for which BuildBlock returns no bytes.
    if (record.bytes.empty()) {
        return ERR_NOT_FOUND;
    }
    return sysimg::detail::SetCopy(block, record.bytes.data(), static_cast<std::uint32_t>(record.bytes.size()),
                                   record.revision);
}

unsigned int CExternalSensorData::InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) {
    char* data = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    const unsigned int status = block.GetTransparent(&data, length, revision, VREX::CResourceValue::COPY_TYPE_COPY);
    if (status != ERR_OK) {
        VREX::SysLogExt::PrintF(2, "%s[%p](val=%p, eLockAndNotify=%u): res", kSensorInsertSignature, static_cast<void*>(this),
                                static_cast<void*>(&block), static_cast<unsigned int>(lockNotify));
        return status;
    }
    // Frees the copy on every return below. The view, the reader and the carried block's source
    // all point into it, so it has to live until the end of the method.
    const std::unique_ptr<char[]> owned(data);
    if (length == 0) {
        return ERR_OK;  // an empty block changes nothing (a copy is null only when it is empty)
    }
    if (data == nullptr || (revision >> 8) != 1) {
        VREX::SysLogExt::PrintF(2, "%s[%p](val=%p, eLockAndNotify=%u): ERR_BAD_DATA", kSensorInsertSignature,
                                static_cast<void*>(this), static_cast<void*>(&block),
                                static_cast<unsigned int>(lockNotify));
        return ERR_BAD_DATA;
    }
    if (mpReadings == nullptr) {
        return ERR_UNINITIALIZED;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    // A writer of the other byte order wrote the byte-order word 1 as 256.
    const bool swapped = length >= 2 && bytes[0] == 0x00 && bytes[1] == 0x01;
    const RecordView view(bytes, length, swapped);
    BlockReader reader(view);
    if (reader.Read() != ERR_OK) {
        VREX::SysLogExt::PrintF(2, "%s[%p](val=%p, eLockAndNotify=%u): malformed block of %u bytes, ERR_BAD_DATA",
                                kSensorInsertSignature, static_cast<void*>(this), static_cast<void*>(&block),
                                static_cast<unsigned int>(lockNotify), length);
        return ERR_BAD_DATA;
    }

    CMarkerBaseList fresh;
    unsigned int id = 0;
    for (const ParsedReading& p : reader.Readings()) {
        // Without a double the value is empty (no bytes).
        VREX::CResourceValue value(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
        if (p.hasValue) {
            value = p.value;
        }
        // Numbered by position among the taken entries; the id word in the entry header is not
        // used. Readings written as 2 and 5 come back as 1 and 2.
        auto* reading = new CEGeneral(mpGeneralNode, GetContainer(), GetSysimgType(), ++id, p.state, p.quantity,
                                      p.auxInfo, p.measInfo, p.name, p.sensorId, p.seconds, p.milliseconds, p.count,
                                      p.x, p.y, p.measFuncType, p.measFuncId, value, p.precision, p.isDiff,
                                      p.valueValid, p.protocolVersion, p.unitPrefix, 0);
        if (p.hasLabel) {
            reading->SetLabel(p.label);
        }
        reading->SetActive(true);
        fresh.InsertMarker(reading, nullptr, false);
    }
    // The part's own readings are updated in place, so pointers handed out by GetExtSensor stay
    // usable. After a block with three taken entries, readings 1 to 3 have the new content and the
    // others are inactive.
    for (CMarkerBase* own = mpReadings->GetMarkerList(); own != nullptr; own = own->GetNext()) {
        bool active = false;
        if (const CMarkerBase* read = fresh.GetMarker(own->FuncType(), own->Id(), active, nullptr); read != nullptr) {
            own->CopyContent(read);
        } else {
            own->SetActive(false);
        }
    }
    if (reader.Skipped()) {
        // BuildBlock has to run after the loop above: it gives the block of the readings as just
        // inserted, which is stored beside the original bytes.
        mCarried.Keep(bytes, length, revision, BuildBlock());
    } else {
        // The readings now hold every entry of the block, and bytes carried from an earlier block
        // would no longer match them.
        mCarried.Clear();
    }
    UpdateInsertCount();
    Updated(nullptr);
    return ERR_OK;
}
