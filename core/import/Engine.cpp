#include "core/import/Engine.h"

#include <thread>

namespace quarn::import {

Engine::~Engine() = default;

void Engine::waitForActivity(std::chrono::milliseconds /*maxWait*/) { std::this_thread::yield(); }

}  // namespace quarn::import
