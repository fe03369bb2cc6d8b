#include "core/live/kestro/KestroStream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <utility>

#include <fmt/format.h>

#include "core/fff/FffBuilder.h"
#include "core/fff/FffDefaults.h"
#include "core/filterchain/Buffer.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/live/Errors.h"
#include "core/live/kestro/KestroCamera.h"
#include "core/live/kestro/KestroRemote.h"
#include "core/utilities/InternalLogger.h"
#include "core/utilities/Logger.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Device.h"

namespace quarn::live {

namespace {

using streaming::Resolution;
using streaming::StreamFormat;
using streaming::StreamingType;

constexpr std::size_t kKestroFrameCounterOffset = 44;
// Between two tries of the start and stop lock on a thread that must not wait for it.
constexpr std::chrono::milliseconds kLockRetryPause{1};
constexpr char kSetFusionDistanceSignature[] = "void quarn::live::KestroStream::setFusionDistance(double)";

// Copies text into a fixed field: at most the field's size less one, then a zero.
template <std::size_t N>
void copyKestroText(char (&field)[N], std::string const& text) {
    std::size_t const count = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), count);
    field[count] = '\0';
}

fff::CalibrationDataParser const& kestroCalibrationOf(CalibDataFiles const* files) {
    static fff::CalibrationDataParser const empty;
    return files != nullptr ? files->calibration : empty;
}

#ifdef CALVORA_TEST_HOOKS
std::mutex testHookMutex;
std::function<void()> beforeCaptureRequest;  // guarded by testHookMutex
std::function<void()> whileAskingForFramesAgain;  // guarded by testHookMutex

void runTestHook(std::function<void()> const& slot) {
    std::function<void()> hook;
    {
        std::scoped_lock lock(testHookMutex);
        hook = slot;
    }
    if (hook) hook();
}
#endif

}  // namespace

#ifdef CALVORA_TEST_HOOKS
void detail::setBeforeKestroCaptureRequestForTesting(std::function<void()> hook) {
    std::scoped_lock lock(testHookMutex);
    beforeCaptureRequest = std::move(hook);
}

void detail::setWhileAskingForFramesAgainForTesting(std::function<void()> hook) {
    std::scoped_lock lock(testHookMutex);
    whileAskingForFramesAgain = std::move(hook);
}
#endif

KestroStream::KestroStream(KestroCamera const& owner, TWPDeviceWrapper::Device& engineDevice)
    : camera(owner), device(engineDevice), frameQueue(1, OverflowPolicy::dropFront), sourceFilter(filterChain::DataType::fff) {
    frameQueue.abort();
}

KestroStream::KestroStream(KestroCamera const& owner, TWPDeviceWrapper::Device& engineDevice, KestroPipeline::FilterMaker maker)
    : camera(owner), device(engineDevice), frameQueue(1, OverflowPolicy::dropFront), pipeline(std::move(maker)),
      sourceFilter(filterChain::DataType::fff) {
    frameQueue.abort();
}

KestroStream::~KestroStream() {
    // A stop made from the image callback leaves its thread to end on its own: it is joined here,
    // since destroying a joinable thread ends the process. Without the start and stop lock: no
    // other thread may use a stream being destroyed (the engine stops it, joining under the lock,
    // first), so the only one that may still want the lock is this thread, in a start or stop of
    // its last callback; it waits for every holder that is not joining it, so holding the lock
    // here would leave both waiting for ever.
    frameQueue.abort();
    if (worker.joinable()) worker.join();
}

StreamFormat KestroStream::getFormat() const {
    KestroType const type = camera.getType();
    if (static_cast<std::int32_t>(type) < 0 || static_cast<std::int32_t>(type) > 4) {
        throw std::invalid_argument("Invalid KestroType");
    }
    Resolution const thermal{480, 640};
    Resolution const visual = type == KestroType::seriesA ? Resolution{480, 640} : Resolution{1080, 1440};
    return StreamFormat{StreamingType::fffSimple, optional<Resolution>(thermal), optional<Resolution>(visual)};
}

filterChain::Filter const* KestroStream::getSourceFilter() const { return &sourceFilter; }

CameraEngine const& KestroStream::getCamera() const { return camera; }

bool KestroStream::isStreaming() const { return const_cast<FrameQueue&>(frameQueue).isRunning(); }

