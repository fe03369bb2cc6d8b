/*
 * Puts an alarm's settings, trigger state and derived values into the resource tree as child nodes
 * of the alarm's node, which CreateAlarmValueNodes makes to suit the alarm's type. A node keeps
 * the alarm's type and id, not a pointer, so the alarm is looked up anew under the image lock
 * whenever a read or write needs it. Reads normally pass through ReadAlarm and writes through
 * WriteAlarm, each given a small function that touches one property. A write also names the
 * refreshes it needs as bits; RunRefresh carries them out once the write lock is released.
 * "measFuncUpdated" and the derived values differ: what is written to them stays in the node.
 */
#include "legacy/measure/CResAlarmNodes.h"

#include <string>

#include "legacy/measure/CAHumidity.h"
#include "legacy/measure/CAInsulation.h"
#include "legacy/measure/CAMeasFunc.h"
#include "legacy/measure/CAlarmData.h"
#include "legacy/measure/CMIsotherm.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/CMeasureFunc.h"
#include "legacy/systemimage/detail/StoreLock.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/systemimage/CSystemImageContainer.h"

namespace {

// An alarm whose condition is neither above nor match reads as "BELOW", so the text is always one
// of the three names CreateAlarmValueNodes gives the "type" node.
const char* ConditionName(AM_ALARM_CONDITION condition) {
    switch (condition) {
    case AM_ALARM_ABOVE:
        return "ABOVE";
    case AM_ALARM_MATCH:
        return "MATCH";
    default:
        return "BELOW";
    }
}

// Serves both directions, reading and writing. Its names must stay the same as kResTypes in
// CreateAlarmValueNodes: a name listed only there would pass the node's check and then be refused
// by the write with ERR_BAD_DATA.
const struct {
    MFRidEnum kind;
    const char* name;
} kAlarmResultNames[] = {{MFR_VALUE, "valueT"}, {MFR_MAX, "maxT"},    {MFR_MIN, "minT"},        {MFR_AVG, "avgT"},
                    {MFR_SDEV, "sdevT"},   {MFR_MEDIAN, "medianT"}, {MFR_ISO, "isoCoverage"}};

// A kind outside the table, MFR_NONE among them, gives "(unsupported)" rather than null, so the
// caller can hand the result straight to SetAlarmReadName.
const char* ResultName(MFRidEnum kind) {
    for (const auto& entry : kAlarmResultNames) {
        if (entry.kind == kind) {
            return entry.name;
        }
    }
    return "(unsupported)";
}

// The comparison is exact, including case. MFR_NONE stands for an unknown name, and the write of
// "measFuncResType" must test for it before it reaches the alarm.
MFRidEnum ResultKind(const std::string& name) {
    for (const auto& entry : kAlarmResultNames) {
        if (name == entry.name) {
            return entry.kind;
        }
    }
    return MFR_NONE;
}

// Gives a text node's reading: the name, also when it is not among the node's names ("none" and
// "(unsupported)" are read back though they cannot be written); the names go with the value only
// when they hold it.
unsigned int SetAlarmReadName(VREX::CResourceValue& value, const char* name) {
    // Any status but ERR_OUT_OF_RANGE is final, success as well as other errors; only a refusal by
    // the list of names is tried again without it.
    const unsigned int status = value.Set(name);
    if (status != ERR_OUT_OF_RANGE) {
        return status;
    }
    // Example: a function type without a resource name is read as "none". That is not in
    // kFuncTypes, so the first Set is refused, the list is dropped from this value and the second
    // Set takes the text.
    value.RemoveLimits();
    return value.Set(name);
}

// Gives a number node's reading: the alarm's value also when it lies outside the node's limits
// (they bound writes; a value read from an alarm record is taken as stored), without the limits
// then.
unsigned int SetAlarmReadNumber(VREX::CResourceValue& value, double number) {
    // Example: a humidity stored as 1.2 meets the limits 0.0 to 1.0 of "relAirHumidity". The first
    // Set answers ERR_OUT_OF_RANGE, the limits are dropped and 1.2 is given as it is.
    const unsigned int status = value.Set(number);
    if (status != ERR_OUT_OF_RANGE) {
        return status;
    }
    value.RemoveLimits();
    return value.Set(number);
}

// A std::string must not be built from a null pointer, so a value without ASCII text becomes an
// empty string, which matches none of the names compared here.
std::string Text(const VREX::CResourceValue& value) {
    return value.GetAscii() != nullptr ? value.GetAscii() : "";
}

// Leaves the other bits as they are: 0x0003 with bit 0x0004 on gives 0x0007, and the same bit off
// gives 0x0003 again. The operators work on int, hence the cast back to 16 bits.
std::uint16_t WithBit(std::uint16_t flags, std::uint16_t bit, bool on) {
    return static_cast<std::uint16_t>(on ? flags | bit : flags & ~bit);
}

// The alarm's coverage box and threshold.
struct Coverage {
    unsigned int box = 0;
    float threshold = 0;
};
// The alarm hands out and takes box and threshold only as a pair. A node that writes one of them
// uses this to pass the other back unchanged.
Coverage CoverageOf(const CAlarm& alarm) {
    Coverage coverage;
    alarm.GetIsoCoverage(coverage.box, coverage.threshold);
    return coverage;
}

// The alarm's audio and visual beep.
struct Beeps {
    bool audio = false;
    bool visual = false;
};
// As with the coverage, the two flags are read and set together, so a write of one beep needs the
// present value of the other.
Beeps BeepsOf(const CAlarm& alarm) {
    Beeps beeps;
    alarm.GetBeep(beeps.audio, beeps.visual);
    return beeps;
}

}  // namespace

