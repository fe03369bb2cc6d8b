#pragma once
// The basic image data part (part 0, FFF tag 0x20, or 0x30 under a capability): it holds the
// image's basic-data record, reads and writes it as a file record (any revision from 102 in,
// revision 116 out), owns the image's radiometric converter, and keeps the colour-scale
// limits of the presentation record consistent with their power and temperature forms in the
// extra-info part (part 1).
//
// Everything that needs a temperature of the image takes the converter from GetMeasureConv.
// Callers that change object, calibration or adjust fields through the getters call
// RecalcLatchMode(3, level and span, no lock) afterwards, which re-initialises the converter.
//
// Locking: operations with lock mode 1 take the container's write lock of the part's image
// type; UpdateImgLow and UpdateImgHigh always take it, GenerateEXIF takes the read lock; the
// getters, ExtractDataBlock, SetRotate, SetRescaleFactor, Push and Pop take none.
//
// The resource nodes of the part (its sub-record folders, the level and limit nodes and their
// subscriptions, the camera texts and temperature sensors read from the tree) exist only when
// the image is published in a server tree; on the standalone road there is none.

#include <cstdint>
#include <memory>

#include "legacy/resourcetree/CResourceSet.h"
#include "legacy/systemimage/BasicImageDataRecord.h"
#include "legacy/systemimage/CBasicImageExtraInfo.h"
#include "legacy/systemimage/CSystemImagePart.h"

class CMeasureConv;

namespace VREX {
class CServerResourceTree;
}  // namespace VREX

class CBasicImageData : public CSystemImagePart {
public:
    // RecalcLatchMode's modes: which form of the limits stays.
    static constexpr LATCH_MODE_T LATCH_MODE_RAW = static_cast<LATCH_MODE_T>(0);
    static constexpr LATCH_MODE_T LATCH_MODE_TEMPERATURE = static_cast<LATCH_MODE_T>(1);
    static constexpr LATCH_MODE_T LATCH_MODE_POWER = static_cast<LATCH_MODE_T>(2);
    static constexpr LATCH_MODE_T LATCH_MODE_RECORD = static_cast<LATCH_MODE_T>(3);  // the record's own type
    // RecalcLatchMode's source of the limits.
    static constexpr LATCH_LEVEL_SPAN_T LATCH_FROM_LEVEL_SPAN = static_cast<LATCH_LEVEL_SPAN_T>(0);
    static constexpr LATCH_LEVEL_SPAN_T LATCH_FROM_LIMITS = static_cast<LATCH_LEVEL_SPAN_T>(1);
    // Latch types (the adjust record's typeOfLatchMode) and the forms of UpdateImgLow/High.
    static constexpr short LATCH_TYPE_RAW = 0;
    static constexpr short LATCH_TYPE_POWER = 1;
    static constexpr short LATCH_TYPE_TEMPERATURE = 2;

    // The number of subscription message ids of the part.
    static constexpr unsigned int kNumMsgParams = 23;
    // The part's tree side: the followed nodes of message ids 0 to 18 (the raw record and the
    // level, span and limit nodes), 19 (the latch mode) and 20 to 22 (the adjust, object and
    // calibration folders), the sub-record folders and the temperature sensor nodes.
    // The sub-record folders, in record order, and "extraInfo".
    enum SubRecord : unsigned int {
        kGeometricInfoFolder,
        kObjectParamsFolder,
        kCalibParamsFolder,
        kCalibInfoFolder,
        kAdjustParamsFolder,
        kPresentParamsFolder,
        kDisplayParamsFolder,
        kImageInfoFolder,
        kDistrDataFolder,
        kExtendedImageInfoFolder,
        kWbRbfParamsFolder,
        kExtendedPresentParamsFolder,
        kExtraInfoFolder,
        kNumSubRecords
    };
    // The names of the sub-record folders, indexed by SubRecord.
    static const char* const kSubRecordNames[kNumSubRecords];
    // What a change notifies: a bit per sub-record folder, and the two node sets.
    static constexpr unsigned int Folder(SubRecord folder) { return 1u << folder; }
    static constexpr unsigned int kLimitSet = 1u << kNumSubRecords;             // the limits (ids 1 to 12)
    static constexpr unsigned int kImageLimitSet = 1u << (kNumSubRecords + 1);  // ids 13 to 18
    static constexpr unsigned int kNumLevelNodes = 19;                           // message ids 0 to 18
    static constexpr unsigned int kLatchModeMessage = 19;
    static constexpr unsigned int kNumSensorNodes = 20;
    static constexpr unsigned int kMaxSensors = 19;  // of the sensor handles, this many are used

