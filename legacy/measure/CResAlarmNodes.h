#pragma once
// The value nodes of an alarm in a published image ("alarms.<type>.<id>.<name>"). A node keeps the
// alarm's type and id, finds the alarm again on every access under the image lock, applies a
// write through the alarm's own setter, marks the alarm part updated and then, with the lock
// released, refreshes the subscribers of whatever the change affects:
//   A  "measureFuncs.isotherm.<iso indicator id>.active"      B  "measureFuncs.mbox.<box id>.active"
//   C  "measureFuncs.mbox.<box id>.isoCoverage"                P  the measurement-function part
//   H  "alarms.humidity.<id>" (changed values only), then P    I  "alarms.insulation.<id>", then P
// An alarm that no longer exists, or whose image is gone (the node keeps the container's link,
// ObjectLink.h), answers 0x640D0000.
//
// Order: A, then B and C, then H or I, then P; with kRefreshPFirst, P comes before B and C.
//
// The nodes are made with the tree's no-lock attribute (0x400000) on top of their own: a write
// refreshes nodes elsewhere in the tree, which must not happen while the tree holds this node's
// lock (the tree's locks are taken top-down).

#include <cstdint>

#include "legacy/measure/CAlarm.h"
#include "legacy/systemimage/CResSysimgBase.h"
#include "legacy/systemimage/CSystemImage.h"
#include "legacy/systemimage/ObjectLink.h"

class CSystemImageContainer;

class CResAlarmBase : public CResSysimgBase {
public:
    // What a write refreshes, as bits.
    enum Refresh : unsigned int {
        kRefreshNone = 0,
        kRefreshA = 0x1,  // the old iso indicator's isotherm, then the new one's
        kRefreshB = 0x2,
        kRefreshC = 0x4,
        kRefreshP = 0x8,
        kRefreshH = 0x10,
        kRefreshI = 0x20,
        kRefreshPFirst = 0x40,  // P runs before B and C (otherwise after them)
    };

    CResAlarmBase(const VREX::CResourcePath& path, ALARM_TYPE_T type, unsigned int id,
                  CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T sysimgType,
                  const VREX::CResourceValue& initial, unsigned int attr);

    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;

protected:
    // The node's value from the alarm (read lock held).
    virtual unsigned int Read(const CAlarm& alarm, VREX::CResourceValue& value) const = 0;
    // Applies a written value (write lock held); sets the refreshes to run. The status returned
    // by the write; refresh runs only when it is 0 unless refreshAlways.
    virtual unsigned int Apply(CAlarm& alarm, const VREX::CResourceValue& value, unsigned int& refresh) = 0;
    // A validated node first stores the value through the node's own checks.
    virtual bool Validated() const { return false; }
    // Whether the alarm part is marked updated after a write ("trig" is not).
    virtual bool MarksUpdated() const { return true; }
    // Whether a write refreshes the alarm's node by difference (H, I): then the node's values
    // as the subscribers saw them are kept first.
    virtual bool RefreshesByDifference() const { return false; }

    // Stores the value in the node (its own checks) under the node's lock.
    unsigned int Store(VREX::CResourceValue& value, bool& changed);

    ALARM_TYPE_T mAlarmType;
    unsigned int mAlarmId;
    ContainerLink mContainer;
    CSystemImage::SYSIMG_TYPE_T mSysimgType;

private:
    CAlarm* FindAlarm(CSystemImageContainer& container) const;
    void RunRefresh(CSystemImage& image, unsigned int refresh, unsigned int oldIso, unsigned int newIso,
                    unsigned int oldBox, unsigned int newBox);
};

#define CALVORA_ALARM_NODE_WITH(Name, validated, byDifference)                                         \
    class Name final : public CResAlarmBase {                                                            \
    public:                                                                                              \
        using CResAlarmBase::CResAlarmBase;                                                              \
                                                                                                         \
    protected:                                                                                           \
        unsigned int Read(const CAlarm& alarm, VREX::CResourceValue& value) const override;              \
        unsigned int Apply(CAlarm& alarm, const VREX::CResourceValue& value, unsigned int& refresh) override; \
        bool Validated() const override { return validated; }                                            \
        bool RefreshesByDifference() const override { return byDifference; }                             \
    }
#define CALVORA_ALARM_NODE(Name, validated) CALVORA_ALARM_NODE_WITH(Name, validated, false)
#define CALVORA_AIR_ALARM_NODE(Name) CALVORA_ALARM_NODE_WITH(Name, true, true)

