#pragma once
// The fusion part (part 13, "fusion", FFF tag 0x2A): how the visual image is laid over the
// infrared image (zoom, pan, rotation, fusion area and mode, blending, alignment points) and the
// fusion interval as a level and span of raw signal. The extra-info part (part 14) holds the
// same interval as two temperatures; this part keeps the two forms consistent through its own
// radiometric converter, initialised from the image's basic data, following the latch type:
// type 0 (and type 1, which has no power of its own to keep) keeps the signals and recomputes
// the temperatures, type 2 keeps the temperatures and recomputes level and span, and any other
// type converts nothing and takes level and span again from the interval's ends.
//
// Records of revisions 100 (64 bytes), 101 and 102 (96 bytes) are read, of either byte order;
// revision 102 is written. A refused record leaves the part unchanged. Geometry changes (rescale,
// rotate, flip) keep every result within its field's range.
//
// Locking: RecalcLatchMode and the interval handlers take the container's write lock of the
// part's image type when asked to (lock-and-notify); everything else runs under the lock its
// caller holds. Node accesses also take the part's own lock (Lock, after the image lock): a read
// of "rawData" extracts, which keeps the default valid modes in the record, and readers share
// the image's read lock, so the part's node accesses take turns. Subscriptions exist only in a
// resource tree, which the standalone road never has.

#include <cstdint>
#include <memory>
#include <mutex>

#include "legacy/systemimage/CFusionExtraInfo.h"
#include "legacy/systemimage/CSystemImagePart.h"
#include "legacy/systemimage/FusionDataRecord.h"

class CMeasureConv;

class CFusionData : public CSystemImagePart {
public:
    static constexpr std::uint16_t kSwapPattern = 53;
    static constexpr float kDefaultHcfAlpha = 2.0f;
    static constexpr std::uint32_t kDefaultValidModes = 31;
    static constexpr unsigned int kNumMsgParams = 9;

    // Message parameters of the subscriptions (relative to the part's first).
    enum MSG_PARAM_T : unsigned int {
        MSG_RAW_DATA = 0,
        MSG_LEVEL = 1,
        MSG_SPAN = 2,
        MSG_LOW_T = 3,
        MSG_HIGH_T = 4,
        MSG_LATCH_MODE = 5,
        MSG_ADJUST_PARAMS = 6,
        MSG_OBJECT_PARAMS = 7,
        MSG_CALIB_PARAMS = 8,
    };

    static const SI_STRUCT_METADATA_T mMetaFusionData[];

    CFusionData();
    ~CFusionData() override;

