#pragma once
// The infrared pixel part (part 5, "irPixels", FFF tag 0x01) and, as a second instance, the
// difference pixel part (part 17, "diffPixels", FFF tag 0x10).
//
// The part keeps no pixels of its own: the record (a 32-byte GEOMETRIC_INFO_T, then the pixels
// row by row) lives in the value of the first node of the part's frame-buffer description while
// its image is the container's current one, else in the description's alternative node. The
// part checks a record on its way in (revision 100 to 199, a pixel size that is not 0, exactly
// 32 + width x height x pixelSize bytes, reckoned in 64 bits), turns it into host byte order,
// rescales it to the description's rectangle when one is given, and rotates and flips it in
// place. Records that do not pass are refused with 0x64070000 and nothing is stored; the
// caller's value is never changed.
//
// The part takes no lock: its callers hold the image lock.

#include <cstdint>

#include "legacy/platform/GeometricInfo.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CSystemImagePart.h"

class CPixelData : public CSystemImagePart {
public:
    // The description of the geometric header (the basic image data's table).
    static const SI_STRUCT_METADATA_T* const mMetaGeomInfo;

    CPixelData();
    ~CPixelData() override;

    // Takes and opens the first three nodes of the description (the alternative node is taken
    // without opening), and the rectangle's width and height as the target size (0: no
    // rescaling). 0.
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    // Base unload; closes the "geometricInfo" folder and the opened nodes. 0.
    unsigned int Unload() override;
    // Checks, converts and rescales the record into the node (see above). 0x64060000 when there
    // is no node to hold it; a rescale or node failure is returned.
    unsigned int InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) override;
    // A copy of the held record, with the basic data's stripeFields when they are not 0 and its
    // valid rows when firstValidY is not 0; the value owns its bytes.
    // 0x64070000 when the node holds 32 bytes or fewer, 0x64060000 without a node.
    unsigned int ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                  CSystemImage::EXTRACT_STATE_T state) override;
    // The held record in place; null when there is none of at least 32 bytes.
    void* GetDataBlockBasePtr() override;
    std::size_t GetDataBlockSize() override;
    // Empties the node that holds the record (the frame buffer's placeholder), so that a new
    // image without pixels does not keep the last one's. 0.
    unsigned int SetInvalid() override;
    // Push saves an extract of the record; Pop puts it back (0x64090000 unless pushed,
    // 0x64070000 when nothing was saved).
    unsigned int Push() override;
    unsigned int Pop() override;
    unsigned int ResetPushed() override;
    // Rotate by 90 or -90 degrees, flip by mode 1 to 3; a failure leaves the record. 0.
    unsigned int SetRotate(int angle) override;
    unsigned int SetFlip(int mode) override;
    // The part's nodes take no image lock: around each access they hold the lock of the nodes
    // whose record the part reads in place (the first and the alternative node), which every
    // write of a record takes as well. A refill may put a record in a new buffer and free the
    // one it replaces; a read under these locks copies a whole record of one write.
    unsigned int Lock() override;
    unsigned int Unlock() override;

    // The held record in place with its size in bytes; null (and size 0) when there is none
    // of at least 32 bytes.
    const unsigned char* GetDataBlock(std::uint32_t& size);
    // The held record's header; null when there is none.
    GEOMETRIC_INFO_T* GetGeometricInfo() { return static_cast<GEOMETRIC_INFO_T*>(GetDataBlockBasePtr()); }
    // What the last rescale reported.
    double GetRescaleFactor() const { return mRescaleFactor; }
    int GetRescaleOffsetX() const { return mRescaleOffsetX; }
    int GetRescaleOffsetY() const { return mRescaleOffsetY; }

private:
    // The node that holds the record now: the first node while the image is current, else the
    // alternative node; null when that one is absent.
    VREX::CServerResource* HoldingNode() const;
    bool IsCurrentImage() const;

    VREX::CServerResource* mpPixelNode = nullptr;   // opened
    VREX::CServerResource* mpPixelNode2 = nullptr;  // opened, only held
    VREX::CServerResource* mpPixelNode3 = nullptr;
    VREX::CServerResource* mpAltPixelNode = nullptr;  // not opened
    VREX::CServerResource* mpGeomNode = nullptr;      // "geometricInfo"; null without a part node
    int mTargetWidth = 0;
    int mTargetHeight = 0;
    double mRescaleFactor = 1.0;
    int mRescaleOffsetX = 0;
    int mRescaleOffsetY = 0;
    VREX::CResourceValue mPushed{VREX::CResourceValue::VALUE_TYPE_TRANSPARENT};
    VREX::CResourceValue mBaseCopy{VREX::CResourceValue::VALUE_TYPE_TRANSPARENT};  // for other node kinds
};