void KestroStream::setPreferredDeviceType(filterChain::DeviceType deviceType) {
    // The device type is set whatever became of the calibration load: a load that ended in an
    // exception leaves the new filters without the lens map (a start reports that load's
    // failure itself).
    std::shared_ptr<CalibDataFiles const> files;
    try {
        files = camera.getCalibDataFiles();
    } catch (...) {
        files = nullptr;
    }
    std::scoped_lock lock(pipelineUseMutex);
    pipeline.setupPipeline(camera.getType(), deviceType);
    // New filters start without the lens map: give them the camera's map again, so a device
    // change while streaming keeps the correction on.
    if (files != nullptr) pipeline.loadLcf(span<std::uint8_t const>(files->lcfMap));
}

bool KestroStream::isLensCorrectionActive() {
    std::scoped_lock lock(pipelineUseMutex);
    filterChain::Filter const* lens = pipeline.findFilter("LensCorrectionFilter");
    return lens != nullptr && lens->isActive();
}

void KestroStream::pushFrame(std::unique_ptr<TWPDeviceWrapper::Frame> frame) { frameQueue.push(std::move(frame)); }

std::error_code KestroStream::startImpl(streaming::OnImageReceived const& onImageReceived, streaming::OnError const&) {
    if (!camera.isConnected()) return make_error_code(errc::notConnected);
    loadCalibData();
    std::shared_ptr<CalibDataFiles const> const files = camera.getCalibDataFiles();
    {
        std::scoped_lock lock(pipelineUseMutex);
        if (pipeline.getCurrentDeviceType() == filterChain::DeviceType::undefined) {
            pipeline.setupPipeline(camera.getType(), KestroPipeline::getPreferredDeviceType());
        }
        pipeline.loadLcf(files != nullptr ? span<std::uint8_t const>(files->lcfMap) : span<std::uint8_t const>());
    }
    std::unique_lock lock(pipelineMutex, std::defer_lock);
    if (std::this_thread::get_id() == workerId.load()) {
        // From its own image callback. The lock's holder is a start or stop on an application
        // thread or the device's loop thread asking for frames again. Only a holder that joins
        // this thread (a stop, or a start retiring a thread stopped from its callback) makes
        // this start give up and report itself cancelled: the stream stays as the stop before
        // it and that holder leave it. Any other holder is waited for.
        if (!lockUnlessJoining(lock)) return std::make_error_code(std::errc::operation_canceled);
        device.startFrameCapture();
        // The stream still runs: its loop goes on, with its frame and its callback.
        if (frameQueue.isRunning()) return {};
        // Stopped from this callback, and started again: the loop on this thread goes on as the
        // new stream's. It withholds six images again, as a start of a stopped stream does, and
        // calls this start's callback once the running one has returned (replacing the running
        // one now would destroy it while it runs).
        frameQueue.reset();
        builtImages = 0;
        withheldLeft = kWithheldImages;
        restartCallback = onImageReceived;
        return {};
    }
    lock.lock();
    // A thread stopped from its own callback ends once the callback returns: retire it, so a
    // new one can take its place. That stop asked the device under this lock, so it came
    // before this start's request.
    if (worker.joinable() && !frameQueue.isRunning()) joinWorker();
#ifdef CALVORA_TEST_HOOKS
    runTestHook(beforeCaptureRequest);
#endif
    device.startFrameCapture();
    if (!worker.joinable()) {
        frameQueue.reset();
        builtImages = 0;
        withheldLeft = kWithheldImages;
        worker = std::thread([this, onImageReceived] { runFrameLoop(onImageReceived); });
    }
    return {};
}

void KestroStream::joinWorker() {
    joiningWorker = true;
    worker.join();
    joiningWorker = false;
}

bool KestroStream::lockUnlessJoining(std::unique_lock<std::mutex>& lock) {
    // The lock's holders: a start or stop on an application thread, a start or stop from the
    // image callback on the stream's thread, and askForFramesAgain on the device's loop thread.
    // Of these only the application thread's stop, and its start that retires a thread stopped
    // from its callback, wait for another thread while they hold it: they join the stream's
    // thread, whose callback may wait for the loop thread. So the stream's thread and the loop
    // thread give up once the holder joins; that stop or start comes after the caller's call
    // and settles the stream and the device. Every other holder at most asks the device, which
    // does not wait, and lets go: the lock is tried again after a short pause.
    while (!lock.try_lock()) {
        if (joiningWorker.load()) return false;
        std::this_thread::sleep_for(kLockRetryPause);
    }
    return true;
}