// Type and id are all the node remembers of its alarm, so it can outlive the alarm and then
// answers ERR_NOT_FOUND. RES_ATTR_NO_LOCK is added whatever attributes the caller passes; Store
// therefore takes a lock of its own around the node's value.
CResAlarmBase::CResAlarmBase(const VREX::CResourcePath& path, ALARM_TYPE_T type, unsigned int id,
                             CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T sysimgType,
                             const VREX::CResourceValue& initial, unsigned int attr)
    : CResSysimgBase(path, initial, attr | RES_ATTR_NO_LOCK),
      mAlarmType(type),
      mAlarmId(id),
      mContainer(container),
      mSysimgType(sysimgType) {}

// Names the base class's SetImpl outright. A virtual call would land in the derived node's
// SetImpl, which calls Store again, directly or through WriteAlarm, and would never end.
unsigned int CResAlarmBase::Store(VREX::CResourceValue& value, bool& changed) {
    sysimg::detail::StoreLock lock(*this);
    return VREX::CServerResource::SetImpl(value, changed);
}

// Call it with the image lock held, and use the pointer only until that lock is released. The
// active flag is an output GetAlarm requires; it is not looked at here, so it does not decide
// whether the node answers.
CAlarm* CResAlarmBase::FindAlarm(CSystemImageContainer& container) const {
    CAlarmData* alarms = container.GetAlarmData(mSysimgType);
    bool active = false;
    return alarms != nullptr ? alarms->GetAlarm(mAlarmType, mAlarmId, active) : nullptr;
}

// The reader runs under the image's read lock and must copy what it needs into value, as the alarm
// may change or go once the lock is released. A closed image, a missing alarm part and an unknown
// id all give ERR_NOT_FOUND.
unsigned int CResAlarmBase::ReadAlarm(VREX::CResourceValue& value, Reader read) const {
    const ContainerLink::Use container(mContainer);
    if (!container) {
        return ERR_NOT_FOUND;
    }
    container->ReadLock(mSysimgType);
    const CAlarm* alarm = FindAlarm(*container);
    const unsigned int status = alarm != nullptr ? read(*alarm, value) : ERR_NOT_FOUND;
    container->ReadUnlock(mSysimgType);
    return status;
}

// Order of a write: check and keep the value in the node if the form asks for it, take the write
// lock, note what subscribers saw, apply, mark the part updated, unlock, refresh. The applier runs
// under the write lock and only sets refresh bits; it must not refresh by itself.
unsigned int CResAlarmBase::WriteAlarm(VREX::CResourceValue& value, bool& changed, unsigned int form,
                                       Applier apply) {
    // Storing first lets the node's own limits or list of names refuse the value before the image
    // is locked or the alarm touched. Without kValidated the applier gets the value unchecked and
    // has to cope with whatever it holds.
    if ((form & kValidated) != 0) {
        if (const unsigned int status = Store(value, changed); status != ERR_OK) {
            return status;
        }
    }
    // Held to the end of the method, beyond the write lock, because RunRefresh still uses the
    // image after the lock is released.
    const ContainerLink::Use container(mContainer);
    if (!container) {
        return ERR_NOT_FOUND;
    }
    CSystemImage& image = container->GetSystemImage(mSysimgType);
    container->WriteLock(mSysimgType);
    if ((form & kByDifference) != 0) {
        // Values that refresh H or I: remember what the subscribers of the alarm's node saw.
        VREX::CResource* own = nullptr;
        // This has to come before the applier changes anything, or there would be no earlier state
        // to compare with. If the parent cannot be opened the write goes on without it. The open
        // OpenParent gives must be closed again.
        if (OpenParent(&own, nullptr) == ERR_OK && own != nullptr) {
            image.PrepareDiffRefresh(own);
            own->Close();
        }
    }
    // Looked up only now that the write lock is held, so the alarm stays in place from here until
    // the unlock. The lock is released by hand, so a return added in between needs its own
    // WriteUnlock.
    CAlarm* alarm = FindAlarm(*container);
    if (alarm == nullptr) {
        container->WriteUnlock(mSysimgType);
        return ERR_NOT_FOUND;
    }
    // The old ids must be taken before the applier runs, since the isotherm or box the alarm turns
    // away from needs refreshing too and can no longer be read from the alarm afterwards.
    const unsigned int oldIso = alarm->GetIsoIndicatorId();
    const unsigned int oldBox = CoverageOf(*alarm).box;
    unsigned int refresh = kRefreshNone;
    const unsigned int status = apply(*alarm, value, refresh);
    // Done under the same write lock as the change. The node passes itself as the one that made
    // the update.
    if ((form & kNotMarkedUpdated) == 0) {
        if (CSystemImagePart* part = image.GetPart(CSystemImage::SYSIMG_ALARMS); part != nullptr) {
            part->Updated(this);
        }
    }
    // Copied out while the lock is still held: the refresh after the unlock works with these
    // numbers and never with the alarm pointer.
    const unsigned int newIso = alarm->GetIsoIndicatorId();
    const unsigned int newBox = CoverageOf(*alarm).box;
    container->WriteUnlock(mSysimgType);
    // A write the applier refuses refreshes nothing, whatever bits it had set. The appliers may
    // therefore set refresh before they call a setter that can fail.
    if (status == ERR_OK) {
        RunRefresh(image, refresh, oldIso, newIso, oldBox, newBox);
    }
    return status;
}

