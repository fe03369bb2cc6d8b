// The resource-tree side of the basic image data part: the nodes whose changes the part follows
// (the level and limit nodes, the latch mode, the raw record and the sub-record folders), their
// subscriptions, the node sets the limit setters notify, and the temperature sensors taken from
// the tree's "system.tempsens". Nothing is held on the standalone road (no resource tree).

#include <cstring>
#include <iterator>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CSystemImage.h"

namespace {

// The node of each message id 0 to 19, below the part's folder: the raw record, the level, span
// and limit nodes, the latch mode. Ids 20 to 22 are sub-record folders.
constexpr const char* kLevelPaths[] = {
    "rawData",          "presentParams.level", "extraInfo.levelP",  "extraInfo.levelT",
    "presentParams.span", "extraInfo.spanP",   "extraInfo.spanT",   "extraInfo.low",
    "extraInfo.lowP",   "extraInfo.lowT",      "extraInfo.high",    "extraInfo.highP",
    "extraInfo.highT",  "extraInfo.imgLow",    "extraInfo.imgLowP", "extraInfo.imgLowT",
    "extraInfo.imgHigh", "extraInfo.imgHighP", "extraInfo.imgHighT",
};
// The position in the table is the message id, and OpenNodes uses one index for both kLevelPaths
// and mLevelNodes. The assertion checks the count only, so two swapped paths would compile and
// attach ids to the wrong nodes.
static_assert(std::size(kLevelPaths) == CBasicImageData::kNumLevelNodes, "a node per level message id");
constexpr const char* kLatchModePath = "adjustParams.typeOfLatchMode";
// The folders of message ids 20, 21 and 22.
constexpr CBasicImageData::SubRecord kFolderMessages[] = {
    CBasicImageData::kAdjustParamsFolder, CBasicImageData::kObjectParamsFolder, CBasicImageData::kCalibParamsFolder};
// Ids 0 to 18, then 19, then three folders: 19 + 1 + 3 = 23.
static_assert(CBasicImageData::kLatchModeMessage + 1 + std::size(kFolderMessages) == CBasicImageData::kNumMsgParams,
              "a node per message id");

constexpr const char* kTimePaths[] = {"imageInfo.imageTime", "imageInfo.imageMilliTime", "imageInfo.timeZoneBias"};

// These bounds are positions in kLevelPaths: 1 is "presentParams.level" and 12 "extraInfo.highT",
// 13 is "extraInfo.imgLow" and 18 "extraInfo.imgHighT". Inserting a path shifts them. Id 0, the
// raw record, belongs to neither set.
constexpr unsigned int kFirstLimit = 1;
constexpr unsigned int kLastLimit = 12;
constexpr unsigned int kFirstImageLimit = 13;
constexpr unsigned int kLastImageLimit = 18;
constexpr std::size_t kSensorNameLength = 15;

// Opens the node at path below folder into node; the open's status (node null on failure).
unsigned int OpenBelow(VREX::CServerResourceTree& tree, VREX::CServerResource* folder, const char* path,
                       VREX::CResource*& node) {
    const unsigned int status = tree.OpenResource(folder, VREX::CResourcePath(path), &node, nullptr);
    // Code that uses the handles takes a non-null one as open, so a failed open must leave null.
    if (status != ERR_OK) {
        node = nullptr;
    }
    return status;
}

}  // namespace

// OpenNodes stores the node of each name at the same index, so the order must follow SubRecord.
// The array size is fixed by kNumSubRecords, so a forgotten name would compile as a null pointer.
const char* const CBasicImageData::kSubRecordNames[kNumSubRecords] = {
    "geometricInfo", "objectParams", "calibParams",       "calibInfo",   "adjustParams",
    "presentParams", "displayParams", "imageInfo",        "distrData",   "extendedImageInfo",
    "wbRBFParams",   "extendedPresentParams", "extraInfo",
};

