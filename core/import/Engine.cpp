/*
 * Supplies the base engine's fallbacks, built on the virtual download and a plain thread yield.
 */
#include "core/import/Engine.h"

#include <thread>

#include "core/utilities/FileSystem.h"

namespace quarn::import {

Engine::~Engine() = default;

void Engine::downloadToFile(Request const& request, std::string const& localPath, std::function<void()> const& onDone,
                            std::function<void(std::error_code)> const& onError) {
    // The lambda copies the path and callbacks because it runs in a later poll, when the caller's
    // arguments may be gone. A failed download goes straight to onError, before the local file is
    // touched.
    download(
        request,
        [localPath, onDone, onError](std::vector<std::uint8_t> bytes) {
            if (auto const failure = filesystem::replaceFile(localPath, bytes)) {
                onError(failure);
            } else {
                onDone();
            }
        },
        onError);
}

void Engine::waitForActivity(std::chrono::milliseconds /*maxWait*/) { std::this_thread::yield(); }

}  // namespace quarn::import
