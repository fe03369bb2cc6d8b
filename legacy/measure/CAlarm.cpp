/*
 * Holds the state shared by the alarm kinds, ties an alarm to its resource node and drives the
 * isotherm and coverage box. Setters that affect the indication store their value and then call
 * the virtual SetFlags with the current flags; the subclass updates the image's functions there
 * and calls the base version last to store the flags. That order matters because
 * ApplyIsothermAndBox compares the new flags with the stored ones. Loading goes through the same
 * setters for the condition, flags and isotherm id, while the remaining settings are written
 * straight to their fields.
 */
#include "legacy/measure/CAlarm.h"

#include <cstring>
#include <cwchar>

#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMIsotherm.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/detail/NodeLookup.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CSystemImagePart.h"

namespace {

// The node of an alarm below its type node: an index of numbered instances.
constexpr unsigned int kAlarmNodeAttr = 0x80044000u;

}  // namespace

CAlarm::~CAlarm() {
    // Gives back the one reference the alarm holds, taken in InitFunc or in operator=.
    if (mpResource != nullptr) {
        mpResource->Close();
        mpResource = nullptr;
    }
}

unsigned int CAlarm::InitFunc(ALARM_TYPE_T type, VREX::CServerResource** parent, CSystemImageContainer* container,
                              CSystemImage::SYSIMG_TYPE_T sysimgType, unsigned int id, AM_ALARM_CONDITION condition,
                              unsigned int isoIndicatorId, std::uint16_t flags) {
    // A repeated call would otherwise lose the reference to the earlier node.
    if (mpResource != nullptr) {
        mpResource->Close();
        mpResource = nullptr;
    }
    mFuncType = type;
    mId = id;
    mCondition = condition;
    mIsoIndicatorId = isoIndicatorId;
    mpContainer = container;
    mSysimgType = sysimgType;
    // Flags and active state are cleared before SetFlags runs at the end, so ApplyIsothermAndBox
    // finds nothing to switch on or off during construction. The coverage box id and threshold are
    // not reset here.
    mFlags = 0;
    mAudioBeep = false;
    mVisualBeep = true;
    mDuration = 0;
    mHysteresis = 1.0f;
    mActive = false;
    mTrigStatus = false;
    wchar_t label[kLabelLength + 1];
    // Eleven characters hold the longest 32-bit id, 4294967295, which has ten digits, plus the
    // terminator.
    std::swprintf(label, 11, L"%u", id);
    SetLabel(label);
    if (parent != nullptr && *parent != nullptr) {
        VREX::CResource* child = nullptr;
        if ((*parent)->OpenChild(VREX::CResourcePath(id), &child, nullptr) == ERR_OK && child != nullptr) {
            mpResource = static_cast<VREX::CServerResource*>(child);  // keeps the open reference
            *parent = nullptr;
        } else {
            // No child with this id could be opened, so a new node is made. It belongs to the tree
            // once AddChild succeeds.
            auto* node = new VREX::CServerResource(VREX::CResourcePath(id), VREX::CResource::RES_TYPE_INDEX,
                                                   kAlarmNodeAttr);
            if ((*parent)->AddChild(node, nullptr) == ERR_OK) {
                // Takes the alarm's own reference, matching the one OpenChild returns for an
                // existing node, so both cases end with the same Close.
                node->Open();
                mpResource = node;
                *parent = node;
            } else {
                // Outside the tree nothing would ever free the node (closing it does not), nor
                // the value nodes made below it: the alarm goes on without a node.
                delete node;
                *parent = nullptr;
            }
        }
    }
    // Runs last because the override reads the container, image type and isotherm id set above.
    // Its status is dropped: flags of 0 would report no change although the setup succeeded.
    SetFlags(flags);
    return ERR_OK;
}

bool CAlarm::SetActive(bool active) {
    if (active == mActive) {
        return false;
    }
    // Stored before SetFlags, whose overrides read mActive to choose between showing and removing
    // the indication.
    mActive = active;
    SetFlags(mFlags);
    return true;
}

// The closing step of an override. By the time equal flags are reported as no change, the override
// has already refreshed its isotherm, which is what makes SetFlags(mFlags) useful.
unsigned int CAlarm::SetFlags(std::uint16_t flags) {
    if (flags == mFlags) {
        return ERR_NO_CHANGE;
    }
    mFlags = flags;
    return ERR_OK;
}

unsigned int CAlarm::SetAlarmCondition(AM_ALARM_CONDITION condition) {
    if (condition == mCondition) {
        return ERR_NO_CHANGE;
    }
    mCondition = condition;
    SetFlags(mFlags);
    return ERR_OK;
}

