#include "legacy/measure/CMeasureData.h"

#include <atomic>

#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/PartLimits.h"

namespace {

std::atomic<std::uint16_t> gNumFun[kNumMFuncTypes];
std::atomic<std::uint16_t> gDefCalcMask{0};
std::atomic<std::uint32_t> gAllowedIsoTypes{0};

}  // namespace

CMeasureData::CMeasureData(bool setMember) : mSetMember(setMember) {}

unsigned int CMeasureData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                                CSystemImage* image, CSystemImageContainer* container,
                                CSystemImage::SYSIMG_TYPE_T type) {
    const unsigned int status = COpaqueRecordPart::Init(part, node, queueId, frameBuffer, image, container, type);
    mFramebufRect = frameBuffer.rect;
    mReference = Reference();
    return status;
}

unsigned int CMeasureData::SetInvalid() {
    mReference = Reference();
    return COpaqueRecordPart::SetInvalid();
}

unsigned int CMeasureData::Push() {
    mPushedReference = mReference;
    return COpaqueRecordPart::Push();
}

unsigned int CMeasureData::Pop() {
    if (!IsPushed()) {
        return ERR_WRONG_STATE;
    }
    mReference = mPushedReference;
    return COpaqueRecordPart::Pop();
}

unsigned int CMeasureData::SetReferenceFunc(std::uint32_t type, std::uint32_t id) {
    mReference.type = type;
    mReference.id = type != 0 ? id : 0;
    return ERR_OK;
}

void CMeasureData::GetReferenceFunc(std::uint32_t& type, std::uint32_t& id) const {
    type = mReference.type;
    id = mReference.id;
}

unsigned int CMeasureData::SetReferenceTempDelta(const CTemperature& delta) {
    mReference.delta = delta;
    return ERR_OK;
}

unsigned int CMeasureData::GetReferenceTempDelta(CTemperature& delta) const {
    delta = mReference.type != 0 ? mReference.delta : CTemperature(0.0);
    return ERR_OK;
}

unsigned int CMeasureData::SetFramebufRect(const VREX::CVrexRect& rect) {
    mFramebufRect = rect;
    return ERR_OK;
}

void CMeasureData::SetMFuncCount(MFUNC_TYPE_T type, std::uint16_t count) {
    if (type < kNumMFuncTypes) {
        partlimits::RaiseTo(gNumFun[type], count);
    }
}

std::uint16_t CMeasureData::GetMFuncCount(MFUNC_TYPE_T type) {
    return type < kNumMFuncTypes ? gNumFun[type].load() : 0;
}

void CMeasureData::SetDefaultCalcMask(std::uint16_t mask) {
    if (mask != 0) {
        gDefCalcMask.store(mask);
    }
}

std::uint16_t CMeasureData::GetDefaultCalcMask() {
    return gDefCalcMask.load();
}

void CMeasureData::SetAllowedIsoTypes(std::uint32_t mask) {
    gAllowedIsoTypes.store(mask);
}

std::uint32_t CMeasureData::GetAllowedIsoTypes() {
    return gAllowedIsoTypes.load();
}
