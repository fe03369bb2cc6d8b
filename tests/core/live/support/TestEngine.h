/*
 * Doubles for a camera engine and its streams that reach no device and answer from public fields
 * the test sets. The engine writes its name and the call to the shared log when it is connected,
 * disconnected, given a callback or destroyed; a stream writes nothing there and keeps a start
 * counter and its rates instead. A stream made by addStream is owned by its engine and refers back
 * to it, so it must not be used once the engine is gone. A result has to be set before the call
 * that is to return it.
 */
#pragma once

// Camera engines and streams for the live tests: they record what the camera object does to
// them, in order, in a log that the test shares with them.

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/live/CameraEngine.h"
#include "core/live/streaming/CameraSourceFilter.h"
#include "core/live/streaming/Stream.h"

namespace quarn::live::testing {

using EventLog = std::shared_ptr<std::vector<std::string>>;

inline EventLog makeEventLog() { return std::make_shared<std::vector<std::string>>(); }

class TestStream : public streaming::Stream {
public:
    TestStream(CameraEngine const& camera, streaming::StreamFormat format) : camera_(camera), format_(format) {}

    streaming::StreamFormat getFormat() const override { return format_; }
    filterChain::Filter const* getSourceFilter() const override { return &filter_; }
    void stop() override { streaming_ = false; }
    bool isStreaming() const override { return streaming_; }
    void setPreferredDeviceType(filterChain::DeviceType) override {}
    double getFrameRate() const override { return rate; }
    double getMinFrameRate() const override { return minRate; }
    double getMaxFrameRate() const override { return maxRate; }
    CameraEngine const& getCamera() const override { return camera_; }

    double rate = 0;
    double minRate = 1.0;
    double maxRate = 60.0;
    int starts = 0;
    std::error_code startResult;

protected:
    // With no error in startResult the negation turns streaming on; with one set, the attempt
    // still counts but the stream stays off. Both callbacks are dropped, so this stream never
    // delivers an image or an error.
    std::error_code startImpl(streaming::OnImageReceived const&, streaming::OnError const&) override {
        ++starts;
        streaming_ = !startResult;
        return startResult;
    }
    // The value is stored as given; minRate and maxRate are not applied here.
    void setFrameRateImpl(double value) override { rate = value; }

private:
    CameraEngine const& camera_;
    streaming::StreamFormat format_;
    streaming::CameraSourceFilter filter_{filterChain::DataType::fff};
    bool streaming_ = false;
};

class TestEngine : public CameraEngine {
public:
    TestEngine(Identity identity, EventLog log, std::string name)
        : identity_(std::move(identity)), log_(std::move(log)), name_(std::move(name)) {}
    // The log is held by shared pointer, so a test that keeps its own copy can still read this
    // entry after the engine is gone.
    ~TestEngine() override { log_->push_back(name_ + " destroyed"); }

    using CameraEngine::getImporter;
    using CameraEngine::getRemoteControl;
    using CameraEngine::getStreams;

    std::error_code connect(quarn::import::ConnectParameters const& parameters,
                            SecurityChoice const& security) override {
        // Logged before the result is looked at, so a refused connection leaves an entry too.
        log_->push_back(name_ + " connect");
        lastTimeout = parameters.timeout;
        lastSecurityIndex = security.index();
        connected_ = !connectResult;
        return connectResult;
    }
    void disconnect() override {
        log_->push_back(name_ + " disconnect");
        connected_ = false;
        // Thrown last: the entry is in the log and the engine counts as disconnected even when
        // this call fails.
        if (throwOnDisconnect) throw std::runtime_error("the test engine refuses to disconnect");
    }
    bool isConnected() const override { return connected_; }
    Identity const& getIdentity() const override { return identity_; }
    live::import::Importer const* getImporter() const override { return nullptr; }
    remote::RemoteControl const* getRemoteControl() const override { return nullptr; }
    std::vector<streaming::Stream const*> getStreams() const override {
        std::vector<streaming::Stream const*> streams;
        for (auto const& stream : streams_) streams.push_back(stream.get());
        return streams;
    }
    void setOnDisconnected(std::function<void(std::error_code)> const& callback) override {
        log_->push_back(name_ + " setOnDisconnected");
        onDisconnected = callback;
    }

    TestStream& addStream(streaming::StreamFormat format) {
        // Each stream has its own allocation, so references returned earlier stay valid when the
        // vector grows.
        streams_.push_back(std::make_unique<TestStream>(*this, format));
        return *streams_.back();
    }

    std::error_code connectResult;
    bool throwOnDisconnect = false;
    std::chrono::milliseconds lastTimeout{0};
    // Keeps 99 until the first connect overwrites it.
    std::size_t lastSecurityIndex = 99;
    std::function<void(std::error_code)> onDisconnected;

private:
    Identity identity_;
    EventLog log_;
    std::string name_;
    bool connected_ = false;
    std::vector<std::unique_ptr<TestStream>> streams_;
};

}  // namespace quarn::live::testing
