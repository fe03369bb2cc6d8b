#pragma once
// The humidity alarm (alarm type 2): from the air temperature and relative humidity it works
// out the temperature at which that air would reach a chosen relative humidity at a surface
// (the dew point when that level is 1, Magnus formula), and shows the pixels below (or above)
// it with an isotherm; it can also make a box measure that isotherm's coverage over the whole
// image. The formulas run as stated, without checking their inputs; a threshold that is not a
// number still sets and activates the isotherm, which keeps its old limit.

#include "legacy/measure/CAlarm.h"

class CAHumidity : public CAlarm {
public:
    CAHumidity(VREX::CServerResource* parent, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T sysimgType,
               unsigned int id, AM_ALARM_CONDITION condition, unsigned int isoIndicatorId, std::uint16_t flags,
               float atmTemp, float relAirHumidity, float relAirHumAlarmLevel, unsigned int isoCoverageBoxId,
               float isoCoverageThreshold);

    // Stores the air values and recomputes the dew point and threshold; with apply, returns
    // the result of re-applying the current flags, else 0.
    unsigned int SetAirParams(float atmTemp, float relAirHumidity, float relAirHumAlarmLevel, bool apply);
    void GetAirParams(float& atmTemp, float& relAirHumidity, float& relAirHumAlarmLevel) const;
    float GetDewpoint() const { return mDewpoint; }
    float GetThreshold() const { return mThreshold; }

    // A humidity alarm's settings; another marker (or null) changes nothing (0x64070000).
    unsigned int CopyContent(const CMarkerBase* other) override;
    CMarkerBase* AllocCopy() const override;
    // 0x64090003 without a resource node; otherwise reads the saved air values and "active",
    // then the common settings.
    unsigned int SyncContent(const VREX::CResourcePath& prefix) override;
    // Updates the isotherm and the coverage box, then stores the flags.
    unsigned int SetFlags(std::uint16_t flags) override;
    std::uint16_t GetValidFlags() const override { return kIsoIndication | kIsoCoverage; }

    // The Magnus formula: the temperature (kelvin) at which air of atmTemp kelvin and the
    // relative humidity reaches the level at a surface. A level of 1 gives the dew point.
    static double HumidityThreshold(float atmTemp, float relAirHumidity, float level);

private:
    void Recompute();
    // The value nodes of the alarm below its node are made with the system image's resource
    // nodes; the alarm works through its own interface without them.
    void CreateValueNodes(VREX::CServerResource* node);

    float mAtmTemp = 0.0f;
    float mRelAirHumidity = 0.0f;
    float mRelAirHumAlarmLevel = 0.0f;
    float mDewpoint = 0.0f;
    float mThreshold = 0.0f;
};
