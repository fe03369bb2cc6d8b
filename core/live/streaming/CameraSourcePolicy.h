#pragma once

// The colorizer's source for a live stream: the stream's source filter, into which the stream
// thread puts each frame, is muxed into a thermal image that the policy owns, then
// demultiplexed into the frame, its IR and its visual pixels for the colorize filter. Visual
// pixels pass a BGRA to YCbCr conversion on the way. Build it with
// image::makeDynamicSourcePolicy<CameraSourcePolicy>(stream) for a dynamic colorizer; it lives as
// long as the colorizer, and so do its image and filters. The stream must outlive it.
//
// Errors while building: std::logic_error "Could not create Format" when the format factory has
// no default format (the constructor without an image), "ThermalImage has no format" for an
// image given after it was moved from; std::invalid_argument "Stream format is incompatible with
// ThermalImage" for a stream of colorized frames or without a thermal size; while the image is
// made for the stream's sizes, std::invalid_argument "Size dimensions must be greater than 0" or
// "Size dimensions must not exceed USHRT_MAX (65535)" for a thermal or visual width or height
// out of range, and std::system_error with the format's code when the format cannot make it;
// std::system_error remote::errc::propertyNotSupported for a camera without a remote control,
// or with the property's code when the camera information cannot be read.
// Errors while connecting: std::invalid_argument "Colorize filter input pin is missing" for a
// colorize filter without its input pins (one cleaned up and not made again), before anything
// changes; std::logic_error "Empty device type range" when the colorize filter's IR or visual
// input accepts no device; std::runtime_error "Unable to create stream source filter" or
// "Unable to create conversion filter"; and the pipeline's own refusals of the links stream
// source → mux (directly or through the visual conversion), mux → demux and demux → colorize
// filter: std::runtime_error for a link it refuses ("Failed to connect the filter: ...") or
// cannot bridge between two devices.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/filters/FormatDemuxFilter.h"
#include "core/filterchain/filters/FormatMuxFilter.h"
#include "core/image/ThermalImage.h"

namespace quarn::filterChain {
class Pipeline;
}

namespace quarn::image {
class ColorizeFilter;
}

namespace quarn::live::streaming {

class Stream;

class CameraSourcePolicy {
public:
    explicit CameraSourcePolicy(Stream& stream);
    // Takes the image over and builds it empty for the stream's geometry. A stream that carries
    // neither thermalMono16 nor fffFusion frames gets the camera's display name and serial
    // number into the image's camera information, and time-stamped frames.
    CameraSourcePolicy(Stream& stream, image::ThermalImage&& image);
    ~CameraSourcePolicy();
    // The mux filter stays bound to this object's image.
    CameraSourcePolicy(CameraSourcePolicy const&) = delete;
    CameraSourcePolicy& operator=(CameraSourcePolicy const&) = delete;

    // Automatic scale on; stream source → mux → demux → the colorize filter's inputs.
    void connectTo(filterChain::Pipeline& pipeline, image::ColorizeFilter& colorize);
    // Adds the stream's source filter and the mux filter to the pipeline, with one mux input per
    // typed source output (visual ones through a conversion filter for the device, owned by the
    // pipeline). A stream that is not streaming yet is told to prefer the device.
    filterChain::FormatMuxFilter& setupMuxFilter(filterChain::Pipeline& pipeline, filterChain::DeviceType device);

    image::ThermalImage const& getImage() const { return image_; }
    image::ThermalImage& getImage() { return image_; }

private:
    image::ThermalImage image_;
    Stream& stream_;
    filterChain::FormatMuxFilter mux_;
    filterChain::FormatDemuxFilter demux_;
};

}  // namespace quarn::live::streaming