// Order: isotherms, then the coverage boxes, then the alarm's own node, then the measurement
// functions; kRefreshPFirst moves the boxes to the end. Runs without the image's write lock but
// needs the image kept alive by the caller. refresh is a copy, so the bits added below stay local.
void CResAlarmBase::RunRefresh(CSystemImage& image, unsigned int refresh, unsigned int oldIso, unsigned int newIso,
                               unsigned int oldBox, unsigned int newBox) {
    auto refreshPath = [&](const std::string& text, CSystemImage::DIFF_TYPE_T diff) {
        image.RefreshSubscribers(VREX::CResourcePath(text.c_str()), diff, CSystemImage::INTERVAL_NONE);
    };
    // Builds the path of one value of one function: base "measureFuncs.mbox", id 2 and name
    // "active" give "measureFuncs.mbox.2.active". DIFF_ALL is passed, unlike for the alarm's own
    // node below.
    auto leaf = [&](const char* base, unsigned int id, const char* name) {
        refreshPath(std::string(base) + "." + std::to_string(id) + "." + name, CSystemImage::DIFF_ALL);
    };
    // The box refreshes: B with the box as it was before the write, C with the new one.
    auto boxes = [&] {
        if ((refresh & kRefreshB) != 0) {
            leaf("measureFuncs.mbox", oldBox, "active");
        }
        if ((refresh & kRefreshC) != 0) {
            leaf("measureFuncs.mbox", newBox, "isoCoverage");
        }
    };
    // Both isotherms are refreshed when the alarm moves from one to another. From 1 to 2 this
    // gives "measureFuncs.isotherm.1.active" and "measureFuncs.isotherm.2.active"; with the id
    // unchanged the path is refreshed once.
    if ((refresh & kRefreshA) != 0) {
        leaf("measureFuncs.isotherm", oldIso, "active");
        if (newIso != oldIso) {
            leaf("measureFuncs.isotherm", newIso, "active");
        }
    }
    if ((refresh & kRefreshPFirst) == 0) {
        boxes();
    }
    // Only changed values go out here, measured against what PrepareDiffRefresh noted before the
    // write, so a write that asks for kRefreshH or kRefreshI must also pass kByDifference.
    if ((refresh & kRefreshH) != 0) {
        refreshPath("alarms.humidity." + std::to_string(mAlarmId), CSystemImage::DIFF_CHANGED_ONLY);
        // A changed air value always brings the refresh of the measurement functions with it; the
        // bit is added before it is tested below.
        refresh |= kRefreshP;
    }
    if ((refresh & kRefreshI) != 0) {
        refreshPath("alarms.insulation." + std::to_string(mAlarmId), CSystemImage::DIFF_CHANGED_ONLY);
        refresh |= kRefreshP;
    }
    if ((refresh & kRefreshP) != 0) {
        image.RefreshSubscribers(CSystemImage::SYSIMG_MEASURE_FUNCS, CSystemImage::REFRESH_NODE_ONLY,
                                 CSystemImage::DIFF_ALL, CSystemImage::INTERVAL_NONE);
    }
    if ((refresh & kRefreshPFirst) != 0) {
        boxes();
    }
}

// --- Value nodes ------------------------------------------------------------------------------

namespace {

// Null for a humidity or insulation alarm. The writes below turn that into ERR_NOT_FOUND instead
// of changing anything.
CAMeasFunc* AsMeasFunc(CAlarm& alarm) {
    return dynamic_cast<CAMeasFunc*>(&alarm);
}

// Tests the flag as it stands when called, so the writes call it after their change. With the
// isotherm indication off, no refresh of the measurement functions is asked for.
unsigned int RefreshWhenIndicating(const CAlarm& alarm) {
    return (alarm.GetFlags() & CAlarm::kIsoIndication) != 0 ? CResAlarmBase::kRefreshP : CResAlarmBase::kRefreshNone;
}

// The function type, id and result type of a measurement-function alarm (zero for another alarm).
struct MeasFuncTarget {
    MFUNC_TYPE_T type{};
    unsigned int id = 0;
    MFRidEnum kind{};
};

// SetMeasFunc takes all three parts at once. A write of one part reads the triple here, replaces
// its part and sets it again, all under the write lock, so that two such writes cannot undo each
// other.
MeasFuncTarget TargetOf(const CAlarm& alarm) {
    MeasFuncTarget target;
    if (const auto* measFunc = dynamic_cast<const CAMeasFunc*>(&alarm); measFunc != nullptr) {
        measFunc->GetMeasFunc(target.type, target.id, target.kind);
    }
    return target;
}

}  // namespace

unsigned int CResAlarmActive::GetImpl(VREX::CResourceValue& value) const {
    return ReadAlarm(value, [](const CAlarm& alarm, VREX::CResourceValue& out) { return out.Set(alarm.IsActive()); });
}
// Switching an alarm reaches its isotherm, its coverage box and the measurement functions. With
// isotherm 1 and box 2, both left as they are, the refreshes are "measureFuncs.isotherm.1.active",
// "measureFuncs.mbox.2.active" and then the node of the measurement functions.
unsigned int CResAlarmActive::SetImpl(VREX::CResourceValue& value, bool& changed) {
    return WriteAlarm(value, changed, kPlainWrite,
                      [](CAlarm& alarm, const VREX::CResourceValue& in, unsigned int& refresh) {
                          alarm.SetActive(in.GetBool());
                          refresh = kRefreshA | kRefreshB | kRefreshP;
                          return ERR_OK;
                      });
}

unsigned int CResAlarmLabel::GetImpl(VREX::CResourceValue& value) const {
    return ReadAlarm(value, [](const CAlarm& alarm, VREX::CResourceValue& out) { return out.Set(alarm.GetLabel()); });
}
// Leaves the refresh bits alone, so the write marks the alarms part updated but refreshes no
// subscribers from here. The beeps, the duration and the hysteresis do the same.
unsigned int CResAlarmLabel::SetImpl(VREX::CResourceValue& value, bool& changed) {
    return WriteAlarm(value, changed, kPlainWrite, [](CAlarm& alarm, const VREX::CResourceValue& in, unsigned int&) {
        alarm.SetLabel(in.GetUnicode());
        return ERR_OK;
    });
}

