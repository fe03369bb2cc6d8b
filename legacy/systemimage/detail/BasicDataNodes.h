#pragma once
// The resource-tree side of the basic image data part: the handles of the nodes whose changes
// the part follows (the level and limit nodes, the latch mode, the raw record and the
// sub-record folders), their subscriptions, the node sets the limit setters notify, and the
// temperature sensors taken from the tree's "system.tempsens".
//
// Every handle is an opened node; Release closes them all. Nothing is held on the standalone
// road (no resource tree).

#include <array>
#include <cstdint>

#include "legacy/resourcetree/CResourceSet.h"
#include "legacy/systemimage/BasicImageDataRecord.h"
#include "legacy/systemimage/detail/FollowedNodes.h"

namespace VREX {
class CResource;
class CServerResourceTree;
}  // namespace VREX

class CSystemImage;
class CSystemImagePart;

namespace sysimg::detail {

class BasicDataNodes {
public:
    // The part's message ids (subscription parameters, relative to its first one): 0 the raw
    // record, 1 to 18 the level, span and limit nodes, 19 the latch mode, 20 to 22 the adjust,
    // object and calibration folders.
    static constexpr unsigned int kNumMessages = 23;

    // The sub-record folders, in record order, and "extraInfo".
    enum SubRecord : unsigned int {
        kGeometricInfoFolder,
        kObjectParamsFolder,
        kCalibParamsFolder,
        kCalibInfoFolder,
        kAdjustParamsFolder,
        kPresentParamsFolder,
        kDisplayParamsFolder,
        kImageInfoFolder,
        kDistrDataFolder,
        kExtendedImageInfoFolder,
        kWbRbfParamsFolder,
        kExtendedPresentParamsFolder,
        kExtraInfoFolder,
        kNumSubRecords
    };
    // The names of the sub-record folders, indexed by SubRecord.
    static const char* const kSubRecordNames[kNumSubRecords];

    // What a change notifies: a bit per sub-record folder, and the two node sets.
    static constexpr unsigned int Folder(SubRecord folder) { return 1u << folder; }
    static constexpr unsigned int kLimitSet = 1u << kNumSubRecords;       // the limits (ids 1 to 12)
    static constexpr unsigned int kImageLimitSet = 1u << (kNumSubRecords + 1);  // ids 13 to 18

    BasicDataNodes();
    ~BasicDataNodes();
    BasicDataNodes(const BasicDataNodes&) = delete;
    BasicDataNodes& operator=(const BasicDataNodes&) = delete;

    // Opens the nodes below the part's folder and fills the sets; with subscribe, subscribes
    // ids 0 to 22 to their nodes. The OR of the failed opens (then nothing is subscribed), else
    // the OR of the subscription results.
    unsigned int Open(CSystemImagePart& part, bool subscribe);
    // Unsubscribes what was subscribed, closes every handle and empties the sets.
    void Release(CSystemImagePart& part);
    bool Holds() const { return mFollowed.Holds(); }
    // Subscribes one message id again (a queue subscription ends with its message). The
    // node's result; 0x64060000 when nothing is subscribed.
    unsigned int Resubscribe(CSystemImagePart& part, unsigned int id);

    // Tells the subscribers of the noticed folders (with their children) and sets. Called after
    // the image lock is released.
    void Notify(CSystemImage& image, unsigned int notices);

    // Closes the sensor handles.
    void CloseSensors();
    // Walks the children of "system.tempsens": each value node holding a double becomes the
    // next sensor, until 19 are held; its name (15 characters) goes into that sensor's entry.
    // Returns the number of sensors held.
    std::uint32_t TakeSensors(VREX::CServerResourceTree& tree, EXTENDED_IMAGEINFO_T& info);

private:
    static constexpr unsigned int kMaxSensors = 19;
    FollowedNodes mFollowed;  // the nodes of message ids 0 to 22
    std::array<VREX::CResource*, kNumSubRecords> mFolders{};
    std::array<VREX::CResource*, kMaxSensors> mSensors{};
    VREX::CResourceSet mLimitSet;
    VREX::CResourceSet mImageLimitSet;
    VREX::CResourceSet mTimeSet;
};

}  // namespace sysimg::detail
