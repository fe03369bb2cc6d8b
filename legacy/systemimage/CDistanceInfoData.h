#pragma once
// The distance information part (part 26, "distanceInfo", FFF tag 0x32): distances for the
// image as a set of sources of two kinds, scalar sources (one distance at a pixel with a
// validity radius) and map sources (a grid of distances over a rectangle). Measurement
// functions look a source up by kind and number (GetDISource).
//
// Source numbers are process-wide limits, one per kind, shared by every image: a part has
// exactly as many sources of each kind as the limit said when it was initialised, ids 1 to that
// count, and a file record only changes their content and active flags.
//
// The record (revision 256) is self-describing: an 8-byte header, then one block per source,
// each a 12-byte block header and its type-dependent data. The part reads records of either
// byte order and writes host order. A record is checked whole before anything changes: every
// header, definition and map array must lie inside the record and inside its block's
// typeDepDataSize, and blocks must follow one another forward; otherwise it is refused with
// 0x64070000. Blocks of an unknown kind or data revision from a host-order record are written
// back unchanged after the part's own; one that cannot be kept is logged with its kind, id and
// reason.
//
// The part takes no lock: its callers hold the image lock. In a published image each source
// has a folder of nodes below "scalar" or "map" (CResDISource.h); a part without a node has
// none.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "legacy/systemimage/CSystemImagePart.h"

// The kinds of distance sources.
enum DISourceType : std::uint32_t {
    DI_SOURCE_SCALAR = 0,
    DI_SOURCE_MAP = 1,
};

// One source. Content changes only through the setters and CopyContent.
//
// A source made with a parent node (the part's "scalar" or "map" folder) opens the child named
// by its id, or creates it, and keeps it open until it is destroyed; below it, the source's
// nodes (CResDISource.h) are added where they are missing. The source remembers the container
// and image type that its nodes find the part through. Without a parent node it has no node.
class CDistanceInfoSource {
public:
    // Closes the source's node, if any.
    virtual ~CDistanceInfoSource();
    CDistanceInfoSource(const CDistanceInfoSource&) = delete;
    CDistanceInfoSource& operator=(const CDistanceInfoSource&) = delete;

    // Takes the content of another source of the same kind; another kind is ignored.
    virtual void CopyContent(const CDistanceInfoSource* other) = 0;
    // An unlinked copy of the same kind with every field and its own copy of the values; the
    // copy holds its own reference to the source's node.
    virtual std::unique_ptr<CDistanceInfoSource> AllocCopy() const = 0;

    DISourceType GetSourceType() const { return mType; }
    std::uint32_t GetId() const { return mId; }
    bool IsActive() const { return mActive; }
    // Returns whether the flag changed.
    bool SetActive(bool active);
    void GetValid(unsigned short& valid) const { valid = mValid; }
    // 1 when the value changed, else 0.
    unsigned int SetValid(unsigned short valid);

    CDistanceInfoSource* GetNext() const { return mpNext; }
    void SetNext(CDistanceInfoSource* next) { mpNext = next; }

    // The source's own node (held open by the source), or null.
    VREX::CServerResource* GetNode() const { return mpNode; }
    CSystemImageContainer* GetContainer() const { return mpContainer; }
    CSystemImage::SYSIMG_TYPE_T GetSysimgType() const { return mSysimgType; }

protected:
    CDistanceInfoSource(DISourceType type, std::uint32_t id, VREX::CServerResource* parent,
                        CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T sysimgType);
    void CopyBase(const CDistanceInfoSource& other);
    // Takes the other source's container, image type and node (one reference of its own).
    void ShareNode(const CDistanceInfoSource& other);

private:
    VREX::CServerResource* mpNode = nullptr;  // one open reference, or null
    CSystemImageContainer* mpContainer = nullptr;
    CSystemImage::SYSIMG_TYPE_T mSysimgType = CSystemImage::SYSIMG_TYPE_MAIN;
    DISourceType mType;
    std::uint32_t mId;
    bool mActive = false;
    std::uint16_t mValid = 0;
    CDistanceInfoSource* mpNext = nullptr;  // the container's link; not owned here
};

// One distance at a pixel, valid within a radius.
class CDISourceScalar final : public CDistanceInfoSource {
public:
    explicit CDISourceScalar(std::uint32_t id, VREX::CServerResource* parent = nullptr,
                             CSystemImageContainer* container = nullptr,
                             CSystemImage::SYSIMG_TYPE_T sysimgType = CSystemImage::SYSIMG_TYPE_MAIN)
        : CDistanceInfoSource(DI_SOURCE_SCALAR, id, parent, container, sysimgType) {}

    void CopyContent(const CDistanceInfoSource* other) override;
    std::unique_ptr<CDistanceInfoSource> AllocCopy() const override;

