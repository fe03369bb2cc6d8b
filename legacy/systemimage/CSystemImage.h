#pragma once
// One radiometric image in memory: 28 typed parts, one per record kind of a radiometric file
// (basic image data, palette, infrared and visual pixels, measurement functions, alarms,
// fusion, GPS, ...). The image fills its parts from an image buffer (InsertBuffer) and writes
// them back into one (ExtractToBuffer). Records that no part takes are kept by the
// unknown-tags part and written back unchanged, so that a file survives open -> save even
// before every part exists.
//
// Each image has one reader/writer lock. RecallBuffer of the container takes it around a
// refill; code that reads or changes parts directly takes it itself. The image publishes no
// resource nodes unless it is given a resource tree, which the standalone road never does.

#include <cstdint>
#include <vector>

#include "legacy/platform/CProtRsc.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/resourcetree/CResource.h"
#include "legacy/resourcetree/CResourceValue.h"

namespace VREX {
class CImageBuffer;
class CQueue;
class CResource;
class CResourceSet;
class CServerResource;
}  // namespace VREX

class CSystemImageContainer;
class CSystemImagePart;
class CBasicImageData;
class CBasicImageExtraInfo;
class CPaletteData;
class CMeasureData;
class CMeasureResult;
class CPixelData;
class CVisualPixelData;
class CTextCommentData;
class CVoiceCommentData;
class CVisualMarkerData;
class CJPEGMetaData;
class CAlarmData;
class CFusionData;
class CUnknownData;
class CGpsData;
class CAltColorSchemeData;
class CExternalSensorData;
class CVisibleParamsData;
class CImageOverlayData;
class CDistanceInfoData;

class CSystemImage {
public:
    // Which image of a container: 0 the main image, 1 the second image type.
    enum SYSIMG_TYPE_T : std::uint32_t {
        SYSIMG_TYPE_MAIN = 0,
        SYSIMG_TYPE_SECOND = 1,
    };

    // The part index: the row of the part table.
    enum SYSIMG_PART_NAME_T : std::uint32_t {
        SYSIMG_BASIC_IMG_DATA = 0,
        SYSIMG_BASIC_IMG_EXTRA_INFO = 1,
        SYSIMG_PALETTE = 2,
        SYSIMG_MEASURE_FUNCS = 3,
        SYSIMG_MEASURE_RESULT = 4,
        SYSIMG_IR_PIXELS = 5,
        SYSIMG_VISUAL_PIXELS = 6,
        SYSIMG_TEXT_COMMENTS = 7,
        SYSIMG_VOICE_COMMENTS = 8,
        SYSIMG_VISUAL_MARKERS = 9,
        SYSIMG_IR_MARKERS = 10,
        SYSIMG_JPEG_META = 11,
        SYSIMG_ALARMS = 12,
        SYSIMG_FUSION = 13,
        SYSIMG_FUSION_EXTRA_INFO = 14,
        SYSIMG_GPS = 15,
        SYSIMG_UNKNOWN_TAGS = 16,
        SYSIMG_DIFF_PIXELS = 17,
        SYSIMG_ALT_COLOR_SCHEME = 18,
        SYSIMG_EXT_SENSORS = 19,
        SYSIMG_VISIBLE_PARAMS = 20,
        SYSIMG_IR_IMAGE_OVERLAY = 21,
        SYSIMG_VISUAL_IMAGE_OVERLAY = 22,
        SYSIMG_IR_GWES_PIXELS = 23,
        SYSIMG_VISUAL_GWES_PIXELS = 24,
        SYSIMG_MEASURE_SETS = 25,
        SYSIMG_DISTANCE_INFO = 26,
        SYSIMG_GIMBAL = 27,
    };
    static constexpr unsigned int kNumParts = 28;

    // The distribution state; 3 and 4 count as one state.
    enum DISTR_STATE_T : std::uint32_t {
        DISTR_STATE_IDLE = 0,
        DISTR_STATE_RECALLED = 2,
        DISTR_STATE_DISTRIBUTING = 3,
        DISTR_STATE_DISTRIBUTING_AGAIN = 4,
    };

