#include "legacy/systemimage/detail/BasicDataNodes.h"

#include <cstring>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CSystemImage.h"
#include "legacy/systemimage/CSystemImagePart.h"

namespace sysimg::detail {

namespace {

// The node of each message id 0 to 19, below the part's folder.
constexpr const char* kValuePaths[] = {
    "rawData",          "presentParams.level", "extraInfo.levelP",  "extraInfo.levelT",
    "presentParams.span", "extraInfo.spanP",   "extraInfo.spanT",   "extraInfo.low",
    "extraInfo.lowP",   "extraInfo.lowT",      "extraInfo.high",    "extraInfo.highP",
    "extraInfo.highT",  "extraInfo.imgLow",    "extraInfo.imgLowP", "extraInfo.imgLowT",
    "extraInfo.imgHigh", "extraInfo.imgHighP", "extraInfo.imgHighT", "adjustParams.typeOfLatchMode",
};

constexpr const char* kTimePaths[] = {"imageInfo.imageTime", "imageInfo.imageMilliTime", "imageInfo.timeZoneBias"};

constexpr unsigned int kFirstLimit = 1;
constexpr unsigned int kLastLimit = 12;
constexpr unsigned int kFirstImageLimit = 13;
constexpr unsigned int kLastImageLimit = 18;
constexpr std::size_t kSensorNameLength = 15;

void CloseHandle(VREX::CResource*& node) {
    if (node != nullptr) {
        node->Close();
        node = nullptr;
    }
}

}  // namespace

const char* const BasicDataNodes::kSubRecordNames[kNumSubRecords] = {
    "geometricInfo", "objectParams", "calibParams",       "calibInfo",   "adjustParams",
    "presentParams", "displayParams", "imageInfo",        "distrData",   "extendedImageInfo",
    "wbRBFParams",   "extendedPresentParams", "extraInfo",
};

BasicDataNodes::BasicDataNodes() {
    mLimitSet.SetUniqueCheck(true);
    mImageLimitSet.SetUniqueCheck(true);
    mTimeSet.SetUniqueCheck(true);
}

BasicDataNodes::~BasicDataNodes() {
    for (VREX::CResource*& node : mValueNodes) {
        CloseHandle(node);
    }
    for (VREX::CResource*& node : mFolders) {
        CloseHandle(node);
    }
    CloseSensors();
}

VREX::CResource* BasicDataNodes::NodeOf(unsigned int id) const {
    switch (id) {
    case kAdjustParams:
        return mFolders[kAdjustParamsFolder];
    case kObjectParams:
        return mFolders[kObjectParamsFolder];
    case kCalibParams:
        return mFolders[kCalibParamsFolder];
    default:
        return id < kNumValueNodes ? mValueNodes[id] : nullptr;
    }
}

unsigned int BasicDataNodes::Open(CSystemImagePart& part, bool subscribe) {
    Release(part);
    VREX::CServerResource* folder = part.GetPartNode();
    VREX::CServerResourceTree* tree = folder != nullptr ? folder->GetServerTree() : nullptr;
    if (tree == nullptr) {
        return ERR_OK;
    }
    mHolds = true;
    unsigned int failed = ERR_OK;
    const auto open = [&](const char* path, VREX::CResource*& node) {
        const unsigned int status = tree->OpenResource(folder, VREX::CResourcePath(path), &node, nullptr);
        if (status != ERR_OK) {
            node = nullptr;
            failed |= status;
        }
    };
    for (unsigned int id = 0; id < kNumValueNodes; ++id) {
        open(kValuePaths[id], mValueNodes[id]);
    }
    for (unsigned int index = 0; index < kNumSubRecords; ++index) {
        open(kSubRecordNames[index], mFolders[index]);
    }
    if (failed != ERR_OK) {
        return failed;
    }
    for (unsigned int id = kFirstLimit; id <= kLastLimit; ++id) {
        mLimitSet.Add(mValueNodes[id]);
    }
    for (unsigned int id = kFirstImageLimit; id <= kLastImageLimit; ++id) {
        mImageLimitSet.Add(mValueNodes[id]);
    }
    for (const char* path : kTimePaths) {
        VREX::CResource* node = nullptr;
        if (tree->OpenResource(folder, VREX::CResourcePath(path), &node, nullptr) == ERR_OK) {
            mTimeSet.Add(node);
            node->Close();
        }
    }
    if (!subscribe) {
        return ERR_OK;
    }
    mSubscribed = true;
    unsigned int status = ERR_OK;
    for (unsigned int id = 0; id < kNumMessages; ++id) {
        status |= part.Subscribe(NodeOf(id), id);
    }
    return status;
}

void BasicDataNodes::Release(CSystemImagePart& part) {
    if (mSubscribed) {
        for (unsigned int id = 0; id < kNumMessages; ++id) {
            if (VREX::CResource* node = NodeOf(id); node != nullptr) {
                part.Unsubscribe(node, id);
            }
        }
        mSubscribed = false;
    }
    mLimitSet.RemoveAll();
    mImageLimitSet.RemoveAll();
    mTimeSet.RemoveAll();
    for (VREX::CResource*& node : mValueNodes) {
        CloseHandle(node);
    }
    for (VREX::CResource*& node : mFolders) {
        CloseHandle(node);
    }
    mHolds = false;
}

unsigned int BasicDataNodes::Resubscribe(CSystemImagePart& part, unsigned int id) {
    VREX::CResource* node = NodeOf(id);
    if (!mSubscribed || node == nullptr) {
        return ERR_UNSUPPORTED;
    }
    return part.Subscribe(node, id);
}

void BasicDataNodes::Notify(CSystemImage& image, unsigned int notices) {
    if (!mHolds) {
        return;
    }
    for (unsigned int index = 0; index < kNumSubRecords; ++index) {
        if ((notices & Folder(static_cast<SubRecord>(index))) != 0 && mFolders[index] != nullptr) {
            image.NotifySubscribers(mFolders[index], VREX::CResource::RES_WAIT_NONE, CSystemImage::REFRESH_CHILDREN,
                                    CSystemImage::DIFF_ALL, CSystemImage::INTERVAL_NONE);
        }
    }
    if ((notices & kLimitSet) != 0) {
        image.NotifySubscribers(mLimitSet, VREX::CResource::RES_WAIT_NONE, CSystemImage::REFRESH_CHILDREN,
                                CSystemImage::DIFF_ALL, CSystemImage::INTERVAL_NONE);
    }
    if ((notices & kImageLimitSet) != 0) {
        image.NotifySubscribers(mImageLimitSet, VREX::CResource::RES_WAIT_NONE, CSystemImage::REFRESH_CHILDREN,
                                CSystemImage::DIFF_ALL, CSystemImage::INTERVAL_NONE);
    }
}

void BasicDataNodes::CloseSensors() {
    for (VREX::CResource*& node : mSensors) {
        CloseHandle(node);
    }
}

std::uint32_t BasicDataNodes::TakeSensors(VREX::CServerResourceTree& tree, EXTENDED_IMAGEINFO_T& info) {
    CloseSensors();
    VREX::CResource* sensors = nullptr;
    if (tree.OpenResource(VREX::CResourcePath("system.tempsens"), &sensors, nullptr) != ERR_OK || sensors == nullptr) {
        return 0;
    }
    std::uint32_t count = 0;
    VREX::CResource* child = nullptr;
    if (sensors->OpenChild(VREX::CResource::CHILD_FIRST, &child, nullptr) != ERR_OK) {
        child = nullptr;
    }
    while (child != nullptr && count < kMaxSensors) {
        VREX::CResourceValue value;
        const bool isSensor = child->Type() == VREX::CResource::RES_TYPE_VALUE && child->Get(value, nullptr) == ERR_OK &&
                              value.Type() == VREX::CResourceValue::VALUE_TYPE_DOUBLE;
        VREX::CResource* next = nullptr;
        if (child->Iterate(&next, nullptr) != ERR_OK) {
            next = nullptr;
        }
        if (isSensor) {
            VREX::CResourcePath name;
            child->GetName(name);
            char* field = info.tempSensor[count].name;
            std::memset(field, 0, sizeof info.tempSensor[count].name);
            std::strncpy(field, name.AsChar(), kSensorNameLength);
            mSensors[count++] = child;  // kept open
        } else {
            child->Close();
        }
        child = next;
    }
    if (child != nullptr) {
        child->Close();
    }
    sensors->Close();
    return count;
}

}  // namespace sysimg::detail
