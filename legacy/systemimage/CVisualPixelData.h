#pragma once
// The visual pixel part (part 6, "visualPixels", FFF tag 0x0E; made only when the frame-buffer
// description of part 6 is present): the pixels of the visual camera.
//
// Like the infrared part it keeps no pixels of its own: the record lives in the first visual
// node of the description while the image is the container's current one (inserts and pops go
// there), and it is read back from the description's first node, or from the visual node when
// the first holds a record of under 1000 bytes. Inserted records are checked and converted as
// the infrared part does. A record saved by Push may hold JPEG data behind its header (fewer
// bytes than its pixels need); Pop decodes it through the image buffer's JPEG reader, asking for
// a reduced size when the target is at most half as large.
//
// The part takes no lock: its callers hold the image lock.

#include <cstdint>

#include "legacy/platform/GeometricInfo.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CSystemImagePart.h"

class CVisualPixelData : public CSystemImagePart {
public:
    // The description of the geometric header (the basic image data's table).
    static const SI_STRUCT_METADATA_T* const mMetaGeomInfo;

    CVisualPixelData();
    ~CVisualPixelData() override;

    // Takes and opens the six nodes of the description, and the visual rectangle's width and
    // height as the target size (0: no rescaling). 0.
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    // Closes the six nodes and the "geometricInfo" folder; the part's own state stays. 0.
    unsigned int Unload() override;
    // Checks and converts the record as the infrared part does (size and byte order), accepting
    // also the revision of the pictures the JPEG reader decodes; rescales it to the target, and
    // stores it in the visual node (current image) or keeps it as the saved record. 0x64060000
    // without a container or a visual node.
    unsigned int InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) override;
    // The first node's record when it holds more than 999 bytes, else the visual node's;
    // 0x64070000 for a record of 32 bytes or fewer. The value holds a copy.
    unsigned int ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                  CSystemImage::EXTRACT_STATE_T state) override;
    // The first node's record in place; null when there is none of at least 32 bytes.
    void* GetDataBlockBasePtr() override;
    std::size_t GetDataBlockSize() override;
    // Empties the first and the visual node (the frame buffer's placeholder), so that a new
    // image without pixels does not keep the last one's. 0.
    unsigned int SetInvalid() override;
    // Push saves an extract; Pop decodes (JPEG) and rescales the saved record into the visual
    // node (0x64090000 unless pushed; 0x64070000 for JPEG data that does not decode or no JPEG
    // reader).
    unsigned int Push() override;
    unsigned int Pop() override;
    // Forgets the saved record and the push.
    unsigned int ResetPushed() override;
    // Rotate by 90 or -90 degrees, flip by mode 1 to 3, the visual node's record; a failure
    // leaves it. 0.
    unsigned int SetRotate(int angle) override;
    unsigned int SetFlip(int mode) override;
    // The part's nodes take no image lock: around each access they hold the lock of the nodes
    // whose records the part reads in place (the first pixel node and the visual node), which
    // every write of a record takes as well, so a read never sees a buffer a refill freed.
    unsigned int Lock() override;
    unsigned int Unlock() override;

    GEOMETRIC_INFO_T* GetGeometricInfo() { return static_cast<GEOMETRIC_INFO_T*>(GetDataBlockBasePtr()); }
    double GetRescaleFactor() const { return mRescaleFactor; }
    int GetRescaleOffsetX() const { return mRescaleOffsetX; }
    int GetRescaleOffsetY() const { return mRescaleOffsetY; }

private:
    bool IsCurrentImage() const;
    // Decodes a saved record that holds JPEG data into `decoded`.
    unsigned int DecodeJpegRecord(const unsigned char* record, std::uint32_t size, VREX::CResourceValue& decoded);

    VREX::CServerResource* mpPixelNode = nullptr;    // opened: read first on extract
    VREX::CServerResource* mpPixelNode2 = nullptr;   // opened, only held
    VREX::CServerResource* mpPixelNode3 = nullptr;
    VREX::CServerResource* mpVisualNode = nullptr;   // opened: receives inserts and pops
    VREX::CServerResource* mpVisualNode2 = nullptr;  // opened, only held
    VREX::CServerResource* mpVisualNode3 = nullptr;
    VREX::CServerResource* mpGeomNode = nullptr;     // "geometricInfo"; null without a part node
    int mTargetWidth = 0;
    int mTargetHeight = 0;
    double mRescaleFactor = 1.0;
    int mRescaleOffsetX = 0;
    int mRescaleOffsetY = 0;
    // The record saved by Push, and the record inserted while the image is not the current one.
    VREX::CResourceValue mPushed{VREX::CResourceValue::VALUE_TYPE_TRANSPARENT};
    VREX::CResourceValue mBaseCopy{VREX::CResourceValue::VALUE_TYPE_TRANSPARENT};  // for other node kinds
};

// Whether a visual part would take this record: 0, or the refusal its insert would answer
// (size, byte order and revision are checked as the insert checks them). A load asks before it
// replaces anything of the image it is about to leave.
unsigned int CheckVisualPixelRecord(const VREX::CResourceValue& record);