    void GetDistance(float& distance, short& x, short& y) const;
    void SetDistance(float distance, short x, short y);
    void GetValidRadius(unsigned short& radius) const { radius = mValidRadius; }
    void SetValidRadius(unsigned short radius) { mValidRadius = radius; }

private:
    float mDistance = 0.0f;
    std::int16_t mX = -1;
    std::int16_t mY = -1;
    std::uint16_t mValidRadius = 0;
};

// A grid of heightNbr x widthNbr distances over a rectangle of heightPx x widthPx pixels at
// (x, y). The values may be absent.
class CDISourceMap final : public CDistanceInfoSource {
public:
    explicit CDISourceMap(std::uint32_t id, VREX::CServerResource* parent = nullptr,
                          CSystemImageContainer* container = nullptr,
                          CSystemImage::SYSIMG_TYPE_T sysimgType = CSystemImage::SYSIMG_TYPE_MAIN)
        : CDistanceInfoSource(DI_SOURCE_MAP, id, parent, container, sysimgType) {}

    void CopyContent(const CDistanceInfoSource* other) override;
    std::unique_ptr<CDistanceInfoSource> AllocCopy() const override;

    // Hands out the values without copying (null when there are none); valid until the next
    // change of the source.
    void GetDistance(float** values, short& x, short& y, unsigned short& heightPx, unsigned short& widthPx,
                     unsigned short& heightNbr, unsigned short& widthNbr) const;
    // Takes ownership of `values` (heightNbr x widthNbr of them, or null for none) and frees the
    // old ones. The array must come from `new float[heightNbr * widthNbr]` (for instance
    // `std::make_unique<float[]>(n).release()`): the source frees it with `delete[]`.
    void SetDistance(float* values, short x, short y, unsigned short heightPx, unsigned short widthPx,
                     unsigned short heightNbr, unsigned short widthNbr);
    bool HasValues() const { return mValues != nullptr; }

private:
    std::int16_t mX = 0;
    std::int16_t mY = 0;
    std::uint16_t mHeightPx = 0;
    std::uint16_t mWidthPx = 0;
    std::uint16_t mHeightNbr = 0;
    std::uint16_t mWidthNbr = 0;
    std::unique_ptr<float[]> mValues;  // from new float[], freed with delete[]
};

// A singly linked list of sources that owns them.
class CDistanceInfoSourceContainer {
public:
    CDistanceInfoSourceContainer() = default;
    // A new list of copies (AllocCopy) in the same order.
    CDistanceInfoSourceContainer(const CDistanceInfoSourceContainer& other);
    CDistanceInfoSourceContainer& operator=(const CDistanceInfoSourceContainer&) = delete;
    ~CDistanceInfoSourceContainer();

    // Puts the source at the front and takes it over; 0x64070000 for none.
    unsigned int AddSource(std::unique_ptr<CDistanceInfoSource> source);
    // The first source of that kind and id, or null.
    CDistanceInfoSource* GetSource(DISourceType type, std::uint32_t id) const;
    CDistanceInfoSource* GetSourceList() const { return mpHead; }

private:
    CDistanceInfoSource* mpHead = nullptr;  // owned, with every source linked from it
};

// The record's fixed parts, revision 256, in the writer's byte order.
typedef struct _distance_info_hdr_t {
    std::uint16_t endianTest;           // 1; a reader that sees 256 swaps the record
    std::uint16_t firstDiSourceOffset;  // from the record start to the first block
    std::uint16_t diSourceDefHdrSize;   // bytes of each block header
    std::uint16_t reserved;
} DISTANCE_INFO_HDR_T;

typedef struct _di_source_hdr_t {
    std::uint16_t nextDiSourceOffset;   // from this header to the next; 0 in the last block
    std::uint16_t typeDepFormatRev;     // 0x01xx is read
    std::uint16_t typeDepDataSize;      // bytes of type-dependent data after the header
    std::uint16_t diSourceType;
    std::uint16_t diSourceId;
    std::uint16_t reserved;
} DI_SOURCE_HDR_T;

typedef struct _di_source_scalar_def_data_t {
    float value;
    std::int16_t x;
    std::int16_t y;
    std::uint16_t valid;
    std::uint16_t validRadius;
} DI_SOURCE_SCALAR_DEF_DATA_T;

typedef struct _di_source_map_def_data_t {
    std::int16_t x;
    std::int16_t y;
    std::uint16_t heightPx;
    std::uint16_t widthPx;
    std::uint16_t heightNbr;
    std::uint16_t widthNbr;
    std::uint16_t valid;
    std::uint16_t reserved;
} DI_SOURCE_MAP_DEF_DATA_T;  // followed by heightNbr x widthNbr floats

