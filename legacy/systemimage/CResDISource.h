#pragma once
// The nodes of one distance source in a resource tree, below "distanceInfo.scalar.<id>" or
// "distanceInfo.map.<id>": "active", "valid", and for a scalar "x", "y", "distance" and
// "validRadius", for a map "x", "y", "heightPx", "widthPx", "heightNbr", "widthNbr" and
// "mapData".
//
// A node holds no reference to its source: it keeps the kind, the id, the container's link and
// the image type, and finds the source in the container's distance-info part on every access,
// under the image's read lock for a read and its write lock for a write. A missing source, or a
// container that is gone, gives 0x640D0000. A write that changes the source tells the part
// (Updated) with the node as origin.

#include <cstdint>

#include "legacy/systemimage/CDistanceInfoData.h"
#include "legacy/systemimage/CResSysimgBase.h"
#include "legacy/systemimage/CSystemImage.h"
#include "legacy/systemimage/ObjectLink.h"

class CSystemImageContainer;

class CResDISourceBase : public CResSysimgBase {
public:
    // Where a node finds its source.
    struct Binding {
        DISourceType kind;
        std::uint32_t id;
        ContainerLink container;  // made from the container the node is built for
        CSystemImage::SYSIMG_TYPE_T type;
    };

    CResDISourceBase(const VREX::CResourcePath& path, VREX::CResourceValue::VALUE_TYPE_T valueType,
                     const Binding& binding);

protected:
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;
    // The field into value; a refusal for a source of the other kind.
    virtual unsigned int Read(const CDistanceInfoSource& source, VREX::CResourceValue& value) const = 0;
    // Writes the field; changed tells whether the source changed.
    virtual unsigned int Write(CDistanceInfoSource& source, VREX::CResourceValue& value, bool& changed) = 0;

private:
    Binding mBinding;
};

// "active": a write always reports the part updated.
class CResDISourceActive final : public CResDISourceBase {
public:
    CResDISourceActive(const VREX::CResourcePath& path, const Binding& binding);

protected:
    unsigned int Read(const CDistanceInfoSource& source, VREX::CResourceValue& value) const override;
    unsigned int Write(CDistanceInfoSource& source, VREX::CResourceValue& value, bool& changed) override;
};

// "valid", clamped to 0 to 65535.
class CResDISourceValid final : public CResDISourceBase {
public:
    CResDISourceValid(const VREX::CResourcePath& path, const Binding& binding);

protected:
    unsigned int Read(const CDistanceInfoSource& source, VREX::CResourceValue& value) const override;
    unsigned int Write(CDistanceInfoSource& source, VREX::CResourceValue& value, bool& changed) override;
};

// A scalar's "x" (index 0) or "y" (index 1), clamped to -32767 to 32767.
class CResDISourceScalarCoord final : public CResDISourceBase {
public:
    CResDISourceScalarCoord(const VREX::CResourcePath& path, const Binding& binding, unsigned int index);

protected:
    unsigned int Read(const CDistanceInfoSource& source, VREX::CResourceValue& value) const override;
    unsigned int Write(CDistanceInfoSource& source, VREX::CResourceValue& value, bool& changed) override;

private:
    unsigned int mIndex;
};

// A scalar's "distance", clamped to the positive normal floats and stored as a float; a value
// that is not a number is refused with 0x64070000.
class CResDISourceScalarDistance final : public CResDISourceBase {
public:
    CResDISourceScalarDistance(const VREX::CResourcePath& path, const Binding& binding);

protected:
    unsigned int Read(const CDistanceInfoSource& source, VREX::CResourceValue& value) const override;
    unsigned int Write(CDistanceInfoSource& source, VREX::CResourceValue& value, bool& changed) override;
};

// A scalar's "validRadius", clamped to 0 to 65535; a map source gives 0x64070000.
class CResDISourceScalarValidRadius final : public CResDISourceBase {
public:
    CResDISourceScalarValidRadius(const VREX::CResourcePath& path, const Binding& binding);

protected:
    unsigned int Read(const CDistanceInfoSource& source, VREX::CResourceValue& value) const override;
    unsigned int Write(CDistanceInfoSource& source, VREX::CResourceValue& value, bool& changed) override;
};

// A map's "x" (0), "y" (1), "heightPx" (2), "widthPx" (3), "heightNbr" (4) or "widthNbr" (5):
// x and y clamped to -32767 to 32767, the others to 0 to 65535. A new grid size drops the
// map's values, which no longer fit it.
class CResDISourceMapDimension final : public CResDISourceBase {
public:
    CResDISourceMapDimension(const VREX::CResourcePath& path, const Binding& binding, unsigned int index);

protected:
    unsigned int Read(const CDistanceInfoSource& source, VREX::CResourceValue& value) const override;
    unsigned int Write(CDistanceInfoSource& source, VREX::CResourceValue& value, bool& changed) override;

private:
    unsigned int mIndex;
};

// A map's "mapData": its heightNbr x widthNbr floats as bytes. A write must hold exactly that
// many bytes (else 0x64070000 and nothing changes); a scalar source gives 0x64070000.
class CResDISourceMapData final : public CResDISourceBase {
public:
    CResDISourceMapData(const VREX::CResourcePath& path, const Binding& binding);

protected:
    unsigned int Read(const CDistanceInfoSource& source, VREX::CResourceValue& value) const override;
    unsigned int Write(CDistanceInfoSource& source, VREX::CResourceValue& value, bool& changed) override;
};

// Adds the nodes of a source below its folder, each one only when missing.
void AddDISourceNodes(VREX::CServerResource& folder, const CResDISourceBase::Binding& binding);
