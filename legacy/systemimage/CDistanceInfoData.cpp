/*
 * Holds numbered scalar and map distance sources for one part of a system image and converts them
 * to and from a binary record of chained blocks. Init turns configured limits into counters shared
 * by the parts and makes one source per id; records only fill those sources, they never add one.
 * InsertDataBlock has ParseRecord walk the whole record into temporary sources and copies their
 * content over only if the walk succeeds. Blocks whose layout is not understood are kept as raw
 * bytes, and ExtractDataBlock writes them back after the active sources. Push and Pop save and
 * restore both together, and PrintData prints what ExtractDataBlock would write.
 */
#include "legacy/systemimage/CDistanceInfoData.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "legacy/platform/Endian.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/supervisor/CSystemCapability.h"
#include "legacy/supervisor/CSystemConfig.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/systemimage/CResDISource.h"
#include "legacy/systemimage/PartLimits.h"
#include "legacy/systemimage/detail/RecordBytes.h"

namespace {

// The "scalar" and "map" folders, and the folder of each source below them.
constexpr unsigned int kKindNodeAttr = 0x80041000u;
constexpr unsigned int kSourceNodeAttr = 0x80044000u;

// ParseRecord logs with this text too, so its messages appear under InsertDataBlock although it is
// a free function.
const char* const kInsertSignature =
    "virtual ULONG CDistanceInfoData::InsertDataBlock(VREX::CResourceValue &, CSystemImagePart::LOCK_NOTIFY_T)";
const char* const kExtractSignature =
    "virtual ULONG CDistanceInfoData::ExtractDataBlock(VREX::CResourceValue &, ULONG, CSystemImage::EXTRACT_STATE_T)";
const char* const kDataSizeSignature = "ULONG CDistanceInfoData::GetDISourceDataSize(DISourceType, ULONG)";

// These sizes are part of the record format: the first two are also written into the record header
// as the offset of the first block and the size of a block header. Changing a struct therefore
// changes the record, and its swap table and print table have to change with it.
constexpr std::uint16_t kHeaderSize = sizeof(DISTANCE_INFO_HDR_T);
constexpr std::uint16_t kSourceHeaderSize = sizeof(DI_SOURCE_HDR_T);
constexpr std::uint16_t kScalarSize = sizeof(DI_SOURCE_SCALAR_DEF_DATA_T);
constexpr std::uint16_t kMapSize = sizeof(DI_SOURCE_MAP_DEF_DATA_T);
// The high byte is the major revision: 256 >> 8 is 1, the value ParseRecord demands. With another
// major written here, the part would treat its own blocks as foreign when reading them back.
constexpr std::uint16_t kDataRevision = 256;
constexpr std::uint64_t kMaxField = 0xFFFF;

// Byte-order layouts (DoEndian): four and six 16-bit fields, one 32-bit and four 16-bit
// fields, eight 16-bit fields.
const int kHeaderSwap[] = {-1, -1, -1, -1, 0};
// A table must list the fields in the order and width of its struct. The scalar one, for example,
// covers one 4-byte and four 2-byte fields, 12 bytes in all.
const int kSourceHeaderSwap[] = {-1, -1, -1, -1, -1, -1, 0};
const int kScalarSwap[] = {-2, -1, -1, -1, -1, 0};
const int kMapSwap[] = {-1, -1, -1, -1, -1, -1, -1, -1, 0};

// Swaps a record struct in place. The length comes from the type of the record but the layout from
// the table, and the compiler does not check that the two belong together.
template <typename T>
void Swap(T& record, const int* table) {
    const int* const layout[] = {table, nullptr};
    DoEndian(layout, &record, static_cast<int>(sizeof record));
}


// The bytes of type-dependent data of a map of that many values (values present).
std::uint64_t MapDataSize(std::uint64_t values) {
    // Computed in 64 bits, so even 65535 x 65535 values give a true size to compare with a limit.
    // A map of 3 x 4 values takes 16 + 48 = 64 bytes.
    return kMapSize + 4 * values;
}

}  // namespace

// One limit per source kind, indexed by the source type. They are static, so every part sees the
// same limits, and they start at zero, which means no sources.
std::atomic<std::uint16_t> CDistanceInfoData::mNumSources[kNumSourceKinds];

// The print tables name the fields in record order for the base class's PrintData; an entry with a
// null name ends each table.
const SI_STRUCT_METADATA_T CDistanceInfoData::mMetaHeader[] = {
    {"endianTest", SI_SSHORT, SI_FLAG_READ, 0},          {"firstDiSourceOffset", SI_SSHORT, SI_FLAG_READ, 0},
    {"diSourceDefHdrSize", SI_SSHORT, SI_FLAG_READ, 0},  {kSiPadName, SI_SSHORT, SI_FLAG_READ, 0},
    {nullptr, 0, 0, 0},
};

const SI_STRUCT_METADATA_T CDistanceInfoData::mMetaSourceHeader[] = {
    {"nextDiSourceOffset", SI_SSHORT, SI_FLAG_READ, 0}, {"typeDepFormatRev", SI_SSHORT, SI_FLAG_READ, 0},
    {"typeDepDataSize", SI_SSHORT, SI_FLAG_READ, 0},    {"diSourceType", SI_SSHORT, SI_FLAG_READ, 0},
    {"diSourceId", SI_SSHORT, SI_FLAG_READ, 0},         {kSiPadName, SI_SSHORT, SI_FLAG_READ, 0},
    {nullptr, 0, 0, 0},
};

