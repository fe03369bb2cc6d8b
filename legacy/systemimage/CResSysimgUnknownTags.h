#pragma once
// "tagInfo" of the unknown-tags part (part 16): a read-only text that lists the records the
// part keeps, as "0x%x [%u b]" (tag and size in bytes) separated by ", ". A read takes the
// image's read lock and the part's lock.

#include "legacy/systemimage/CResSysimgNodes.h"

class CResSysimgUnknownTags : public CResSysimgBase {
public:
    CResSysimgUnknownTags(const VREX::CResourcePath& path, CSystemImageContainer* container,
                          CSystemImage::SYSIMG_TYPE_T type);

protected:
    unsigned int GetImpl(VREX::CResourceValue& value) const override;

private:
    SysimgPartBinding mBinding;
};
