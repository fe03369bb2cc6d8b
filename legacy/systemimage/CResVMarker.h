#pragma once
// The field nodes of a visual marker (CVisualMarker) in a resource tree: "active", "label",
// "colorR/G/B" and the coordinates of spots ("x", "y"), arrows ("x1" to "y2", "end1",
// "end2") and boxes ("x", "y", "width", "height").
//
// A node holds no reference to its marker: it keeps the binding (part, kind, id, container,
// image type and field index) and finds the marker through the container's marker part on
// every access, under the image's read lock for a read and its write lock for a write. A
// missing marker gives 0x640D0000. A write that changes nothing answers 0 and notifies
// nobody; a write that changes the marker tells the marker part (Updated).

#include <cstdint>

#include "legacy/systemimage/CResSysimgNodes.h"
#include "legacy/systemimage/CVisualMarker.h"

class CResVMarkerBase : public CResSysimgBase {
public:
    // The binding of a field node to its marker: the marker part (image lock taken) and the
    // marker's kind and id.
    struct Binding {
        SysimgPartBinding part;
        VMARKER_TYPE_T kind;
        std::uint32_t id;
    };

    CResVMarkerBase(const VREX::CResourcePath& path, const VREX::CResourceValue& initial, const Binding& binding,
                    unsigned int index);

protected:
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;
    // The field of the marker into value (which holds the node's stored value, limits included).
    virtual void Read(const CVisualMarker& marker, VREX::CResourceValue& value) const = 0;
    // Writes the field; the setter's answer (0, 0x640B0002 or a refusal).
    virtual unsigned int Write(CVisualMarker& marker, VREX::CResourceValue& value) = 0;
    // Stores value through the node's own checks (type and limits) first.
    unsigned int StoreChecked(VREX::CResourceValue& value);

    Binding mBinding;
    unsigned int mIndex;
};

class CResVMarkerActive : public CResVMarkerBase {
public:
    CResVMarkerActive(const VREX::CResourcePath& path, const Binding& binding);

protected:
    void Read(const CVisualMarker& marker, VREX::CResourceValue& value) const override;
    unsigned int Write(CVisualMarker& marker, VREX::CResourceValue& value) override;
};

class CResVMarkerLabel : public CResVMarkerBase {
public:
    CResVMarkerLabel(const VREX::CResourcePath& path, const Binding& binding);

protected:
    void Read(const CVisualMarker& marker, VREX::CResourceValue& value) const override;
    unsigned int Write(CVisualMarker& marker, VREX::CResourceValue& value) override;
};

// One colour component: index 0 red, 1 green, 2 blue.
class CResVMarkerColor : public CResVMarkerBase {
public:
    CResVMarkerColor(const VREX::CResourcePath& path, const Binding& binding, unsigned int index);

protected:
    void Read(const CVisualMarker& marker, VREX::CResourceValue& value) const override;
    unsigned int Write(CVisualMarker& marker, VREX::CResourceValue& value) override;
};

// A coordinate of a spot: index 0 x, 1 y; limited to the frame rectangle.
class CResVSpotCoord : public CResVMarkerBase {
public:
    CResVSpotCoord(const VREX::CResourcePath& path, const Binding& binding, unsigned int index,
                   const VREX::CVrexRect& frame);

protected:
    void Read(const CVisualMarker& marker, VREX::CResourceValue& value) const override;
    unsigned int Write(CVisualMarker& marker, VREX::CResourceValue& value) override;
};

// A coordinate of an arrow: index 0 x1, 1 y1, 2 x2, 3 y2.
class CResVArrowCoord : public CResVMarkerBase {
public:
    CResVArrowCoord(const VREX::CResourcePath& path, const Binding& binding, unsigned int index,
                    const VREX::CVrexRect& frame);

protected:
    void Read(const CVisualMarker& marker, VREX::CResourceValue& value) const override;
    unsigned int Write(CVisualMarker& marker, VREX::CResourceValue& value) override;
};

// An arrow head: index 0 "end1", 1 "end2".
class CResVArrowEnd : public CResVMarkerBase {
public:
    CResVArrowEnd(const VREX::CResourcePath& path, const Binding& binding, unsigned int index);

protected:
    void Read(const CVisualMarker& marker, VREX::CResourceValue& value) const override;
    unsigned int Write(CVisualMarker& marker, VREX::CResourceValue& value) override;
};

// A value of a box: index 0 x, 1 y, 2 width, 3 height.
class CResVBoxCoord : public CResVMarkerBase {
public:
    CResVBoxCoord(const VREX::CResourcePath& path, const Binding& binding, unsigned int index,
                  const VREX::CVrexRect& frame);

protected:
    void Read(const CVisualMarker& marker, VREX::CResourceValue& value) const override;
    unsigned int Write(CVisualMarker& marker, VREX::CResourceValue& value) override;
};
