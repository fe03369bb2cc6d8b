#pragma once
// The measurement-function part (part 3, FFF tag 0x21): the pool of measurement functions of
// one system image, made once by Init and afterwards only activated, redefined and copied;
// the reference function with its temperature delta; the measurement grid; the minimum
// measurement radius; and the frame-buffer rectangle in which functions are placed and whose
// width is the row length of the pixel buffer they read.
//
// The pool holds, per type, the number of functions the process-wide counts give (14 each on
// the standalone road), in this order: spots, boxes, circles, lines, polylines, isotherms,
// reference temperatures, differences and scripts.
//
// The record (tag 0x21, revision 0x105 written, 0x100 to 0x1FF read) holds the definitions of
// the active functions (see CMeasureDataRecord.cpp for its layout and rules). Reading it
// updates pool members by type and id and deactivates the rest; entries and properties the
// reader does not understand are kept as bytes and written back after the known ones.
//
// The part takes no lock; its callers hold the image's lock or serialise the calculations of
// the image. The process-wide counts are set before images are initialised.
//
// The nodes of a measurement set's functions reach their set through its link (NodeLink), made
// by Init and cut by Unload: once the set is gone (deleted, or its part unloaded) they answer as
// nodes whose object is gone, even where the tree keeps them. A set taken back after a refused
// deletion of its node (TakeBack) links them again.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "legacy/measure/MeasureTypes.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/systemimage/CSystemImagePart.h"
#include "legacy/systemimage/ObjectLink.h"
#include "legacy/systemimage/CTemperature.h"

namespace VREX {
class CResourcePath;
}

class CMarkerBase;
class CMarkerBaseList;
class CMeasureFunc;
class CMSpot;
class CMBox;
class CMCircle;
class CMRef;
class CMDiff;
class CMIsotherm;
class CMLine;
class CMPolyLine;
class CMScript;
struct MeasureDefaults;

class CMeasureData : public CSystemImagePart {
public:
    // setMember: the store of a measurement set rather than an image's part.
    explicit CMeasureData(bool setMember);
    // Unloads a part that is still initialised.
    ~CMeasureData() override;

    // Builds the default pool (see the file comment), after the base initialisation; takes
    // the frame-buffer rectangle from the description and the minimum measurement radius
    // from the image's basic data. Returns the status of making the part's own nodes
    // (CreatePart); 0 for a set's store, which makes none.
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    // Loads a measurement set's data again after Unload, as Init does, on the same node (whose
    // nodes it finds in place), and reads record into it (nothing for an empty record). The
    // nodes of the earlier Init, whose link Unload cut, reach the data again once it is whole.
    // The status of loading or of reading the record.
    unsigned int TakeBack(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                          const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                          CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
                          VREX::CResourceValue& record);
    // Cuts the nodes' link (waiting for their accesses in progress), then deletes the pool and
    // the pushed copy and forgets the grid. Returns 0.
    unsigned int Unload() override;
    // For a measurement set whose node the tree deletes: cuts the nodes' link (waiting for their
    // accesses in progress, which hold the image lock), then writes the record of the functions
    // into record (an empty value when there is nothing to keep) and unloads. No node changes
    // the functions while they are read; TakeBack loads them again from record.
    unsigned int SetAside(VREX::CResourceValue& record);
    // Deactivates every function, clears the reference function and delta, the grid and the
    // entries kept from the last record. Returns 0.
    unsigned int SetInvalid() override;

