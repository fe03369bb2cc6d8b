/*
 * Reads and changes an image by walking from its format to the current frame and on to that
 * frame's basic data or pixel data. The walk is repeated on each call and nothing is cached here,
 * so a frame change in the format shows at once. When a link is missing, the pointer getters
 * return null, the size getters return 0 and the metadata setters do nothing, while getFrame and
 * the Ref getters throw std::logic_error. Saving goes through getFrame and so needs a loaded
 * frame; rotating and flipping are passed to the format.
 */
#include "core/image/ImageBase.h"

#include <ostream>
#include <stdexcept>

#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/filters/FormatSourceFilter.h"
#include "core/formats/BasicData.h"
#include "core/formats/Format.h"
#include "core/formats/Frame.h"
#include "core/formats/Pixeldata.h"

namespace quarn::image {

ImageBase::~ImageBase() = default;

// The cast to a const reference selects the const overload; without it this function would call
// itself forever. Removing const from the result is valid as long as the format object itself was
// not created const.
formats::Format& ImageBase::getFormat() {
    return const_cast<formats::Format&>(static_cast<ImageBase const&>(*this).getFormat());
}

formats::Frame const* ImageBase::getFramePtr() const { return getFormat().getFrame(); }
formats::Frame* ImageBase::getFramePtr() { return getFormat().getFrame(); }

formats::Frame const& ImageBase::getFrame() const {
    formats::Frame const* frame = getFramePtr();
    if (frame == nullptr) throw std::logic_error("Invalid Image, no frame loaded");
    return *frame;
}

// Goes through the const overload so that the check and its message exist once. The other
// non-const Ref getters do the same.
formats::Frame& ImageBase::getFrame() {
    return const_cast<formats::Frame&>(static_cast<ImageBase const&>(*this).getFrame());
}

// Null has two causes: no frame is loaded, or the frame has no basic data. getBasicDataRef reports
// both with the same message.
formats::BasicData const* ImageBase::getBasicData() const {
    formats::Frame const* frame = getFramePtr();
    return frame != nullptr ? frame->getBasicData() : nullptr;
}

formats::BasicData* ImageBase::getBasicData() {
    formats::Frame* frame = getFramePtr();
    return frame != nullptr ? frame->getBasicData() : nullptr;
}

formats::BasicData const& ImageBase::getBasicDataRef() const {
    formats::BasicData const* data = getBasicData();
    if (data == nullptr) throw std::logic_error("Invalid Image, no basic data");
    return *data;
}

formats::BasicData& ImageBase::getBasicDataRef() {
    return const_cast<formats::BasicData&>(static_cast<ImageBase const&>(*this).getBasicDataRef());
}

// As with the basic data, null stands for a missing frame as well as for a frame without pixel
// data.
formats::Pixeldata const* ImageBase::getPixelData() const {
    formats::Frame const* frame = getFramePtr();
    return frame != nullptr ? frame->getPixeldata() : nullptr;
}

formats::Pixeldata* ImageBase::getPixelData() {
    formats::Frame* frame = getFramePtr();
    return frame != nullptr ? frame->getPixeldata() : nullptr;
}

formats::Pixeldata const& ImageBase::getPixelDataRef() const {
    formats::Pixeldata const* data = getPixelData();
    if (data == nullptr) throw std::logic_error("Invalid Image, no pixel data");
    return *data;
}

formats::Pixeldata& ImageBase::getPixelDataRef() {
    return const_cast<formats::Pixeldata&>(static_cast<ImageBase const&>(*this).getPixelDataRef());
}

// 0 means there is no pixel data, so a loop bounded by the size getters does not run and never
// touches the null that getPixels returns in that case.
int ImageBase::getWidth() const {
    formats::Pixeldata const* pixels = getPixelData();
    return pixels != nullptr ? pixels->width() : 0;
}

int ImageBase::getHeight() const {
    formats::Pixeldata const* pixels = getPixelData();
    return pixels != nullptr ? pixels->height() : 0;
}

int ImageBase::getStride() const {
    formats::Pixeldata const* pixels = getPixelData();
    return pixels != nullptr ? pixels->stride() : 0;
}

std::uint16_t const* ImageBase::getPixels() const {
    formats::Pixeldata const* pixels = getPixelData();
    return pixels != nullptr ? pixels->getPixeldata() : nullptr;
}

std::uint16_t* ImageBase::getPixels() {
    formats::Pixeldata* pixels = getPixelData();
    return pixels != nullptr ? pixels->getPixeldata() : nullptr;
}

// Without pixel data the result is a default-constructed view, so callers get an object and not a
// null pointer to test.
filterChain::CPUBufferView ImageBase::getPixelsView() const {
    formats::Pixeldata const* pixels = getPixelData();
    return pixels != nullptr ? pixels->getPixelData() : filterChain::CPUBufferView();
}

quarn::optional<CompassInformation> ImageBase::getCompassInformation() const {
    formats::BasicData const* data = getBasicData();
    if (data == nullptr) return {};
    return data->getCompassInformation();
}

// Without basic data the value is dropped silently. A caller that has to know whether it was kept
// can check getBasicData first.
void ImageBase::setCompassInformation(CompassInformation const& compass) {
    if (formats::BasicData* data = getBasicData()) data->setCompassInformation(compass);
}

quarn::optional<GpsInformation> ImageBase::getGpsInformation() const {
    formats::BasicData const* data = getBasicData();
    if (data == nullptr) return {};
    return data->getGpsInformation();
}

void ImageBase::setGpsInformation(GpsInformation const& gps) {
    formats::BasicData* data = getBasicData();
    if (data == nullptr) return;
    // A position is valid exactly when both of its coordinates are set; the given flag is not
    // trusted.
    GpsInformation stored = gps;
    // The flag is worked out on a copy because the argument is const; the other fields are stored
    // as given. Latitude 59.5 with longitude 18.0 is stored as valid even if the caller's flag was
    // false.
    stored.isValid = gps.latitude != 0.0 && gps.longitude != 0.0;
    data->setGpsInformation(stored);
}

// An empty string can mean an empty comment or no basic data at all.
std::string ImageBase::getDescription() const {
    formats::BasicData const* data = getBasicData();
    return data != nullptr ? data->getTextComment() : std::string();
}

void ImageBase::setDescription(std::string const& description) {
    if (formats::BasicData* data = getBasicData()) data->setTextComment(description);
}

// The cases are listed without a default, so a compiler can warn when an enumerator is added and
// not handled. An integer cast to an unlisted value passes the switch and reaches the throw,
// before the format is touched.
void ImageBase::rotate(RotationAngle angle) {
    switch (angle) {
        case RotationAngle::none:
        case RotationAngle::quarterTurn:
        case RotationAngle::halfTurn:
        case RotationAngle::threeQuarterTurn: getFormat().rotateImage(angle); return;
    }
    throw std::invalid_argument("Image can only be rotated 90, 180 or 270 degrees");
}

void ImageBase::flip(FlipType flip) { getFormat().flipImage(flip); }

// The filter is given the address of this image's format, not a copy, so the format has to outlive
// it. The result is empty when the factory makes no filter, and callers must check for that.
// release passes ownership on to the more general pointer type without freeing the filter.
filterChain::FilterPtr ImageBase::createSourceFilter() const {
    auto source = filterChain::FilterFactory::instance().create<filterChain::FormatSourceFilter>(
        filterChain::GenericFilter::deviceType(), nullptr);
    if (!source) return {};
    source->setFormat(&getFormat());
    return filterChain::FilterPtr(source.release());
}

// Encodes into a local vector and swaps on success, so a failure leaves the caller's bytes
// untouched and a success replaces them instead of appending. Errors from the frame are thrown as
// std::system_error, so a code that is returned means success.
std::error_code ImageBase::saveToVector(std::vector<char>& bytes, FileFormat format) const {
    std::vector<char> encoded;
    std::error_code const error = getFrame().saveTo(encoded, format);
    if (error) throw std::system_error(error);
    bytes.swap(encoded);
    return {};
}

// The result of saveToVector can be ignored because its failures are thrown, which also means
// nothing is written unless encoding succeeded. A failed write shows in the stream's own state,
// not in the returned code.
std::error_code ImageBase::saveTo(std::ostream& stream, FileFormat format) const {
    std::vector<char> bytes;
    saveToVector(bytes, format);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return {};
}

}  // namespace quarn::image