    // The description tables of the twelve sub-records.
    static const SI_STRUCT_METADATA_T mMetaGeomInfo[];
    static const SI_STRUCT_METADATA_T mMetaObjPar[];
    static const SI_STRUCT_METADATA_T mMetaTempCalib[];
    static const SI_STRUCT_METADATA_T mMetaCalibInfo[];
    static const SI_STRUCT_METADATA_T mMetaAdjustPar[];
    static const SI_STRUCT_METADATA_T mMetaPresPar[];
    static const SI_STRUCT_METADATA_T mMetaDisplayPar[];
    static const SI_STRUCT_METADATA_T mMetaImageInfo[];
    static const SI_STRUCT_METADATA_T mMetaDistrData[];
    static const SI_STRUCT_METADATA_T mMetaExtendedImageInfo[];
    static const SI_STRUCT_METADATA_T mMetawbRBFPar[];
    static const SI_STRUCT_METADATA_T mMetaExtendedPresPar[];

    CBasicImageData();
    ~CBasicImageData() override;

    // Zeroes the record, takes the geometry from the infrared frame-buffer description (width
    // and height of its rectangle, bits per pixel, minimum measure radius), writes the
    // defaults (SetInvalid) and creates the converter. Returns 0 (or the OR of failed node
    // creations).
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    // Releases the converter. Returns 0.
    unsigned int Unload() override;
    // A change of a followed node (by the message's parameter id): 0 the raw record, 19 the
    // latch mode and 20 to 22 the adjust, object and calibration folders recompute the limits;
    // 1 to 12 set the level, span or a limit to the message's value; 13 to 18 recompute the
    // image's lowest or highest signal. The node is subscribed again. Without act, or for an
    // id of another part: 0x64060000.
    unsigned int Update(VREX::CResource::SubscrMsg* message, bool act) override;
    // Reads a stored record of any revision from 100 to 199 into the held record (the given
    // value is never written). A refused revision: 0x64070000, errStatus becomes 128, the rest
    // of the held record stays.
    unsigned int InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) override;
    // A copy of the 2476 bytes of the record at revision 116, whatever revision is asked.
    unsigned int ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                  CSystemImage::EXTRACT_STATE_T state) override;
    void* GetDataBlockBasePtr() override { return &mData; }
    std::size_t GetDataBlockSize() override { return sizeof(mData); }
    // Fills the EXIF record: for type 4 the radiometric entries (kind 1), for type 8 kind 2;
    // for every type the orientation, the camera name and the capture time. Returns 0.
    unsigned int GenerateEXIF(_exif_data_t& exif, CSystemImage::EXTRACT_TYPE_T type,
                              CSystemImage::EXTRACT_STATE_T state) override;
    // For the infrared pixels (part 5) only: scales the geometry. A factor that is not finite
    // and positive, or a size outside 1..65535, is refused with 0x64070001 and nothing
    // changes. Other parts: nothing, 0.
    unsigned int SetRescaleFactor(CSystemImage::SYSIMG_PART_NAME_T part, double factor, int xOffset,
                                  int yOffset) override;
    // +90 and -90 only (else 0x64060000): exchanges width and height and turns pan and tilt.
    unsigned int SetRotate(int angle) override;
    // Re-initialises the converter and makes the three forms of the limits agree, keeping the
    // form that the mode's latch type names. Returns 0.
    unsigned int RecalcLatchMode(LATCH_MODE_T mode, LATCH_LEVEL_SPAN_T source, LOCK_NOTIFY_T lockNotify) override;
    // Writes the defaults of the record (fields without one keep their values). Returns 0.
    unsigned int SetInvalid() override;
    // Push keeps a copy of the record (and of the extra info); Pop puts it back and recomputes
    // the limits. Pop without a push does nothing and returns 0.
    unsigned int Push() override;
    unsigned int Pop() override;
    unsigned int GetNumMsgParams() override { return kNumMsgParams; }
    // Opens the followed nodes anew and, when the image has a message queue, subscribes them
    // (nothing would receive the messages otherwise). 0 without a resource tree; else the OR
    // of the failed opens or of the subscription results.
    unsigned int SysimgTypeChanged() override;
    // Prints the first eleven sub-records through their tables.
    unsigned int PrintData(unsigned int level, PRINT_FUNC_T print) override;
    using CSystemImagePart::PrintData;

    // Pointers into the held record; no lock.
    BASIC_IMAGE_DATA_T* GetBasicImageData() { return &mData; }
    GEOMETRIC_INFO_T* GetGeometricInfo() { return &mData.GeometricInfo; }
    OBJECT_PAR_T* GetObjectParameters() { return &mData.ObjectParameters; }
    TEMP_CALIB_T* GetCalibParameters() { return &mData.CalibParameters; }
    CALIB_INFO_T* GetCalibInfo() { return &mData.CalibInfo; }
    ADJUST_PAR_T* GetAdjustParameters() { return &mData.AdjustParameters; }
    PRES_PAR_T* GetPresentParameters() { return &mData.PresentParameters; }
    DISPLAY_PAR_T* GetDisplayParameters() { return &mData.DisplayParameters; }
    IMAGEINFO_T* GetImageInfo() { return &mData.ImageInfo; }
    DISTR_DATA_T* GetDistrData() { return &mData.DistrData; }
    const BASIC_IMAGE_DATA_T* GetBasicImageData() const { return &mData; }
    const GEOMETRIC_INFO_T* GetGeometricInfo() const { return &mData.GeometricInfo; }
    const OBJECT_PAR_T* GetObjectParameters() const { return &mData.ObjectParameters; }
    const TEMP_CALIB_T* GetCalibParameters() const { return &mData.CalibParameters; }
    const CALIB_INFO_T* GetCalibInfo() const { return &mData.CalibInfo; }
    const ADJUST_PAR_T* GetAdjustParameters() const { return &mData.AdjustParameters; }
    const PRES_PAR_T* GetPresentParameters() const { return &mData.PresentParameters; }
    const DISPLAY_PAR_T* GetDisplayParameters() const { return &mData.DisplayParameters; }
    const IMAGEINFO_T* GetImageInfo() const { return &mData.ImageInfo; }
    const DISTR_DATA_T* GetDistrData() const { return &mData.DistrData; }

    // The converter, initialised from the current records when they were inserted or
    // recomputed since the last call. Writes through the getters do not count: they take
    // effect at the next RecalcLatchMode.
    CMeasureConv* GetMeasureConv();

    // Makes the three forms of one limit agree through the converter, keeping the one the
    // latch type names (0 raw, 1 power, 2 temperature); clipState gets the converter's state
    // (0 first). Another latch type: 0x64070000 and nothing changes.
    static unsigned int CalcLatchedValues(CMeasureConv* conv, int& raw, double& power, double& temperature,
                                          short latchType, int& clipState);

    // The limit setters (raw counts, power, kelvin). Each refuses with 0x64060000 while the
    // low byte of errStatus has any of the bits 0x01, 0x02, 0x08. Lock mode 1 takes the write
    // lock. When a setter moves the other end of the range, only the form of the same kind
    // moves there. Return 0.
    unsigned int UpdateLevel(int level, LOCK_NOTIFY_T lockNotify);
    unsigned int UpdateLevelP(double level, LOCK_NOTIFY_T lockNotify);
    unsigned int UpdateLevelT(double level, LOCK_NOTIFY_T lockNotify);
    unsigned int UpdateSpan(int span, LOCK_NOTIFY_T lockNotify);
    unsigned int UpdateSpanP(double span, LOCK_NOTIFY_T lockNotify);
    unsigned int UpdateSpanT(double span, LOCK_NOTIFY_T lockNotify);
    unsigned int UpdateLow(int low, LOCK_NOTIFY_T lockNotify);
    unsigned int UpdateLowP(double low, LOCK_NOTIFY_T lockNotify);
    unsigned int UpdateLowT(double low, LOCK_NOTIFY_T lockNotify);
    unsigned int UpdateHigh(int high, LOCK_NOTIFY_T lockNotify);
    unsigned int UpdateHighP(double high, LOCK_NOTIFY_T lockNotify);
    unsigned int UpdateHighT(double high, LOCK_NOTIFY_T lockNotify);
    // Recompute the image's lowest (highest) signal from the form given (0 raw, 1 power,
    // 2 temperature), under the write lock. 0, or 0x64070000 for another form.
    unsigned int UpdateImgLow(short form);
    unsigned int UpdateImgHigh(short form);

    // Bookkeeping of the tree's temperature sensors and subscriptions; nothing is held
    // without a resource tree.
    void CloseAllTempSensors();
    void UnsubscribeAll();

