#pragma once

// The base of every image of the model: it reaches the image's frame format through
// getFormat() and offers, over the format's current frame, the pixel and basic data, the
// infrared geometry, GPS, compass and description records, rotation and flipping, a pipeline
// source over the image, and saving to memory or a stream. It holds no state of its own.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <system_error>
#include <vector>

#include "core/filterchain/Filter.h"
#include "core/image/CompassInformation.h"
#include "core/image/FileFormat.h"
#include "core/image/GpsInformation.h"
#include "quarn/tools/FlipType.h"
#include "quarn/tools/RotationAngle.h"
#include "quarn/tools/optional"

namespace quarn::filterChain {
class Buffer;
class CPUBufferView;
}  // namespace quarn::filterChain

namespace quarn::formats {
class BasicData;
class Format;
class Frame;
class Pixeldata;
}  // namespace quarn::formats

namespace quarn::image {

class ImageBase {
public:
    virtual ~ImageBase();

    // Replaces the vector's content with the frame encoded as the format's writer renders it;
    // std::logic_error "Invalid Image, no frame loaded" without a frame, std::system_error
    // with the writer's code when it fails.
    virtual std::error_code saveToVector(std::vector<char>& bytes, FileFormat format) const;
    // The same bytes, written to the stream in one write.
    virtual std::error_code saveTo(std::ostream& stream, FileFormat format) const;
    virtual void saveAs(std::string const& path, FileFormat format) const = 0;
    virtual void saveAs(std::string const& path, filterChain::Buffer const& picture, FileFormat format) const = 0;
    virtual formats::Format& getFormat();
    virtual formats::Format const& getFormat() const = 0;

    // std::logic_error "Invalid Image, no frame loaded" without a frame.
    formats::Frame& getFrame();
    formats::Frame const& getFrame() const;
    formats::Frame* getFramePtr();
    formats::Frame const* getFramePtr() const;
    formats::BasicData* getBasicData();
    formats::BasicData const* getBasicData() const;
    // std::logic_error "Invalid Image, no basic data".
    formats::BasicData& getBasicDataRef();
    formats::BasicData const& getBasicDataRef() const;
    formats::Pixeldata* getPixelData();
    formats::Pixeldata const* getPixelData() const;
    // std::logic_error "Invalid Image, no pixel data".
    formats::Pixeldata& getPixelDataRef();
    formats::Pixeldata const& getPixelDataRef() const;

    // The infrared geometry; 0 without pixel data. The stride is in bytes.
    int getWidth() const;
    int getHeight() const;
    int getStride() const;
    std::uint16_t* getPixels();
    std::uint16_t const* getPixels() const;
    // Empty without pixel data.
    filterChain::CPUBufferView getPixelsView() const;

    // Empty, or doing nothing, without basic data.
    quarn::optional<CompassInformation> getCompassInformation() const;
    void setCompassInformation(CompassInformation const& compass);
    quarn::optional<GpsInformation> getGpsInformation() const;
    // Valid exactly when latitude and longitude are both non-zero, whatever the given flag.
    void setGpsInformation(GpsInformation const& gps);
    std::string getDescription() const;
    void setDescription(std::string const& description);

    // std::invalid_argument "Image can only be rotated 90, 180 or 270 degrees" for another value.
    void rotate(RotationAngle angle);
    // Other values than the three flips leave the image as it is.
    void flip(FlipType flip);

    // A source filter over this image's format, or empty when the factory gives none.
    filterChain::FilterPtr createSourceFilter() const;

protected:
    ImageBase() = default;
    ImageBase(ImageBase const&) = default;
    ImageBase(ImageBase&&) = default;
    ImageBase& operator=(ImageBase const&) = default;
    ImageBase& operator=(ImageBase&&) = default;
};

}  // namespace quarn::image
