#pragma once
// The object that the rest of the system keeps for one radiometric image: it owns two system
// images (only the one of the current type is ever initialised), fills an image from a list of
// file records (RecallBuffer) and hands out its parts and locks.
//
// The frame-format adapter makes a container without a resource tree and initialises it with
// InitStandalone: no node is built and every notification has nothing to do. Given a server
// tree, InitStandalone publishes the image below "image.sysimgInstances.main" (shadowed as
// "image.sysimg"), with the frame buffers below "image.framegrab".

#include <cstdint>
#include <memory>

#include "legacy/systemimage/CSystemImage.h"
#include "legacy/systemimage/ObjectLink.h"

class CFrameBufferNode;

namespace VREX {
class CImageBuffer;
class CServerResource;
class CServerResourceTree;
}  // namespace VREX

class CSystemImageContainer {
public:
    explicit CSystemImageContainer(VREX::CServerResourceTree* tree);
    // Cuts the nodes' link, then destroys the second image, then the main one, then the
    // frame-buffer nodes (visual first).
    ~CSystemImageContainer();
    CSystemImageContainer(const CSystemImageContainer&) = delete;
    CSystemImageContainer& operator=(const CSystemImageContainer&) = delete;

    // Makes the infrared and visual frame-buffer nodes, fills the frame-buffer descriptions,
    // sets the process-wide part limits and initialises the image of the current type. 0, or
    // 0x64090000 when called a second time.
    unsigned int InitStandalone();
    // Refills the image of that type from a list of file records under its write lock.
    // 0, or 0x64090003 when that image is not initialised.
    unsigned int RecallBuffer(VREX::CImageBuffer& buffer, CSystemImage::SYSIMG_TYPE_T type, bool remove);

    CSystemImage& GetCurrentSysimg();
    // Inline: every node access looks its image up.
    CSystemImage& GetSystemImage(CSystemImage::SYSIMG_TYPE_T type) { return mImages[type == mCurrentType ? 0 : 1]; }
    CSystemImage::SYSIMG_TYPE_T GetCurrentSysimgType() const { return mCurrentType; }
    VREX::CServerResourceTree* GetResourceTree() const { return mpTree; }
    // The link that the image's nodes keep.
    const ContainerLink& Link() const { return mLink; }
    std::uint32_t GetNotifyOffset(CSystemImage::SYSIMG_TYPE_T type) const;

    // The image lock of that type's image.
    unsigned int WriteLock(CSystemImage::SYSIMG_TYPE_T type);
    unsigned int WriteUnlock(CSystemImage::SYSIMG_TYPE_T type);
    unsigned int ReadLock(CSystemImage::SYSIMG_TYPE_T type);
    unsigned int ReadUnlock(CSystemImage::SYSIMG_TYPE_T type);

    // Parts of that type's image; null when absent or for a part index above 27.
    CSystemImagePart* GetSystemImagePart(CSystemImage::SYSIMG_TYPE_T type, CSystemImage::SYSIMG_PART_NAME_T part);
    CBasicImageData* GetBasicImageData(CSystemImage::SYSIMG_TYPE_T type);
    CMeasureData* GetMeasureData(CSystemImage::SYSIMG_TYPE_T type);
    CAlarmData* GetAlarmData(CSystemImage::SYSIMG_TYPE_T type);
    CExternalSensorData* GetExternalSensorData(CSystemImage::SYSIMG_TYPE_T type);
    CTextCommentData* GetTextCommentData(CSystemImage::SYSIMG_TYPE_T type);
    CVisibleParamsData* GetVisibleParamsData(CSystemImage::SYSIMG_TYPE_T type);
    CDistanceInfoData* GetDistanceInfoData(CSystemImage::SYSIMG_TYPE_T type);
    // The infrared markers for part 10, the visual markers for part 9, else null.
    CVisualMarkerData* GetMarkerData(CSystemImage::SYSIMG_TYPE_T type, CSystemImage::SYSIMG_PART_NAME_T part);

    // The frame-buffer descriptions given to the image by InitStandalone.
    const CSystemImage::SYSIMG_FRAMEBUF_INIT_T& GetFrameBuffers() const { return mFrameBuffers; }

private:
    // Sets the limits of the measurement, alarm and distance parts that are shared by the
    // process.
    static void SetStaticPartLimits();
    // Builds "registry", "image.framegrab" and "image.sysimgInstances.main" in the tree; the
    // image's top node, opened (null when it could not be made).
    VREX::CServerResource* BuildImageSubtree();

    VREX::CServerResourceTree* mpTree;         // not owned; null on the standalone road
    ContainerLink mLink;                       // cut first by the destructor
    CSystemImage::SYSIMG_TYPE_T mCurrentType = CSystemImage::SYSIMG_TYPE_MAIN;
    // The "bufferFFF" nodes that hold the pixel records; owned here on the standalone road. They
    // are declared before the images, which use them, so that they outlive them.
    std::unique_ptr<CFrameBufferNode> mpIrFrameBuffer;
    std::unique_ptr<CFrameBufferNode> mpVisualFrameBuffer;
    // With a tree: the frame buffers in the tree, opened here (the tree owns them).
    CFrameBufferNode* mpTreeIrFrameBuffer = nullptr;
    CFrameBufferNode* mpTreeVisualFrameBuffer = nullptr;
    CSystemImage mImages[2];
    std::uint32_t mNotifyOffsets[2] = {0, 0};
    CSystemImage::SYSIMG_FRAMEBUF_INIT_T mFrameBuffers;
    bool mStandaloneDone = false;
};