CALVORA_ALARM_NODE(CResAlarmActive, false);
CALVORA_ALARM_NODE(CResAlarmLabel, false);
CALVORA_ALARM_NODE(CResAlarmType, false);
CALVORA_ALARM_NODE(CResAlarmIsoIndicatorId, false);
CALVORA_ALARM_NODE(CResAlarmIsoIndicationActive, false);
CALVORA_ALARM_NODE(CResAlarmIsoCoverageActive, false);
CALVORA_ALARM_NODE(CResAlarmAudioBeep, false);
CALVORA_ALARM_NODE(CResAlarmVisualBeep, false);
CALVORA_ALARM_NODE(CResAlarmDuration, false);
CALVORA_ALARM_NODE(CResAlarmHysteresis, false);
CALVORA_ALARM_NODE(CResAlarmIsoCoverageMBoxId, false);
CALVORA_ALARM_NODE(CResAlarmIsoCoverageThreshold, false);
CALVORA_ALARM_NODE(CResAlarmMeasFuncType, true);
CALVORA_ALARM_NODE(CResAlarmMeasFuncId, false);
CALVORA_ALARM_NODE(CResAlarmMeasFuncResType, true);
CALVORA_ALARM_NODE(CResAlarmMeasFuncThresholdTemp, true);
CALVORA_AIR_ALARM_NODE(CResAlarmHumidityAtmTemp);
CALVORA_AIR_ALARM_NODE(CResAlarmRelAirHumidity);
CALVORA_AIR_ALARM_NODE(CResAlarmRelAirHumidityLevel);
CALVORA_AIR_ALARM_NODE(CResAlarmInsulationIndoorAirTemp);
CALVORA_AIR_ALARM_NODE(CResAlarmInsulationOutdoorAirTemp);
CALVORA_AIR_ALARM_NODE(CResAlarmInsulationFactor);

// "trig": the trigger status; the part is not marked updated.
class CResAlarmTrig final : public CResAlarmBase {
public:
    using CResAlarmBase::CResAlarmBase;

protected:
    unsigned int Read(const CAlarm& alarm, VREX::CResourceValue& value) const override;
    unsigned int Apply(CAlarm& alarm, const VREX::CResourceValue& value, unsigned int& refresh) override;
    bool MarksUpdated() const override { return false; }
};

// Derived values ("dewpoint", "thresholdTemp", "insulationTemp"): a write keeps the value in the
// node and leaves the alarm alone; a read gives the alarm's computed value.
class CResAlarmDerived : public CResAlarmBase {
public:
    enum What { Dewpoint, HumidityThreshold, InsulationTemp };
    CResAlarmDerived(const VREX::CResourcePath& path, What what, ALARM_TYPE_T type, unsigned int id,
                     CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T sysimgType);
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;

protected:
    unsigned int Read(const CAlarm& alarm, VREX::CResourceValue& value) const override;
    unsigned int Apply(CAlarm&, const VREX::CResourceValue&, unsigned int&) override { return 0; }

private:
    What mWhat;
};
#define CALVORA_ALARM_DERIVED_NODE(Name, what)                                                           \
    class Name final : public CResAlarmDerived {                                                         \
    public:                                                                                              \
        Name(const VREX::CResourcePath& path, ALARM_TYPE_T type, unsigned int id,                        \
             CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T sysimgType)                   \
            : CResAlarmDerived(path, what, type, id, container, sysimgType) {}                           \
    }
CALVORA_ALARM_DERIVED_NODE(CResAlarmHumidityDewpoint, CResAlarmDerived::Dewpoint);
CALVORA_ALARM_DERIVED_NODE(CResAlarmHumidityThresholdTemp, CResAlarmDerived::HumidityThreshold);
CALVORA_ALARM_DERIVED_NODE(CResAlarmInsulationTemp, CResAlarmDerived::InsulationTemp);

// "measFuncUpdated": re-applies the flags of a measurement-function alarm.
class CResAlarmMeasFuncUpdated final : public CResAlarmBase {
public:
    using CResAlarmBase::CResAlarmBase;
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;

protected:
    unsigned int Read(const CAlarm&, VREX::CResourceValue&) const override { return 0; }
    unsigned int Apply(CAlarm&, const VREX::CResourceValue&, unsigned int&) override { return 0; }
};

// Adds the value nodes of an alarm below its node, in the order of its class.
void CreateAlarmValueNodes(CAlarm& alarm, VREX::CServerResource* node);
