#pragma once
// The visual and infrared marker parts (parts 9 and 10, FFF tags 0x26 and 0x27). Until its
// record layout is built it keeps its record as opaque bytes (COpaqueRecordPart), so the
// record travels unchanged from open to save; its own Init keeps the sub-path and the two
// rectangles that its markers will be placed in.

#include "legacy/platform/CText.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/systemimage/COpaqueRecordPart.h"

class CVisualMarkerData : public COpaqueRecordPart {
public:
    using COpaqueRecordPart::Init;
    // The base initialisation with the sub-path of the part's nodes, the rectangle of the
    // part's coordinates and the rectangle of the record's coordinates.
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const char* subPath, const VREX::CVrexRect& rect, const VREX::CVrexRect& rect2,
                      CSystemImage* image, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type);

    const CText& GetSubPath() const { return mSubPath; }
    const VREX::CVrexRect& GetRect() const { return mRect; }
    const VREX::CVrexRect& GetRect2() const { return mRect2; }

private:
    CText mSubPath;
    VREX::CVrexRect mRect;
    VREX::CVrexRect mRect2;
};