    // Passed unchanged to each part's ExtractDataBlock; the store road passes 1.
    enum EXTRACT_STATE_T : std::uint32_t {
        EXTRACT_STATE_NONE = 0,
        EXTRACT_STATE_STORE = 1,
    };

    // One bit of the extract mask and of the parts' visibility words.
    enum EXTRACT_TYPE_T : std::uint32_t {
        EXTRACT_IR = 0x1,       // the parts of the infrared image
        EXTRACT_VISUAL = 0x2,   // the parts of the visual image
        EXTRACT_0X04 = 0x4,     // carried by visibility words; no caller extracts with them
        EXTRACT_0X08 = 0x8,
        EXTRACT_0X10 = 0x10,
        EXTRACT_0X20 = 0x20,
    };

    // Notification flags, each tested against 0 or 1.
    enum REFRESH_TYPE_T : std::uint32_t { REFRESH_CHILDREN = 0, REFRESH_NODE_ONLY = 1 };
    enum DIFF_TYPE_T : std::uint32_t { DIFF_CHANGED_ONLY = 0, DIFF_ALL = 1 };
    enum INTERVAL_T : std::uint32_t { INTERVAL_NONE = 0, INTERVAL_ON = 1 };

    // The frame-buffer description of one part index.
    struct SYSIMG_FRAMEBUF_T {
        std::uint8_t present = 0;       // parts that depend on a frame buffer need it
        VREX::CVrexRect rect;           // infrared pixel size; marker rectangles
        VREX::CVrexRect rect2;
        std::uint32_t bitsPerPixel = 0; // basic image data: pixel size and detector depth
        std::uint32_t minMeasRadius = 0;
        VREX::CServerResource* nodes[3] = {};   // the first is the frame-buffer node
        VREX::CVrexRect rect3;          // visual and GWES pixel size; visual markers
        VREX::CServerResource* nodes2[3] = {};
        std::uint32_t irValue = 0;      // read by the infrared pixel part
        std::uint32_t visibility = 0;   // when present and non-zero: replaces the default
    };
    // One description per part index.
    struct SYSIMG_FRAMEBUF_INIT_T {
        SYSIMG_FRAMEBUF_T entries[kNumParts];
        SYSIMG_FRAMEBUF_T& operator[](unsigned int part) { return entries[part]; }
        const SYSIMG_FRAMEBUF_T& operator[](unsigned int part) const { return entries[part]; }
    };

    // One row of the part table.
    struct PART_ENTRY_T {
        std::uint32_t tag = 0;            // FFF tag of the part's record; 0 for none
        std::uint32_t visibility = 0;     // extract-type bits; 0 hides the part
        std::uint32_t writeRevision = 0;  // given to ExtractDataBlock; 0: the part's own
        CSystemImagePart* part = nullptr; // owned; null when the part does not exist
    };

    CSystemImage();
    ~CSystemImage();  // runs Unload
    CSystemImage(const CSystemImage&) = delete;
    CSystemImage& operator=(const CSystemImage&) = delete;

    // Creates and initialises the parts; with a top node each part gets its folder of nodes below
    // it, and the image adds "modCountTotal", "modCountRecall" and "distrCount". Returns 0;
    // 0x64090000 when the image has been initialised before.
    unsigned int Init(VREX::CServerResource* topNode, CSystemImageContainer* container, SYSIMG_TYPE_T type,
                      VREX::CQueue* queue, const SYSIMG_FRAMEBUF_INIT_T& frameBuffers, bool ignoreConfig);
    // Unloads and deletes every part. The lock stays (it lives as long as the image) and so
    // does the initialised flag.
    unsigned int Unload();
    bool IsInitialized() const { return mInitialized != 0; }

    // The image lock: exclusive (write) or shared (read); 0, or 0x64090000 before Init.
    unsigned int WriteLock();
    unsigned int WriteUnlock();
    unsigned int ReadLock() { return mLock.ReadAlloc(nullptr); }
    unsigned int ReadUnlock() { return mLock.ReadDealloc(); }

