#pragma once

// One frame of a format: the currently selected image with its data objects. A frame is a
// filter-chain object, so it carries a FrameId. The data objects are owned by the frame and
// live as long as it; the format rebuilds the frame (with new data objects) on every load that
// takes another image, also one that is then refused.

#include <iosfwd>
#include <system_error>
#include <vector>

#include "core/filterchain/Object.h"
#include "core/formats/ExternalSensors.h"
#include "core/image/FileFormat.h"

namespace quarn::filterChain {
class Buffer;
}

namespace quarn::formats {

// The data objects of a frame.
class Pixeldata;    // infrared pixels
class BasicData;    // radiometric basic data
class Fusiondata;   // fusion settings and visual pixels
class Isotherms;
class Measurement;  // measurement functions
class Palettedata;

class Frame : public filterChain::Object {
public:
    ~Frame() override;

    virtual Measurement* getMeasurement() = 0;
    virtual Measurement const* getMeasurement() const = 0;
    virtual Pixeldata* getPixeldata() = 0;
    virtual Pixeldata const* getPixeldata() const = 0;
    virtual Palettedata* getPalettedata() = 0;
    virtual Palettedata const* getPalettedata() const = 0;
    virtual BasicData* getBasicData() = 0;
    virtual BasicData const* getBasicData() const = 0;
    // One record per external meter whose readings the image holds.
    virtual std::vector<gaugebond::SensorPoll> getExtSensors() const = 0;
    // Null when the image has no fusion data.
    virtual Fusiondata* getFusionData() = 0;
    virtual Fusiondata const* getFusionData() const = 0;
    virtual Isotherms* getIsotherms() = 0;
    virtual Isotherms const* getIsotherms() const = 0;

    virtual std::error_code save(char const* path, image::FileFormat format) const = 0;
    // Saves with a rendered colour image as the visual image of the file.
    virtual std::error_code save(char const* path, filterChain::Buffer const& overlay,
                                 image::FileFormat format) const = 0;
    virtual std::error_code saveTo(std::ostream& stream, image::FileFormat format) const = 0;
    virtual std::error_code saveTo(std::vector<char>& bytes, image::FileFormat format) const = 0;

protected:
    Frame() = default;
    Frame(Frame const&) = default;
    Frame& operator=(Frame const&) = default;
};

}  // namespace quarn::formats
