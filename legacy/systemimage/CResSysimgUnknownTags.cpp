/*
 * Serves the unknown-tags part's record list as text, asking the part anew on each read and
 * keeping no copy in the node.
 */
#include "legacy/systemimage/CResSysimgUnknownTags.h"

#include <string>

#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CUnknownData.h"

namespace {

constexpr unsigned int kTagInfoAttr = 0x404111u;

}  // namespace

CResSysimgUnknownTags::CResSysimgUnknownTags(const VREX::CResourcePath& path, CSystemImageContainer* container,
                                             CSystemImage::SYSIMG_TYPE_T type)
    : CResSysimgBase(path, VREX::CResourceValue::VALUE_TYPE_ASCII, kTagInfoAttr) {
    mBinding.container = container;
    mBinding.type = type;
    mBinding.part = CSystemImage::SYSIMG_UNKNOWN_TAGS;
    mBinding.lock = true;
}

unsigned int CResSysimgUnknownTags::GetImpl(VREX::CResourceValue& value) const {
    std::string text;
    {
        // The inner scope gives the locks back before value is filled, which works because text is
        // a copy. Without a part the text stays empty and the read still succeeds.
        const SysimgAccess access(mBinding, SysimgAccess::Read);
        if (const auto* part = static_cast<const CUnknownData*>(access.Part()); part != nullptr) {
            text = part->GetTagInfo();
        }
    }
    value = VREX::CResourceValue(text.c_str());
    return ERR_OK;
}