const SI_STRUCT_METADATA_T CDistanceInfoData::mMetaScalar[] = {
    {"value", SI_FLOAT, SI_FLAG_READ, 0}, {"x", SI_SSHORT, SI_FLAG_READ, 0},
    {"y", SI_SSHORT, SI_FLAG_READ, 0},    {"valid", SI_SSHORT, SI_FLAG_READ, 0},
    {"validRadius", SI_SSHORT, SI_FLAG_READ, 0}, {nullptr, 0, 0, 0},
};

const SI_STRUCT_METADATA_T CDistanceInfoData::mMetaMap[] = {
    {"x", SI_SSHORT, SI_FLAG_READ, 0},         {"y", SI_SSHORT, SI_FLAG_READ, 0},
    {"heightPx", SI_SSHORT, SI_FLAG_READ, 0},  {"widthPx", SI_SSHORT, SI_FLAG_READ, 0},
    {"heightNbr", SI_SSHORT, SI_FLAG_READ, 0}, {"widthNbr", SI_SSHORT, SI_FLAG_READ, 0},
    {"valid", SI_SSHORT, SI_FLAG_READ, 0},     {kSiPadName, SI_SSHORT, SI_FLAG_READ, 0},
    {nullptr, 0, 0, 0},
};

// --- Sources ------------------------------------------------------------------------------

CDistanceInfoSource::CDistanceInfoSource(DISourceType type, std::uint32_t id, VREX::CServerResource* parent,
                                         CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T sysimgType)
    : mpContainer(container), mSysimgType(sysimgType), mType(type), mId(id) {
    // Without a parent folder the source has no nodes but still holds data. That is the case for
    // the temporary sources of ParseRecord, for copies, and for a kind whose folder could not be
    // added.
    if (parent == nullptr) {
        return;
    }
    const VREX::CResourcePath name(id);
    VREX::CResource* opened = nullptr;
    // A folder that already exists under this id is reused, so making the sources again does not
    // add a second one.
    if (parent->OpenChild(name, &opened, nullptr) == ERR_OK && opened != nullptr) {
        mpNode = dynamic_cast<VREX::CServerResource*>(opened);
        if (mpNode == nullptr) {
            // The child exists but is of another class. It is closed again because the destructor
            // closes only what is held in mpNode.
            opened->Close();
            return;
        }
    } else {
        auto* created = new VREX::CServerResource(name, VREX::CResource::RES_TYPE_INDEX, kSourceNodeAttr);
        if (CSystemImagePart::AddNode(parent, created) != ERR_OK) {
            return;
        }
        // This open is the reference that the destructor gives back by closing mpNode.
        created->Open();
        mpNode = created;
    }
    AddDISourceNodes(*mpNode, CResDISourceBase::Binding{type, id, container, sysimgType});
}

CDistanceInfoSource::~CDistanceInfoSource() {
    VREX::CloseServerResource(&mpNode);
}

// Makes this source use the other's node with an open of its own, so each of the two can close the
// node independently. When both already have the same node nothing is opened, since the reference
// held is still good.
void CDistanceInfoSource::ShareNode(const CDistanceInfoSource& other) {
    mpContainer = other.mpContainer;
    mSysimgType = other.mSysimgType;
    if (other.mpNode != mpNode) {
        VREX::CloseServerResource(&mpNode);
        mpNode = other.mpNode;
        CSystemImagePart::CheckedOpen(mpNode);
    }
}

// Returns whether the state changed, not the new state.
bool CDistanceInfoSource::SetActive(bool active) {
    const bool changed = mActive != active;
    mActive = active;
    return changed;
}

// Returns 1 when the value changed and 0 when it was already set, so the result is a change flag
// and not an error code.
unsigned int CDistanceInfoSource::SetValid(unsigned short valid) {
    if (mValid == valid) {
        return 0;
    }
    mValid = valid;
    return 1;
}

void CDistanceInfoSource::CopyBase(const CDistanceInfoSource& other) {
    mActive = other.mActive;
    mValid = other.mValid;
}

// A null source or one of another type leaves this one untouched; the type test is also what makes
// the static_cast below correct.
void CDISourceScalar::CopyContent(const CDistanceInfoSource* other) {
    if (other == nullptr || other->GetSourceType() != DI_SOURCE_SCALAR) {
        return;
    }
    // The content only: the id, node, container and image type stay this source's own. Taking the
    // other's node without a reference of its own would close it twice, and two sources would
    // answer for one id and one set of nodes.
    const auto& scalar = static_cast<const CDISourceScalar&>(*other);
    CopyBase(scalar);
    mDistance = scalar.mDistance;
    mX = scalar.mX;
    mY = scalar.mY;
    mValidRadius = scalar.mValidRadius;
}

// Unlike CopyContent, a full copy also takes over id, container, image type and node. ShareNode
// gives it its own reference, so original and copy can be destroyed in either order.
std::unique_ptr<CDistanceInfoSource> CDISourceScalar::AllocCopy() const {
    auto copy = std::make_unique<CDISourceScalar>(GetId());
    copy->ShareNode(*this);
    copy->CopyContent(this);
    return copy;
}

void CDISourceScalar::GetDistance(float& distance, short& x, short& y) const {
    distance = mDistance;
    x = mX;
    y = mY;
}

void CDISourceScalar::SetDistance(float distance, short x, short y) {
    mDistance = distance;
    mX = x;
    mY = y;
}