    // Forgets every part's contents and the kept records, and restores the default
    // visibilities.
    unsigned int Invalidate();
    // Gives every visible part the first visible record of its tag, keeps every other visible
    // FFF record in the unknown-tags part, then hands an EXIF record of exactly 2960 bytes to
    // every part. With remove, every record the image took is removed from the buffer
    // (records a part refused stay). Returns 0.
    unsigned int InsertBuffer(VREX::CImageBuffer& buffer, bool remove);
    // Writes the current record of every initialised part whose visibility matches the mask,
    // in place of the buffer's first record of its tag; a part with nothing to write
    // (0x640D0000) removes that record, a part that fails keeps it. With mask bit 1 then
    // appends the kept unknown records. Returns 0.
    unsigned int ExtractToBuffer(VREX::CImageBuffer& buffer, unsigned int mask, EXTRACT_STATE_T state);

    // 0x64070000 for a part index above 27.
    unsigned int SetVisibility(SYSIMG_PART_NAME_T part, std::uint32_t visibility, std::uint32_t& previous);
    std::uint32_t GetVisibility(SYSIMG_PART_NAME_T part) const;
    unsigned int SetRotate(int angle);
    unsigned int SetFlip(int flip);

    // Distribution state and its change count.
    unsigned int SetDistrState(DISTR_STATE_T state);
    DISTR_STATE_T GetDistrState() const { return mDistrState; }
    std::uint32_t GetDistrStateChangeCount() const { return mDistrChangeCount; }
    // A part reports a change; counts it in the image's nodes (none without a top node).
    void SysimgUpdated(VREX::CResource* origin);

    // Difference refresh: PrepareDiffRefresh stores the present value of every subscribed
    // system-image node below a node (a part's folder, a path below the top node); a later
    // notification with DIFF_CHANGED_ONLY notifies only the nodes whose value changed since.
    // Nodes of the group "measure" are left alone; a child "active" that reads false ends the
    // walk of its folder. Without a top node there is nothing to do (0).
    unsigned int PrepareDiffRefresh(VREX::CResource* node);
    unsigned int PrepareDiffRefresh(SYSIMG_PART_NAME_T part);
    // The tree's error when the path does not open below the top node.
    unsigned int PrepareDiffRefresh(const VREX::CResourcePath& path);
    // Notifies the subscribers of a node (and, unless refresh is REFRESH_NODE_ONLY, of its
    // children as above, folders walked in turn); the node itself is told when diff is DIFF_ALL
    // or a child was, a folder child counting as told when its own walk told it. Returns 0.
    unsigned int NotifySubscribers(VREX::CResource* node, VREX::CResource::RES_WAIT_T wait, REFRESH_TYPE_T refresh,
                                   DIFF_TYPE_T diff, INTERVAL_T interval);
    unsigned int NotifySubscribers(VREX::CResourceSet& nodes, VREX::CResource::RES_WAIT_T wait,
                                   REFRESH_TYPE_T refresh, DIFF_TYPE_T diff, INTERVAL_T interval);
    unsigned int RefreshSubscribers(SYSIMG_PART_NAME_T part, REFRESH_TYPE_T refresh, DIFF_TYPE_T diff,
                                    INTERVAL_T interval);
    // 0x64070000 when the path does not open below the top node.
    unsigned int RefreshSubscribers(const VREX::CResourcePath& path, DIFF_TYPE_T diff, INTERVAL_T interval);

    bool GetIgnoreConfig() const { return mIgnoreConfig != 0; }
    SYSIMG_TYPE_T GetType() const { return mType; }
    std::uint32_t GetQueueId() const { return mQueueId; }
    VREX::CServerResource* GetTopNode() const { return mpTopNode; }
    CSystemImageContainer* GetContainer() const { return mpContainer; }
    // The FFF tag of a part (the basic image data's depends on a capability); 0 above 27.
    std::uint32_t GetPartTag(SYSIMG_PART_NAME_T part) const;