    // Base initialisation; a cleared record (byte-order mark 53, hcfAlpha 2.0, the fusion area's
    // last column and row from the frame-buffer rectangle); the image's part 14 as the extra
    // info. Returns the OR of the node creations, else SysimgTypeChanged's result (0 without a
    // resource tree).
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    unsigned int Unload() override;
    // Dispatches a subscription message (handlers run only when `changed` is true) and follows
    // the node again. 0x64060000 for the messages that only mark the converter stale and for
    // unknown ones (which renew nothing).
    unsigned int Update(VREX::CResource::SubscrMsg* message, bool changed) override;
    // Takes a record of revision 100 (64 bytes), 101 or 102 (96 bytes) of either byte order and
    // converts it to revision 102. No data, another revision or size: 0x64070000 (an unknown
    // revision of 100 to 199 is logged) and the record stays as it was.
    unsigned int InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) override;
    // A copy of the record at revision 102: originalMode takes fusionMode in the copy while it is
    // 0, validModes 0 becomes 31 (also in the record). 0x640D0000, nothing written, when both
    // modes are 0.
    unsigned int ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                  CSystemImage::EXTRACT_STATE_T state) override;
    void* GetDataBlockBasePtr() override { return &mData; }
    std::size_t GetDataBlockSize() override { return sizeof(mData); }
    // The part's own lock, held by each node access of the part. 0.
    unsigned int Lock() override;
    unsigned int Unlock() override;
    // Part 6 (visual pixels): the pan; part 5 (infrared pixels): the fusion area; scaled by the
    // factor and moved by the offsets, each limited to its field. A factor that is not finite
    // changes nothing. Always 0.
    unsigned int SetRescaleFactor(CSystemImage::SYSIMG_PART_NAME_T part, double factor, int xOffset,
                                  int yOffset) override;
    // +90 or -90 degrees with the valid area of the image's basic data (0x64060000 for other
    // angles, 0x64090000 without basic data; nothing changes then).
    unsigned int SetRotate(int angle) override;
    // Mode 1 mirrors the columns, 2 the rows, 3 both; 0x64060000 for another mode.
    unsigned int SetFlip(int mode) override;
    // Re-initialises the converter and brings the two forms of the interval into line by the
    // latch type of the mode (0 -> 0, 1 -> 2, 2 -> 1, else the basic data's typeOfLatchMode).
    // 0x64090001 without a container, 0x64070000 without a calibration (R, B, F all 0).
    unsigned int RecalcLatchMode(LATCH_MODE_T mode, LATCH_LEVEL_SPAN_T levelSpan, LOCK_NOTIFY_T lockNotify) override;
    // fusionMode, originalMode, zoom and pan 0. 0.
    unsigned int SetInvalid() override;
    unsigned int Push() override;
    // 0x64090000 unless pushed.
    unsigned int Pop() override;
    unsigned int GetNumMsgParams() override { return kNumMsgParams; }
    // Opens the nine followed nodes anew (and the extra-info folder) and, when the image has a
    // message queue, subscribes them. 0 without a resource tree; else the OR of the failed opens
    // or of the subscription results.
    unsigned int SysimgTypeChanged() override;
    // "FUSION_DATA_T {", the record one level deeper, "};".
    unsigned int PrintData(unsigned int level, PRINT_FUNC_T print) override;
    using CSystemImagePart::PrintData;

    // The interval handlers, run when a field changed from outside (the tree's nodes call them):
    // level: temperatures from the signals, then RecalcLatchMode(3); span: temperatures from the
    // signals, the span made even unless the image latches the signals; low or high temperature:
    // level and span from it (a low end above the high end is first set to the high end). Each
    // takes the write lock with lock-and-notify. 0.
    unsigned int LevelChanged(LOCK_NOTIFY_T lockNotify);
    unsigned int SpanChanged(LOCK_NOTIFY_T lockNotify);
    unsigned int LowTempChanged(LOCK_NOTIFY_T lockNotify);
    unsigned int HighTempChanged(LOCK_NOTIFY_T lockNotify);

    FUSION_DATA_T* GetFusionData() { return &mData; }
    const FUSION_DATA_T* GetFusionData() const { return &mData; }
    // The extra info the part keeps in line (the image's part 14, or the part's own without one).
    FUSION_EXTRA_INFO_T* GetExtraInfo();
    // The converter, initialised from the basic data when stale.
    CMeasureConv* GetMeasureConv();

private:
    static FUSION_DATA_T DefaultRecord();
    void InitConverter();
    // What a change tells after the lock is released (lock-and-notify 1 only).
    enum Notice : unsigned int { kNoticeLevel = 1, kNoticeSpan = 2, kNoticeExtraInfo = 4 };
    unsigned int WriteLock(LOCK_NOTIFY_T lockNotify);
    void WriteUnlock(LOCK_NOTIFY_T lockNotify, unsigned int notices = 0);
    // Drops the subscriptions and closes the followed nodes.
    void ReleaseNodes();
    // The reaction to a change of the followed node of a message id.
    unsigned int React(unsigned int param);
    double SignalToTemp(std::int64_t signal);
    std::int64_t TempToSignal(double kelvin);
    // bottom = level - span / 2 and top = level + span / 2, in 64 bits.
    std::int64_t Bottom() const;
    std::int64_t Top() const;
    // Level and span of a new interval, each limited to its field.
    void SetInterval(std::int64_t bottom, std::int64_t top);

    FUSION_DATA_T mData{};
    FUSION_DATA_T mPushedData{};
    CFusionExtraInfo* mpExtraInfo = nullptr;  // the image's part 14; not owned
    FUSION_EXTRA_INFO_T mOwnExtraInfo{};
    std::unique_ptr<CMeasureConv> mpMeasureConv;
    bool mMeasureConvValid = false;
    // With a resource tree: the nine followed nodes, indexed by message id (opened, or null),
    // and the extra-info folder, whose subscribers the handlers tell.
    VREX::CResource* mNodes[kNumMsgParams] = {};
    bool mSubscribed = false;
    VREX::CResource* mpExtraInfoNode = nullptr;
    std::recursive_mutex mNodeAccess;  // held from Lock to Unlock
};
