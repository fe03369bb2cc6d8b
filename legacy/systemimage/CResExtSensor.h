#pragma once
// The nodes of one external-sensor reading in a resource tree, below "extSensors.general.<id>":
// "active", "label", "state", "quantity", "auxInfo", "measInfo", "name", "id", "time",
// "count", "dValue", "dValueValid", "prec", "protocolVersion", "unitPrefix", "channelIndex",
// "isDiff", "x", "y", "measFuncType" and "measFuncId".
//
// A node holds no reference to its reading: it keeps the sensor type, the id, the container's
// link and the image type, and finds the reading in the container's external-sensor part on
// every access, under the image's read lock for a read and its write lock for a write. A missing
// reading, or a container that is gone, gives 0x640D0000. A write that stores anything tells
// the part (Updated) with the node as origin; the nodes that report changes tell the tree
// whether the value changed.

#include <cstdint>

#include "legacy/systemimage/CExtSensor.h"
#include "legacy/systemimage/CResSysimgBase.h"
#include "legacy/systemimage/ObjectLink.h"

class CResExtSensorBase : public CResSysimgBase {
public:
    // Where a node finds its reading.
    struct Binding {
        EXT_SENSOR_TYPE_T sensorType;
        std::uint32_t id;
        ContainerLink container;  // made from the container the node is built for
        CSystemImage::SYSIMG_TYPE_T type;
    };

    CResExtSensorBase(const VREX::CResourcePath& path, VREX::CResourceValue::VALUE_TYPE_T valueType,
                      const Binding& binding);

protected:
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;
    // The field into value.
    virtual unsigned int Read(const CEGeneral& reading, VREX::CResourceValue& value) const = 0;
    // Writes the field: 0 when something was stored, 0x640B0002 when nothing was (an unchanged
    // or ignored value), or a refusal. A node that reports changes sets changed; the others
    // leave it as it is.
    virtual unsigned int Write(CEGeneral& reading, VREX::CResourceValue& value, bool& changed) = 0;

private:
    Binding mBinding;
};

// One node class per field; each reads and writes the field its name says.
#define CALVORA_EXT_SENSOR_NODE(ClassName)                                                      \
    class ClassName final : public CResExtSensorBase {                                          \
    public:                                                                                     \
        ClassName(const VREX::CResourcePath& path, const Binding& binding);                     \
                                                                                                \
    protected:                                                                                  \
        unsigned int Read(const CEGeneral& reading, VREX::CResourceValue& value) const override; \
        unsigned int Write(CEGeneral& reading, VREX::CResourceValue& value, bool& changed) override; \
    }

CALVORA_EXT_SENSOR_NODE(CResExtSensorActive);        // bool; a change of state is reported
CALVORA_EXT_SENSOR_NODE(CResExtSensorLabel);         // Unicode text of at most 32 characters
CALVORA_EXT_SENSOR_NODE(CResExtSensorState);         // "LIVE" or "GRABBED" are taken, other texts ignored
CALVORA_EXT_SENSOR_NODE(CResExtSensorQuantity);      // a known quantity name is taken, others ignored
CALVORA_EXT_SENSOR_NODE(CResExtSensorAuxInfo);       // name; an unknown one is code 0
CALVORA_EXT_SENSOR_NODE(CResExtSensorMeasInfo);      // name; an unknown one is code 0
CALVORA_EXT_SENSOR_NODE(CResExtSensorName);          // at most 15 characters; the sensor id stays
CALVORA_EXT_SENSOR_NODE(CResExtSensorId);            // eight hex bytes "aa:bb:...", the first most significant
CALVORA_EXT_SENSOR_NODE(CResExtSensorTime);          // seconds and milliseconds as one double
CALVORA_EXT_SENSOR_NODE(CResExtSensorCount);
CALVORA_EXT_SENSOR_NODE(CResExtSensorDValue);        // the value as a double
CALVORA_EXT_SENSOR_NODE(CResExtSensorDValueValid);
CALVORA_EXT_SENSOR_NODE(CResExtSensorPrec);          // the low 16 bits
CALVORA_EXT_SENSOR_NODE(CResExtSensorProtoVer);
CALVORA_EXT_SENSOR_NODE(CResExtSensorUnitPrefix);
CALVORA_EXT_SENSOR_NODE(CResExtSensorChannelIndex);
CALVORA_EXT_SENSOR_NODE(CResExtSensorIsDiff);
CALVORA_EXT_SENSOR_NODE(CResExtSensorXPos);          // the low 16 bits; y stays
CALVORA_EXT_SENSOR_NODE(CResExtSensorYPos);          // the low 16 bits; x stays
CALVORA_EXT_SENSOR_NODE(CResExtSensorMeasFuncType);  // a function type's resource name; the id stays
CALVORA_EXT_SENSOR_NODE(CResExtSensorMeasFuncId);    // the type stays

#undef CALVORA_EXT_SENSOR_NODE

// Adds the nodes of a reading below its folder, in the order above.
void AddExtSensorNodes(VREX::CServerResource& folder, const CResExtSensorBase::Binding& binding);
