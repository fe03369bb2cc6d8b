/*
 * Recalculates the measurement functions of a system image from its infrared pixels and then
 * reapplies the alarms that depend on them. Recalc drives it: RunFunctions walks the function list
 * once and reports whether a second walk is wanted, and ReapplyAlarms follows the last walk, so
 * alarms are handled after the final results. mFirstRun stays set until then, and decides whether
 * scripts get their MF_Init call.
 */
#include "legacy/measure/CMeasureRecalc.h"

#include <cstdint>

#include "legacy/measure/CAlarm.h"
#include "legacy/measure/CAlarmData.h"
#include "legacy/measure/CMScript.h"
#include "legacy/measure/CMarkerBase.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/CMeasureFunc.h"
#include "legacy/platform/CText.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/GeometricInfo.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CResourceValueSet.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CPixelData.h"
#include "legacy/systemimage/CSystemImage.h"

namespace {

constexpr std::uint64_t kGeometrySize = sizeof(GEOMETRIC_INFO_T);

// The 16-bit pixels of the infrared record, or null when the record does not hold every pixel
// its header describes, or fewer than the basic data's image has (the functions read within
// that image).
unsigned short* PixelsOf(CPixelData& part, const CBasicImageData& basic) {
    std::uint32_t size = 0;
    const unsigned char* record = part.GetDataBlock(size);
    // This size check also keeps the subtraction further down from wrapping below zero.
    if (record == nullptr || size < kGeometrySize) {
        return nullptr;
    }
    const auto* header = reinterpret_cast<const GEOMETRIC_INFO_T*>(record);
    // The product is formed in 64 bits so that large dimensions cannot overflow. A 640 x 480
    // header gives 307200 pixels and needs 614400 bytes after the header.
    const std::uint64_t pixels = std::uint64_t{header->imageWidth} * header->imageHeight;
    const GEOMETRIC_INFO_T* image = basic.GetGeometricInfo();
    if (size - kGeometrySize < pixels * 2 || std::uint64_t{image->imageWidth} * image->imageHeight > pixels) {
        return nullptr;
    }
    // Points into the record itself, without a copy, so it is valid only as long as the record is.
    return reinterpret_cast<unsigned short*>(const_cast<unsigned char*>(record) + kGeometrySize);
}

// Runs the script's entry points in a fixed order, each with the script's resource path as its
// only argument.
void RunScript(CMScript& script, bool firstRun) {
    VREX::CResourcePath path("image.sysimg.measureFuncs.script");
    path.Append(VREX::CResourcePath(script.Id()));
    VREX::CResourceValueSet arguments;
    arguments.AddVal(VREX::CResourceValue(path.AsChar()));
    if (firstRun) {
        script.ExecuteScript(CText("MF_Init"), arguments);
    }
    for (const char* name : {"MF_PreCalc", "MF_FinalCalc", "MF_CommitResult"}) {
        script.ExecuteScript(CText(name), arguments);
    }
}

}  // namespace

CMeasureRecalc::CMeasureRecalc(CSystemImage* image) : mSysImage(image) {}

bool CMeasureRecalc::RunFunctions() {
    CPixelData* pixelPart = mSysImage->GetPixelData();
    CMeasureData* data = mSysImage->GetMeasureData();
    CBasicImageData* basic = mSysImage->GetBasicImageData();
    if (pixelPart == nullptr || data == nullptr || basic == nullptr || !pixelPart->IsInserted() ||
        !data->IsInserted()) {
        return false;
    }
    unsigned short* pixels = PixelsOf(*pixelPart, *basic);
    CMarkerBaseList* functions = data->GetMFuncList();
    CMeasureConv* conv = basic->GetMeasureConv();
    if (pixels == nullptr || functions == nullptr) {
        return false;
    }
    // Results are committed only when the image has a top node; otherwise they stay in the
    // functions.
    const bool commit = mSysImage->GetTopNode() != nullptr;
    bool secondPass = false;
    for (CMarkerBase* marker = functions->GetMarkerList(); marker != nullptr; marker = marker->GetNext()) {
        if (!marker->IsActive()) {
            continue;
        }
        if (marker->FuncType() == MFUNC_SCRIPT) {
            if (auto* script = dynamic_cast<CMScript*>(marker); script != nullptr) {
                RunScript(*script, mFirstRun);
            }
            secondPass = true;
            continue;
        }
        auto* function = dynamic_cast<CMeasureFunc*>(marker);
        if (function == nullptr) {
            continue;
        }
        // Each function gets the whole list, but whatever it takes from functions further down
        // still dates from before this walk. That is why MFUNC_DIFF and scripts ask for a second
        // one.
        function->PreCalc(basic, conv, pixels, functions);
        function->FinalCalc(conv, functions);
        if (commit) {
            function->CommitResult(false);
        }
        secondPass = secondPass || marker->FuncType() == MFUNC_DIFF;
    }
    return secondPass;
}

void CMeasureRecalc::ReapplyAlarms() {
    CAlarmData* alarms = mSysImage->GetAlarmData();
    if (alarms == nullptr || !alarms->IsInserted() || alarms->GetAlarmList() == nullptr) {
        return;
    }
    for (CMarkerBase* marker = alarms->GetAlarmList()->GetMarkerList(); marker != nullptr;
         marker = marker->GetNext()) {
        // This type check is what the static_cast below relies on.
        if (marker->FuncType() != ALARM_TYPE_MEASFUNC) {
            continue;
        }
        auto* alarm = static_cast<CAlarm*>(marker);
        // The flags do not change; the call matters for what SetFlags does besides storing them.
        alarm->SetFlags(alarm->GetFlags());
    }
}

unsigned int CMeasureRecalc::Recalc(bool allowSecondPass) {
    if (mSysImage == nullptr) {
        return ERR_OK;
    }
    // The nested call passes false, so there are at most two walks, although a script asks for
    // another each time. It also reapplies the alarms and clears mFirstRun, so nothing is left to
    // do here.
    if (RunFunctions() && allowSecondPass) {
        return Recalc(false);
    }
    ReapplyAlarms();
    mFirstRun = false;
    return ERR_OK;
}