unsigned int CResAlarmType::GetImpl(VREX::CResourceValue& value) const {
    return ReadAlarm(value, [](const CAlarm& alarm, VREX::CResourceValue& out) {
        return out.Set(ConditionName(alarm.GetAlarmCondition()));
    });
}
unsigned int CResAlarmType::SetImpl(VREX::CResourceValue& value, bool& changed) {
    return WriteAlarm(value, changed, kPlainWrite,
                      [](CAlarm& alarm, const VREX::CResourceValue& in, unsigned int& refresh) {
                          // Another text changes nothing; the measurement functions are refreshed all
                          // the same.
                          const std::string text = Text(in);
                          // Matching against ConditionName instead of a second set of texts keeps
                          // reading and writing in step. A new condition must be added both here
                          // and there, and to kConditions.
                          const AM_ALARM_CONDITION conditions[] = {AM_ALARM_BELOW, AM_ALARM_ABOVE, AM_ALARM_MATCH};
                          for (AM_ALARM_CONDITION condition : conditions) {
                              if (text == ConditionName(condition)) {
                                  alarm.SetAlarmCondition(condition);
                              }
                          }
                          refresh = kRefreshP;
                          return ERR_OK;
                      });
}

unsigned int CResAlarmIsoIndicatorId::GetImpl(VREX::CResourceValue& value) const {
    return ReadAlarm(value, [](const CAlarm& alarm, VREX::CResourceValue& out) {
        return out.Set(static_cast<int>(alarm.GetIsoIndicatorId()));
    });
}
// kRefreshA covers the isotherm the alarm leaves as well as the new one. The alarm's setter may
// refuse the id; its status is returned and the refresh is then dropped.
unsigned int CResAlarmIsoIndicatorId::SetImpl(VREX::CResourceValue& value, bool& changed) {
    return WriteAlarm(value, changed, kPlainWrite,
                      [](CAlarm& alarm, const VREX::CResourceValue& in, unsigned int& refresh) {
                          refresh = kRefreshA | kRefreshP;
                          return alarm.SetIsoIndicatorId(static_cast<unsigned int>(in.GetInt()));
                      });
}

unsigned int CResAlarmIsoIndicationActive::GetImpl(VREX::CResourceValue& value) const {
    return ReadAlarm(value, [](const CAlarm& alarm, VREX::CResourceValue& out) {
        return out.Set((alarm.GetFlags() & CAlarm::kIsoIndication) != 0);
    });
}
// Changes only the indication bit; the alarm's other flags are read and written back within the
// same write lock.
unsigned int CResAlarmIsoIndicationActive::SetImpl(VREX::CResourceValue& value, bool& changed) {
    return WriteAlarm(value, changed, kPlainWrite,
                      [](CAlarm& alarm, const VREX::CResourceValue& in, unsigned int& refresh) {
                          refresh = kRefreshP;
                          return alarm.SetFlags(WithBit(alarm.GetFlags(), CAlarm::kIsoIndication, in.GetBool()));
                      });
}

unsigned int CResAlarmIsoCoverageActive::GetImpl(VREX::CResourceValue& value) const {
    return ReadAlarm(value, [](const CAlarm& alarm, VREX::CResourceValue& out) {
        return out.Set((alarm.GetFlags() & CAlarm::kIsoCoverage) != 0);
    });
}
// The measurement functions are refreshed first here, and "active" of the coverage box after them.
// This write leaves the box id alone, so the box as it was before the write is the right one.
unsigned int CResAlarmIsoCoverageActive::SetImpl(VREX::CResourceValue& value, bool& changed) {
    return WriteAlarm(value, changed, kPlainWrite,
                      [](CAlarm& alarm, const VREX::CResourceValue& in, unsigned int& refresh) {
                          refresh = kRefreshP | kRefreshPFirst | kRefreshB;
                          return alarm.SetFlags(WithBit(alarm.GetFlags(), CAlarm::kIsoCoverage, in.GetBool()));
                      });
}

unsigned int CResAlarmAudioBeep::GetImpl(VREX::CResourceValue& value) const {
    return ReadAlarm(value,
                     [](const CAlarm& alarm, VREX::CResourceValue& out) { return out.Set(BeepsOf(alarm).audio); });
}
// The present visual beep is passed back with the new audio value, as SetBeep replaces both.
unsigned int CResAlarmAudioBeep::SetImpl(VREX::CResourceValue& value, bool& changed) {
    return WriteAlarm(value, changed, kPlainWrite, [](CAlarm& alarm, const VREX::CResourceValue& in, unsigned int&) {
        alarm.SetBeep(in.GetBool(), BeepsOf(alarm).visual);
        return ERR_OK;
    });
}

unsigned int CResAlarmVisualBeep::GetImpl(VREX::CResourceValue& value) const {
    return ReadAlarm(value,
                     [](const CAlarm& alarm, VREX::CResourceValue& out) { return out.Set(BeepsOf(alarm).visual); });
}
// The mirror of the audio beep: only the second flag comes from the value written.
unsigned int CResAlarmVisualBeep::SetImpl(VREX::CResourceValue& value, bool& changed) {
    return WriteAlarm(value, changed, kPlainWrite, [](CAlarm& alarm, const VREX::CResourceValue& in, unsigned int&) {
        alarm.SetBeep(BeepsOf(alarm).audio, in.GetBool());
        return ERR_OK;
    });
}

unsigned int CResAlarmDuration::GetImpl(VREX::CResourceValue& value) const {
    return ReadAlarm(value, [](const CAlarm& alarm, VREX::CResourceValue& out) {
        return out.Set(static_cast<int>(alarm.GetDuration()));
    });
}
unsigned int CResAlarmDuration::SetImpl(VREX::CResourceValue& value, bool& changed) {
    return WriteAlarm(value, changed, kPlainWrite, [](CAlarm& alarm, const VREX::CResourceValue& in, unsigned int&) {
        alarm.SetDuration(static_cast<unsigned int>(in.GetInt()));
        return ERR_OK;
    });
}

