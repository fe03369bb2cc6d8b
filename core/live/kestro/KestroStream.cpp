#include "core/live/kestro/KestroStream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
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

}  // namespace

KestroStream::KestroStream(KestroCamera const& camera, TWPDeviceWrapper::Device& device)
    : camera_(camera), device_(device), frameQueue_(1, OverflowPolicy::dropFront), sourceFilter_(filterChain::DataType::fff) {
    frameQueue_.abort();
}

KestroStream::KestroStream(KestroCamera const& camera, TWPDeviceWrapper::Device& device, KestroPipeline::FilterMaker maker)
    : camera_(camera), device_(device), frameQueue_(1, OverflowPolicy::dropFront), pipeline_(std::move(maker)),
      sourceFilter_(filterChain::DataType::fff) {
    frameQueue_.abort();
}

KestroStream::~KestroStream() {
    // A stop made from the image callback leaves its thread to end on its own: it is joined here,
    // since destroying a joinable thread ends the process.
    frameQueue_.abort();
    if (worker_.joinable()) worker_.join();
}

StreamFormat KestroStream::getFormat() const {
    KestroType const type = camera_.getType();
    if (static_cast<std::int32_t>(type) < 0 || static_cast<std::int32_t>(type) > 4) {
        throw std::invalid_argument("Invalid KestroType");
    }
    Resolution const thermal{480, 640};
    Resolution const visual = type == KestroType::seriesA ? Resolution{480, 640} : Resolution{1080, 1440};
    return StreamFormat{StreamingType::fffSimple, optional<Resolution>(thermal), optional<Resolution>(visual)};
}

filterChain::Filter const* KestroStream::getSourceFilter() const { return &sourceFilter_; }

CameraEngine const& KestroStream::getCamera() const { return camera_; }

bool KestroStream::isStreaming() const { return const_cast<FrameQueue&>(frameQueue_).isRunning(); }

void KestroStream::setPreferredDeviceType(filterChain::DeviceType deviceType) {
    // The device type is set whatever became of the calibration load: a load that ended in an
    // exception leaves the new filters without the lens map (a start reports that load's
    // failure itself).
    std::shared_ptr<CalibDataFiles const> files;
    try {
        files = camera_.getCalibDataFiles();
    } catch (...) {
        files = nullptr;
    }
    std::scoped_lock lock(pipelineUseMutex_);
    pipeline_.setupPipeline(camera_.getType(), deviceType);
    // New filters start without the lens map: give them the camera's map again, so a device
    // change while streaming keeps the correction on.
    if (files != nullptr) pipeline_.loadLcf(span<std::uint8_t const>(files->lcfMap));
}

bool KestroStream::isLensCorrectionActive() {
    std::scoped_lock lock(pipelineUseMutex_);
    filterChain::Filter const* lens = pipeline_.findFilter("LensCorrectionFilter");
    return lens != nullptr && lens->isActive();
}

void KestroStream::pushFrame(std::unique_ptr<TWPDeviceWrapper::Frame> frame) { frameQueue_.push(std::move(frame)); }

std::error_code KestroStream::startImpl(streaming::OnImageReceived const& onImageReceived, streaming::OnError const&) {
    if (!camera_.isConnected()) return make_error_code(errc::notConnected);
    loadCalibData();
    std::shared_ptr<CalibDataFiles const> const files = camera_.getCalibDataFiles();
    {
        std::scoped_lock lock(pipelineUseMutex_);
        if (pipeline_.getCurrentDeviceType() == filterChain::DeviceType::undefined) {
            pipeline_.setupPipeline(camera_.getType(), KestroPipeline::getPreferredDeviceType());
        }
        pipeline_.loadLcf(files != nullptr ? span<std::uint8_t const>(files->lcfMap) : span<std::uint8_t const>());
    }
    std::scoped_lock lock(pipelineMutex_);
    if (std::this_thread::get_id() == workerId_.load()) {
        // Started again from its own image callback after a stop there: the loop goes on, and
        // withholds six images again as after any start.
        device_.startFrameCapture();
        frameQueue_.reset();
        imagesBuilt_ = 0;
        withheldLeft_ = kWithheldImages;
        return {};
    }
    // A thread stopped from its own callback ends once the callback returns: retire it before
    // the device is asked for frames. The stop that callback made tells the device only after
    // the queue has stopped, so a request sent before the join could reach the device first
    // and be undone by it: the stream would run and never get a frame.
    if (worker_.joinable() && !frameQueue_.isRunning()) worker_.join();
    device_.startFrameCapture();
    if (!worker_.joinable()) {
        frameQueue_.reset();
        imagesBuilt_ = 0;
        withheldLeft_ = kWithheldImages;
        worker_ = std::thread([this, onImageReceived] { runFrameLoop(onImageReceived); });
    }
    return {};
}

void KestroStream::stop() {
    if (std::this_thread::get_id() == workerId_.load()) {
        // From the image callback on the stream's own thread, which cannot wait for itself: it
        // ends when the callback returns, and the next start, stop or the destructor joins it.
        frameQueue_.abort();
        device_.stopFrameCapture();
        lastFff_.clear();
        return;
    }
    std::scoped_lock lock(pipelineMutex_);
    frameQueue_.abort();
    if (worker_.joinable()) worker_.join();
    device_.stopFrameCapture();
    lastFff_.clear();
}