    // --- The record (tag 0x21) -----------------------------------------------------------
    // The record revision written.
    static constexpr unsigned int kRecordRevision = 0x105;
    // Sizes of the record header and of an entry header.
    static constexpr unsigned int mMeasHdrSize = 12;
    static constexpr unsigned int mMeasFuncHdrSize = 36;
    // Entry revision and fixed payload size by function type (0 for types without one).
    static const std::uint16_t mMeasFuncRev[kNumMFuncTypes];
    static const std::uint16_t mMeasDataSize[kNumMFuncTypes];
    // Reads a record into the pool: 0; 0x64070000 for a revision outside 0x100..0x1FF; the
    // value's status when it is not transparent. A record of no bytes changes nothing.
    unsigned int InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) override;
    // Writes the record of the part's own list (revision 0x105, the value takes the bytes), also
    // when only entries kept from an earlier record are left to write; 0x640D0000 and nothing
    // written when there is neither a function to store nor a kept entry (a grid alone is none).
    unsigned int ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                  CSystemImage::EXTRACT_STATE_T state) override;
    // The same for another list (a measurement set's); 0x64070000 for a null list.
    unsigned int ExtractDataBlock(VREX::CResourceValue& block, CMarkerBaseList* list, unsigned int revision);
    // The revision and byte size of the record of a list; present is true when there is one.
    // A null list gives 0x64070000; nothing to store gives 0 with nothing set.
    unsigned int GetDataBlockInfo(CMarkerBaseList* list, unsigned int& revision, unsigned int& size, bool& present);
    // The payload size of the function (type, id) of the part's list; 0 for a script,
    // polyline or isotherm that is not there.
    unsigned int GetMFuncDataSize(unsigned int type, unsigned int id) const;
    // Prints the record of the part's list, structure by structure; the grid mask, the labels
    // and the mask chunks as their bytes after "grid data", "label data" and "bitmap data".
    // Returns 0.
    unsigned int PrintData(unsigned int level, PRINT_FUNC_T print) override;
    using CSystemImagePart::PrintData;
    // Push mirrors the pool into a pushed copy (surviving functions keep their addresses) and
    // saves radius, reference function and delta; Pop makes the pushed copy the pool again
    // (0x64090000 when nothing was pushed). A second Pop restores the saved values only. A push
    // whose copy is not whole (a script dropped) answers the failure and leaves nothing pushed.
    unsigned int Push() override;
    unsigned int Pop() override;
    // For every function (active or not): its latch mode set from the mode (0 -> 0, 1 -> 2,
    // 2 -> 1, others keep it), its latched limits recomputed with the image's converter, its
    // latch mode restored. Returns 0.
    unsigned int RecalcLatchMode(LATCH_MODE_T mode, LATCH_LEVEL_SPAN_T levelSpan, LOCK_NOTIFY_T lockNotify) override;
    // For the infrared pixels (part 5) only: every active function is rescaled; a factor
    // above 1 scales the minimum measurement radius. Returns 0.
    unsigned int SetRescaleFactor(CSystemImage::SYSIMG_PART_NAME_T part, double factor, int xOffset,
                                  int yOffset) override;
    // Every active function turns (in the rectangle as it was); for 90 and -90 the
    // rectangle's right and bottom change places. Returns 0.
    unsigned int SetRotate(int angle) override;
    unsigned int SetFlip(int flip) override;
    unsigned int SysimgTypeChanged() override;
    // Takes the grid kept for the part's node at relative followed by its absolute path
    // ("registry": the saved grid): "gridCols", "gridRows" (0 to 65535) and "gridMask" (1 to
    // 65535 bytes), each only when there, the map rebuilt after each. Returns 0, also without
    // a resource tree.
    virtual unsigned int SyncContent(const VREX::CResourcePath& relative);

    bool IsSetMember() const { return mSetMember; }
    // The link the nodes of a set's functions keep to the set (see the file comment).
    const ObjectLink<CMeasureData>& NodeLink() const { return mNodeLink; }

    // --- Functions -----------------------------------------------------------------------
    CMarkerBaseList* GetMFuncList() const { return mpFunctions.get(); }
    // The function of that type and id with its active flag; null (active untouched) when
    // there is none.
    CMeasureFunc* GetMFunc(MFUNC_TYPE_T type, unsigned int id, bool& active) const;
    CMSpot* GetMSpot(unsigned int id, bool& active) const;
    CMBox* GetMBox(unsigned int id, bool& active) const;
    CMCircle* GetMCircle(unsigned int id, bool& active) const;
    CMRef* GetMRef(unsigned int id, bool& active) const;
    CMDiff* GetMDiff(unsigned int id, bool& active) const;
    CMIsotherm* GetMIsotherm(unsigned int id, bool& active) const;
    CMLine* GetMLine(unsigned int id, bool& active) const;
    CMPolyLine* GetMPolyLine(unsigned int id, bool& active) const;
    CMScript* GetMScript(unsigned int id, bool& active) const;
    // Forces a result state on every function. Returns 0.
    unsigned int SetMFROverride(MFR_RES_STATE_T state);

    // --- Reference -----------------------------------------------------------------------
    // The reference function; type 0 clears it. Returns 0.
    unsigned int SetReferenceFunc(std::uint32_t type, std::uint32_t id);
    void GetReferenceFunc(std::uint32_t& type, std::uint32_t& id) const;
    unsigned int SetReferenceTempDelta(const CTemperature& delta);
    // The stored delta while a reference function is set; 0 K otherwise.
    unsigned int GetReferenceTempDelta(CTemperature& delta) const;

    void GetFramebufRect(VREX::CVrexRect& rect) const { rect = mFramebufRect; }
    unsigned int SetFramebufRect(const VREX::CVrexRect& rect);
    std::uint16_t GetMinMeasRadius() const { return mMinMeasRadius; }

    // --- Grid ----------------------------------------------------------------------------
    // The grid is cols x rows cells over the image (imageWidth x imageHeight of the basic
    // data); mask bit (row * cols + column), least significant bit first, marks a cell. The
    // map has one byte per image pixel, 1 for a pixel of a marked cell; pixels right of
    // cols * cellWidth or below rows * cellHeight are off the grid.
    //
    // Stores the size; the grid becomes valid when the size is not 0 and the mask covers it
    // and the map can be built, otherwise invalid. Returns 0.
    unsigned int SetGridDim(std::uint16_t cols, std::uint16_t rows);
    void GetGridDim(std::uint16_t& cols, std::uint16_t& rows) const;
    // Replaces the mask (0x64070000 for a null mask or length 0: the old mask stays), then
    // builds the map when the size is known and the mask covers it (the build's status).
    unsigned int SetGridMask(const unsigned char* mask, unsigned short length);
    // A new copy of the mask that the caller frees with delete[]; null and 0 when there is
    // none.
    unsigned int GetGridMask(unsigned char** copy, unsigned int& length) const;
    bool GridValid() const { return mGridValid; }
    const std::uint8_t* GetGridMap() const { return mGridMap.empty() ? nullptr : mGridMap.data(); }
    std::uint64_t GetGridMapSize() const { return mGridMap.size(); }
    // Rebuilds the map for the present size, mask and image: 0 with the grid valid, or
    // 0x64070000 with the grid invalid and its map dropped when the size is 0, the mask is too
    // short, or there are more columns or rows than the image has pixels.
    unsigned int CreateGridMap();

    // --- Process-wide settings ------------------------------------------------------------
    // The pool size per function type (0 to 13), only ever raised; other types and smaller
    // counts are ignored. Safe from any thread.
    static void SetMFuncCount(MFUNC_TYPE_T type, std::uint16_t count);
    static std::uint16_t GetMFuncCount(MFUNC_TYPE_T type);
    // The calc mask of new pool functions; 0 lets each keep its class's own mask.
    static void SetDefaultCalcMask(std::uint16_t mask);
    static std::uint16_t GetDefaultCalcMask();
    // Bit n allows isotherm type n.
    static void SetAllowedIsoTypes(std::uint32_t mask);
    static std::uint32_t GetAllowedIsoTypes();

    // Formats and prints through the part printer while the part's print flag is set.
    void OptionalPrint(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    // Shared by every part of the process: the pool size per function type, the default calc
    // mask of new pool functions, the isotherm types that may be used, and whether the
    // configuration defaults have been registered.
    static std::atomic<std::uint16_t> mNumFun[kNumMFuncTypes];
    static std::atomic<std::uint16_t> mDefCalcMask;
    static std::atomic<std::uint32_t> mAllowedIsoTypes;
    static std::atomic<bool> runAddConfig;

    // What the last record held that the reader did not understand, written back unchanged:
    // whole entries, global properties, and properties of the entries of pool functions.
    struct CarriedProperties {
        std::uint32_t type;
        std::uint32_t id;
        std::vector<std::uint8_t> bytes;
    };
    struct Carried {
        std::vector<std::vector<std::uint8_t>> entries;
        std::vector<std::vector<std::uint8_t>> globalProperties;
        std::vector<CarriedProperties> functionProperties;
    };
    class RecordReader;
    class RecordBuilder;
    friend class RecordReader;
    friend class RecordBuilder;

    struct Reference {
        std::uint32_t type = 0;
        std::uint32_t id = 0;
        CTemperature delta{0.0};
    };

    // ExtractDataBlock of a list; with propertiesAlone a grid (or another global property)
    // without functions is written as well, so that a set put aside keeps it.
    unsigned int WriteRecord(VREX::CResourceValue& block, CMarkerBaseList* list, bool propertiesAlone);
    // Init and TakeBack without what they do to the nodes' link.
    unsigned int Load(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type);
    void ReadConfiguration();
    // Makes the pool of functions from the image's values copied in defaults (null without
    // basic data). The functions' nodes are in the tree from their making on, while their
    // functions are found only once the whole pool is in place (under the image's write lock).
    void BuildPool(const MeasureDefaults* defaults);
    // The image's values for functions made from a request: a set's request comes without the
    // image lock, so they are read under its read lock; the image's own part is changed with
    // the write lock held, so they are copied as they are (empty without basic data).
    std::optional<MeasureDefaults> RequestDefaults() const;
    // Appends a new function to the pool being built.
    void AddToPool(CMarkerBaseList& pool, CMeasureFunc* function);
    // The folder of a function type below the part node, opened and kept (null without one).
    VREX::CServerResource* OpenGroup(MFUNC_TYPE_T type, unsigned int count);
    template <typename Visit>
    void ForEachFunction(bool activeOnly, Visit visit);

    bool mSetMember;
    ObjectLink<CMeasureData> mNodeLink;  // made by Init, cut by Unload, linked again by TakeBack
    // The function-type folders by type, opened; with a tree only.
    std::array<VREX::CServerResource*, kNumMFuncTypes> mGroups{};
    std::unique_ptr<CMarkerBaseList> mpFunctions;
    // While the pool is built: the function added last, and the calc mask capability of its type.
    struct PoolMask {
        int type = -1;
        bool found = false;
        std::uint16_t mask = 0;
    };
    CMarkerBase* mPoolTail = nullptr;
    PoolMask mPoolMask;
    std::unique_ptr<CMarkerBaseList> mpPushedFunctions;
    std::uint16_t mMinMeasRadius = 0;
    std::uint16_t mPushedMinMeasRadius = 0;
    Reference mReference;
    Reference mPushedReference;
    VREX::CVrexRect mFramebufRect;
    std::uint16_t mGridCols = 0;
    std::uint16_t mGridRows = 0;
    std::vector<std::uint8_t> mGridMask;
    bool mGridValid = false;
    std::vector<std::uint8_t> mGridMap;
    Carried mCarried;
    Carried mPushedCarried;
};