unsigned int CResAlarmHysteresis::GetImpl(VREX::CResourceValue& value) const {
    return ReadAlarm(value, [](const CAlarm& alarm, VREX::CResourceValue& out) {
        return out.Set(static_cast<double>(alarm.GetHysteresis()));
    });
}
// The alarm keeps a float while the node speaks double. A hysteresis written as 0.1 is therefore
// read back as about 0.1000000015, so a client should not compare it exactly.
unsigned int CResAlarmHysteresis::SetImpl(VREX::CResourceValue& value, bool& changed) {
    return WriteAlarm(value, changed, kPlainWrite, [](CAlarm& alarm, const VREX::CResourceValue& in, unsigned int&) {
        alarm.SetHysteresis(static_cast<float>(in.GetDouble()));
        return ERR_OK;
    });
}

unsigned int CResAlarmIsoCoverageMBoxId::GetImpl(VREX::CResourceValue& value) const {
    return ReadAlarm(value, [](const CAlarm& alarm, VREX::CResourceValue& out) {
        return out.Set(static_cast<int>(CoverageOf(alarm).box));
    });
}
// Keeps the threshold and changes the box. Going from box 1 to box 2, the measurement functions
// are refreshed first and then "measureFuncs.mbox.2.isoCoverage"; WriteAlarm reads the new box
// only after this applier has run.
unsigned int CResAlarmIsoCoverageMBoxId::SetImpl(VREX::CResourceValue& value, bool& changed) {
    return WriteAlarm(value, changed, kPlainWrite,
                      [](CAlarm& alarm, const VREX::CResourceValue& in, unsigned int& refresh) {
                          alarm.SetIsoCoverage(static_cast<unsigned int>(in.GetInt()), CoverageOf(alarm).threshold);
                          refresh = kRefreshP | kRefreshPFirst | kRefreshC;
                          return ERR_OK;
                      });
}

unsigned int CResAlarmIsoCoverageThreshold::GetImpl(VREX::CResourceValue& value) const {
    return ReadAlarm(value, [](const CAlarm& alarm, VREX::CResourceValue& out) {
        return out.Set(static_cast<double>(CoverageOf(alarm).threshold));
    });
}
// Only the coverage value of the alarm's box depends on this refresh, so the measurement functions
// as a whole are not refreshed, unlike when the box itself changes.
unsigned int CResAlarmIsoCoverageThreshold::SetImpl(VREX::CResourceValue& value, bool& changed) {
    return WriteAlarm(value, changed, kPlainWrite,
                      [](CAlarm& alarm, const VREX::CResourceValue& in, unsigned int& refresh) {
                          alarm.SetIsoCoverage(CoverageOf(alarm).box, static_cast<float>(in.GetDouble()));
                          refresh = kRefreshC;
                          return ERR_OK;
                      });
}

unsigned int CResAlarmTrig::GetImpl(VREX::CResourceValue& value) const {
    return ReadAlarm(value,
                     [](const CAlarm& alarm, VREX::CResourceValue& out) { return out.Set(alarm.GetTrigStatus()); });
}
// Passes kNotMarkedUpdated, so setting or clearing the trigger does not report the alarms part as
// updated. The alarm decides whether it accepts, and its status is the answer.
unsigned int CResAlarmTrig::SetImpl(VREX::CResourceValue& value, bool& changed) {
    return WriteAlarm(value, changed, kNotMarkedUpdated,
                      [](CAlarm& alarm, const VREX::CResourceValue& in, unsigned int&) {
                          return alarm.Trig(in.GetBool());
                      });
}

// Measurement-function alarm.

unsigned int CResAlarmMeasFuncType::GetImpl(VREX::CResourceValue& value) const {
    return ReadAlarm(value, [](const CAlarm& alarm, VREX::CResourceValue& out) {
        // MFTypeToResName gives null for a type without a resource name, and "none" takes its
        // place; SetAlarmReadName can give that text although the node's list does not hold it.
        const char* name = CMeasureFunc::MFTypeToResName(TargetOf(alarm).type);
        return SetAlarmReadName(out, name != nullptr ? name : "none");
    });
}
// The text is checked against kFuncTypes by the store step before the applier sees it, so a name
// outside the list never reaches ResNameToMFType.
unsigned int CResAlarmMeasFuncType::SetImpl(VREX::CResourceValue& value, bool& changed) {
    return WriteAlarm(value, changed, kValidated,
                      [](CAlarm& alarm, const VREX::CResourceValue& in, unsigned int& refresh) {
                          CAMeasFunc* measFunc = AsMeasFunc(alarm);
                          if (measFunc == nullptr) {
                              return ERR_NOT_FOUND;
                          }
                          // Example: an alarm on the spot function 2 with result maxT becomes one
                          // on mbox 2 with maxT when "mbox" is written. Id and result type are
                          // carried over, not reset.
                          const MeasFuncTarget target = TargetOf(alarm);
                          measFunc->SetMeasFunc(CMeasureFunc::ResNameToMFType(Text(in).c_str()), target.id,
                                                target.kind);
                          refresh = RefreshWhenIndicating(alarm);
                          return ERR_OK;
                      });
}

unsigned int CResAlarmMeasFuncId::GetImpl(VREX::CResourceValue& value) const {
    return ReadAlarm(value, [](const CAlarm& alarm, VREX::CResourceValue& out) {
        return out.Set(static_cast<int>(TargetOf(alarm).id));
    });
}
// The same read, replace and set as for the type, with type and result kind carried over. The id
// is handed on without a check that such a function exists.
unsigned int CResAlarmMeasFuncId::SetImpl(VREX::CResourceValue& value, bool& changed) {
    return WriteAlarm(value, changed, kPlainWrite,
                      [](CAlarm& alarm, const VREX::CResourceValue& in, unsigned int& refresh) {
                          CAMeasFunc* measFunc = AsMeasFunc(alarm);
                          if (measFunc == nullptr) {
                              return ERR_NOT_FOUND;
                          }
                          const MeasFuncTarget target = TargetOf(alarm);
                          measFunc->SetMeasFunc(target.type, static_cast<unsigned int>(in.GetInt()), target.kind);
                          refresh = RefreshWhenIndicating(alarm);
                          return ERR_OK;
                      });
}

