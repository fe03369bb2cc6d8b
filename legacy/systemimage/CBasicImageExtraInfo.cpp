#include "legacy/systemimage/CBasicImageExtraInfo.h"

namespace {

constexpr std::uint32_t kR = SI_FLAG_READ;
constexpr std::uint32_t kW = SI_FLAG_WRITE;
constexpr std::uint32_t kWA = SI_FLAG_WRITE | SI_FLAG_ALWAYS_CHANGE;

}  // namespace

const SI_STRUCT_METADATA_T CBasicImageExtraInfo::mMetaExtraInfo[] = {  // 205 bytes
    {"levelP", SI_DOUBLE, kW, 0},   {"levelT", SI_DOUBLE, kW, 0},   {"spanP", SI_DOUBLE, kW, 0},
    {"spanT", SI_DOUBLE, kW, 0},    {"low", SI_SLONG, kWA, 0},      {"high", SI_SLONG, kWA, 0},
    {"lowP", SI_DOUBLE, kW, 0},     {"lowT", SI_DOUBLE, kW, 0},     {"highP", SI_DOUBLE, kW, 0},
    {"highT", SI_DOUBLE, kW, 0},    {"imgLow", SI_SLONG, kW, 0},    {"imgHigh", SI_SLONG, kW, 0},
    {"imgLowP", SI_DOUBLE, kW, 0},  {"imgLowT", SI_DOUBLE, kW, 0},  {"imgHighP", SI_DOUBLE, kW, 0},
    {"imgHighT", SI_DOUBLE, kW, 0}, {"imgType", SI_ASCII, kR, 31},  {"imgTypeIR", SI_ASCII, kR, 31},
    {"imgTypeVisual", SI_ASCII, kR, 31},
    {nullptr, 0, 0, 0},
};

CBasicImageExtraInfo::~CBasicImageExtraInfo() {
    // The folder node exists only in a server tree, which closes it with the image's nodes.
    mpExtraInfoNode = nullptr;
}

unsigned int CBasicImageExtraInfo::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                        unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                                        CSystemImage* image, CSystemImageContainer* container,
                                        CSystemImage::SYSIMG_TYPE_T type) {
    CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    mExtraInfo = BASIC_IMAGE_EXTRA_INFO_T{};
    return CreateSubtree(0, LOCK_SYSIMG, "extraInfo", mMetaExtraInfo, &mpExtraInfoNode);
}

unsigned int CBasicImageExtraInfo::Push() {
    mPushed = mExtraInfo;
    return 0;
}

unsigned int CBasicImageExtraInfo::Pop() {
    mExtraInfo = mPushed;
    return 0;
}