// Copies the values into a new array, so that the two maps never own the same one. As with
// scalars, id and node stay this source's own.
void CDISourceMap::CopyContent(const CDistanceInfoSource* other) {
    if (other == nullptr || other->GetSourceType() != DI_SOURCE_MAP) {
        return;
    }
    const auto& map = static_cast<const CDISourceMap&>(*other);
    CopyBase(map);
    std::unique_ptr<float[]> values;
    // Widened before multiplying, because the product of two 16-bit counts can exceed the range of
    // int: 65535 x 65535 does.
    const std::size_t count = std::size_t{map.mHeightNbr} * map.mWidthNbr;
    if (map.mValues != nullptr && count != 0) {
        values = std::make_unique<float[]>(count);
        std::copy_n(map.mValues.get(), count, values.get());
    }
    // The new array is complete before the old one is replaced, and SetDistance takes ownership of
    // the released pointer. With no values it gets null, which clears old ones.
    SetDistance(values.release(), map.mX, map.mY, map.mHeightPx, map.mWidthPx, map.mHeightNbr, map.mWidthNbr);
}

std::unique_ptr<CDistanceInfoSource> CDISourceMap::AllocCopy() const {
    auto copy = std::make_unique<CDISourceMap>(GetId());
    copy->ShareNode(*this);
    copy->CopyContent(this);
    return copy;
}

// Hands out the map's own array, not a copy: the pointer holds until the next SetDistance or
// CopyContent or the end of the source, and the caller must not delete it. Passing null for values
// asks for the dimensions only.
void CDISourceMap::GetDistance(float** values, short& x, short& y, unsigned short& heightPx,
                               unsigned short& widthPx, unsigned short& heightNbr, unsigned short& widthNbr) const {
    if (values != nullptr) {
        *values = mValues.get();
    }
    x = mX;
    y = mY;
    heightPx = mHeightPx;
    widthPx = mWidthPx;
    heightNbr = mHeightNbr;
    widthNbr = mWidthNbr;
}

// Takes ownership of values, which must come from new float[] and hold heightNbr x widthNbr
// entries, or be null. The array set before is deleted here.
void CDISourceMap::SetDistance(float* values, short x, short y, unsigned short heightPx, unsigned short widthPx,
                               unsigned short heightNbr, unsigned short widthNbr) {
    mValues.reset(values);
    mX = x;
    mY = y;
    mHeightPx = heightPx;
    mWidthPx = widthPx;
    mHeightNbr = heightNbr;
    mWidthNbr = widthNbr;
}

// --- Source container ---------------------------------------------------------------------

CDistanceInfoSourceContainer::CDistanceInfoSourceContainer(const CDistanceInfoSourceContainer& other) {
    // Appends at the tail so that the copy keeps the order of the original; AddSource would
    // reverse it. Each copied source shares the node of its original through AllocCopy.
    CDistanceInfoSource* tail = nullptr;
    for (const CDistanceInfoSource* source = other.mpHead; source != nullptr; source = source->GetNext()) {
        CDistanceInfoSource* copy = source->AllocCopy().release();
        if (tail == nullptr) {
            mpHead = copy;
        } else {
            tail->SetNext(copy);
        }
        tail = copy;
    }
}

CDistanceInfoSourceContainer::~CDistanceInfoSourceContainer() {
    while (mpHead != nullptr) {
        // The successor has to be read before the delete, because the link lives inside the source
        // being deleted.
        CDistanceInfoSource* next = mpHead->GetNext();
        delete mpHead;
        mpHead = next;
    }
}

// Takes ownership and puts the source at the front, so the list runs in reverse order of adding.
// Duplicates are not checked: GetSource would find the one added last.
unsigned int CDistanceInfoSourceContainer::AddSource(std::unique_ptr<CDistanceInfoSource> source) {
    if (source == nullptr) {
        return ERR_BAD_DATA;
    }
    source->SetNext(mpHead);
    mpHead = source.release();
    return ERR_OK;
}

// The id counts within its type, so scalar 1 and map 1 are different sources and both keys must
// match.
CDistanceInfoSource* CDistanceInfoSourceContainer::GetSource(DISourceType type, std::uint32_t id) const {
    for (CDistanceInfoSource* source = mpHead; source != nullptr; source = source->GetNext()) {
        if (source->GetSourceType() == type && source->GetId() == id) {
            return source;
        }
    }
    return nullptr;
}

// --- Part ---------------------------------------------------------------------------------

CDistanceInfoData::CDistanceInfoData() = default;

// A part that was never initialized, or was already unloaded, has nothing to give back. The
// qualified call names the version that runs, as overrides of derived classes are no longer
// reachable in a destructor.
CDistanceInfoData::~CDistanceInfoData() {
    if (IsInitialized()) {
        CDistanceInfoData::Unload();
    }
}

// Changes only the limit; the sources themselves are made by the next Init. A kind outside the
// table is ignored.
void CDistanceInfoData::SetDISourceCount(unsigned int kind, std::uint16_t count) {
    if (kind < kNumSourceKinds) {
        partlimits::RaiseTo(mNumSources[kind], count);
    }
}

std::uint16_t CDistanceInfoData::GetDISourceCount(unsigned int kind) {
    return kind < kNumSourceKinds ? mNumSources[kind].load() : 0;
}