unsigned int CResAlarmMeasFuncResType::GetImpl(VREX::CResourceValue& value) const {
    return ReadAlarm(value, [](const CAlarm& alarm, VREX::CResourceValue& out) {
        return SetAlarmReadName(out, ResultName(TargetOf(alarm).kind));
    });
}
// Checked twice: the node's list refuses unknown names first, and the table must then give a kind.
// Both tests in the applier come before SetMeasFunc, so a refused write leaves the alarm as it
// was.
unsigned int CResAlarmMeasFuncResType::SetImpl(VREX::CResourceValue& value, bool& changed) {
    return WriteAlarm(value, changed, kValidated,
                      [](CAlarm& alarm, const VREX::CResourceValue& in, unsigned int& refresh) {
                          CAMeasFunc* measFunc = AsMeasFunc(alarm);
                          const MFRidEnum kind = ResultKind(Text(in));
                          if (measFunc == nullptr) {
                              return ERR_NOT_FOUND;
                          }
                          if (kind == MFR_NONE) {
                              return ERR_BAD_DATA;
                          }
                          const MeasFuncTarget target = TargetOf(alarm);
                          measFunc->SetMeasFunc(target.type, target.id, kind);
                          refresh = RefreshWhenIndicating(alarm);
                          return ERR_OK;
                      });
}

// Gives 0.0 for an alarm of another kind, where the derived nodes further down answer
// ERR_NOT_FOUND. CreateAlarmValueNodes makes this node for measurement-function alarms only.
unsigned int CResAlarmMeasFuncThresholdTemp::GetImpl(VREX::CResourceValue& value) const {
    return ReadAlarm(value, [](const CAlarm& alarm, VREX::CResourceValue& out) {
        const auto* measFunc = dynamic_cast<const CAMeasFunc*>(&alarm);
        return out.Set(measFunc != nullptr ? static_cast<double>(measFunc->GetThresholdTemp()) : 0.0);
    });
}
// The double is narrowed to the alarm's float. The measurement functions are refreshed only while
// the alarm indicates through an isotherm.
unsigned int CResAlarmMeasFuncThresholdTemp::SetImpl(VREX::CResourceValue& value, bool& changed) {
    return WriteAlarm(value, changed, kValidated,
                      [](CAlarm& alarm, const VREX::CResourceValue& in, unsigned int& refresh) {
                          CAMeasFunc* measFunc = AsMeasFunc(alarm);
                          if (measFunc == nullptr) {
                              return ERR_NOT_FOUND;
                          }
                          measFunc->SetThresholdTemp(static_cast<float>(in.GetDouble()));
                          refresh = RefreshWhenIndicating(alarm);
                          return ERR_OK;
                      });
}

unsigned int CResAlarmMeasFuncUpdated::GetImpl(VREX::CResourceValue& value) const {
    return CResSysimgBase::GetImpl(value);  // under the store lock its write takes
}

// Does not use WriteAlarm, because whether to refresh depends on the isotherm's value before and
// after the step, which needs the measurement data as well as the alarm. The value written plays
// no part in that; it is only kept in the node at the end.
unsigned int CResAlarmMeasFuncUpdated::SetImpl(VREX::CResourceValue& value, bool& changed) {
    const ContainerLink::Use container(mContainer);
    if (!container) {
        return ERR_NOT_FOUND;
    }
    container->WriteLock(mSysimgType);
    CAlarmData* alarms = container->GetAlarmData(mSysimgType);
    bool active = false;
    CAMeasFunc* alarm = alarms != nullptr ? alarms->GetMeasFuncAlarm(mAlarmId, active) : nullptr;
    if (alarm == nullptr) {
        container->WriteUnlock(mSysimgType);
        return ERR_NOT_FOUND;
    }
    const bool indicating = (alarm->GetFlags() & CAlarm::kIsoIndication) != 0;
    CMeasureData* data = container->GetMeasureData(mSysimgType);
    // Reads the value of the alarm's isotherm. It looks the isotherm up at each call, since the
    // alarm's indicator id and the isotherm may differ the second time. Without measurement data
    // or such an isotherm it gives 0 and clears found.
    auto limit = [&](bool& found) {
        bool isoActive = false;
        CMIsotherm* iso = data != nullptr ? data->GetMIsotherm(alarm->GetIsoIndicatorId(), isoActive) : nullptr;
        double kelvin = 0;
        found = iso != nullptr;
        if (iso != nullptr) {
            iso->GetResult(MFR_VALUE, kelvin, true);
        }
        return kelvin;
    };
    bool found = false;
    // Taken only when the alarm indicates; otherwise both readings stay 0.0 and the test below
    // skips the refresh anyway.
    const double before = indicating ? limit(found) : 0.0;
    // Sets the flags to what they already are, so the call matters only for what SetFlags does
    // besides. The two readings around it show whether the isotherm's value moved.
    alarm->SetFlags(alarm->GetFlags());
    alarms->Updated(this);
    const double after = indicating ? limit(found) : 0.0;
    container->WriteUnlock(mSysimgType);
    // Any difference counts, as the comparison is exact: 293.15 before and 295.15 after refreshes,
    // twice 293.15 does not. A missing isotherm gives 0 both times, which would look unchanged, so
    // found, as left by the second reading, forces the refresh then.
    if (indicating && (!found || before != after)) {
        container->GetSystemImage(mSysimgType)
            .RefreshSubscribers(CSystemImage::SYSIMG_MEASURE_FUNCS, CSystemImage::REFRESH_NODE_ONLY,
                                CSystemImage::DIFF_ALL, CSystemImage::INTERVAL_NONE);
    }
    // Kept last, after the image lock is released, so the store lock is never taken inside it. An
    // alarm that was not found returns earlier and leaves the node's value untouched.
    return Store(value, changed);
}