void KestroStream::askForFramesAgain() {
    std::unique_lock lock(pipelineMutex, std::defer_lock);
    if (!lockUnlessJoining(lock)) return;
#ifdef CALVORA_TEST_HOOKS
    runTestHook(whileAskingForFramesAgain);
#endif
    if (frameQueue.isRunning()) device.startFrameCapture();
}

void KestroStream::stop() {
    if (std::this_thread::get_id() == workerId.load()) {
        // From the image callback on the stream's own thread, which cannot wait for itself: it
        // ends when the callback returns, and the next start, stop or the destructor joins it.
        // The queue and the device change under the lock, so a start on another thread that
        // found the stream running cannot ask the device for frames after this stop. The lock's
        // holders are waited for (a start on an application thread that does not join, and
        // askForFramesAgain on the device's loop thread), except a stop or start on an
        // application thread that joins this thread: it comes after this stop and settles the
        // stream and the device.
        std::unique_lock lock(pipelineMutex, std::defer_lock);
        if (lockUnlessJoining(lock)) {
            frameQueue.abort();
            device.stopFrameCapture();
        }
        lastFff.clear();
        return;
    }
    std::scoped_lock lock(pipelineMutex);
    frameQueue.abort();
    if (worker.joinable()) joinWorker();
    device.stopFrameCapture();
    lastFff.clear();
}

void KestroStream::runFrameLoop(streaming::OnImageReceived onImageReceived) {
    workerId.store(std::this_thread::get_id());
    for (;;) {
        std::unique_ptr<TWPDeviceWrapper::Frame> frame = frameQueue.popNext();
        if (!frame) {
            // A later thread may be given the same id.
            workerId.store(std::thread::id());
            restartCallback = nullptr;
            return;
        }
        std::vector<std::uint8_t> const* image = nullptr;
        // An exception escaping this thread would end the process: a frame that cannot be built
        // is logged and dropped like one that gives no image.
        try {
            image = createFFF(*frame);
        } catch (...) {
            getLogger()->logWrite(LogLevel::error, ("Kestro stream could not build an image: " +
                                                    internal::log::formatException(std::current_exception()))
                                                       .c_str());
        }
        if (image == nullptr) continue;
        ++builtImages;
        if (withheldLeft > 0) {
            --withheldLeft;
            continue;
        }
        sourceFilter.insertFrame(span<std::uint8_t const>(*image));
        // Likewise a throwing callback: logged, and the stream goes on with the next frame.
        try {
            onImageReceived();
        } catch (...) {
            getLogger()->logWrite(LogLevel::error, ("Kestro stream image callback threw: " +
                                                    internal::log::formatException(std::current_exception()))
                                                       .c_str());
        }
        if (restartCallback) onImageReceived = std::exchange(restartCallback, nullptr);
    }
}

std::vector<std::uint8_t> const* KestroStream::createFFF(TWPDeviceWrapper::Frame const& frame) {
    std::scoped_lock lock(pipelineUseMutex);
    return buildFff(frame);
}

std::vector<std::uint8_t> const* KestroStream::buildFff(TWPDeviceWrapper::Frame const& frame) {
    auto const& thermal = frame.thermalImage;
    auto const width = static_cast<int>(thermal.imageWidth());
    auto const height = static_cast<int>(thermal.imageHeight());
    filterChain::Buffer const* ir =
        pipeline.getImage(reinterpret_cast<std::uint8_t const*>(thermal.pixelData()), 2 * width, width, height);
    auto const jpegLength = static_cast<int>(frame.visualImage.pixelDataLength());
    filterChain::Buffer const* visual = pipeline.getDC(frame.visualImage.pixelData(), jpegLength, jpegLength, 1);
    if (ir == nullptr || visual == nullptr) return nullptr;
    Resolution const size = getFormat().thermal.value();
    if (static_cast<std::uint32_t>(ir->width) < size.width || static_cast<std::uint32_t>(ir->height) < size.height) {
        return nullptr;
    }
    std::scoped_lock calibrationLock(calibrationMutex);
    std::uint32_t counter = 0;
    std::memcpy(&counter, thermal.telemetryData() + kKestroFrameCounterOffset, sizeof counter);
    basicData.GeometricInfo.frameCtr = static_cast<std::uint16_t>(counter & 0xFFFFu);
    std::scoped_lock fusionLock(fusionMutex);
    lastFff = fff::createFff("Kestro", ir, visual, &basicData, &fusionData, std::move(lastFff));
    return &lastFff;
}

