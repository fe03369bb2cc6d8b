#pragma once

// Objects the interface hands out over an attached image (the measurement collection and its
// shapes, the palette manager, the scale, the fusion settings, the object parameters) point
// into core objects that the core frees when the image is rebuilt, another file is opened or a
// camera's stream ends. Each such object holds a validity that the image clears at that moment,
// and reads through its pointers only while the validity holds.

#include <memory>
#include <stdexcept>
#include <utility>

namespace quarn::api::detail {

// Whether an object handed out still stands for what its image has attached. The image clears
// it when it rebuilds its collection (another image attached, a file opened: the core then
// frees the old one), detaches its image or is released.
using AttachmentValidity = std::shared_ptr<bool const>;

// A validity that never ends, for an object whose caller keeps the core object alive.
inline AttachmentValidity lastingAttachmentValidity() { return std::make_shared<bool const>(true); }

// The core object; std::logic_error "No image attached" for none.
template <typename Core>
Core& requireAttached(Core* core) {
    if (core == nullptr) {
        throw std::logic_error("No image attached");
    }
    return *core;
}

// A pointer to a core object of an attached image that reads as null once the validity has
// ended, so that what it pointed into is never read after the core freed it.
template <typename Core>
class AttachedPointer {
public:
    AttachedPointer() = default;
    AttachedPointer(Core* core, AttachmentValidity validity) : core_(core), validity_(std::move(validity)) {}

    Core* get() const { return *validity_ ? core_ : nullptr; }
    // Another core object under the same validity.
    void repoint(Core* core) { core_ = core; }
    // A core object the caller hands over itself: read from now on for as long as the caller
    // keeps it alive, whatever becomes of the image the old one came from.
    void store(Core* core) {
        core_ = core;
        validity_ = lastingAttachmentValidity();
    }

private:
    Core* core_ = nullptr;
    AttachmentValidity validity_ = lastingAttachmentValidity();
};

}  // namespace quarn::api::detail