void KestroStream::runFrameLoop(streaming::OnImageReceived onImageReceived) {
    workerId_.store(std::this_thread::get_id());
    for (;;) {
        std::unique_ptr<TWPDeviceWrapper::Frame> frame = frameQueue_.popNext();
        if (!frame) {
            // A later thread may be given the same id.
            workerId_.store(std::thread::id());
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
        ++imagesBuilt_;
        if (withheldLeft_ > 0) {
            --withheldLeft_;
            continue;
        }
        sourceFilter_.insertFrame(span<std::uint8_t const>(*image));
        // Likewise a throwing callback: logged, and the stream goes on with the next frame.
        try {
            onImageReceived();
        } catch (...) {
            getLogger()->logWrite(LogLevel::error, ("Kestro stream image callback threw: " +
                                                    internal::log::formatException(std::current_exception()))
                                                       .c_str());
        }
    }
}

std::vector<std::uint8_t> const* KestroStream::createFFF(TWPDeviceWrapper::Frame const& frame) {
    std::scoped_lock lock(pipelineUseMutex_);
    return buildFff(frame);
}

std::vector<std::uint8_t> const* KestroStream::buildFff(TWPDeviceWrapper::Frame const& frame) {
    auto const& thermal = frame.thermalImage;
    auto const width = static_cast<int>(thermal.imageWidth());
    auto const height = static_cast<int>(thermal.imageHeight());
    filterChain::Buffer const* ir =
        pipeline_.getImage(reinterpret_cast<std::uint8_t const*>(thermal.pixelData()), 2 * width, width, height);
    auto const jpegLength = static_cast<int>(frame.visualImage.pixelDataLength());
    filterChain::Buffer const* visual = pipeline_.getDC(frame.visualImage.pixelData(), jpegLength, jpegLength, 1);
    if (ir == nullptr || visual == nullptr) return nullptr;
    Resolution const size = getFormat().thermal.value();
    if (static_cast<std::uint32_t>(ir->width) < size.width || static_cast<std::uint32_t>(ir->height) < size.height) {
        return nullptr;
    }
    std::scoped_lock calibrationLock(calibrationMutex_);
    std::uint32_t counter = 0;
    std::memcpy(&counter, thermal.telemetryData() + kKestroFrameCounterOffset, sizeof counter);
    basicData_.GeometricInfo.frameCtr = static_cast<std::uint16_t>(counter & 0xFFFFu);
    std::scoped_lock fusionLock(fusionMutex_);
    lastFff_ = fff::createFff("Kestro", ir, visual, &basicData_, &fusionData_, std::move(lastFff_));
    return &lastFff_;
}

void KestroStream::loadCalibData() {
    auto const& remote = dynamic_cast<remote::KestroRemote const&>(*camera_.getRemoteControl());
    fff::GainMode const mode = remote.temperatureRange().selectedGainMode().getSync().value();
    std::shared_ptr<CalibDataFiles const> const files = camera_.getCalibDataFiles();
    fff::CalibrationDataParser const& calibration = kestroCalibrationOf(files.get());
    std::scoped_lock lock(calibrationMutex_);
    Resolution const size = getFormat().thermal.value();
    basicData_ = fff::createDefaultBasicData(Size{static_cast<int>(size.width), static_cast<int>(size.height)});
    CameraInformation const information = remote.cameraInformation().getSync().value();
    copyKestroText(basicData_.CalibInfo.cameraName, information.displayName);
    copyKestroText(basicData_.CalibInfo.cameraSn, information.serialNumber);
    copyKestroText(basicData_.DistrData.imgName, "Kestro");
    basicData_.DistrData.distrLive = 1;
    basicData_.DistrData.imageFreq = 9;

    FUSION_DATA_T fusion = fff::createDefaultFusionData(basicData_);
    fff::FusionCalibration const fusionCalibration = fff::parseFusionCalibration(calibration);
    fff::parseFusionData(fusion, calibration);
    fff::calculatePanning(fusion, fusionCalibration);
    {
        std::scoped_lock fusionLock(fusionMutex_);
        fusionData_ = fusion;
    }
    {
        std::scoped_lock fusionCalibrationLock(fusionCalibrationMutex_);
        fusionCalibration_ = fusionCalibration;
    }
    fff::CalibResourceNames const names = fff::CalibResourceNames::forGainMode(mode);
    fff::parseCalibInfo(basicData_.CalibParameters, calibration, names);
    fff::parseAdjustParams(basicData_.AdjustParameters, calibration, names);
    fff::parseDistrData(basicData_.DistrData, calibration, names);
    fff::parseObjectParameters(basicData_.ObjectParameters, calibration);
    fff::parseCalibParameters(basicData_.CalibInfo, calibration);
}

void KestroStream::setGainMode(fff::GainMode mode) {
    std::shared_ptr<CalibDataFiles const> const files = camera_.getCalibDataFiles();
    fff::CalibrationDataParser const& calibration = kestroCalibrationOf(files.get());
    fff::CalibResourceNames const names = fff::CalibResourceNames::forGainMode(mode);
    std::scoped_lock lock(calibrationMutex_);
    fff::setDefaultCalibClipping(basicData_.CalibParameters, names);
    fff::parseCalibInfo(basicData_.CalibParameters, calibration, names);
    fff::parseAdjustParams(basicData_.AdjustParameters, calibration, names);
    fff::parseDistrData(basicData_.DistrData, calibration, names);
}

double KestroStream::getFusionDistance() const {
    std::scoped_lock lock(fusionCalibrationMutex_);
    return fusionCalibration_.fixFusionDistance;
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
    std::scoped_lock lock(fusionCalibrationMutex_);
    fusionCalibration_.fixFusionDistance = metres;
    std::scoped_lock fusionLock(fusionMutex_);
    fff::calculatePanning(fusionData_, fusionCalibration_);
}

}  // namespace quarn::live
