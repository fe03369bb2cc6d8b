#include "legacy/systemimage/CVisualMarkerData.h"

unsigned int CVisualMarkerData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                     unsigned int queueId, const char* subPath, const VREX::CVrexRect& rect,
                                     const VREX::CVrexRect& rect2, CSystemImage* image,
                                     CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) {
    mSubPath = subPath != nullptr ? subPath : "";
    mRect = rect;
    mRect2 = rect2;
    return COpaqueRecordPart::Init(part, node, queueId, CSystemImage::SYSIMG_FRAMEBUF_T(), image, container, type);
}