static_assert(sizeof(DISTANCE_INFO_HDR_T) == 8 && sizeof(DI_SOURCE_HDR_T) == 12 &&
                  sizeof(DI_SOURCE_SCALAR_DEF_DATA_T) == 12 && sizeof(DI_SOURCE_MAP_DEF_DATA_T) == 16,
              "distance record layout");

class CDistanceInfoData : public CSystemImagePart {
public:
    static constexpr unsigned int kNumSourceKinds = 2;
    static constexpr std::uint32_t kRevision = 256;

    // Print tables of the record's parts.
    static const SI_STRUCT_METADATA_T mMetaHeader[];
    static const SI_STRUCT_METADATA_T mMetaSourceHeader[];
    static const SI_STRUCT_METADATA_T mMetaScalar[];
    static const SI_STRUCT_METADATA_T mMetaMap[];

    CDistanceInfoData();
    ~CDistanceInfoData() override;

    // Raises the process-wide number of sources of a kind (0 or 1) to count when it is lower;
    // other kinds are ignored. Safe from any thread.
    static void SetDISourceCount(unsigned int kind, std::uint16_t count);
    // The number of sources of a kind; 0 for other kinds.
    static std::uint16_t GetDISourceCount(unsigned int kind);

    // Base initialisation; unless the image ignores configuration, the kind limits are taken
    // from the capabilities "image.sysimg.distanceInfo.scalar.maxCount" and ".map.maxCount"
    // when "image.sysimg.distanceInfo" exists. Then the sources of both kinds, inactive, and the
    // part's standard nodes; answers the result of making those nodes (0 without a part node).
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    // Base unload; the sources and the pushed copy go. 0.
    unsigned int Unload() override;
    // Reads a record of revision 256 to 511 of either byte order: the sources in the record
    // fill the part's sources of their kind in record order (ids 1, 2, ...) and become
    // active, every other source becomes inactive. A refused record changes nothing.
    unsigned int InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) override;
    // Writes the active sources (scalars by id, then maps by id) and the kept foreign blocks,
    // revision 256, host order, whatever revision is asked. 0x640D0000 when there is nothing to
    // write.
    unsigned int ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                  CSystemImage::EXTRACT_STATE_T state) override;
    // Every source inactive, the kept blocks forgotten. 0.
    unsigned int SetInvalid() override;
    // Push copies the sources (and kept blocks) aside; Pop puts them back (0x64090000 when
    // nothing is pushed).
    unsigned int Push() override;
    unsigned int Pop() override;
    // Prints the record that an extract would write. An extract error is returned.
    unsigned int PrintData(unsigned int level, PRINT_FUNC_T print) override;
    using CSystemImagePart::PrintData;

    // The source of that kind and id, or null; active tells whether it is active (false for
    // null). No lock.
    CDistanceInfoSource* GetDISource(DISourceType type, std::uint32_t id, bool& active) const;
    // Bytes of type-dependent data of a source: 12 for a scalar; for a map 16 + 4 per value
    // (16 without values or when the id is not found); 0 (logged) for another kind.
    std::uint32_t GetDISourceDataSize(DISourceType type, std::uint32_t id) const;
    // The size of the record an extract would write; revision 256 and present when it holds a
    // block.
    unsigned int GetDataBlockInfo(unsigned int& revision, unsigned int& size, bool& present) const;

private:
    friend struct CDistanceInfoDataTestAccess;  // reads the list's order

    // The number of sources of each kind, shared by every image of the process.
    static std::atomic<std::uint16_t> mNumSources[kNumSourceKinds];

    // A block of another kind or data revision, in host order, header first, kept to be
    // written back.
    using ForeignBlock = std::vector<unsigned char>;

    struct SavedState {
        std::unique_ptr<CDistanceInfoSourceContainer> sources;
        std::vector<ForeignBlock> foreign;
    };

    // The sources that an extract writes: active, by kind and id, maps whose size fits the
    // record's 16-bit fields (the others logged when asked).
    std::vector<const CDistanceInfoSource*> WrittenSources(bool logLeftOut) const;
    bool MapFits(const CDistanceInfoSource& source) const;

    // Adds the folder of a kind below the part node; the folder, opened, or null when the kind
    // has no sources.
    VREX::CServerResource* AddKindNode(VREX::CServerResource& partNode, const char* name, DISourceType kind);

    std::unique_ptr<CDistanceInfoSourceContainer> mpSources;
    VREX::CServerResource* mpScalarNode = nullptr;  // "scalar", held open; null without a tree
    VREX::CServerResource* mpMapNode = nullptr;     // "map"
    std::vector<ForeignBlock> mForeign;
    SavedState mPushed;  // sources null when nothing is pushed
};
