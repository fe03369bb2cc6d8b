#include "legacy/systemimage/CResSysimgUnknownTags.h"

#include <string>

#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CUnknownData.h"

namespace {

constexpr unsigned int kTagInfoAttr = 0x404111u;

}  // namespace

CResSysimgUnknownTags::CResSysimgUnknownTags(const VREX::CResourcePath& path, CSystemImageContainer* container,
                                             CSystemImage::SYSIMG_TYPE_T type)
    : VREX::CServerResource(path, VREX::CResourceValue::VALUE_TYPE_ASCII, kTagInfoAttr), mpContainer(container),
      mType(type) {}

unsigned int CResSysimgUnknownTags::GetImpl(VREX::CResourceValue& value) const {
    if (mpContainer == nullptr) {
        return ERR_BAD_POINTER;
    }
    std::string text;
    if (const unsigned int status = mpContainer->ReadLock(mType); status != ERR_OK) {
        return status;
    }
    auto* part = static_cast<CUnknownData*>(
        mpContainer->GetSystemImagePart(mType, CSystemImage::SYSIMG_UNKNOWN_TAGS));
    if (part != nullptr) {
        part->Lock();
        text = part->GetTagInfo();
        part->Unlock();
    }
    mpContainer->ReadUnlock(mType);
    value = VREX::CResourceValue(text.c_str());
    return ERR_OK;
}
