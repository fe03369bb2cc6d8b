#pragma once

// The resource-tree connection's members that only tests use: the subscriptions' UDP port and
// the count of dropped notifications.

#include "core/live/network/QuillmoorResourceTree.h"
#include "quarn/tools/optional"

namespace quarn::live::remote {

struct QuillmoorResourceTreeTestAccess {
    static quarn::optional<unsigned short> notificationPort(QuillmoorResourceTree const& tree) {
        return tree.notificationPort();
    }
    static unsigned droppedNotifications(QuillmoorResourceTree const& tree) { return tree.droppedNotifications(); }
};

}  // namespace quarn::live::remote
