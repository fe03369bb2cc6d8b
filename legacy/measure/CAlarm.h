#pragma once
// The base of the three alarm kinds of an image's alarm part: the measurement-function alarm
// (CAMeasFunc), the humidity alarm (CAHumidity) and the insulation alarm (CAInsulation).
//
// An alarm compares nothing and raises no event: while it is active and its iso indication is
// on, it marks the pixels beyond a threshold temperature with an isotherm of the image's
// measurement functions; while its iso coverage is on (humidity and insulation alarms), it
// stretches a box function over the whole image and makes it measure the isotherm's coverage.
// Every change that affects the indication ends in the virtual SetFlags, which each kind
// implements by updating its isotherm and box before it stores the flags.
//
// Results are the older library's status codes: 0, 0x640B0002 (no change), 0x64090003
// (uninitialized).

#include <cstdint>

#include "legacy/measure/CMarkerBase.h"
#include "legacy/systemimage/CSystemImage.h"

namespace VREX {
class CResource;
class CResourcePath;
class CResourceValue;
class CServerResource;
}  // namespace VREX

class CSystemImageContainer;

// The kind of an alarm, held as its marker's function type.
enum ALARM_TYPE_T : std::uint32_t {
    ALARM_TYPE_NONE = 0,
    ALARM_TYPE_MEASFUNC = 1,
    ALARM_TYPE_HUMIDITY = 2,
    ALARM_TYPE_INSULATION = 3,
};

// The condition of an alarm; the indication treats match like above.
enum AM_ALARM_CONDITION : std::uint32_t {
    AM_ALARM_BELOW = 0,
    AM_ALARM_ABOVE = 1,
    AM_ALARM_MATCH = 2,
};

class CAlarm : public CMarkerBase {
public:
    // Flag bits; the other bits are stored and written but change nothing.
    static constexpr std::uint16_t kIsoIndication = 0x1;
    static constexpr std::uint16_t kIsoCoverage = 0x2;

    // Closes the resource node, if any.
    ~CAlarm() override;

    // Called by each subclass constructor once the object has its class: sets the type, id,
    // condition, iso indicator id, container and image type, the defaults of the other
    // fields (inactive, flags 0, visual beep on, hysteresis 1.0) and the label (the id in
    // decimal). With a parent node, the alarm's node is the parent's child named by the id:
    // an existing child is kept and *parent becomes null (the subclass then makes no value
    // nodes); otherwise a new index node is made, kept and handed back through *parent. Last
    // the virtual SetFlags runs with the given flags. Returns 0.
    unsigned int InitFunc(ALARM_TYPE_T type, VREX::CServerResource** parent, CSystemImageContainer* container,
                          CSystemImage::SYSIMG_TYPE_T sysimgType, unsigned int id, AM_ALARM_CONDITION condition,
                          unsigned int isoIndicatorId, std::uint16_t flags);

    // Unchanged: false. Otherwise stores the flag, re-applies the current flags and returns
    // true, so deactivating an alarm takes its indication off.
    bool SetActive(bool active) override;
    // Reads the saved settings of an active alarm below prefix (see the .cpp). Returns 0.
    unsigned int SyncContent(const VREX::CResourcePath& prefix) override;

    // Copies every setting of the other alarm but the list link; the resource node follows
    // the other's (one reference each).
    virtual CAlarm& operator=(const CAlarm& other);
    // Stores the trigger status. Returns 0.
    virtual unsigned int Trig(bool on);
    // Unchanged: no change. Otherwise stores it and re-applies the current flags; 0.
    virtual unsigned int SetAlarmCondition(AM_ALARM_CONDITION condition);
    // Unchanged: no change. Otherwise takes the indication off the old isotherm, stores the
    // id and applies the flags as they were (no change when bit 0 is clear).
    virtual unsigned int SetIsoIndicatorId(unsigned int id);
    // Stores the flags: no change when equal, else 0. Subclasses update their isotherm and
    // box first.
    virtual unsigned int SetFlags(std::uint16_t flags);
    // The flag bits the kind honours.
    virtual std::uint16_t GetValidFlags() const = 0;

    bool GetTrigStatus() const { return mTrigStatus; }
    AM_ALARM_CONDITION GetAlarmCondition() const { return mCondition; }
    unsigned int GetIsoIndicatorId() const { return mIsoIndicatorId; }
    std::uint16_t GetFlags() const { return mFlags; }
    // Both unchanged: no change; otherwise stores both, 0.
    unsigned int SetBeep(bool audio, bool visual);
    void GetBeep(bool& audio, bool& visual) const;
    unsigned int SetDuration(unsigned int duration);
    unsigned int GetDuration() const { return mDuration; }
    unsigned int SetHysteresis(float hysteresis);
    float GetHysteresis() const { return mHysteresis; }
    // Stores both. Returns 0.
    unsigned int SetIsoCoverage(unsigned int boxId, float threshold);
    void GetIsoCoverage(unsigned int& boxId, float& threshold) const;

    CSystemImageContainer* GetContainer() const { return mpContainer; }
    CSystemImage::SYSIMG_TYPE_T GetSysimgType() const { return mSysimgType; }
    VREX::CServerResource* GetResource() const { return mpResource; }

protected:
    CAlarm() = default;

    // The node that holds the saved settings of this alarm: prefix + the absolute path of
    // the alarm's node, opened (the caller closes it); null without a node or when absent.
    VREX::CResource* OpenSavedSettings(const VREX::CResourcePath& prefix) const;
    // Reads the value of a child of node; false when there is none or it cannot be read.
    static bool ReadSetting(VREX::CResource* node, const char* name, VREX::CResourceValue& value);
    // Reads the children named as doubles into the floats; true when any was present.
    static bool ReadFloatSettings(VREX::CResource* node, const char* const* names, float* const* values,
                                  unsigned int count);
    // A saved "active" that is true activates the alarm; false changes nothing.
    void ActivateFromSaved(VREX::CResource* node);
    // The isotherm and coverage box of a humidity or insulation alarm for new flags: with
    // bit 0 set on an active alarm, the isotherm shows the pixels below (or, with above,
    // above) the limit and is activated, whatever the limit (one that is not a number leaves
    // the isotherm's limit as it was; an infinite one becomes it); otherwise, when bit 0 was
    // set, it is deactivated. Likewise bit 1 stretches the coverage box over the whole image
    // with the coverage result, or deactivates it. Missing functions are skipped.
    void ApplyIsothermAndBox(std::uint16_t flags, float limit, bool above);

    CSystemImageContainer* mpContainer = nullptr;
    CSystemImage::SYSIMG_TYPE_T mSysimgType = CSystemImage::SYSIMG_TYPE_MAIN;
    VREX::CServerResource* mpResource = nullptr;  // one open reference
    AM_ALARM_CONDITION mCondition = AM_ALARM_BELOW;
    unsigned int mIsoIndicatorId = 0;
    std::uint16_t mFlags = 0;
    bool mAudioBeep = false;
    bool mVisualBeep = true;
    unsigned int mDuration = 0;
    float mHysteresis = 1.0f;
    unsigned int mIsoCoverageBoxId = 0;
    float mIsoCoverageThreshold = 0.0f;
    bool mTrigStatus = false;
};