unsigned int CDistanceInfoData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                     unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                                     CSystemImage* image, CSystemImageContainer* container,
                                     CSystemImage::SYSIMG_TYPE_T type) {
    CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    // An empty list replaces any former one before the limits are read, so mpSources is not null
    // while the new sources are being made.
    SwapUnderWriteLock(mpSources, std::make_unique<CDistanceInfoSourceContainer>());
    mPushed = SavedState();
    mForeign.clear();

    // An image that ignores the configuration leaves the shared limits as they stand, including
    // values set through SetDISourceCount.
    if (image == nullptr || !image->GetIgnoreConfig()) {
        VREX::CSystemConfig config;
        VREX::CSystemCapability capabilities;
        const VREX::CResourcePath root(".");
        config.AddConfig(VREX::CResourcePath("image.sysimg.distanceInfo"), false);
        if (capabilities.CapabilityExist(VREX::CResourcePath("image.sysimg.distanceInfo"),
                                         VREX::CSystemCapability::TREE_ACCESS_LOCAL, root)) {
            const char* const kindPaths[kNumSourceKinds] = {"image.sysimg.distanceInfo.scalar",
                                                            "image.sysimg.distanceInfo.map"};
            for (unsigned int kind = 0; kind < kNumSourceKinds; ++kind) {
                const VREX::CResourcePath path(kindPaths[kind]);
                config.AddConfig(path, false);
                VREX::CResourcePath maxCount(kindPaths[kind]);
                maxCount += ".maxCount";
                // Registers 0 as the configured value, so a kind has no sources unless a count is
                // supplied.
                config.AddConfigValue(maxCount, VREX::CResourceValue(0));
                if (capabilities.CapabilityExist(path, VREX::CSystemCapability::TREE_ACCESS_LOCAL, root)) {
                    VREX::CResourceValue value(0);
                    const bool read = capabilities.GetCapabilityValue(maxCount, value,
                                                                      VREX::CSystemCapability::TREE_ACCESS_LOCAL,
                                                                      root) == ERR_OK;
                    // A failed read counts as 0. Clamping comes before the narrowing cast, which
                    // would otherwise wrap: 70000 becomes 65535 here and not 4464, and a negative
                    // count becomes 0.
                    const int count = read ? value.GetInt() : 0;
                    mNumSources[kind].store(static_cast<std::uint16_t>(std::clamp(count, 0, 0xFFFF)));
                }
            }
        }
    }

    // With a part node each kind with sources gets its folder ("scalar", "map"); each source
    // opens or makes its own folder of nodes below it. Scalars are made before maps, each by id,
    // and each goes to the front of the list.
    if (node != nullptr) {
        // The folders must exist before the sources, whose constructors put their own nodes below
        // them. A null folder is allowed and yields sources without nodes.
        mpScalarNode = AddKindNode(*node, "scalar", DI_SOURCE_SCALAR);
        mpMapNode = AddKindNode(*node, "map", DI_SOURCE_MAP);
    }
    std::vector<std::unique_ptr<CDistanceInfoSource>> made;
    // Ids start at 1. The id is wider than the 16-bit count, so a count of 65535 still ends the
    // loop instead of wrapping round.
    for (std::uint32_t id = 1; id <= GetDISourceCount(DI_SOURCE_SCALAR); ++id) {
        made.push_back(std::make_unique<CDISourceScalar>(id, mpScalarNode, container, type));
    }
    for (std::uint32_t id = 1; id <= GetDISourceCount(DI_SOURCE_MAP); ++id) {
        made.push_back(std::make_unique<CDISourceMap>(id, mpMapNode, container, type));
    }
    // The sources' nodes are reachable from their making on and look their source up in the
    // part's list under the image's read lock: the list is built aside and put in place whole.
    auto sources = std::make_unique<CDistanceInfoSourceContainer>();
    for (auto& source : made) {
        sources->AddSource(std::move(source));
    }
    SwapUnderWriteLock(mpSources, std::move(sources));
    return CreatePart(LOCK_NOTIFY, FORCE_COPY_NONE);
}

// Returns null both for a kind without sources and when the folder cannot be added; the sources
// accept either. The returned folder is open, and Unload closes it.
VREX::CServerResource* CDistanceInfoData::AddKindNode(VREX::CServerResource& partNode, const char* name,
                                                      DISourceType kind) {
    if (GetDISourceCount(kind) == 0) {
        return nullptr;
    }
    auto* folder = new VREX::CServerResource(VREX::CResourcePath(name), VREX::CResource::RES_TYPE_ENTRY, kKindNodeAttr);
    if (AddNode(&partNode, folder) != ERR_OK) {
        return nullptr;
    }
    folder->Open();
    return folder;
}

unsigned int CDistanceInfoData::Unload() {
    CSystemImagePart::Unload();
    // The sources close their own nodes before their folders are closed.
    mpSources.reset();
    // The saved state has to go before the folders as well, since its sources hold references of
    // their own to the same nodes.
    mPushed = SavedState();
    mForeign.clear();
    CheckedClose(&mpScalarNode);
    CheckedClose(&mpMapNode);
    return ERR_OK;
}

// The active flag is false for a missing source too, so a caller that tests only the flag skips
// both cases. The source is returned even when it is inactive.
CDistanceInfoSource* CDistanceInfoData::GetDISource(DISourceType type, std::uint32_t id, bool& active) const {
    CDistanceInfoSource* source = mpSources != nullptr ? mpSources->GetSource(type, id) : nullptr;
    active = source != nullptr && source->IsActive();
    return source;
}

// Gives the size of the type-dependent data without the 12-byte block header: 12 for a scalar, 16
// for a map without values, 16 + 4 x 6 = 40 for a map of 2 x 3. The id matters only for maps.
std::uint32_t CDistanceInfoData::GetDISourceDataSize(DISourceType type, std::uint32_t id) const {
    if (type == DI_SOURCE_SCALAR) {
        return kScalarSize;
    }
    if (type != DI_SOURCE_MAP) {
        VREX::SysLogExt::PrintF(2, "%s: Unknown di source type (type: %d)", kDataSizeSignature, static_cast<int>(type));
        return 0;
    }
    bool active = false;
    const auto* map = static_cast<const CDISourceMap*>(GetDISource(type, id, active));
    if (map == nullptr || !map->HasValues()) {
        return kMapSize;
    }
    float* values = nullptr;
    short x = 0;
    short y = 0;
    unsigned short heightPx = 0;
    unsigned short widthPx = 0;
    unsigned short heightNbr = 0;
    unsigned short widthNbr = 0;
    map->GetDistance(&values, x, y, heightPx, widthPx, heightNbr, widthNbr);
    return static_cast<std::uint32_t>(MapDataSize(std::uint64_t{heightNbr} * widthNbr));
}

