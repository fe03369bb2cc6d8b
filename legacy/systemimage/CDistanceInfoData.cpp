#include "legacy/systemimage/CDistanceInfoData.h"

#include <atomic>

#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/PartLimits.h"

namespace {

std::atomic<std::uint16_t> gNumSources[CDistanceInfoData::kNumSourceKinds];

}  // namespace

// --- Sources ------------------------------------------------------------------------------

bool CDistanceInfoSource::SetActive(bool active) {
    const bool changed = active != mActive;
    mActive = active;
    return changed;
}

int CDistanceInfoSource::SetValid(unsigned short valid) {
    const int changed = valid != mValid ? 1 : 0;
    mValid = valid;
    return changed;
}

void CDISourceScalar::GetDistance(float& distance, short& x, short& y) const {
    distance = mDistance;
    x = mX;
    y = mY;
}

void CDISourceScalar::SetDistance(float distance, short x, short y) {
    mDistance = distance;
    mX = x;
    mY = y;
}

// --- Part ---------------------------------------------------------------------------------

CDistanceInfoData::~CDistanceInfoData() = default;

unsigned int CDistanceInfoData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                     unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                                     CSystemImage* image, CSystemImageContainer* container,
                                     CSystemImage::SYSIMG_TYPE_T type) {
    const unsigned int status = COpaqueRecordPart::Init(part, node, queueId, frameBuffer, image, container, type);
    mSources.clear();
    const std::uint16_t scalars = GetDISourceCount(DI_SOURCE_SCALAR);
    for (std::uint32_t id = 1; id <= scalars; ++id) {
        mSources.push_back(std::make_unique<CDISourceScalar>(id));
    }
    return status;
}

unsigned int CDistanceInfoData::Unload() {
    mSources.clear();
    return COpaqueRecordPart::Unload();
}

unsigned int CDistanceInfoData::SetInvalid() {
    for (const auto& source : mSources) {
        source->SetActive(false);
    }
    return COpaqueRecordPart::SetInvalid();
}

CDistanceInfoSource* CDistanceInfoData::GetDISource(DISourceType type, std::uint32_t id, bool& active) const {
    for (const auto& source : mSources) {
        if (source->GetSourceType() == type && source->GetId() == id) {
            active = source->IsActive();
            return source.get();
        }
    }
    active = false;
    return nullptr;
}

void CDistanceInfoData::SetDISourceCount(unsigned int kind, std::uint16_t count) {
    if (kind < kNumSourceKinds) {
        partlimits::RaiseTo(gNumSources[kind], count);
    }
}

std::uint16_t CDistanceInfoData::GetDISourceCount(unsigned int kind) {
    return kind < kNumSourceKinds ? gNumSources[kind].load() : 0;
}
