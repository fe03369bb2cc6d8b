/*
 * Turns an indoor temperature, an outdoor temperature and a factor into one limit temperature,
 * which the base class shows through an isotherm and a coverage box. The limit is cached in
 * mInsulationTemp, so code that changes an input must recompute it before SetFlags hands it to
 * ApplyIsothermAndBox. Construction, new parameters and loading do so, while copying takes over
 * the finished limit with its inputs.
 */
#include "legacy/measure/CAInsulation.h"

#include "legacy/platform/ErrList.h"
#include "legacy/measure/CResAlarmNodes.h"
#include "legacy/resourcetree/CResource.h"
#include "legacy/resourcetree/CResourcePath.h"

CAInsulation::CAInsulation(VREX::CServerResource* parent, CSystemImageContainer* container,
                           CSystemImage::SYSIMG_TYPE_T sysimgType, unsigned int id, unsigned int isoIndicatorId,
                           std::uint16_t flags, float indoorAirTemp, float outdoorAirTemp, float insulationFactor,
                           unsigned int isoCoverageBoxId, float isoCoverageThreshold) {
    // InitFunc neither takes nor resets the coverage box id, so the value set here is in place
    // when InitFunc ends by running the virtual SetFlags.
    mIsoCoverageBoxId = isoCoverageBoxId;
    InitFunc(ALARM_TYPE_INSULATION, &parent, container, sysimgType, id, AM_ALARM_BELOW, isoIndicatorId, flags);
    mIsoCoverageThreshold = isoCoverageThreshold;
    mIndoorAirTemp = indoorAirTemp;
    mOutdoorAirTemp = outdoorAirTemp;
    mInsulationFactor = insulationFactor;
    mInsulationTemp = static_cast<float>(InsulationTemperature(indoorAirTemp, outdoorAirTemp, insulationFactor));
    // InitFunc changes this local pointer through its address: it is null when the node already
    // existed or could not be added, so value nodes are made just for a new node.
    if (parent != nullptr) {
        CreateValueNodes(parent);
    }
}

void CAInsulation::CreateValueNodes(VREX::CServerResource* node) {
    CreateAlarmValueNodes(*this, node);
}

double CAInsulation::InsulationTemperature(float indoorAirTemp, float outdoorAirTemp, float insulationFactor) {
    const float span = indoorAirTemp - outdoorAirTemp;
    // With 293 indoors, 273 outdoors and a factor of 0.75 this gives 293 - 0.25 x 20 = 288. Factor
    // 1 gives the indoor temperature, 0 the outdoor one; other factors are not clamped.
    return static_cast<double>(indoorAirTemp) - (1.0 - static_cast<double>(insulationFactor)) * span;
}

unsigned int CAInsulation::SetInsulationParams(float indoorAirTemp, float outdoorAirTemp, float insulationFactor,
                                               bool apply) {
    mIndoorAirTemp = indoorAirTemp;
    mOutdoorAirTemp = outdoorAirTemp;
    mInsulationFactor = insulationFactor;
    mInsulationTemp = static_cast<float>(InsulationTemperature(indoorAirTemp, outdoorAirTemp, insulationFactor));
    // Passing the stored flags back still moves the isotherm, because SetFlags updates it before
    // comparing flags; the status is then ERR_NO_CHANGE.
    return apply ? SetFlags(mFlags) : ERR_OK;
}

void CAInsulation::GetInsulationParams(float& indoorAirTemp, float& outdoorAirTemp, float& insulationFactor) const {
    indoorAirTemp = mIndoorAirTemp;
    outdoorAirTemp = mOutdoorAirTemp;
    insulationFactor = mInsulationFactor;
}

unsigned int CAInsulation::SetFlags(std::uint16_t flags) {
    // Indoors warmer: the cold spots of the wall, below the limit; otherwise the warm ones.
    ApplyIsothermAndBox(flags, mInsulationTemp, !(mIndoorAirTemp > mOutdoorAirTemp));
    // The flags are stored last, since ApplyIsothermAndBox reads the old ones to decide what to
    // switch off.
    return CAlarm::SetFlags(flags);
}

unsigned int CAInsulation::CopyContent(const CMarkerBase* other) {
    const auto* insulation = dynamic_cast<const CAInsulation*>(other);
    if (insulation == nullptr) {
        return ERR_BAD_DATA;
    }
    CAlarm::operator=(*insulation);
    mIndoorAirTemp = insulation->mIndoorAirTemp;
    mOutdoorAirTemp = insulation->mOutdoorAirTemp;
    mInsulationFactor = insulation->mInsulationFactor;
    mInsulationTemp = insulation->mInsulationTemp;
    return ERR_OK;
}

CMarkerBase* CAInsulation::AllocCopy() const {
    // Without a container or parent the constructor touches no isotherm and no node. CopyContent
    // then fills in the state, and the caller owns the result.
    auto* copy = new CAInsulation(nullptr, nullptr, CSystemImage::SYSIMG_TYPE_MAIN, 0, 1, 0, 0.0f, 0.0f, 0.0f, 0, 0.0f);
    copy->CopyContent(this);
    return copy;
}

unsigned int CAInsulation::SyncContent(const VREX::CResourcePath& prefix) {
    if (mpResource == nullptr) {
        return ERR_UNINITIALIZED;
    }
    if (VREX::CResource* saved = OpenSavedSettings(prefix); saved != nullptr) {
        static const char* const kNames[] = {"indoorAirTemp", "outdoorAirTemp", "insulationFactor"};
        float* const values[] = {&mIndoorAirTemp, &mOutdoorAirTemp, &mInsulationFactor};
        if (ReadFloatSettings(saved, kNames, values, 3)) {
            // Must precede ActivateFromSaved, which may run SetFlags with this limit.
            mInsulationTemp =
                static_cast<float>(InsulationTemperature(mIndoorAirTemp, mOutdoorAirTemp, mInsulationFactor));
        }
        ActivateFromSaved(saved);
        saved->Close();
    }
    return CAlarm::SyncContent(prefix);
}
