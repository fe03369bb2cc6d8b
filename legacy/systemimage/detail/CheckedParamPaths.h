#pragma once
// The paths of a visible parameter record, judged on the image the record is inserted into.
//
// A visible parameter ("visibleParams.list.<n>.param") takes only the path of a value node
// below the image's own node, and checks it by looking that node up, which takes the lock of
// every node on the way. A record is inserted under the image's write lock (a refill, a write
// of the part's "rawData"), where the image already holds what the parts before the visible
// parameters brought (a refill's text comments, its measurement functions): the paths are
// judged on that. But a reader of a node that reads the image holds a node's lock while it
// waits for the image (a reader of a part's counter holds the part's folder so), and a look-up
// under the image lock must not wait for such a lock.
//
// So the thread that is about to insert the record walks each path before it takes the image
// lock, as far as the path leads, and keeps the nodes it reached open. Once it holds the image
// lock (ImageLocked) it notes every node lock it takes. A parameter written on that thread
// meanwhile is then judged on the image as it is at that moment: through a node whose lock the
// thread has taken under the image lock (it may have changed that node's children) the path is
// looked up again, with that node's lock, which adds no order between the locks that the
// insert did not have already; through any other node, whose children the insert has not
// changed, the walk made before the lock stands, as long as the node it reached is still
// there.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "legacy/resourcetree/TakenNodeLocks.h"
#include "legacy/systemimage/CSystemImage.h"

namespace VREX {
class CResourceValue;
class CServerResource;
class CServerResourceTree;
}  // namespace VREX

class CSystemImageContainer;

namespace sysimg::detail {

// True when text names, by non-empty steps, a value node that exists below image (the look-up
// takes the locks of the nodes on the way).
bool NamesImageValue(VREX::CServerResourceTree* tree, VREX::CServerResource* image, const char* text);

class CheckedParamPaths {
public:
    // Walks the path of every "param" entry of a visible parameter record below the image of that
    // type, and keeps what it reached for the calling thread until the object goes. Nothing is
    // walked without a tree or an image node, or for a record the part would refuse.
    CheckedParamPaths(CSystemImageContainer& container, CSystemImage::SYSIMG_TYPE_T type,
                      const VREX::CResourceValue& record);
    ~CheckedParamPaths();
    CheckedParamPaths(const CheckedParamPaths&) = delete;
    CheckedParamPaths& operator=(const CheckedParamPaths&) = delete;

    // The calling thread now holds the image's lock: the node locks it takes from here on are
    // noted.
    void ImageLocked();

    // The verdict on a path of the record kept by the calling thread, judged on the image as it
    // is now; none when the thread keeps no walk of that path.
    static std::optional<bool> VerdictOf(const char* path);

private:
    // A path's non-empty steps, and the nodes its walk reached, opened: the image's node first,
    // then one for each step that led on.
    struct Walk {
        std::vector<std::string> steps;
        std::vector<VREX::CServerResource*> reached;
    };

    // Walks path below image as far as it leads.
    static Walk WalkDown(VREX::CServerResource& image, const char* path);
    bool Judge(const Walk& walk) const;

    std::unordered_map<std::string, Walk> mWalks;
    VREX::CServerResourceTree* mTree = nullptr;
    std::optional<VREX::TakenNodeLocks> mTaken;
    const CheckedParamPaths* mOuter;
};

}  // namespace sysimg::detail