unsigned int CAlarm::SetIsoIndicatorId(unsigned int id) {
    if (id == mIsoIndicatorId) {
        return ERR_NO_CHANGE;
    }
    const std::uint16_t flags = mFlags;
    // Clearing bit 0 while the old id is still stored lets ApplyIsothermAndBox switch the old
    // isotherm off. Flags 0x3, for example, go to 0x2 here and back to 0x3 under the new id.
    SetFlags(static_cast<std::uint16_t>(flags & ~kIsoIndication));
    mIsoIndicatorId = id;
    // If bit 0 was clear from the start, both calls see equal flags and this returns
    // ERR_NO_CHANGE, even though the new id has been stored.
    return SetFlags(flags);
}

unsigned int CAlarm::Trig(bool on) {
    mTrigStatus = on;
    return ERR_OK;
}

unsigned int CAlarm::SetBeep(bool audio, bool visual) {
    if (audio == mAudioBeep && visual == mVisualBeep) {
        return ERR_NO_CHANGE;
    }
    mAudioBeep = audio;
    mVisualBeep = visual;
    return ERR_OK;
}

void CAlarm::GetBeep(bool& audio, bool& visual) const {
    audio = mAudioBeep;
    visual = mVisualBeep;
}

unsigned int CAlarm::SetDuration(unsigned int duration) {
    if (duration == mDuration) {
        return ERR_NO_CHANGE;
    }
    mDuration = duration;
    return ERR_OK;
}

unsigned int CAlarm::SetHysteresis(float hysteresis) {
    if (hysteresis == mHysteresis) {
        return ERR_NO_CHANGE;
    }
    mHysteresis = hysteresis;
    return ERR_OK;
}

unsigned int CAlarm::SetIsoCoverage(unsigned int boxId, float threshold) {
    // The flags are not re-applied here, so a new box id takes effect when SetFlags next runs.
    mIsoCoverageBoxId = boxId;
    mIsoCoverageThreshold = threshold;
    return ERR_OK;
}

void CAlarm::GetIsoCoverage(unsigned int& boxId, float& threshold) const {
    boxId = mIsoCoverageBoxId;
    threshold = mIsoCoverageThreshold;
}

// Copies active state and flags directly, without SetFlags, so assignment leaves isotherms and
// boxes alone.
CAlarm& CAlarm::operator=(const CAlarm& other) {
    if (&other == this) {
        return *this;
    }
    // The list link stays: a marker belongs to one list only.
    mFuncType = other.mFuncType;
    mId = other.mId;
    mOwnerType = other.mOwnerType;
    mOwnerId = other.mOwnerId;
    std::memcpy(mLabel, other.mLabel, sizeof mLabel);
    mActive = other.mActive;
    mpContainer = other.mpContainer;
    mSysimgType = other.mSysimgType;
    // When both alarms already share a node, the reference held is kept. Otherwise the old one is
    // closed and a separate one opened, so that each alarm can close its own.
    if (other.mpResource != mpResource) {
        if (mpResource != nullptr) {
            mpResource->Close();
        }
        mpResource = other.mpResource;
        if (mpResource != nullptr) {
            mpResource->Open();
        }
    }
    mCondition = other.mCondition;
    mIsoIndicatorId = other.mIsoIndicatorId;
    mFlags = other.mFlags;
    mAudioBeep = other.mAudioBeep;
    mVisualBeep = other.mVisualBeep;
    mDuration = other.mDuration;
    mHysteresis = other.mHysteresis;
    mIsoCoverageBoxId = other.mIsoCoverageBoxId;
    mIsoCoverageThreshold = other.mIsoCoverageThreshold;
    mTrigStatus = other.mTrigStatus;
    return *this;
}

// --- Saved settings -------------------------------------------------------------------------

VREX::CResource* CAlarm::OpenSavedSettings(const VREX::CResourcePath& prefix) const {
    return measure_detail::OpenSaved(mpResource, prefix);
}

bool CAlarm::ReadSetting(VREX::CResource* node, const char* name, VREX::CResourceValue& value) {
    VREX::CResource* child = nullptr;
    if (node->OpenChild(VREX::CResourcePath(name), &child, nullptr) != ERR_OK || child == nullptr) {
        return false;
    }
    const bool read = child->Get(value, nullptr) == ERR_OK;
    // The child is closed whether or not the read succeeded; the value stays with the caller.
    child->Close();
    return read;
}

// Names and values run in parallel and must both have count entries. A setting that is absent
// leaves its float unchanged, so a partly saved set mixes loaded and current values.
bool CAlarm::ReadFloatSettings(VREX::CResource* node, const char* const* names, float* const* values,
                               unsigned int count) {
    bool any = false;
    for (unsigned int i = 0; i < count; ++i) {
        VREX::CResourceValue value;
        if (ReadSetting(node, names[i], value)) {
            *values[i] = static_cast<float>(value.GetDouble());
            any = true;
        }
    }
    return any;
}

void CAlarm::ActivateFromSaved(VREX::CResource* node) {
    VREX::CResourceValue value;
    if (ReadSetting(node, "active", value) && value.GetBool()) {
        SetActive(true);
    }
}

