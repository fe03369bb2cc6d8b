#pragma once
// The paths of a visible parameter record, checked before the record is inserted.
//
// A visible parameter ("visibleParams.list.<n>.param") takes only the path of a value node
// below the image's own node, and checks it by looking that node up, which takes the lock of
// every node on the way. A record is inserted under the image's write lock (a refill, a write
// of the part's "rawData"), where such a look-up would wait for a node lock that another
// thread holds while it waits for the image (a reader of a part's counter holds the part's
// folder so). So the thread that is about to insert the record checks its paths first,
// without the image lock, and keeps the verdicts for its own thread while it inserts: a
// parameter written on that thread meanwhile takes its path's verdict instead of a look-up.

#include <optional>
#include <string>
#include <unordered_map>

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
    // Checks the path of every "param" entry of a visible parameter record below the image of
    // that type, and keeps the verdicts for the calling thread until the object goes. Nothing is
    // checked without a tree or an image node, or for a record the part would refuse.
    CheckedParamPaths(CSystemImageContainer& container, CSystemImage::SYSIMG_TYPE_T type,
                      const VREX::CResourceValue& record);
    ~CheckedParamPaths();
    CheckedParamPaths(const CheckedParamPaths&) = delete;
    CheckedParamPaths& operator=(const CheckedParamPaths&) = delete;

    // The verdict on a path kept for the calling thread; none when the thread keeps none for it.
    static std::optional<bool> VerdictOf(const char* path);

private:
    std::unordered_map<std::string, bool> mVerdicts;
    const CheckedParamPaths* mOuter;
};

}  // namespace sysimg::detail
