#pragma once
// The engine that owns a resource-tree remote control in tests and benchmarks (a camera at
// 127.0.0.1), and a remote control of that camera with its own engine and timed work queue.

#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/import/ConnectParameters.h"
#include "core/import/Request.h"
#include "core/live/CameraEngine.h"
#include "core/live/Identity.h"
#include "core/live/network/QuillmoorResourceTree.h"

namespace quarn::testing::network {

// The engine that owns a remote control under test: a camera at 127.0.0.1.
class SimulatedCameraEngine : public live::CameraEngine {
public:
    SimulatedCameraEngine() : identity_(live::Identity::fromIpAddress("127.0.0.1")) {}
    std::error_code connect(quarn::import::ConnectParameters const&, live::SecurityChoice const&) override {
        return {};
    }
    void disconnect() override {}
    bool isConnected() const override { return true; }
    live::Identity const& getIdentity() const override { return identity_; }
    using CameraEngine::getImporter;
    live::import::Importer const* getImporter() const override { return nullptr; }
    using CameraEngine::getRemoteControl;
    live::remote::RemoteControl const* getRemoteControl() const override { return nullptr; }
    using CameraEngine::getStreams;
    std::vector<live::streaming::Stream const*> getStreams() const override { return {}; }
    void setOnDisconnected(std::function<void(std::error_code)> const&) override {}

private:
    live::Identity identity_;
};

// A remote control of the simulated camera with its own engine and timed queue.
struct SimulatedConnection {
    SimulatedCameraEngine engine;
    live::TimedWorkQueue timedQueue;
    live::remote::QuillmoorResourceTree tree{engine, timedQueue,
                                             [](std::string path) {
                                                 quarn::import::Request request;
                                                 request.url = std::move(path);
                                                 return request;
                                             }};

    std::error_code connect(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
        return tree.connect(engine.getIdentity(), quarn::import::ConnectParameters{timeout}, {});
    }
};

}  // namespace quarn::testing::network
