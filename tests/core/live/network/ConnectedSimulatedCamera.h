#pragma once
// A simulated network camera with a connected remote control, and the journal entries that
// the camera's writes leave ("path=(int) 5"), for the tests of the camera's services.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/live/restree/ResTreeRemoteControlBase.h"
#include "tests/core/live/network/SimulatedCameraEngine.h"
#include "tests/core/live/network/SimulatedNetworkCamera.h"

namespace quarn::testing::network {

struct ConnectedCamera {
    explicit ConnectedCamera(std::vector<SimulatedResource> const& resources) : camera(resources) {
        EXPECT_FALSE(connection.connect());
    }

    live::remote::ResTreeRemoteControlBase& remote() { return connection.tree; }

    // The writes the camera received, without the subscriptions.
    std::vector<std::string> writes() const {
        std::vector<std::string> found;
        for (auto const& entry : camera.journal()) {
            if (entry.rfind("subscribe ", 0) != 0) found.push_back(entry);
        }
        return found;
    }

    // The writes after the first count ones.
    std::vector<std::string> writesSince(std::size_t count) const {
        std::vector<std::string> all = writes();
        all.erase(all.begin(), all.begin() + static_cast<long>(std::min(count, all.size())));
        return all;
    }

    SimulatedNetworkCamera camera;
    SimulatedConnection connection;
};

inline std::string ascii(std::string const& path, std::string const& text) {
    return path + "=(ascii) \"" + text + "\"";
}
inline std::string integer(std::string const& path, int value) { return path + "=(int) " + std::to_string(value); }
inline std::string boolean(std::string const& path, bool value) {
    return path + "=(bool) " + (value ? "true" : "false");
}
inline std::string real(std::string const& path, std::string const& value) { return path + "=(double) " + value; }

}  // namespace quarn::testing::network
