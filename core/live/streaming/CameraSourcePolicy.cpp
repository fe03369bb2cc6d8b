/*
 * Links a live stream to a colorize filter by way of a thermal image that is filled frame by
 * frame. The constructor checks the stream's format, sizes the image and, for some stream types,
 * adds the camera's identity. After that connectTo prepares the colorize filter, lets
 * setupMuxFilter attach the stream's source to the mux, and joins mux, demux and colorize filter.
 * The mux works on the format of the owned image, so image and filters have to stay together for
 * as long as the pipeline uses them.
 */
#include "core/live/streaming/CameraSourcePolicy.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/filterchain/ConversionFilter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/Pipeline.h"
#include "core/image/ColorizeFilter.h"
#include "core/image/ColorizerBase.h"
#include "core/live/CameraEngine.h"
#include "core/live/Errors.h"
#include "core/live/remote/RemoteControl.h"
#include "core/live/streaming/Stream.h"

namespace quarn::live::streaming {

namespace {

using filterChain::DataType;
using filterChain::DeviceType;

// Tests for a shared bit, not for equality: 0x10001 carries both fffFusion (0x10000) and
// thermalMono16 (0x1).
bool carries(StreamingType types, StreamingType type) {
    return (static_cast<std::uint32_t>(types) & static_cast<std::uint32_t>(type)) != 0;
}

// The camera information of the stream's camera, read synchronously. A camera without a remote
// control cannot be asked: refused with a code rather than followed through a null pointer.
CameraInformation readStreamCameraInformation(Stream const& stream) {
    auto const* remote = stream.getCamera().getRemoteControl();
    if (remote == nullptr) {
        throw std::system_error(remote::make_error_code(remote::errc::propertyNotSupported));
    }
    // Waits for the camera's answer; value() turns a failed read into an exception, which then
    // leaves the policy's constructor.
    return remote->cameraInformation().getSync().value();
}

// The image's camera information with the camera's display name and serial number; a default
// record (empty texts, a 0 K range) when the image has none.
image::CameraInformation withLiveCamera(optional<image::CameraInformation> const& current,
                                        CameraInformation const& camera) {
    image::CameraInformation information;
    if (current.has_value()) {
        information = current.value();
    } else {
        information.rangeMin = image::ThermalValue::fromKelvin(0.0);
        information.rangeMax = image::ThermalValue::fromKelvin(0.0);
    }
    // Only these two texts are replaced; whatever else an existing record holds, such as its
    // range, is kept.
    information.modelName = camera.displayName;
    information.serialNumber = camera.serialNumber;
    return information;
}

}  // namespace

CameraSourcePolicy::CameraSourcePolicy(Stream& stream) : CameraSourcePolicy(stream, image::ThermalImage()) {}

// Members are initialised in the order of their declaration, so image_ must stay declared before
// mux_, which takes the format from it. The format is read from image_ because the parameter has
// already been moved from.
CameraSourcePolicy::CameraSourcePolicy(Stream& stream, image::ThermalImage&& image)
    : image_(std::move(image)), stream_(stream), mux_(image_.getFormat()) {
    StreamFormat const format = stream_.getFormat();
    // A single colorized flag is enough for a refusal, even beside thermal flags. The check also
    // guarantees that format.thermal can be dereferenced below.
    if (carries(format.type, StreamingType::colorized) || !format.thermal.has_value()) {
        throw std::invalid_argument("Stream format is incompatible with ThermalImage");
    }
    optional<Size> visualSize;
    if (format.visual.has_value()) {
        visualSize = Size{static_cast<int>(format.visual->width), static_cast<int>(format.visual->height)};
    }
    image_.create(Size{static_cast<int>(format.thermal->width), static_cast<int>(format.thermal->height)},
                  visualSize);
    // A type of thermalRaw (0x2) or fffSimple (0x20000) gets here and needs a camera that can be
    // asked. A combination such as 0x3 includes thermalMono16, so it skips the block and works
    // without a remote control.
    if (!carries(format.type, StreamingType::thermalMono16) && !carries(format.type, StreamingType::fffFusion)) {
        image_.setCameraInformation(withLiveCamera(image_.getCameraInformation(), readStreamCameraInformation(stream_)));
        mux_.setOverwriteTimestamp(true);
    }
}

CameraSourcePolicy::~CameraSourcePolicy() = default;

void CameraSourcePolicy::connectTo(filterChain::Pipeline& pipeline, image::ColorizeFilter& colorize) {
    // Must come first: the pins are dereferenced below, and a refusal here leaves both the
    // colorize filter and the pipeline unchanged.
    image::requireColorizeInputs(colorize);
    colorize.setAutoScale(true);
    // The two device masks are joined with OR, so a device that just one of the inputs accepts is
    // a candidate as well.
    DeviceType const device = image::lowestColorizeDevice(colorize.getInputIrPin()->getDeviceTypes() |
                                                          colorize.getInputVisualPin()->getDeviceTypes());
    auto& mux = setupMuxFilter(pipeline, device);
    pipeline.addFilter(&demux_);
    image::ColorizeDemuxOutputs const outputs = image::addColorizeDemuxOutputs(demux_, colorize);
    pipeline.connect(&mux, &demux_);
    image::connectDemuxToColorize(pipeline, outputs, colorize);
}

filterChain::FormatMuxFilter& CameraSourcePolicy::setupMuxFilter(filterChain::Pipeline& pipeline, DeviceType device) {
    filterChain::Filter* const source = stream_.getSourceFilter();
    if (source == nullptr) {
        throw std::runtime_error("Unable to create stream source filter");
    }
    if (!stream_.isStreaming()) {
        stream_.setPreferredDeviceType(device);
    }
    // The source and the mux are passed by pointer and stay with their owners, whereas a
    // conversion filter is moved into the pipeline further down.
    pipeline.addFilter(source);
    pipeline.addFilter(&mux_);
    for (filterChain::OutputPin& output : source->getOutputPins()) {
        auto const types = output.getDataType();
        // An output without a data type has no bit to pick below, so it gets no mux input.
        if (types.value() == 0) {
            continue;
        }
        // Keeps the lowest set bit, as a mux input is made for one data type: 6 (binary 110) & -6
        // gives 2 (binary 010).
        auto const dataType = static_cast<DataType>(types.value() & -types.value());
        // The input is named after the output it serves; a source pin called "output" leads to
        // "input output".
        filterChain::InputPin* const input =
            mux_.addInput((std::string("input ") + output.getName()).c_str(), dataType);
        if (dataType != DataType::visual) {
            pipeline.connect(&output, input);
            continue;
        }
        // Each visual output gets a conversion filter of its own, placed between the output and
        // the mux input made above.
        auto conversion = filterChain::FilterFactory::instance().create<filterChain::ConversionFilter>(device, nullptr);
        if (!conversion) {
            throw std::runtime_error("Unable to create conversion filter");
        }
        // The move leaves conversion empty, so from here on the filter is reached through the
        // reference that addFilter returns.
        auto& owned = pipeline.addFilter(std::move(conversion));
        owned.setConversionType(ConversionType::bgraToYcbcrJfif);
        pipeline.connect(&output, owned.getInputPin());
        pipeline.connect(owned.getOutputPin(), input);
    }
    pipeline.addFilter(&demux_);
    return mux_;
}

}  // namespace quarn::live::streaming
