/*
 * Keeps one settings value for the process behind a mutex; it is copied out and replaced whole, so
 * changing one field takes current(), an edit, then set().
 */
#include "core/live/network/NetworkCameraSettings.h"

#include <mutex>
#include <utility>

#include "quarn/tools/Synchronized.h"

namespace quarn::live {

namespace {

// Built on first call, so static initializers elsewhere can use it.
Synchronized<NetworkCameraSettings, std::mutex>& networkCameraSettingsStore() {
    static Synchronized<NetworkCameraSettings, std::mutex> store;
    return store;
}

}  // namespace

NetworkCameraSettings NetworkCameraSettings::current() {
    // The lambda returns by value, so no reference to the stored settings leaves with().
    return networkCameraSettingsStore().with([](NetworkCameraSettings const& settings) { return settings; });
}

void NetworkCameraSettings::set(NetworkCameraSettings settings) { networkCameraSettingsStore().set(std::move(settings)); }

}  // namespace quarn::live
