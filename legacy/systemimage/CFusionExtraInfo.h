#pragma once
// The extra information of the fusion part (part 14, no FFF record: it never reaches a file):
// the fusion interval as two temperatures, kept consistent with the fusion record's level and
// span by the fusion part (CFusionData) through the image's radiometric conversion.
//
// The part takes no lock: its callers hold the image lock.

#include <cstddef>
#include <cstdint>

#include "legacy/systemimage/CSystemImagePart.h"

// 16 bytes, host byte order.
typedef struct _fusion_extra_info_t {
    double fusionLowT;   // lower end of the fusion interval, kelvin
    double fusionHighT;  // upper end, kelvin
} FUSION_EXTRA_INFO_T;

static_assert(sizeof(FUSION_EXTRA_INFO_T) == 16 && offsetof(FUSION_EXTRA_INFO_T, fusionHighT) == 8,
              "fusion extra info layout");

class CFusionExtraInfo : public CSystemImagePart {
public:
    static const SI_STRUCT_METADATA_T mMetaExtraInfo[];

    // Base initialisation; both temperatures 0. Returns the node creation's status (0 without
    // a resource tree).
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    unsigned int Unload() override;
    void* GetDataBlockBasePtr() override { return &mData; }
    std::size_t GetDataBlockSize() override { return sizeof(mData); }
    // Push keeps a copy; Pop puts it back (whether or not a push happened). Both 0.
    unsigned int Push() override;
    unsigned int Pop() override;
    // "FUSION_EXTRA_INFO_T {", the record one level deeper, "};".
    unsigned int PrintData(unsigned int level, PRINT_FUNC_T print) override;
    using CSystemImagePart::PrintData;

    FUSION_EXTRA_INFO_T* GetExtraInfo() { return &mData; }
    const FUSION_EXTRA_INFO_T* GetExtraInfo() const { return &mData; }

private:
    FUSION_EXTRA_INFO_T mData{};
    FUSION_EXTRA_INFO_T mPushedData{};
    VREX::CServerResource* mpSubtreeNode = nullptr;  // "extraInfo", open until Unload; null without a tree
};
