/*
 * Keeps the extra-info record and publishes it as a resource folder described by a field table.
 * Init zeroes the record and builds the folder from the table, and the folder's handle is held
 * until the next Init or the destructor. Push and Pop copy the whole record to and from a single
 * backup, so a second Push replaces the first.
 */
#include "legacy/systemimage/CBasicImageExtraInfo.h"

namespace {

constexpr std::uint32_t kExtraR = SI_FLAG_READ;
constexpr std::uint32_t kExtraW = SI_FLAG_WRITE;
constexpr std::uint32_t kWA = SI_FLAG_WRITE | SI_FLAG_ALWAYS_CHANGE;

}  // namespace

// The rows carry no offsets, so they follow the field order of the struct: 12 doubles, 4 integers
// and 3 texts of 31 make 96 + 16 + 93 = 205. The row with the null name ends the table.
const SI_STRUCT_METADATA_T CBasicImageExtraInfo::mMetaExtraInfo[] = {  // 205 bytes
    {"levelP", SI_DOUBLE, kExtraW, 0},   {"levelT", SI_DOUBLE, kExtraW, 0},   {"spanP", SI_DOUBLE, kExtraW, 0},
    {"spanT", SI_DOUBLE, kExtraW, 0},    {"low", SI_SLONG, kWA, 0},      {"high", SI_SLONG, kWA, 0},
    {"lowP", SI_DOUBLE, kExtraW, 0},     {"lowT", SI_DOUBLE, kExtraW, 0},     {"highP", SI_DOUBLE, kExtraW, 0},
    {"highT", SI_DOUBLE, kExtraW, 0},    {"imgLow", SI_SLONG, kExtraW, 0},    {"imgHigh", SI_SLONG, kExtraW, 0},
    {"imgLowP", SI_DOUBLE, kExtraW, 0},  {"imgLowT", SI_DOUBLE, kExtraW, 0},  {"imgHighP", SI_DOUBLE, kExtraW, 0},
    {"imgHighT", SI_DOUBLE, kExtraW, 0}, {"imgType", SI_ASCII, kExtraR, 31},  {"imgTypeIR", SI_ASCII, kExtraR, 31},
    {"imgTypeVisual", SI_ASCII, kExtraR, 31},
    {nullptr, 0, 0, 0},
};

CBasicImageExtraInfo::~CBasicImageExtraInfo() {
    CheckedClose(&mpExtraInfoNode);
}

unsigned int CBasicImageExtraInfo::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                        unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                                        CSystemImage* image, CSystemImageContainer* container,
                                        CSystemImage::SYSIMG_TYPE_T type) {
    CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    mExtraInfo = BASIC_IMAGE_EXTRA_INFO_T{};
    CheckedClose(&mpExtraInfoNode);  // one of an earlier Init
    return CreateSubtree(0, LOCK_SYSIMG, "extraInfo", mMetaExtraInfo, &mpExtraInfoNode);
}

unsigned int CBasicImageExtraInfo::Push() {
    mPushed = mExtraInfo;
    return 0;
}

// The backup starts zeroed and is not consumed, so Pop without a Push gives zeros and a repeated
// Pop restores the same values.
unsigned int CBasicImageExtraInfo::Pop() {
    mExtraInfo = mPushed;
    return 0;
}