// Humidity and insulation alarms.
namespace {

// Lets the macro below name the alarm class as a parameter; null when the alarm is of another
// class.
template <typename T>
T* As(CAlarm& alarm) {
    return dynamic_cast<T*>(&alarm);
}

}  // namespace

// Makes the read and write of one of three floats an alarm holds together; Index picks it. A write
// fetches all three, replaces one and sets them again: with 293.15, 0.5 and 0.7, writing 0.6 at
// index 1 sets 293.15, 0.6 and 0.7. An alarm of another class reads as 0 and refuses the write.
// kByDifference is needed because Refresh is kRefreshH or kRefreshI, which send only changed
// values.
#define CALVORA_AIR_NODE(Name, Alarm, Getter, Setter, Index, Refresh)                                     \
    unsigned int Name::GetImpl(VREX::CResourceValue& value) const {                                      \
        return ReadAlarm(value, [](const CAlarm& alarm, VREX::CResourceValue& out) {                     \
            const auto* typed = dynamic_cast<const Alarm*>(&alarm);                                      \
            float v[3] = {};                                                                             \
            if (typed != nullptr) {                                                                      \
                typed->Getter(v[0], v[1], v[2]);                                                         \
            }                                                                                            \
            return SetAlarmReadNumber(out, static_cast<double>(v[Index]));                               \
        });                                                                                              \
    }                                                                                                    \
    unsigned int Name::SetImpl(VREX::CResourceValue& value, bool& changed) {                             \
        return WriteAlarm(value, changed, kValidated | kByDifference,                                    \
                          [](CAlarm& alarm, const VREX::CResourceValue& in, unsigned int& refresh) {     \
                              auto* typed = As<Alarm>(alarm);                                            \
                              if (typed == nullptr) {                                                    \
                                  return ERR_NOT_FOUND;                                                  \
                              }                                                                          \
                              float v[3] = {};                                                           \
                              typed->Getter(v[0], v[1], v[2]);                                           \
                              v[Index] = static_cast<float>(in.GetDouble());                             \
                              typed->Setter(v[0], v[1], v[2], true);                                     \
                              refresh = Refresh;                                                         \
                              return ERR_OK;                                                             \
                          });                                                                            \
    }

// The index must follow the order in which the getter fills its three arguments and the setter
// takes them: air temperature, humidity, humidity level. A wrong index would still compile and
// quietly change a neighbouring value.
CALVORA_AIR_NODE(CResAlarmHumidityAtmTemp, CAHumidity, GetAirParams, SetAirParams, 0, kRefreshH)
CALVORA_AIR_NODE(CResAlarmRelAirHumidity, CAHumidity, GetAirParams, SetAirParams, 1, kRefreshH)
CALVORA_AIR_NODE(CResAlarmRelAirHumidityLevel, CAHumidity, GetAirParams, SetAirParams, 2, kRefreshH)
CALVORA_AIR_NODE(CResAlarmInsulationIndoorAirTemp, CAInsulation, GetInsulationParams, SetInsulationParams, 0,
                 kRefreshI)
CALVORA_AIR_NODE(CResAlarmInsulationOutdoorAirTemp, CAInsulation, GetInsulationParams, SetInsulationParams, 1,
                 kRefreshI)
CALVORA_AIR_NODE(CResAlarmInsulationFactor, CAInsulation, GetInsulationParams, SetInsulationParams, 2, kRefreshI)

// Derived values: kept in the node on a write; the alarm is unchanged.
#define CALVORA_ALARM_DERIVED_NODE(Name, Alarm, Getter)                                                   \
    Name::Name(const VREX::CResourcePath& path, ALARM_TYPE_T type, unsigned int id,                      \
               CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T sysimgType)                 \
        : CResAlarmBase(path, type, id, container, sysimgType, VREX::CResourceValue(0.0), 0x45333) {}    \
    unsigned int Name::GetImpl(VREX::CResourceValue& value) const {                                      \
        return ReadAlarm(value, [](const CAlarm& alarm, VREX::CResourceValue& out) {                     \
            const auto* typed = dynamic_cast<const Alarm*>(&alarm);                                      \
            return typed != nullptr ? out.Set(static_cast<double>(typed->Getter())) : ERR_NOT_FOUND;     \
        });                                                                                              \
    }                                                                                                    \
    unsigned int Name::SetImpl(VREX::CResourceValue& value, bool& changed) {                             \
        return Store(value, changed);                                                                    \
    }

CALVORA_ALARM_DERIVED_NODE(CResAlarmHumidityDewpoint, CAHumidity, GetDewpoint)
CALVORA_ALARM_DERIVED_NODE(CResAlarmHumidityThresholdTemp, CAHumidity, GetThreshold)
CALVORA_ALARM_DERIVED_NODE(CResAlarmInsulationTemp, CAInsulation, GetInsulationTemp)
#undef CALVORA_ALARM_DERIVED_NODE

// --- Creation ---------------------------------------------------------------------------------

