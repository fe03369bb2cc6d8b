#pragma once

// The live stream of the accessory camera. The engine pushes each accepted device frame into
// a queue of capacity 1 (a newer frame replaces a waiting one); the stream's thread builds one
// radiometric FFF image per frame through the processing pipelines with the calibration of the
// current gain mode and the fusion alignment, withholds the first six images after each start
// of a stopped stream while the multi-frame filters fill their history, puts the image into the
// camera source filter and calls the image callback. An exception from the callback is logged and the
// stream goes on.
//
// Threads: start, stop and the settings come from application threads, and start and stop
// also from the image callback; pushFrame and askForFramesAgain from the device's loop thread;
// building and the callback run on the stream's thread. One lock
// covers every use of the pipelines, so a device change while streaming takes effect between
// two frames.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/fff/CalibrationFillers.h"
#include "core/live/kestro/KestroPipeline.h"
#include "core/live/streaming/CameraSourceFilter.h"
#include "core/live/streaming/Stream.h"
#include "legacy/systemimage/BasicImageDataRecord.h"
#include "legacy/systemimage/FusionDataRecord.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ImageFormats/Frame.h"
#include "quarn/tools/WorkQueue.h"

namespace TWPDeviceWrapper {
class Device;
}

namespace quarn::live {

class KestroCamera;

#ifdef CALVORA_TEST_HOOKS
namespace detail {
// Test hook, process-wide: called by a start on an application thread, with the start and stop
// lock held, just before it asks the device for frames (null: none).
void setBeforeKestroCaptureRequestForTesting(std::function<void()> hook);
// Test hook, process-wide: called by askForFramesAgain once it holds the start and stop lock
// (null: none).
void setWhileAskingForFramesAgainForTesting(std::function<void()> hook);
}  // namespace detail
#endif

class KestroStream final : public streaming::Stream {
public:
    // The frame rate the stream reports; the only rate it accepts.
    static constexpr double kFrameRate = 9.0;
    // FFF images withheld after each start of a stopped stream (a start while it runs withholds
    // none).
    static constexpr int kWithheldImages = 6;

    KestroStream(KestroCamera const& camera, TWPDeviceWrapper::Device& device);
    // Filters come from maker (tests).
    KestroStream(KestroCamera const& camera, TWPDeviceWrapper::Device& device, KestroPipeline::FilterMaker maker);
    ~KestroStream() override;

    // By camera type; std::invalid_argument "Invalid KestroType" for a type of 5 or more.
    streaming::StreamFormat getFormat() const override;
    using streaming::Stream::getSourceFilter;
    filterChain::Filter const* getSourceFilter() const override;
    void stop() override;
    bool isStreaming() const override;
    void setPreferredDeviceType(filterChain::DeviceType deviceType) override;
    double getFrameRate() const override { return kFrameRate; }
    double getMinFrameRate() const override { return kFrameRate; }
    double getMaxFrameRate() const override { return kFrameRate; }
    CameraEngine const& getCamera() const override;

    // Asks the device for frames again if the stream runs (an accessory that reported itself
    // again has forgotten the request), in order with starts and stops.
    void askForFramesAgain();
    // A frame for the stream's thread (the engine pushes only while streaming).
    void pushFrame(std::unique_ptr<TWPDeviceWrapper::Frame> frame);
    // The fusion distance in metres; a set outside 0.1 to 10.0 is logged and throws
    // std::invalid_argument, changing nothing.
    double getFusionDistance() const;
    void setFusionDistance(double metres);
    // Reloads the temperature calibration of the gain mode (std::invalid_argument "Invalid gain
    // mode" for another mode).
    void setGainMode(fff::GainMode mode);
    // Reads the calibration of the selected gain mode, the camera's name and the fusion
    // alignment; called at every start.
    void loadCalibData();
    // One FFF image of the frame, valid until the next build or a stop; null when a pipeline
    // gives no image or the thermal image is smaller than the format.
    std::vector<std::uint8_t> const* createFFF(TWPDeviceWrapper::Frame const& frame);
    // The images the stream's thread built since the stream last started from stopped,
    // withheld ones included (a start while it runs keeps the count).
    std::uint64_t imagesBuilt() const { return builtImages.load(); }
    // Whether the current pipelines correct the lens (for tests).
    bool isLensCorrectionActive();

protected:
    std::error_code startImpl(streaming::OnImageReceived const& onImageReceived,
                              streaming::OnError const& onError) override;
    void setFrameRateImpl(double) override {}

private:
    using FrameQueue = WorkQueue<std::unique_ptr<TWPDeviceWrapper::Frame>>;

    void runFrameLoop(streaming::OnImageReceived onImageReceived);
    // Takes pipelineMutex, waiting for its holder unless the holder joins the stream's thread:
    // then false, without the lock.
    bool lockUnlessJoining(std::unique_lock<std::mutex>& lock);
    // Joins the stream's thread, under pipelineMutex, with joiningWorker set meanwhile.
    void joinWorker();
    std::vector<std::uint8_t> const* buildFff(TWPDeviceWrapper::Frame const& frame);

    KestroCamera const& camera;
    TWPDeviceWrapper::Device& device;
    FrameQueue frameQueue;
    std::thread worker;
    std::atomic<std::thread::id> workerId{};  // the frame loop's thread, set by the thread itself
    std::atomic<bool> joiningWorker{false};     // set while a holder of pipelineMutex joins worker
    std::atomic<std::uint64_t> builtImages{0};
    int withheldLeft = 0;  // images still to withhold; the worker's, or set before it starts
    streaming::OnImageReceived restartCallback;  // the worker's: the callback a restart from the callback gave
    std::vector<std::uint8_t> lastFff;  // the worker's, or under pipelineMutex while stopping
    mutable std::mutex calibrationMutex;
    BASIC_IMAGE_DATA_T basicData{};  // guarded by calibrationMutex
    mutable std::mutex fusionMutex;
    FUSION_DATA_T fusionData{};  // guarded by fusionMutex
    mutable std::mutex fusionCalibrationMutex;
    fff::FusionCalibration fusionCalibration;  // guarded by fusionCalibrationMutex
    KestroPipeline pipeline;                   // guarded by pipelineUseMutex
    std::mutex pipelineUseMutex;
    std::mutex pipelineMutex;  // serialises start and stop
    streaming::CameraSourceFilter sourceFilter;
};

}  // namespace quarn::live
