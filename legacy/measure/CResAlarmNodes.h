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

protected:
    // How a write reaches the alarm, as bits.
    enum WriteForm : unsigned int {
        kPlainWrite = 0,
        kValidated = 0x1,         // the node's own checks store the value first
        kNotMarkedUpdated = 0x2,  // the alarm part is not marked updated ("trig")
        // The write refreshes the alarm's node by difference (H, I): the node's values as the
        // subscribers saw them are kept first.
        kByDifference = 0x4,
    };
    // The node's value from the alarm (read lock held).
    using Reader = unsigned int (*)(const CAlarm& alarm, VREX::CResourceValue& value);
    // Applies a written value (write lock held) and sets the refreshes to run; returns the
    // write's status. The refreshes run only when it is 0.
    using Applier = unsigned int (*)(CAlarm& alarm, const VREX::CResourceValue& value, unsigned int& refresh);

    // A read: finds the alarm under the image's read lock and reads it; 0x640D0000 when it is gone.
    unsigned int ReadAlarm(VREX::CResourceValue& value, Reader read) const;
    // A write: the node's own checks for a validated node, then the alarm found under the image's
    // write lock, the value applied, the alarm part marked updated, and with the lock released
    // the refreshes.
    unsigned int WriteAlarm(VREX::CResourceValue& value, bool& changed, unsigned int form, Applier apply);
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

// A value node: reads and writes reach the alarm.
#define CALVORA_ALARM_NODE(Name)                                                                         \
    class Name final : public CResAlarmBase {                                                            \
    public:                                                                                              \
        using CResAlarmBase::CResAlarmBase;                                                              \
        unsigned int GetImpl(VREX::CResourceValue& value) const override;                                \
        unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;                       \
    }

CALVORA_ALARM_NODE(CResAlarmActive);
CALVORA_ALARM_NODE(CResAlarmLabel);
CALVORA_ALARM_NODE(CResAlarmType);
CALVORA_ALARM_NODE(CResAlarmIsoIndicatorId);
CALVORA_ALARM_NODE(CResAlarmIsoIndicationActive);
CALVORA_ALARM_NODE(CResAlarmIsoCoverageActive);
CALVORA_ALARM_NODE(CResAlarmAudioBeep);
CALVORA_ALARM_NODE(CResAlarmVisualBeep);
CALVORA_ALARM_NODE(CResAlarmDuration);
CALVORA_ALARM_NODE(CResAlarmHysteresis);
CALVORA_ALARM_NODE(CResAlarmIsoCoverageMBoxId);
CALVORA_ALARM_NODE(CResAlarmIsoCoverageThreshold);
CALVORA_ALARM_NODE(CResAlarmMeasFuncType);
CALVORA_ALARM_NODE(CResAlarmMeasFuncId);
CALVORA_ALARM_NODE(CResAlarmMeasFuncResType);
CALVORA_ALARM_NODE(CResAlarmMeasFuncThresholdTemp);
CALVORA_ALARM_NODE(CResAlarmHumidityAtmTemp);
CALVORA_ALARM_NODE(CResAlarmRelAirHumidity);
CALVORA_ALARM_NODE(CResAlarmRelAirHumidityLevel);
CALVORA_ALARM_NODE(CResAlarmInsulationIndoorAirTemp);
CALVORA_ALARM_NODE(CResAlarmInsulationOutdoorAirTemp);
CALVORA_ALARM_NODE(CResAlarmInsulationFactor);
// "trig": the trigger status; the part is not marked updated.
CALVORA_ALARM_NODE(CResAlarmTrig);
// "measFuncUpdated": re-applies the flags of a measurement-function alarm; a read gives the
// node's own value.
CALVORA_ALARM_NODE(CResAlarmMeasFuncUpdated);
#undef CALVORA_ALARM_NODE

// A derived value ("dewpoint", "thresholdTemp", "insulationTemp"): a write keeps the value in the
// node and leaves the alarm alone; a read gives the alarm's computed value. The node starts at 0.0
// with the value nodes' attributes.
#define CALVORA_ALARM_DERIVED_NODE(Name)                                                                 \
    class Name final : public CResAlarmBase {                                                            \
    public:                                                                                              \
        Name(const VREX::CResourcePath& path, ALARM_TYPE_T type, unsigned int id,                        \
             CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T sysimgType);                  \
        unsigned int GetImpl(VREX::CResourceValue& value) const override;                                \
        unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;                       \
    }

CALVORA_ALARM_DERIVED_NODE(CResAlarmHumidityDewpoint);
CALVORA_ALARM_DERIVED_NODE(CResAlarmHumidityThresholdTemp);
CALVORA_ALARM_DERIVED_NODE(CResAlarmInsulationTemp);
#undef CALVORA_ALARM_DERIVED_NODE

// Adds the value nodes of an alarm below its node, in the order of its class.
void CreateAlarmValueNodes(CAlarm& alarm, VREX::CServerResource* node);
