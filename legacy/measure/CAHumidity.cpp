/*
 * Turns air temperature, relative humidity and an alarm level into the temperature at which the
 * air's vapour would reach that level of saturation, and uses it as the alarm's threshold. The
 * constructor, SetAirParams and SyncContent recompute the threshold and the dew point after taking
 * in new inputs, while CopyContent copies both as they are. SetFlags is where the threshold is
 * handed on to the isotherm, so it must be up to date before that call.
 */
#include "legacy/measure/CAHumidity.h"

#include <cmath>

#include "legacy/platform/ErrList.h"
#include "legacy/measure/CResAlarmNodes.h"
#include "legacy/resourcetree/CResource.h"
#include "legacy/resourcetree/CResourcePath.h"

namespace {

// Magnus formula constants: vapour pressure in kilopascal over water.
constexpr double kMagnusA = 0.611;
constexpr double kMagnusB = 17.27;
constexpr double kMagnusC = 237.3;
constexpr double kZeroCelsius = 273.15;

}  // namespace

CAHumidity::CAHumidity(VREX::CServerResource* parent, CSystemImageContainer* container,
                       CSystemImage::SYSIMG_TYPE_T sysimgType, unsigned int id, AM_ALARM_CONDITION condition,
                       unsigned int isoIndicatorId, std::uint16_t flags, float atmTemp, float relAirHumidity,
                       float relAirHumAlarmLevel, unsigned int isoCoverageBoxId, float isoCoverageThreshold) {
    mIsoCoverageBoxId = isoCoverageBoxId;
    InitFunc(ALARM_TYPE_HUMIDITY, &parent, container, sysimgType, id, condition, isoIndicatorId, flags);
    mIsoCoverageThreshold = isoCoverageThreshold;
    mAtmTemp = atmTemp;
    mRelAirHumidity = relAirHumidity;
    mRelAirHumAlarmLevel = relAirHumAlarmLevel;
    Recompute();
    // InitFunc was given this pointer's address, so the test sees the value it left there.
    if (parent != nullptr) {
        CreateValueNodes(parent);
    }
}

void CAHumidity::CreateValueNodes(VREX::CServerResource* node) {
    CreateAlarmValueNodes(*this, node);
}

// Temperatures are in kelvin; humidity and level are fractions, 1.0 being saturation. Air at
// 293.15 K and 0.5 with level 1.0 has t = 20 and a vapour pressure of about 1.17 kPa, which gives
// about 9.3 degrees Celsius, or 282.4 K.
double CAHumidity::HumidityThreshold(float atmTemp, float relAirHumidity, float level) {
    const double t = static_cast<double>(atmTemp) - kZeroCelsius;
    const double vapour = static_cast<double>(relAirHumidity) * kMagnusA * std::exp(kMagnusB * t / (t + kMagnusC));
    // This is the Magnus formula solved for temperature. A ratio of exactly 1 makes the logarithm
    // zero, and the infinite quotient then yields 273.15 K, the right limit.
    return kMagnusC / (kMagnusB / std::log(vapour / (static_cast<double>(level) * kMagnusA)) - 1.0) + kZeroCelsius;
}

void CAHumidity::Recompute() {
    mThreshold = static_cast<float>(HumidityThreshold(mAtmTemp, mRelAirHumidity, mRelAirHumAlarmLevel));
    mDewpoint = static_cast<float>(HumidityThreshold(mAtmTemp, mRelAirHumidity, 1.0f));
}

unsigned int CAHumidity::SetAirParams(float atmTemp, float relAirHumidity, float relAirHumAlarmLevel, bool apply) {
    mAtmTemp = atmTemp;
    mRelAirHumidity = relAirHumidity;
    mRelAirHumAlarmLevel = relAirHumAlarmLevel;
    Recompute();
    // Without apply the new threshold is only stored, and waits for the next SetFlags to be handed
    // on.
    return apply ? SetFlags(mFlags) : ERR_OK;
}

void CAHumidity::GetAirParams(float& atmTemp, float& relAirHumidity, float& relAirHumAlarmLevel) const {
    atmTemp = mAtmTemp;
    relAirHumidity = mRelAirHumidity;
    relAirHumAlarmLevel = mRelAirHumAlarmLevel;
}

unsigned int CAHumidity::SetFlags(std::uint16_t flags) {
    ApplyIsothermAndBox(flags, mThreshold, mCondition != AM_ALARM_BELOW);
    return CAlarm::SetFlags(flags);
}

unsigned int CAHumidity::CopyContent(const CMarkerBase* other) {
    const auto* humidity = dynamic_cast<const CAHumidity*>(other);
    // The cast also gives null for a null argument, which is therefore refused in the same way.
    if (humidity == nullptr) {
        return ERR_BAD_DATA;
    }
    CAlarm::operator=(*humidity);
    mAtmTemp = humidity->mAtmTemp;
    mRelAirHumidity = humidity->mRelAirHumidity;
    mRelAirHumAlarmLevel = humidity->mRelAirHumAlarmLevel;
    mDewpoint = humidity->mDewpoint;
    mThreshold = humidity->mThreshold;
    return ERR_OK;
}

CMarkerBase* CAHumidity::AllocCopy() const {
    // The zero air values make the constructor compute 0 / 0, so its threshold is not a number
    // until CopyContent overwrites it.
    auto* copy = new CAHumidity(nullptr, nullptr, CSystemImage::SYSIMG_TYPE_MAIN, 0, AM_ALARM_BELOW, 1, 0, 0.0f, 0.0f,
                                0.0f, 0, 0.0f);
    copy->CopyContent(this);
    return copy;
}

unsigned int CAHumidity::SyncContent(const VREX::CResourcePath& prefix) {
    if (mpResource == nullptr) {
        return ERR_UNINITIALIZED;
    }
    if (VREX::CResource* saved = OpenSavedSettings(prefix); saved != nullptr) {
        // Names and targets pair up by index, and the count passed below must match both arrays.
        static const char* const kNames[] = {"atmTemp", "relAirHumidity", "relAirHumidityLevel"};
        float* const values[] = {&mAtmTemp, &mRelAirHumidity, &mRelAirHumAlarmLevel};
        if (ReadFloatSettings(saved, kNames, values, 3)) {
            Recompute();
        }
        ActivateFromSaved(saved);
        saved->Close();
    }
    return CAlarm::SyncContent(prefix);
}