// Header and data together must fit 16 bits, because their sum is written as the offset to the
// next block. A map of 16376 values makes 12 + 16 + 65504 = 65532 bytes and fits; one value more
// makes 65536 and does not.
bool CDistanceInfoData::MapFits(const CDistanceInfoSource& source) const {
    return kSourceHeaderSize + std::uint64_t{GetDISourceDataSize(source.GetSourceType(), source.GetId())} <= kMaxField;
}

// Chooses the sources that go into a record: scalars first, then maps, each by rising id whatever
// the order of the list. GetDataBlockInfo and ExtractDataBlock both rely on it, so the size
// announced and the record written cover the same sources. The pointers belong to the part and end
// with its source list.
std::vector<const CDistanceInfoSource*> CDistanceInfoData::WrittenSources(bool logLeftOut) const {
    std::vector<const CDistanceInfoSource*> written;
    for (const DISourceType type : {DI_SOURCE_SCALAR, DI_SOURCE_MAP}) {
        const std::uint32_t count = GetDISourceCount(type);
        for (std::uint32_t id = 1; id <= count; ++id) {
            bool active = false;
            const CDistanceInfoSource* source = GetDISource(type, id, active);
            if (source == nullptr || !active) {
                continue;
            }
            if (!MapFits(*source)) {
                // Only the actual extraction logs; a mere size query passes false and stays quiet.
                if (logLeftOut) {
                    VREX::SysLogExt::PrintF(2, "%s: Distance info source (type: %d, id: %u) left out: %u bytes of map "
                                               "data do not fit the record's 16-bit size fields",
                                            kExtractSignature, static_cast<int>(type), id,
                                            GetDISourceDataSize(type, id));
                }
                continue;
            }
            written.push_back(source);
        }
    }
    return written;
}

// Revision and presence are written only when there is a block, so the caller must set them
// beforehand. The size is set in any case and is 8 with no blocks. One scalar and one 2 x 3 map
// give 8 + (12 + 12) + (12 + 40) = 84.
unsigned int CDistanceInfoData::GetDataBlockInfo(unsigned int& revision, unsigned int& size, bool& present) const {
    std::uint64_t sources = 0;
    for (const CDistanceInfoSource* source : WrittenSources(false)) {
        sources += kSourceHeaderSize + GetDISourceDataSize(source->GetSourceType(), source->GetId());
    }
    for (const ForeignBlock& block : mForeign) {
        sources += block.size();
    }
    size = static_cast<unsigned int>(kHeaderSize + sources);
    if (sources != 0) {
        revision = kRevision;
        present = true;
    }
    return ERR_OK;
}

// --- Record in ----------------------------------------------------------------------------