    // The part of an index; null when it does not exist or the index is above 27. Inline: every
    // node access looks its part up.
    CSystemImagePart* GetPart(SYSIMG_PART_NAME_T part) const { return part < kNumParts ? mParts[part].part : nullptr; }
    CBasicImageData* GetBasicImageData() const;
    CBasicImageExtraInfo* GetBasicImageExtraInfo() const;
    CPaletteData* GetPaletteData() const;
    CMeasureData* GetMeasureData() const;
    CMeasureResult* GetMeasureResult() const;
    CPixelData* GetPixelData() const;
    CVisualPixelData* GetVisualPixelData() const;
    CTextCommentData* GetTextCommentData() const;
    CVoiceCommentData* GetVoiceCommentData() const;
    CVisualMarkerData* GetVisualMarkerData() const;
    CVisualMarkerData* GetIRMarkerData() const;
    CJPEGMetaData* GetJPEGMetaData() const;
    CAlarmData* GetAlarmData() const;
    CFusionData* GetFusionData() const;
    CGpsData* GetGpsData() const;
    CUnknownData* GetUnknownData() const;
    CAltColorSchemeData* GetAltColorSchemeData() const;
    CExternalSensorData* GetExternalSensorData() const;
    CVisibleParamsData* GetVisibleParamsData() const;
    CImageOverlayData* GetIROverlayData() const;
    CImageOverlayData* GetVisualOverlayData() const;
    CDistanceInfoData* GetDistanceInfoData() const;

private:
    friend struct CSystemImageTestAccess;

    // A record that its part refused: written back in place of the part's record until the
    // part accepts a new one.
    struct REFUSED_RECORD_T {
        bool held = false;
        std::uint16_t subtag = 0;
        std::uint32_t hint = 0;
        VREX::CResourceValue value{VREX::CResourceValue::VALUE_TYPE_TRANSPARENT};
    };

    void CreateParts();
    // The folder of a part below the top node, opened (made when absent); null without a top node.
    VREX::CServerResource* OpenPartFolder(SYSIMG_PART_NAME_T part);
    unsigned int OpenBelowTop(const VREX::CResourcePath& path, VREX::CResource** node) const;
    void Notify(VREX::CResource& node, VREX::CResource::RES_WAIT_T wait, bool child, INTERVAL_T interval) const;
    // NotifySubscribers for one node: whether the node itself was told.
    bool NotifyNode(VREX::CResource* node, VREX::CResource::RES_WAIT_T wait, REFRESH_TYPE_T refresh, DIFF_TYPE_T diff,
                    INTERVAL_T interval);
    bool NotifyChildren(VREX::CResource& node, VREX::CResource::RES_WAIT_T wait, DIFF_TYPE_T diff,
                        INTERVAL_T interval);
    void InitParts(const SYSIMG_FRAMEBUF_INIT_T& frameBuffers);
    bool InitPart(SYSIMG_PART_NAME_T part, const SYSIMG_FRAMEBUF_T& frameBuffer);
    void HidePart(SYSIMG_PART_NAME_T part);
    void KeepRefused(SYSIMG_PART_NAME_T part, const VREX::CResourceValue& record, std::uint16_t subtag,
                     std::uint32_t hint);
    void KeepUnclaimed(VREX::CImageBuffer& buffer, const std::vector<const VREX::CResourceValue*>& claimed,
                       bool remove);
    void InsertExif(VREX::CImageBuffer& buffer);
    void ExtractPart(VREX::CImageBuffer& buffer, SYSIMG_PART_NAME_T part, VREX::CResourceValue& value,
                     EXTRACT_STATE_T state);
    void AppendUnknown(VREX::CImageBuffer& buffer);

    CSystemImageContainer* mpContainer = nullptr;
    VREX::CProtRsc mLock;                       // the image lock; usable after Init
    VREX::CServerResource* mpTopNode = nullptr;
    VREX::CServerResource* mpModCountTotal = nullptr;  // nodes of the tree road; null without one
    VREX::CServerResource* mpModCountRecall = nullptr;
    std::uint32_t mQueueId = 0;                  // Init sets it (0xFFFFFFFF without a queue)
    SYSIMG_TYPE_T mType = SYSIMG_TYPE_MAIN;
    std::uint8_t mHoldRecallCounter = 0;
    DISTR_STATE_T mDistrState = DISTR_STATE_IDLE;
    std::uint32_t mDistrChangeCount = 0;
    std::uint32_t mDefaultVisibility[kNumParts] = {};
    std::uint8_t mInitialized = 0;
    std::uint8_t mIgnoreConfig = 0;
    PART_ENTRY_T mParts[kNumParts];
    REFUSED_RECORD_T mRefused[kNumParts];
};