VREX::CResource* CBasicImageData::MessageNode(unsigned int id) const {
    if (id < kNumLevelNodes) {
        return mLevelNodes[id];
    }
    if (id == kLatchModeMessage) {
        return mpLatchModeNode;
    }
    // Ids below 20 have returned by now, so the subtraction cannot wrap. Id 20 gives 0 (adjust),
    // 22 gives 2 (calibration), and 23 gives 3, which is past the table and yields null.
    const unsigned int folder = id - kLatchModeMessage - 1;
    return folder < std::size(kFolderMessages) ? mSubRecordNodes[kFolderMessages[folder]] : nullptr;
}

unsigned int CBasicImageData::OpenNodes(bool subscribe) {
    // Drops the subscriptions and handles of an earlier call first; otherwise the opens below
    // would overwrite handles that are still open.
    ReleaseNodes();
    VREX::CServerResource* folder = GetPartNode();
    VREX::CServerResourceTree* tree = folder != nullptr ? folder->GetServerTree() : nullptr;
    if (tree == nullptr) {
        return ERR_OK;
    }
    unsigned int failed = ERR_OK;
    for (unsigned int id = 0; id < kNumLevelNodes; ++id) {
        failed |= OpenBelow(*tree, folder, kLevelPaths[id], mLevelNodes[id]);
    }
    failed |= OpenBelow(*tree, folder, kLatchModePath, mpLatchModeNode);
    for (unsigned int index = 0; index < kNumSubRecords; ++index) {
        failed |= OpenBelow(*tree, folder, kSubRecordNames[index], mSubRecordNodes[index]);
    }
    // The loops above go on after a failure, so the nodes that did open stay held until the next
    // ReleaseNodes. The sets are still empty and nothing is subscribed.
    if (failed != ERR_OK) {
        return failed;
    }
    for (unsigned int id = kFirstLimit; id <= kLastLimit; ++id) {
        mLimitSet.Add(mLevelNodes[id]);
    }
    for (unsigned int id = kFirstImageLimit; id <= kLastImageLimit; ++id) {
        mImageLimitSet.Add(mLevelNodes[id]);
    }
    // The time nodes are optional: one that fails to open is left out and does not affect the
    // returned status. No member keeps these handles for ReleaseNodes to close, so each is closed
    // here.
    for (const char* path : kTimePaths) {
        VREX::CResource* node = nullptr;
        if (OpenBelow(*tree, folder, path, node) == ERR_OK) {
            mTimeSet.Add(node);
            node->Close();
        }
    }
    if (!subscribe) {
        return ERR_OK;
    }
    // Set before the loop, so that ReleaseNodes also undoes a round in which some subscriptions
    // failed.
    mSubscribed = true;
    unsigned int status = ERR_OK;
    for (unsigned int id = 0; id < kNumMsgParams; ++id) {
        if (VREX::CResource* node = MessageNode(id); node != nullptr) {
            status |= Subscribe(node, id);
        }
    }
    return status;
}

// The order matters: the sets are emptied while their nodes are still open, and Unsubscribe needs
// the handles that MessageNode returns, so closing comes last. Sensor handles are not touched
// here; CloseAllTempSensors deals with them.
void CBasicImageData::ReleaseNodes() {
    mLimitSet.RemoveAll();
    mImageLimitSet.RemoveAll();
    mTimeSet.RemoveAll();
    if (mSubscribed) {
        for (unsigned int id = 0; id < kNumMsgParams; ++id) {
            if (VREX::CResource* node = MessageNode(id); node != nullptr) {
                Unsubscribe(node, id);
            }
        }
        mSubscribed = false;
    }
    for (VREX::CResource*& node : mLevelNodes) {
        CheckedClose(&node);
    }
    CheckedClose(&mpLatchModeNode);
    for (VREX::CResource*& node : mSubRecordNodes) {
        CheckedClose(&node);
    }
}