namespace {

// What one walk over a record found; applied to the part only when the whole record passed.
struct ParsedRecord {
    CDistanceInfoSourceContainer sources;
    std::vector<std::vector<unsigned char>> foreign;
};

// Walks the blocks of a record of `size` bytes (at least the 8-byte header). Every read is
// checked against the record end and the block's typeDepDataSize in 64 bits, and every block
// must start past the end of the one before; false when one is not.
// The sources it makes have no tree node: only their content is copied into the part's own.
bool ParseRecord(const unsigned char* data, std::uint64_t size, bool swap, ParsedRecord& parsed) {
    DISTANCE_INFO_HDR_T header{};
    std::memcpy(&header, data, kHeaderSize);
    if (swap) {
        Swap(header, kHeaderSwap);
    }
    // The block header size is taken from the record, not from the struct, so records with shorter
    // or longer block headers can be walked too.
    const std::uint64_t blockHeaderSize = header.diSourceDefHdrSize;
    std::uint64_t position = header.firstDiSourceOffset;
    // An offset equal to the size is accepted: it is a record without blocks, and inserting it
    // makes the part's sources inactive.
    if (position < kHeaderSize || position > size) {
        return false;
    }
    // Blocks accepted so far per type. The count serves as the id of the next source, so ids
    // follow the order of the blocks and diSourceId is used only for the log.
    std::uint16_t read[CDistanceInfoData::kNumSourceKinds] = {0, 0};
    while (position < size) {
        if (position + blockHeaderSize > size) {
            return false;
        }
        DI_SOURCE_HDR_T block{};
        // Only the known 12 bytes are taken. With a shorter header the remaining fields stay zero;
        // with a longer one the extra bytes are passed over, since the type data starts after the
        // full size stated.
        std::memcpy(&block, data + position, std::min<std::uint64_t>(blockHeaderSize, kSourceHeaderSize));
        if (swap) {
            Swap(block, kSourceHeaderSwap);
        }
        const unsigned char* typeData = data + position + blockHeaderSize;
        const std::uint64_t dataSize = block.typeDepDataSize;
        if (position + blockHeaderSize + dataSize > size) {
            return false;
        }
        const std::uint32_t type = block.diSourceType;
        // Only the major revision in the high byte has to match: 256 and 257 are both read, 512 is
        // not.
        const bool knownRevision = (block.typeDepFormatRev >> 8) == 1;
        const char* skipped = nullptr;
        // A block of the record's own byte order goes back as it came; one of the other order
        // cannot be turned without knowing its layout.
        const auto keepForeign = [&]() -> const char* {
            if (swap) {
                return "the record was written in the other byte order";
            }
            // The block goes back with a 12-byte header and a 16-bit offset to its successor, so
            // 65523 bytes of data are the most that can be kept: 12 + 65523 = 65535.
            if (kSourceHeaderSize + dataSize > kMaxField) {
                return "the block is too large to be written back";
            }
            std::vector<unsigned char> kept(kSourceHeaderSize + dataSize);
            // The header is stored in its known 12-byte form whatever its size in the record. The
            // offset in it is still the old one; ExtractDataBlock overwrites it.
            std::memcpy(kept.data(), &block, kSourceHeaderSize);
            std::memcpy(kept.data() + kSourceHeaderSize, typeData, dataSize);
            parsed.foreign.push_back(std::move(kept));
            return nullptr;
        };
        // This test must come first, because the type is the index into read below.
        if (type >= CDistanceInfoData::kNumSourceKinds) {
            VREX::SysLogExt::PrintF(3, "%s: Skipping distance info source, unknown type (id: %d)", kInsertSignature,
                                    static_cast<int>(type));
            skipped = keepForeign();
        } else if (read[type] >= CDistanceInfoData::GetDISourceCount(type)) {
            VREX::SysLogExt::PrintF(3, "%s: Skipping distance info source with type %d, too many already added ( %d )",
                                    kInsertSignature, static_cast<int>(type),
                                    CDistanceInfoData::GetDISourceCount(type));
        } else if (!knownRevision) {
            // A known type in another major revision is kept as bytes and uses up no id; the next
            // readable block of that type gets it.
            skipped = keepForeign();
        } else if (type == DI_SOURCE_SCALAR) {
            DI_SOURCE_SCALAR_DEF_DATA_T def{};
            // Data shorter than the struct leaves the rest at zero: 8 bytes give value, x and y,
            // with valid and validRadius 0. Longer data is accepted and its surplus ignored.
            std::memcpy(&def, typeData, std::min<std::uint64_t>(dataSize, kScalarSize));
            if (swap) {
                Swap(def, kScalarSwap);
            }
            auto source = std::make_unique<CDISourceScalar>(++read[type]);
            source->SetDistance(def.value, def.x, def.y);
            source->SetValidRadius(def.validRadius);
            source->SetValid(def.valid);
            source->SetActive(true);
            parsed.sources.AddSource(std::move(source));
        } else {
            DI_SOURCE_MAP_DEF_DATA_T def{};
            std::memcpy(&def, typeData, std::min<std::uint64_t>(dataSize, kMapSize));
            if (swap) {
                Swap(def, kMapSwap);
            }
            const std::uint64_t count = std::uint64_t{def.heightNbr} * def.widthNbr;
            std::unique_ptr<float[]> values;
            if (count != 0) {
                // The dimensions come from the record and are checked against its data before
                // anything is allocated. Since dataSize is at most 65535, no more than 16379
                // values can pass. A map claiming 100 x 100 values needs 40016 bytes; with less,
                // the whole record is refused.
                if (MapDataSize(count) > dataSize) {
                    return false;
                }
                values = std::make_unique<float[]>(count);
                std::memcpy(values.get(), typeData + kMapSize, count * sizeof(float));
                if (swap) {
                    endianSwapDWords(reinterpret_cast<unsigned*>(values.get()), static_cast<int>(count));
                }
            }
            auto source = std::make_unique<CDISourceMap>(++read[type]);
            source->SetDistance(values.release(), def.x, def.y, def.heightPx, def.widthPx, def.heightNbr,
                                def.widthNbr);
            source->SetValid(def.valid);
            source->SetActive(true);
            parsed.sources.AddSource(std::move(source));
        }
        // Set only when keepForeign refused the block; a foreign block that was kept gets no
        // message here.
        if (skipped != nullptr) {
            VREX::SysLogExt::PrintF(3, "%s: Distance info source (type: %d, id: %d) dropped: %s", kInsertSignature,
                                    static_cast<int>(type), block.diSourceId, skipped);
        }
        // Zero marks the last block, even if bytes follow it in the record.
        if (block.nextDiSourceOffset == 0) {
            break;
        }
        if (block.nextDiSourceOffset < blockHeaderSize + dataSize) {
            return false;  // the next block would overlap this one or lie before it
        }
        // The step is greater than zero here, so the walk always moves forward and ends. Gaps
        // between blocks are allowed, and a step landing exactly on the record end finishes the
        // walk as valid.
        position += block.nextDiSourceOffset;
        if (position > size) {
            return false;  // a next block promised beyond the record's end
        }
    }
    return true;
}

}  // namespace