unsigned int CAlarm::SyncContent(const VREX::CResourcePath& prefix) {
    // Subclasses call ActivateFromSaved before this, so a saved active alarm passes the test. One
    // that is still inactive keeps its current common settings.
    if (!mActive) {
        return ERR_OK;
    }
    VREX::CResource* saved = OpenSavedSettings(prefix);
    if (saved == nullptr) {
        return ERR_OK;
    }
    VREX::CResourceValue value;
    if (ReadSetting(saved, "type", value)) {
        const char* text = value.GetAscii();
        // The position in this table is cast to the condition, so the order must follow
        // AM_ALARM_CONDITION: "MATCH" at 2 is AM_ALARM_MATCH. Unknown text leaves the condition as
        // it was.
        static const char* const kConditions[] = {"BELOW", "ABOVE", "MATCH"};
        for (unsigned int c = 0; text != nullptr && c < 3; ++c) {
            if (std::strcmp(text, kConditions[c]) == 0) {
                SetAlarmCondition(static_cast<AM_ALARM_CONDITION>(c));
            }
        }
    }
    // Changes one bit of the current flags and keeps the others: with flags 0x1, a true coverage
    // setting gives 0x3. An absent setting leaves its bit alone.
    const auto flagSetting = [&](const char* name, std::uint16_t bit) {
        VREX::CResourceValue flag;
        if (ReadSetting(saved, name, flag)) {
            SetFlags(static_cast<std::uint16_t>(flag.GetBool() ? (mFlags | bit) : (mFlags & ~bit)));
        }
    };
    flagSetting("isoIndicationActive", kIsoIndication);
    flagSetting("isoCoverageActive", kIsoCoverage);
    if (ReadSetting(saved, "isoIndicatorId", value)) {
        // Goes through the setter, so an indication switched on just above moves to the loaded
        // isotherm.
        SetIsoIndicatorId(static_cast<unsigned int>(value.GetInt()));
    }
    if (ReadSetting(saved, "audioBeep", value)) {
        mAudioBeep = value.GetBool();
    }
    if (ReadSetting(saved, "visualBeep", value)) {
        mVisualBeep = value.GetBool();
    }
    if (ReadSetting(saved, "duration", value)) {
        mDuration = static_cast<unsigned int>(value.GetInt());
    }
    if (ReadSetting(saved, "hysteresis", value)) {
        mHysteresis = static_cast<float>(value.GetDouble());
    }
    if (ReadSetting(saved, "isoCoverageMBoxId", value)) {
        mIsoCoverageBoxId = static_cast<unsigned int>(value.GetInt());
    }
    if (ReadSetting(saved, "isoCoverageThreshold", value)) {
        mIsoCoverageThreshold = static_cast<float>(value.GetDouble());
    }
    if (ReadSetting(saved, "label", value) && value.GetUnicode() != nullptr) {
        SetLabel(value.GetUnicode());
    }
    saved->Close();
    return ERR_OK;
}

// --- Isotherm and coverage box --------------------------------------------------------------

void CAlarm::ApplyIsothermAndBox(std::uint16_t flags, float limit, bool above) {
    CMeasureData* data = mpContainer != nullptr ? mpContainer->GetMeasureData(mSysimgType) : nullptr;
    if (data == nullptr) {
        return;
    }
    bool active = false;
    if (CMIsotherm* isotherm = data->GetMIsotherm(mIsoIndicatorId, active); isotherm != nullptr) {
        if ((flags & kIsoIndication) != 0 && mActive) {
            // The limit goes as computed: the isotherm itself leaves its limit alone for one that
            // is not a number.
            isotherm->SetIsothermT(above ? MF_ISO_ABOVE : MF_ISO_BELOW, MF_ISO_ATTR_TRANSPARENT, MF_ISO_COL_KEEP,
                                   nullptr, limit, CMIsotherm::kKeepKelvin, true);
            isotherm->SetActive(true, nullptr);
        } else if ((mFlags & kIsoIndication) != 0) {
            isotherm->SetActive(false, nullptr);
        }
    }
    if (CMBox* box = data->GetMBox(mIsoCoverageBoxId, active); box != nullptr) {
        if ((flags & kIsoCoverage) != 0 && mActive) {
            const CBasicImageData* basic = mpContainer->GetBasicImageData(mSysimgType);
            if (basic != nullptr) {
                // The whole image: left 0, top 0, right width - 1, bottom height - 1.
                const GEOMETRIC_INFO_T* geometry = basic->GetGeometricInfo();
                box->SetPos(0, 0, geometry->imageWidth, geometry->imageHeight);
            }
            // Adds the coverage result and keeps those already chosen: MFR_ISO is 10, so a mask of
            // 0x6 becomes 0x406. Switching the box off later does not remove the bit.
            box->SetCalcMask(static_cast<std::uint16_t>(box->GetCalcMask() | (1u << MFR_ISO)));
            box->SetActive(true, nullptr);
        } else if ((mFlags & kIsoCoverage) != 0) {
            box->SetActive(false, nullptr);
        }
    }
}
