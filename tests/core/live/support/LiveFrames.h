#pragma once

// Live frames as an application takes them: a pipeline from a stream's camera source filter to
// a sink of the tests' own, run inside the image-received callback. The sink records each
// frame's id and hands its bytes to an optional function while they are valid.

#include <cstdint>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/filterchain/BinaryDataObject.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/Pipeline.h"
#include "core/live/streaming/Stream.h"
#include "quarn/tools/Span.h"

namespace quarn::live::livetest {

class LiveFrameSink : public filterChain::GenericFilter {
public:
    using OnFrame = std::function<void(span<std::uint8_t const>, filterChain::FrameId)>;

    LiveFrameSink() {
        setName("LiveFrameSink");
        setType(filterChain::FilterType::sink);
        addInputPin("input", this, {}, {}, filterChain::DataType::fff);
    }

    char const* getDescription() const override { return "Records live frames"; }
    void release() override { delete this; }

    std::vector<filterChain::FrameId> ids() const {
        std::scoped_lock lock(mutex_);
        return ids_;
    }
    std::size_t count() const {
        std::scoped_lock lock(mutex_);
        return ids_.size();
    }
    // Keeps the bytes of the first `count` frames; set before the stream starts.
    void keepFirst(std::size_t count) {
        std::scoped_lock lock(mutex_);
        keepCount_ = count;
    }
    std::vector<std::vector<std::uint8_t>> kept() const {
        std::scoped_lock lock(mutex_);
        return kept_;
    }

    // Called on the frame thread with each frame's bytes; set before the stream starts.
    OnFrame onFrame;

protected:
    filterChain::FilterResult updateImpl(filterChain::Object const& object, filterChain::InputPin const&) override {
        auto const* frame = dynamic_cast<filterChain::BinaryDataObject const*>(&object);
        if (frame == nullptr) return {};
        if (onFrame) onFrame(frame->getBytes(), frame->getFrameId());
        std::scoped_lock lock(mutex_);
        ids_.push_back(frame->getFrameId());
        if (kept_.size() < keepCount_) kept_.emplace_back(frame->getBytes().begin(), frame->getBytes().end());
        return {};
    }

private:
    mutable std::mutex mutex_;
    std::vector<filterChain::FrameId> ids_;  // guarded by mutex_
    std::size_t keepCount_ = 0;                 // guarded by mutex_
    std::vector<std::vector<std::uint8_t>> kept_;  // guarded by mutex_
};

// The stream's source filter feeding a sink; start() runs the pipeline in the image-received
// callback. Stop the stream before the rig goes.
class LiveFrameRig {
public:
    explicit LiveFrameRig(streaming::Stream& stream) : stream_(stream) {
        pipeline_.addFilter(stream.getSourceFilter());
        pipeline_.addFilter(&sink);
        pipeline_.connect(stream.getSourceFilter(), &sink);
    }
    ~LiveFrameRig() { stream_.stop(); }
    LiveFrameRig(LiveFrameRig const&) = delete;
    LiveFrameRig& operator=(LiveFrameRig const&) = delete;

    std::error_code start() {
        return stream_.start([this] { pipeline_.updateFromSource(); }, [](std::error_code) {});
    }

    // Whether the ids run on by one from the first.
    static bool consecutive(std::vector<filterChain::FrameId> const& ids) {
        for (std::size_t i = 1; i < ids.size(); ++i) {
            if (ids[i].frameIndex != ids[i - 1].frameIndex + 1) return false;
        }
        return true;
    }

    LiveFrameSink sink;

private:
    streaming::Stream& stream_;
    filterChain::GenericPipeline pipeline_{"live frames"};
};

}  // namespace quarn::live::livetest
