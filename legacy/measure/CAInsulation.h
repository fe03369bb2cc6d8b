#pragma once
// The insulation alarm (alarm type 3): from the indoor and outdoor air temperatures and an
// insulation factor it works out an insulation temperature between the two, and shows the
// pixels beyond it with an isotherm: below it when indoors is warmer, above it otherwise. It
// can also make a box measure that isotherm's coverage over the whole image. It has no
// condition of its own.

#include "legacy/measure/CAlarm.h"

class CAInsulation : public CAlarm {
public:
    CAInsulation(VREX::CServerResource* parent, CSystemImageContainer* container,
                 CSystemImage::SYSIMG_TYPE_T sysimgType, unsigned int id, unsigned int isoIndicatorId,
                 std::uint16_t flags, float indoorAirTemp, float outdoorAirTemp, float insulationFactor,
                 unsigned int isoCoverageBoxId, float isoCoverageThreshold);

    // Stores the values and recomputes the insulation temperature; with apply, returns the
    // result of re-applying the current flags, else 0.
    unsigned int SetInsulationParams(float indoorAirTemp, float outdoorAirTemp, float insulationFactor, bool apply);
    void GetInsulationParams(float& indoorAirTemp, float& outdoorAirTemp, float& insulationFactor) const;
    float GetInsulationTemp() const { return mInsulationTemp; }

    // An insulation alarm's settings; another marker (or null) changes nothing (0x64070000).
    unsigned int CopyContent(const CMarkerBase* other) override;
    CMarkerBase* AllocCopy() const override;
    // 0x64090003 without a resource node; otherwise reads the saved temperatures, factor and
    // "active", then the common settings.
    unsigned int SyncContent(const VREX::CResourcePath& prefix) override;
    unsigned int SetFlags(std::uint16_t flags) override;
    std::uint16_t GetValidFlags() const override { return kIsoIndication | kIsoCoverage; }

    // indoor - (1 - factor) x (indoor - outdoor), the difference taken in single precision.
    static double InsulationTemperature(float indoorAirTemp, float outdoorAirTemp, float insulationFactor);

private:
    // See CAHumidity::CreateValueNodes.
    void CreateValueNodes(VREX::CServerResource* node);

    float mIndoorAirTemp = 0.0f;
    float mOutdoorAirTemp = 0.0f;
    float mInsulationFactor = 0.0f;
    float mInsulationTemp = 0.0f;
};
