#pragma once

// A handle on one node of an older resource tree: opens the node by its dot-separated path,
// reads and writes its value as a ResourceValue, creates child instances, opens children by
// name or position and walks to the next sibling. Every failure of the older library is kept
// or returned as a "VREX internal" error code, never thrown. A handle that did not open (or
// was made from one that did not) is false and carries the error; handing out further handles
// from it gives false handles with the same error. Handles are movable, not copyable, and
// used by one thread at a time.

#include <cstdint>
#include <string>
#include <system_error>

#include "core/live/restree/ResourceValue.h"
#include "legacy/resourcetree/CResource.h"
#include "quarn/tools/Result.h"

namespace VREX {
class CResourceTree;
class CResourceValue;
}  // namespace VREX

namespace quarn::formats::alpha {

class Resource {
public:
    // Prepares the calling thread for the older library and opens the node at path.
    Resource(VREX::CResourceTree& tree, std::string const& path);
    ~Resource();
    Resource(Resource&& other) noexcept;
    Resource& operator=(Resource&& other) noexcept;
    Resource(Resource const&) = delete;
    Resource& operator=(Resource const&) = delete;

    // The error of the operation that made the handle (zero on success).
    std::error_code getError() const { return error_; }
    // True when the node is open.
    explicit operator bool() const { return !error_ && node_ != nullptr; }
    // The node; null when the handle is false.
    VREX::CResource* getResource() const { return node_; }
    VREX::CResource* operator->() const { return node_; }

    // The node's value; the kept error for a false handle.
    Result<live::remote::ResourceValue> get() const;
    // Writes the value without waiting; the kept error (nothing written) for a false handle. A
    // Unicode text that is not valid UTF-8 gives 0x64070001 and writes nothing. A value in no
    // valid state throws std::logic_error "Bad variant access".
    std::error_code set(live::remote::ResourceValue const& value);

    // A new child instance of the node.
    Resource create();
    // The child at the relative path.
    Resource openChild(char const* name);
    // The child at that position (the first, the last).
    Resource openChild(VREX::CResource::CHILD_INDEX_T position);
    // The next sibling; false after the last one.
    Resource iterate() const;

private:
    Resource(VREX::CResource* node, std::error_code error);
    // A false handle that carries this handle's error.
    Resource failed() const;
    void close() noexcept;

    VREX::CResource* node_ = nullptr;  // owned: closed when the handle goes
    std::error_code error_;
};

// The variant form of an older-library value: bool, int, double, narrow text, wide text (as
// UTF-8: a surrogate pair reads as one character, any other invalid code point as U+FFFD) or
// the bytes of a binary value. Other kinds give 0x64070000.
Result<live::remote::ResourceValue> toQuarnValue(VREX::CResourceValue const& value);

}  // namespace quarn::formats::alpha
