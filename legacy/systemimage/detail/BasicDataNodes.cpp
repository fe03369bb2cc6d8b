/*
 * Opens the tree nodes that belong to an image data part, groups some of them into sets, and turns
 * a mask of notices into notifications to their subscribers. Open fills the handles and sets,
 * Notify uses them, and Release empties them again; Open itself begins with Release. The
 * temperature sensors live apart from that cycle: TakeSensors replaces them, and CloseSensors or
 * the destructor closes them.
 */
#include "legacy/systemimage/detail/BasicDataNodes.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CSystemImage.h"
#include "legacy/systemimage/CSystemImagePart.h"

namespace sysimg::detail {

namespace {

// The node of each message id 0 to 22, below the part's folder.
constexpr const char* kFollowedPaths[] = {
    "rawData",          "presentParams.level", "extraInfo.levelP",  "extraInfo.levelT",
    "presentParams.span", "extraInfo.spanP",   "extraInfo.spanT",   "extraInfo.low",
    "extraInfo.lowP",   "extraInfo.lowT",      "extraInfo.high",    "extraInfo.highP",
    "extraInfo.highT",  "extraInfo.imgLow",    "extraInfo.imgLowP", "extraInfo.imgLowT",
    "extraInfo.imgHigh", "extraInfo.imgHighP", "extraInfo.imgHighT", "adjustParams.typeOfLatchMode",
    "adjustParams",     "objectParams",        "calibParams",
};
// The check covers the number of paths, not their order. A path's index is its message id, and
// Open picks the set members by id, so a moved entry would put the wrong node into a set.
static_assert(std::size(kFollowedPaths) == sysimg::detail::BasicDataNodes::kNumMessages, "a node per message id");

constexpr const char* kTimePaths[] = {"imageInfo.imageTime", "imageInfo.imageMilliTime", "imageInfo.timeZoneBias"};

constexpr unsigned int kFirstLimit = 1;
constexpr unsigned int kLastLimit = 12;
constexpr unsigned int kFirstImageLimit = 13;
constexpr unsigned int kLastImageLimit = 18;
constexpr std::size_t kSensorNameLength = 15;

// Takes the pointer by reference and nulls it, so closing the same slot again does nothing.
void CloseHandle(VREX::CResource*& node) {
    if (node != nullptr) {
        node->Close();
        node = nullptr;
    }
}

}  // namespace

// Must stay in SubRecord order: the index of a name is also its slot in mFolders and its bit in
// the notices.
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

// Ending the subscriptions needs the part, which Release is given; only the folder and sensor
// handles are closed here.
BasicDataNodes::~BasicDataNodes() {
    for (VREX::CResource*& node : mFolders) {
        CloseHandle(node);
    }
    CloseSensors();
}

// Without a folder or a tree this succeeds with nothing held. A folder that fails to open does not
// stop the others from being tried. After a failure the sets stay empty and nothing is subscribed,
// but folders already opened remain held until Release.
unsigned int BasicDataNodes::Open(CSystemImagePart& part, bool subscribe) {
    Release(part);
    VREX::CServerResource* folder = part.GetPartNode();
    VREX::CServerResourceTree* tree = folder != nullptr ? folder->GetServerTree() : nullptr;
    if (tree == nullptr) {
        return ERR_OK;
    }
    std::vector<FollowedNodes::Place> places;
    for (const char* path : kFollowedPaths) {
        places.push_back({folder, path});
    }
    unsigned int failed = mFollowed.Open(places);
    for (unsigned int index = 0; index < kNumSubRecords; ++index) {
        if (const unsigned int status =
                tree->OpenResource(folder, VREX::CResourcePath(kSubRecordNames[index]), &mFolders[index], nullptr);
            status != ERR_OK) {
            // Keeps the slot null after a failed open, so that Notify and CloseHandle skip it.
            mFolders[index] = nullptr;
            failed |= status;
        }
    }
    if (failed != ERR_OK) {
        return failed;
    }
    for (unsigned int id = kFirstLimit; id <= kLastLimit; ++id) {
        mLimitSet.Add(mFollowed.Node(id));
    }
    for (unsigned int id = kFirstImageLimit; id <= kLastImageLimit; ++id) {
        mImageLimitSet.Add(mFollowed.Node(id));
    }
    for (const char* path : kTimePaths) {
        VREX::CResource* node = nullptr;
        // Unlike the nodes above, a time node that does not open is left out without failing the
        // call.
        if (tree->OpenResource(folder, VREX::CResourcePath(path), &node, nullptr) == ERR_OK) {
            mTimeSet.Add(node);
            node->Close();
        }
    }
    return subscribe ? mFollowed.Subscribe(part) : ERR_OK;
}

// Empties the sets while their nodes are still open, then lets go of the nodes. The sensor handles
// are not touched.
void BasicDataNodes::Release(CSystemImagePart& part) {
    mLimitSet.RemoveAll();
    mImageLimitSet.RemoveAll();
    mTimeSet.RemoveAll();
    mFollowed.Release(part);
    for (VREX::CResource*& node : mFolders) {
        CloseHandle(node);
    }
}

unsigned int BasicDataNodes::Resubscribe(CSystemImagePart& part, unsigned int id) {
    return mFollowed.Resubscribe(part, id);
}

void BasicDataNodes::Notify(CSystemImage& image, unsigned int notices) {
    if (!mFollowed.Holds()) {
        return;
    }
    for (unsigned int index = 0; index < kNumSubRecords; ++index) {
        // Several bits may be set at once: 8224 is 8192 + 32, which notifies the limit set (bit
        // 13) and presentParams (bit 5).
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

// Entry i of info.tempSensor and mSensors[i] describe the same sensor. Entries from the returned
// count on are not written, so the caller has to go by that count.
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
    // Each child arrives open and is either kept in mSensors or closed before the walk moves on.
    // Children that are no sensors use up no entry: a double, a folder and a double fill entries 0
    // and 1.
    while (child != nullptr && count < kMaxSensors) {
        VREX::CResourceValue value;
        const bool isSensor = child->Type() == VREX::CResource::RES_TYPE_VALUE && child->Get(value, nullptr) == ERR_OK &&
                              value.Type() == VREX::CResourceValue::VALUE_TYPE_DOUBLE;
        VREX::CResource* next = nullptr;
        // The next child is reached through this one, so this comes before the close below. A
        // failure ends the walk and keeps the sensors found so far.
        if (child->Iterate(&next, nullptr) != ERR_OK) {
            next = nullptr;
        }
        if (isSensor) {
            VREX::CResourcePath name;
            child->GetName(name);
            char* field = info.tempSensor[count].name;
            // strncpy writes no zero after a name of 15 or more characters, so what follows those
            // characters in the field comes from this clearing.
            std::memset(field, 0, sizeof info.tempSensor[count].name);
            std::strncpy(field, name.AsChar(), kSensorNameLength);
            mSensors[count++] = child;  // kept open
        } else {
            child->Close();
        }
        child = next;
    }
    // A child is left over only when the walk stopped at 19 sensors; it was opened already but has
    // no slot.
    if (child != nullptr) {
        child->Close();
    }
    sensors->Close();
    return count;
}

}  // namespace sysimg::detail