private:
    bool LimitsBlocked() const;
    CMeasureConv& Converter();
    void InitConverter();
    // The image's extra info, or the part's own when it has no image.
    BASIC_IMAGE_EXTRA_INFO_T& ExtraInfo();
    short LatchTypeOf(LATCH_MODE_T mode) const;
    unsigned int WriteLock(LOCK_NOTIFY_T lockNotify);
    // The followed node of a message id (0 to 22); null when not held. Ids 20 to 22 are the
    // adjust, object and calibration folders.
    VREX::CResource* MessageNode(unsigned int id) const;
    // Opens the followed nodes below the part's folder and fills the sets; with subscribe,
    // subscribes ids 0 to 22 to their nodes. The OR of the failed opens (then nothing is
    // subscribed), else the OR of the subscription results. 0 without a resource tree.
    unsigned int OpenNodes(bool subscribe);
    // Unsubscribes what was subscribed, closes every followed node and empties the sets.
    void ReleaseNodes();
    // Tells the subscribers of the noticed folders (with their children) and sets.
    void NotifyNodes(unsigned int notices);
    // Walks the children of "system.tempsens": each value node holding a double becomes the
    // next sensor, until 19 are held; its name (15 characters) goes into that sensor's entry.
    // Returns the number of sensors held.
    std::uint32_t TakeSensors(VREX::CServerResourceTree& tree);

    // Releases the lock taken by WriteLock and then, with lock mode 1, tells the subscribers of
    // the noticed nodes (Folder, kLimitSet, kImageLimitSet notices).
    void WriteUnlock(LOCK_NOTIFY_T lockNotify, unsigned int notices = 0);
    // With a resource tree: the camera texts from the tree's version and calibration nodes.
    void TakeCameraTexts();
    // With a resource tree: the two caches of the alternative optics transmission below
    // "objectParams", set from the registry when it holds them.
    unsigned int AddTransmissionCaches(VREX::CServerResource* objectParams);

    BASIC_IMAGE_DATA_T mData{};
    BASIC_IMAGE_DATA_T mPushedData{};
    CBasicImageExtraInfo* mpExtraInfo = nullptr;  // the image's part 1; not owned
    BASIC_IMAGE_EXTRA_INFO_T mOwnExtraInfo{};
    std::unique_ptr<CMeasureConv> mpMeasureConv;
    bool mMeasureConvValid = false;
    // The tree side: every handle is an opened node or null; nothing is held without a
    // resource tree.
    VREX::CResource* mLevelNodes[kNumLevelNodes] = {};  // message ids 0 to 18
    VREX::CResource* mpLatchModeNode = nullptr;          // message id 19
    VREX::CResource* mSubRecordNodes[kNumSubRecords] = {};
    VREX::CResourceSet mLimitSet;       // the handles of ids 1 to 12
    VREX::CResourceSet mImageLimitSet;  // the handles of ids 13 to 18
    VREX::CResourceSet mTimeSet;        // "imageInfo.imageTime", ".imageMilliTime", ".timeZoneBias"
    VREX::CResource* mSensorNodes[kNumSensorNodes] = {};
    std::uint32_t mTempSensorCount = 0;
    bool mSubscribed = false;
};