unsigned int CDistanceInfoData::InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) {
    sysimg::detail::RecordBytes record;
    const unsigned int status = record.Read(block);
    if (status != ERR_OK) {
        VREX::SysLogExt::PrintF(2, "%s[%p](val=%p, eLockAndNotify=%u): res", kInsertSignature,
                                static_cast<void*>(this), static_cast<void*>(&block),
                                static_cast<unsigned int>(lockNotify));
        return status;
    }
    // Stays 0 for a record too short to hold it; such a record is refused by the size test below.
    std::uint16_t endianTest = 0;
    if (record.size() >= sizeof endianTest) {
        std::memcpy(&endianTest, record.data(), sizeof endianTest);
    }
    // The writer stores 1 in its own byte order. Read in the other order, the bytes 00 01 appear
    // as 256, so this value means that every field has to be swapped.
    const bool swap = endianTest == 256;
    ParsedRecord parsed;
    // The order of the tests matters: ParseRecord copies the 8-byte header without a check of its
    // own. Up to here the part is unchanged, so a refused record leaves the former data in place.
    if (record.empty() || (record.revision() >> 8) != 1 || record.size() < kHeaderSize ||
        !ParseRecord(record.data(), record.size(), swap, parsed)) {
        VREX::SysLogExt::PrintF(2, "%s[%p](val=%p, eLockAndNotify=%u): ERR_BAD_DATA", kInsertSignature,
                                static_cast<void*>(this), static_cast<void*>(&block),
                                static_cast<unsigned int>(lockNotify));
        return ERR_BAD_DATA;
    }
    for (const DISourceType type : {DI_SOURCE_SCALAR, DI_SOURCE_MAP}) {
        // Runs over the part's own sources, whose ids are consecutive from 1, and stops at the
        // first missing one. Content is copied into the existing objects so that they keep their
        // nodes; parsed sources without a counterpart are discarded.
        for (std::uint32_t id = 1;; ++id) {
            CDistanceInfoSource* own = mpSources != nullptr ? mpSources->GetSource(type, id) : nullptr;
            if (own == nullptr) {
                break;
            }
            if (const CDistanceInfoSource* read = parsed.sources.GetSource(type, id); read != nullptr) {
                own->CopyContent(read);
            } else {
                // A source the record does not mention keeps its old values but is no longer
                // written out.
                own->SetActive(false);
            }
        }
    }
    // Foreign blocks are replaced and not collected: those of the previous record go, even when
    // this one has none.
    mForeign = std::move(parsed.foreign);
    UpdateInsertCount();
    Updated(nullptr);
    return ERR_OK;
}

// --- Record out ---------------------------------------------------------------------------

unsigned int CDistanceInfoData::ExtractDataBlock(VREX::CResourceValue& block, unsigned int,
                                                 CSystemImage::EXTRACT_STATE_T) {
    const std::vector<const CDistanceInfoSource*> sources = WrittenSources(true);
    // Foreign blocks alone are enough for a record; only with neither kind is there nothing to
    // write.
    if (sources.empty() && mForeign.empty()) {
        return ERR_NOT_FOUND;
    }
    std::uint64_t total = kHeaderSize;
    for (const CDistanceInfoSource* source : sources) {
        total += kSourceHeaderSize + GetDISourceDataSize(source->GetSourceType(), source->GetId());
    }
    for (const ForeignBlock& foreign : mForeign) {
        total += foreign.size();
    }
    // Summed in 64 bits and refused when the result does not fit the 32-bit size passed to the
    // block.
    if (total > 0xFFFFFFFFu) {
        return ERR_OUT_OF_RANGE;
    }
    const auto size = static_cast<unsigned int>(total);

    std::unique_ptr<char[]> buffer(new char[size]());
    unsigned char* out = reinterpret_cast<unsigned char*>(buffer.get());
    // The leading 1 is the byte-order mark that InsertDataBlock tests, followed by the offset of
    // the first block (8) and the block header size (12).
    const DISTANCE_INFO_HDR_T header{1, kHeaderSize, kSourceHeaderSize, 0};
    std::memcpy(out, &header, kHeaderSize);
    std::size_t position = kHeaderSize;
    // Remembers where the last block starts, to end the chain there later. The early return above
    // guarantees at least one block, so the 0 set here is never used as an offset.
    std::size_t lastHeader = 0;
    for (const CDistanceInfoSource* source : sources) {
        const std::uint16_t dataSize =
            static_cast<std::uint16_t>(GetDISourceDataSize(source->GetSourceType(), source->GetId()));
        // The offset to the next block is counted from the start of this one, 24 for a scalar. It
        // is written for the last block as well and cleared after the loops.
        DI_SOURCE_HDR_T blockHeader{static_cast<std::uint16_t>(kSourceHeaderSize + dataSize), kDataRevision, dataSize,
                                    static_cast<std::uint16_t>(source->GetSourceType()),
                                    static_cast<std::uint16_t>(source->GetId()), 0};
        std::memcpy(out + position, &blockHeader, kSourceHeaderSize);
        lastHeader = position;
        unsigned char* typeData = out + position + kSourceHeaderSize;
        unsigned short valid = 0;
        source->GetValid(valid);
        if (source->GetSourceType() == DI_SOURCE_SCALAR) {
            const auto& scalar = static_cast<const CDISourceScalar&>(*source);
            DI_SOURCE_SCALAR_DEF_DATA_T def{};
            scalar.GetDistance(def.value, def.x, def.y);
            scalar.GetValidRadius(def.validRadius);
            def.valid = valid;
            std::memcpy(typeData, &def, kScalarSize);
        } else {
            const auto& map = static_cast<const CDISourceMap&>(*source);
            DI_SOURCE_MAP_DEF_DATA_T def{};
            float* values = nullptr;
            map.GetDistance(&values, def.x, def.y, def.heightPx, def.widthPx, def.heightNbr, def.widthNbr);
            def.valid = valid;
            std::memcpy(typeData, &def, kMapSize);
            if (values != nullptr) {
                // Copies what remains of the data size after the definition, for 3 x 4 values 64 -
                // 16 = 48 bytes.
                std::memcpy(typeData + kMapSize, values, dataSize - kMapSize);
            }
        }
        position += kSourceHeaderSize + dataSize;
    }
    for (const ForeignBlock& foreign : mForeign) {
        std::memcpy(out + position, foreign.data(), foreign.size());
        const auto next = static_cast<std::uint16_t>(foreign.size());
        // The offset to the next block is the first field of the block header, so two bytes at the
        // block's start replace the one from the record it came in.
        std::memcpy(out + position, &next, sizeof next);
        lastHeader = position;
        position += foreign.size();
    }
    const std::uint16_t last = 0;
    // Ends the chain: without the zero a reader would take the offset as a promise of another
    // block.
    std::memcpy(out + lastHeader, &last, sizeof last);
    const unsigned int status = block.Set(buffer.get(), size, VREX::CResourceValue::COPY_TYPE_ADOPT, kRevision);
    // On success the block has adopted the buffer, so it must not be freed here; on failure the
    // unique_ptr still owns it and frees it.
    if (status == ERR_OK) {
        buffer.release();
    }
    return status;
}

