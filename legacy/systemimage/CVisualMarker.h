#pragma once
// Visual markers: drawn annotations of an image (spots, arrows and boxes with a label and a
// colour, without any measurement), kept by the visual and infrared marker parts
// (CVisualMarkerData). A marker's coordinates live in its frame rectangle, the rectangle of
// its part.
//
// Setters take 100000 for a value that stays as it is and answer 0 when something changed,
// 0x640B0002 when nothing did and 0x64070003 when a value was refused (outside the frame
// rectangle); with several values the last one looked at decides.
//
// A marker that lives in a resource tree keeps its own node (a folder named by its id below
// its kind's group node) open; the field nodes below it find the marker anew through the
// container on every access.

#include <cstdint>

#include "legacy/measure/CMarkerBase.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/systemimage/CSystemImage.h"

namespace VREX {
class CServerResource;
}

// The marker kinds (the marker's function type).
enum VMARKER_TYPE_T : std::uint32_t {
    VMARKER_NONE = 0,
    VMARKER_SPOT = 1,
    VMARKER_ARROW = 2,
    VMARKER_BOX = 3,
};

class CVisualMarker : public CMarkerBase {
public:
    // The value of a setter argument that leaves its field unchanged.
    static constexpr unsigned int kKeep = 100000;

    ~CVisualMarker() override;

    // Sets each component that is not 100000; a component above 255 is refused (0x64070003).
    unsigned int SetColor(unsigned int r, unsigned int g, unsigned int b);
    void GetColor(std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) const;
    const VREX::CVrexRect& GetFrameRect() const { return mFrameRect; }
    VREX::CServerResource* GetNode() const { return mpNode; }

    // Opens (or makes, with its field nodes) the marker's own node below the group node; nothing
    // without a group node.
    void AttachNode(VREX::CServerResource* group, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
                    CSystemImage::SYSIMG_PART_NAME_T part);

protected:
    CVisualMarker(VMARKER_TYPE_T kind, std::uint32_t id, const VREX::CVrexRect& frame);
    // Copies the label, colour and active flag of another visual marker.
    void CopyVisual(const CVisualMarker& other);
    // Adds the kind's field nodes below the marker's new node (each kind's own list, then the
    // common ones).
    void AddFieldNodes(VREX::CServerResource& node, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
                       CSystemImage::SYSIMG_PART_NAME_T part);
    // Adds "active", "label", "colorR", "colorG" and "colorB".
    void AddCommonNodes(VREX::CServerResource& node, CSystemImageContainer* container,
                        CSystemImage::SYSIMG_TYPE_T type, CSystemImage::SYSIMG_PART_NAME_T part);

    std::uint8_t mColorR = 0;
    std::uint8_t mColorG = 0;
    std::uint8_t mColorB = 0;
    VREX::CVrexRect mFrameRect;

private:
    VREX::CServerResource* mpNode = nullptr;
};

class CVSpot : public CVisualMarker {
public:
    CVSpot(std::uint32_t id, const VREX::CVrexRect& frame, std::uint16_t x, std::uint16_t y);

    // x is taken when x <= the frame's right edge, y when y <= its bottom edge.
    unsigned int SetPos(unsigned int x, unsigned int y);
    void GetPos(std::uint16_t& x, std::uint16_t& y) const;

    unsigned int CopyContent(const CMarkerBase* other) override;
    // x = trunc(x * factor + xOffset), likewise y; a factor that is not finite and positive is
    // refused (0x64070001).
    unsigned int SetRescaleFactor(double factor, int xOffset, int yOffset) override;
    CMarkerBase* AllocCopy() const override;

private:
    friend class CVisualMarker;
    // The kind's own field nodes.
    void AddKindNodes(VREX::CServerResource& node, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
                      CSystemImage::SYSIMG_PART_NAME_T part);

    std::uint16_t mX;
    std::uint16_t mY;
};

class CVArrow : public CVisualMarker {
public:
    CVArrow(std::uint32_t id, const VREX::CVrexRect& frame, std::uint16_t x1, std::uint16_t y1, std::uint16_t x2,
            std::uint16_t y2, bool end1, bool end2);

    // x1 and x2 are taken when <= the right edge, y1 and y2 when <= the bottom edge; the heads
    // (non-zero: drawn) whenever they are not 100000.
    unsigned int SetPos(unsigned int x1, unsigned int y1, unsigned int x2, unsigned int y2, unsigned int end1,
                        unsigned int end2);
    void GetPos(std::uint16_t& x1, std::uint16_t& y1, std::uint16_t& x2, std::uint16_t& y2, bool& end1,
                bool& end2) const;

    unsigned int CopyContent(const CMarkerBase* other) override;
    unsigned int SetRescaleFactor(double factor, int xOffset, int yOffset) override;
    CMarkerBase* AllocCopy() const override;

private:
    friend class CVisualMarker;
    // The kind's own field nodes.
    void AddKindNodes(VREX::CServerResource& node, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
                      CSystemImage::SYSIMG_PART_NAME_T part);

    std::uint16_t mX1;
    std::uint16_t mY1;
    std::uint16_t mX2;
    std::uint16_t mY2;
    bool mEnd1;
    bool mEnd2;
};

class CVBox : public CVisualMarker {
public:
    // The box of left x, top y, right x + width - 1, bottom y + height - 1.
    CVBox(std::uint32_t id, const VREX::CVrexRect& frame, int x, int y, int width, int height);

    // A new x moves the box keeping its width when x + width <= the right edge, a new y likewise
    // with the bottom edge; a new non-zero width sets right = left + width - 1 when
    // left + width <= the right edge, a new non-zero height likewise. A width or height of 0 is
    // refused.
    unsigned int SetPos(unsigned int x, unsigned int y, unsigned int width, unsigned int height);
    void GetPos(int& x, int& y, int& width, int& height) const;
    const VREX::CVrexRect& GetBox() const { return mBox; }

    unsigned int CopyContent(const CMarkerBase* other) override;
    // left = trunc(left * factor) + xOffset, top likewise, right = left + trunc(width * factor)
    // - 1, bottom likewise (the size taken before the change).
    unsigned int SetRescaleFactor(double factor, int xOffset, int yOffset) override;
    CMarkerBase* AllocCopy() const override;

private:
    friend class CVisualMarker;
    // The kind's own field nodes.
    void AddKindNodes(VREX::CServerResource& node, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
                      CSystemImage::SYSIMG_PART_NAME_T part);

    VREX::CVrexRect mBox;
};
