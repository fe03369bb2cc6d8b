#pragma once
// The extra information of the basic image data (part 1): the colour-scale limits in the two
// forms that the presentation record does not carry, power and temperature, next to the raw
// limits, and the image's own lowest and highest signal in all three forms. It is never read
// from or written to a file: the basic image data part keeps it consistent with its
// presentation record and converter; a fresh part holds zeros.

#include <cstddef>
#include <cstdint>

#include "legacy/systemimage/CSystemImagePart.h"

// Powers are in the converter's power unit, temperatures in kelvin, raw values in counts.
typedef struct _basic_image_extra_info_t {
    double levelP;  // colour-scale centre
    double levelT;
    double spanP;   // colour-scale width
    double spanT;
    std::int32_t low;   // scale limits in counts
    std::int32_t high;
    double lowP;
    double lowT;
    double highP;
    double highT;
    std::int32_t imgLow;  // lowest and highest signal of the image
    std::int32_t imgHigh;
    double imgLowP;
    double imgLowT;
    double imgHighP;
    double imgHighT;
    char imgType[31];  // image type texts; empty in this system
    char imgTypeIR[31];
    char imgTypeVisual[31];
} BASIC_IMAGE_EXTRA_INFO_T;

static_assert(sizeof(BASIC_IMAGE_EXTRA_INFO_T) == 208 && offsetof(BASIC_IMAGE_EXTRA_INFO_T, low) == 32 &&
                  offsetof(BASIC_IMAGE_EXTRA_INFO_T, lowP) == 40 && offsetof(BASIC_IMAGE_EXTRA_INFO_T, imgLow) == 72 &&
                  offsetof(BASIC_IMAGE_EXTRA_INFO_T, imgLowP) == 80 &&
                  offsetof(BASIC_IMAGE_EXTRA_INFO_T, imgHighT) == 104 &&
                  offsetof(BASIC_IMAGE_EXTRA_INFO_T, imgType) == 112 &&
                  offsetof(BASIC_IMAGE_EXTRA_INFO_T, imgTypeVisual) == 174,
              "extra info layout");

class CBasicImageExtraInfo : public CSystemImagePart {
public:
    // Describes the first 205 bytes of the record (the alignment tail is left out).
    static const SI_STRUCT_METADATA_T mMetaExtraInfo[];

    CBasicImageExtraInfo() = default;
    ~CBasicImageExtraInfo() override;

    // Zeroes the record and builds its "extraInfo" folder (none without a part node).
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    void* GetDataBlockBasePtr() override { return &mExtraInfo; }
    std::size_t GetDataBlockSize() override { return sizeof(mExtraInfo); }
    // Push keeps a copy; Pop puts it back without telling anyone. Both return 0.
    unsigned int Push() override;
    unsigned int Pop() override;

    // The record; the basic image data part writes it under the image's write lock.
    BASIC_IMAGE_EXTRA_INFO_T* GetExtraInfo() { return &mExtraInfo; }
    const BASIC_IMAGE_EXTRA_INFO_T* GetExtraInfo() const { return &mExtraInfo; }

private:
    BASIC_IMAGE_EXTRA_INFO_T mExtraInfo{};
    BASIC_IMAGE_EXTRA_INFO_T mPushed{};
    VREX::CServerResource* mpExtraInfoNode = nullptr;  // the "extraInfo" folder, with a resource tree
};