void CreateAlarmValueNodes(CAlarm& alarm, VREX::CServerResource* node) {
    // Without a node there is nothing to fill. Otherwise the node has to be open, as children are
    // added only to an open node; each child refused is deleted again and no error reaches the
    // caller.
    if (node == nullptr) {
        return;
    }
    using V = VREX::CResourceValue;
    // Type and id are what the new nodes use to find the alarm later. The alarm itself is used
    // only during this call, so it may go before its nodes do.
    const auto type = static_cast<ALARM_TYPE_T>(alarm.FuncType());
    const unsigned int id = alarm.Id();
    CSystemImageContainer* c = alarm.GetContainer();
    const auto t = alarm.GetSysimgType();
    constexpr unsigned int kAttr = 0x45333;
    auto add = [&](VREX::CServerResource* made) {
        if (node->AddChild(made, nullptr) != ERR_OK) {
            // Outside the tree nothing would ever free the node (closing it does not).
            delete made;
        }
    };
    auto addSilent = [&](VREX::CServerResource* made) {
        // The attribute is set before the node is added, because add deletes a refused node and
        // the pointer must not be used after it.
        made->SetAttr(VREX::CResource::RES_ATTR_SILENT, VREX::CResource::RES_NOT_RECURSIVE,
                      VREX::CResource::RES_OP_SET, nullptr);
        add(made);
    };
    // A null entry ends each list. The lists limit what can be written where the write stores the
    // value first; "type" does not, so its applier ignores other texts by itself.
    static const char* kConditions[] = {"BELOW", "ABOVE", "MATCH", nullptr};
    static const char* kFuncTypes[] = {"spot", "mbox", "mcircle", "mline", "mpolyline", "reftemp", "diff", "script",
                                       nullptr};
    static const char* kResTypes[] = {"valueT", "maxT", "minT", "avgT", "sdevT", "medianT", "isoCoverage", nullptr};
    add(new CResAlarmActive("active", type, id, c, t, V(false), kAttr));
    add(new CResAlarmLabel("label", type, id, c, t, V(L"", CAlarm::kLabelLength), kAttr));
    // An insulation alarm gets no "type" node, so its condition cannot be read or written through
    // the tree.
    if (type != ALARM_TYPE_INSULATION) {
        add(new CResAlarmType("type", type, id, c, t, V("BELOW", kConditions, V::VALUE_HINT_NONE, true), kAttr));
    }
    add(new CResAlarmIsoIndicatorId("isoIndicatorId", type, id, c, t, V(0), kAttr));
    add(new CResAlarmIsoIndicationActive("isoIndicationActive", type, id, c, t, V(false), kAttr));
    // The coverage nodes belong to humidity and insulation alarms; the matching box and threshold
    // are added further down, after the measurement-function alarm has returned.
    if (type != ALARM_TYPE_MEASFUNC) {
        add(new CResAlarmIsoCoverageActive("isoCoverageActive", type, id, c, t, V(false), kAttr));
    }
    add(new CResAlarmAudioBeep("audioBeep", type, id, c, t, V(false), kAttr));
    add(new CResAlarmVisualBeep("visualBeep", type, id, c, t, V(false), kAttr));
    add(new CResAlarmDuration("duration", type, id, c, t, V(0), kAttr));
    add(new CResAlarmHysteresis("hysteresis", type, id, c, t, V(0.0), kAttr));
    if (type == ALARM_TYPE_MEASFUNC) {
        // The starting values given here, such as "spot", only serve until the node is read:
        // ReadAlarm then puts the alarm's own value in place.
        add(new CResAlarmMeasFuncType("measFuncType", type, id, c, t, V("spot", kFuncTypes, V::VALUE_HINT_NONE, true),
                                      kAttr));
        add(new CResAlarmMeasFuncId("measFuncId", type, id, c, t, V(1), kAttr));
        add(new CResAlarmMeasFuncResType("measFuncResType", type, id, c, t,
                                         V("valueT", kResTypes, V::VALUE_HINT_NONE, true), kAttr));
        add(new CResAlarmMeasFuncThresholdTemp("measFuncThresholdTemp", type, id, c, t, V(293.15), kAttr));
        // An exception among these nodes: its reading is the value kept in the node, so the false
        // given here is what a client sees until the first write.
        add(new CResAlarmMeasFuncUpdated("measFuncUpdated", type, id, c, t, V(false), 0x4113));
        add(new CResAlarmTrig("trig", type, id, c, t, V(false), 0x4333));
        return;
    }
    add(new CResAlarmIsoCoverageMBoxId("isoCoverageMBoxId", type, id, c, t, V(0), kAttr));
    add(new CResAlarmIsoCoverageThreshold("isoCoverageThreshold", type, id, c, t, V(0.0), kAttr));
    if (type == ALARM_TYPE_HUMIDITY) {
        addSilent(new CResAlarmHumidityAtmTemp("atmTemp", type, id, c, t, V(293.15), kAttr));
        // The limits 0.0 to 1.0 hold for writes, which are stored and so checked first: 1.5 is
        // refused before the alarm is touched. A reading outside them is still given.
        addSilent(new CResAlarmRelAirHumidity("relAirHumidity", type, id, c, t, V(0.5, 0.0, 1.0), kAttr));
        addSilent(new CResAlarmRelAirHumidityLevel("relAirHumidityLevel", type, id, c, t, V(0.7, 0.0, 1.0), kAttr));
        add(new CResAlarmTrig("trig", type, id, c, t, V(false), 0x4333));
        add(new CResAlarmHumidityDewpoint("dewpoint", type, id, c, t));
        add(new CResAlarmHumidityThresholdTemp("thresholdTemp", type, id, c, t));
        return;
    }
    // Whatever is neither a measurement-function nor a humidity alarm ends up here. A further
    // alarm type would need its own branch above, or it would get the insulation nodes, whose
    // writes then answer ERR_NOT_FOUND.
    addSilent(new CResAlarmInsulationIndoorAirTemp("indoorAirTemp", type, id, c, t, V(293.15), kAttr));
    addSilent(new CResAlarmInsulationOutdoorAirTemp("outdoorAirTemp", type, id, c, t, V(273.15), kAttr));
    addSilent(new CResAlarmInsulationFactor("insulationFactor", type, id, c, t, V(0.6), kAttr));
    add(new CResAlarmTrig("trig", type, id, c, t, V(false), 0x4333));
    add(new CResAlarmInsulationTemp("insulationTemp", type, id, c, t));
}