// --- State --------------------------------------------------------------------------------

unsigned int CDistanceInfoData::SetInvalid() {
    // Only the active flags are cleared; values and nodes stay. With the foreign blocks gone too,
    // ExtractDataBlock then returns ERR_NOT_FOUND until a source is active again. A pushed state
    // is not touched.
    for (CDistanceInfoSource* source = mpSources != nullptr ? mpSources->GetSourceList() : nullptr; source != nullptr;
         source = source->GetNext()) {
        source->SetActive(false);
    }
    mForeign.clear();
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CDistanceInfoData::Push() {
    // Every push saves the present state, also when an earlier one was never popped: a kept
    // unpopped copy would make every later Pop bring back that old state instead of the one its
    // own Push saved (a push left unpopped in one distribution cycle would stand for all later).
    if (mpSources != nullptr) {
        // A deep copy, so later inserts into the live sources do not alter the saved ones.
        mPushed.sources = std::make_unique<CDistanceInfoSourceContainer>(*mpSources);
        mPushed.foreign = mForeign;
    }
    UpdatePushCount();
    return ERR_OK;
}

// Only one state is saved, so a second Pop without a Push in between fails. The source objects
// themselves are exchanged: pointers obtained from GetDISource before the Pop are no longer valid.
unsigned int CDistanceInfoData::Pop() {
    // Push counts even when there were no sources to save, so a push alone does not prove that a
    // saved state exists.
    if (!IsPushed() || mPushed.sources == nullptr) {
        return ERR_WRONG_STATE;
    }
    mpSources = std::move(mPushed.sources);
    mForeign = std::move(mPushed.foreign);
    mPushed = SavedState();
    Updated(nullptr);
    return ERR_OK;
}

// --- Print --------------------------------------------------------------------------------

unsigned int CDistanceInfoData::PrintData(unsigned int level, PRINT_FUNC_T print) {
    VREX::CResourceValue value(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    // Printing goes through a real extraction, so inactive sources do not appear, and a part with
    // nothing to write returns ERR_NOT_FOUND without printing.
    const unsigned int status = ExtractDataBlock(value, 0, CSystemImage::EXTRACT_STATE_NONE);
    if (status != ERR_OK) {
        return status;
    }
    if (print == nullptr) {
        print = mDoPrint;
    }
    sysimg::detail::RecordBytes record;
    record.Read(value);
    if (record.empty()) {
        print(level, "DISTANCE_INFO_HDR_T {ERR_BAD_DATA}");
        return ERR_OK;
    }
    if ((record.revision() >> 8) != 1) {
        print(level, "DISTANCE_INFO_HDR_T {Bad FFF tag revision=%u}", record.revision() >> 8);
        return ERR_OK;
    }
    // The record is the part's own, written in host order with 12-byte block headers.
    const unsigned char* data = record.data();
    // The same bytes as the record printer reads them.
    const char* text = reinterpret_cast<const char*>(data);
    print(level, "DISTANCE_INFO_HDR_T {");
    CSystemImagePart::PrintData(level + 1, text, mMetaHeader, print);
    print(level, "}");
    std::size_t position = kHeaderSize;
    while (position + kSourceHeaderSize <= record.size()) {
        DI_SOURCE_HDR_T block{};
        std::memcpy(&block, data + position, kSourceHeaderSize);
        const std::size_t typeOffset = position + kSourceHeaderSize;
        const unsigned char* typeData = data + typeOffset;
        print(level + 1, "DI_SOURCE_HDR_T {");
        CSystemImagePart::PrintData(level + 2, text + position, mMetaSourceHeader, print);
        print(level + 1, "}");
        // The size is tested before the definition is read. A block of any other type shows only
        // its header.
        if (block.diSourceType == DI_SOURCE_SCALAR && block.typeDepDataSize >= kScalarSize) {
            print(level + 1, "DI_SOURCE_SCALAR_DEF_DATA_T {");
            CSystemImagePart::PrintData(level + 2, text + typeOffset, mMetaScalar, print);
            print(level + 1, "}");
        } else if (block.diSourceType == DI_SOURCE_MAP && block.typeDepDataSize >= kMapSize) {
            DI_SOURCE_MAP_DEF_DATA_T def{};
            std::memcpy(&def, typeData, kMapSize);
            print(level + 1, "DI_SOURCE_MAP_DEF_DATA_T {");
            CSystemImagePart::PrintData(level + 2, text + typeOffset, mMetaMap, print);
            print(level + 1, "}");
            // The values follow the definition.
            const std::uint32_t count = std::uint32_t{def.heightNbr} * def.widthNbr;
            // The values are printed only if the block really holds them all, so the printer does
            // not read past the block.
            if (count != 0 && MapDataSize(count) <= block.typeDepDataSize) {
                PrintDataTyped<float>(level + 1, typeData + kMapSize, count, "%f", "float", "map data", print);
            }
        }
        if (block.nextDiSourceOffset == 0) {
            break;
        }
        position += block.nextDiSourceOffset;
    }
    return ERR_OK;
}