// Bits 0 to 12 of the notices select folders, bit 13 the limit set and bit 14 the image limit set.
// For example, Folder(kPresentParamsFolder) | kLimitSet is 32 + 8192 = 8224 and notifies one
// folder and ids 1 to 12.
void CBasicImageData::NotifyNodes(unsigned int notices) {
    CSystemImage* image = GetSystemImage();
    if (image == nullptr) {  // released handles are null and released sets empty: nothing is notified
        return;
    }
    for (unsigned int index = 0; index < kNumSubRecords; ++index) {
        if ((notices & Folder(static_cast<SubRecord>(index))) != 0 && mSubRecordNodes[index] != nullptr) {
            image->NotifySubscribers(mSubRecordNodes[index], VREX::CResource::RES_WAIT_NONE,
                                     CSystemImage::REFRESH_CHILDREN, CSystemImage::DIFF_ALL,
                                     CSystemImage::INTERVAL_NONE);
        }
    }
    if ((notices & kLimitSet) != 0) {
        image->NotifySubscribers(mLimitSet, VREX::CResource::RES_WAIT_NONE, CSystemImage::REFRESH_CHILDREN,
                                 CSystemImage::DIFF_ALL, CSystemImage::INTERVAL_NONE);
    }
    if ((notices & kImageLimitSet) != 0) {
        image->NotifySubscribers(mImageLimitSet, VREX::CResource::RES_WAIT_NONE, CSystemImage::REFRESH_CHILDREN,
                                 CSystemImage::DIFF_ALL, CSystemImage::INTERVAL_NONE);
    }
}

// The caller has closed the sensor handles held before (CloseAllTempSensors).
std::uint32_t CBasicImageData::TakeSensors(VREX::CServerResourceTree& tree) {
    VREX::CResource* sensors = nullptr;
    if (tree.OpenResource(VREX::CResourcePath("system.tempsens"), &sensors, nullptr) != ERR_OK || sensors == nullptr) {
        return 0;
    }
    EXTENDED_IMAGEINFO_T& info = mData.ExtendedImageInfo;
    std::uint32_t count = 0;
    VREX::CResource* child = nullptr;
    // Without a first child the loop is skipped and the result is 0.
    if (sensors->OpenChild(VREX::CResource::CHILD_FIRST, &child, nullptr) != ERR_OK) {
        child = nullptr;
    }
    while (child != nullptr && count < kMaxSensors) {
        VREX::CResourceValue value;
        // The order of the tests matters: only value nodes are read, and the value's type counts
        // only after a successful Get.
        const bool isSensor = child->Type() == VREX::CResource::RES_TYPE_VALUE && child->Get(value, nullptr) == ERR_OK &&
                              value.Type() == VREX::CResourceValue::VALUE_TYPE_DOUBLE;
        // The next sibling is reached through this child, so it must be opened before the child
        // may be closed.
        VREX::CResource* next = nullptr;
        if (child->Iterate(&next, nullptr) != ERR_OK) {
            next = nullptr;
        }
        if (isSensor) {
            VREX::CResourcePath name;
            child->GetName(name);
            char* field = info.tempSensor[count].name;
            // Clears what a longer earlier name left behind. strncpy writes no terminator when the
            // name has 15 characters or more; a name of 20 is cut to its first 15. Entries from
            // the final count on keep their old names.
            std::memset(field, 0, sizeof info.tempSensor[count].name);
            std::strncpy(field, name.AsChar(), kSensorNameLength);
            // The name went to the same index just before, so handle and name stay paired. The
            // count rises for sensors only, which leaves no gaps for skipped children.
            mSensorNodes[count++] = child;  // kept open
        } else {
            child->Close();
        }
        child = next;
    }
    // When the limit ends the loop, the following child is already open but was never examined, so
    // it is closed here.
    if (child != nullptr) {
        child->Close();
    }
    sensors->Close();
    return count;
}