void KestroStream::loadCalibData() {
    auto const& remote = dynamic_cast<remote::KestroRemote const&>(*camera.getRemoteControl());
    fff::GainMode const mode = remote.temperatureRange().selectedGainMode().getSync().value();
    std::shared_ptr<CalibDataFiles const> const files = camera.getCalibDataFiles();
    fff::CalibrationDataParser const& calibration = kestroCalibrationOf(files.get());
    std::scoped_lock lock(calibrationMutex);
    Resolution const size = getFormat().thermal.value();
    basicData = fff::createDefaultBasicData(Size{static_cast<int>(size.width), static_cast<int>(size.height)});
    CameraInformation const information = remote.cameraInformation().getSync().value();
    copyKestroText(basicData.CalibInfo.cameraName, information.displayName);
    copyKestroText(basicData.CalibInfo.cameraSn, information.serialNumber);
    copyKestroText(basicData.DistrData.imgName, "Kestro");
    basicData.DistrData.distrLive = 1;
    basicData.DistrData.imageFreq = 9;

    FUSION_DATA_T fusion = fff::createDefaultFusionData(basicData);
    fff::FusionCalibration const parsedCalibration = fff::parseFusionCalibration(calibration);
    fff::parseFusionData(fusion, calibration);
    fff::calculatePanning(fusion, parsedCalibration);
    {
        std::scoped_lock fusionLock(fusionMutex);
        fusionData = fusion;
    }
    {
        std::scoped_lock fusionCalibrationLock(fusionCalibrationMutex);
        fusionCalibration = parsedCalibration;
    }
    fff::CalibResourceNames const names = fff::CalibResourceNames::forGainMode(mode);
    fff::parseCalibInfo(basicData.CalibParameters, calibration, names);
    fff::parseAdjustParams(basicData.AdjustParameters, calibration, names);
    fff::parseDistrData(basicData.DistrData, calibration, names);
    fff::parseObjectParameters(basicData.ObjectParameters, calibration);
    fff::parseCalibParameters(basicData.CalibInfo, calibration);
}

void KestroStream::setGainMode(fff::GainMode mode) {
    std::shared_ptr<CalibDataFiles const> const files = camera.getCalibDataFiles();
    fff::CalibrationDataParser const& calibration = kestroCalibrationOf(files.get());
    fff::CalibResourceNames const names = fff::CalibResourceNames::forGainMode(mode);
    std::scoped_lock lock(calibrationMutex);
    fff::setDefaultCalibClipping(basicData.CalibParameters, names);
    fff::parseCalibInfo(basicData.CalibParameters, calibration, names);
    fff::parseAdjustParams(basicData.AdjustParameters, calibration, names);
    fff::parseDistrData(basicData.DistrData, calibration, names);
}

double KestroStream::getFusionDistance() const {
    std::scoped_lock lock(fusionCalibrationMutex);
    return fusionCalibration.fixFusionDistance;
}

void KestroStream::setFusionDistance(double metres) {
    // Written so that NaN is refused too: a NaN distance would make every later alignment NaN.
    if (!(metres >= 0.1)) {
        filterChain::detail::logAndThrow<std::invalid_argument>(kSetFusionDistanceSignature,
                                                                "Distance must be greater or equal to 0.1");
    }
    if (!(metres <= 10.0)) {
        filterChain::detail::logAndThrow<std::invalid_argument>(kSetFusionDistanceSignature,
                                                                "Distance must be less or equal to 10.0");
    }
    std::scoped_lock lock(fusionCalibrationMutex);
    fusionCalibration.fixFusionDistance = metres;
    std::scoped_lock fusionLock(fusionMutex);
    fff::calculatePanning(fusionData, fusionCalibration);
}

}  // namespace quarn::live
