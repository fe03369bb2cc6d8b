/*
 * Ends a chain by remembering a pointer to the last frame and encoding it when asked. updateImpl
 * sets the pointer, and getImageData later reads it without copying the frame, so an update has to
 * succeed first and the frame must still exist.
 */
#include "core/filterchain/filters/ImageSinkFilter.h"

#include "core/filterchain/Pipeline.h"
#include "core/filterchain/detail/LoggedFailure.h"
#include "core/formats/Format.h"
#include "core/formats/Frame.h"

namespace quarn::filterChain {

struct ImageSinkFilter::Impl {
    formats::Frame const* frame = nullptr;  // not owned
};

char const* ImageSinkFilter::getInterfaceName() { return "ImageSinkFilter"; }

Filter* ImageSinkFilter::create() { return new ImageSinkFilter(); }

ImageSinkFilter::ImageSinkFilter() : Impl_(std::make_unique<Impl>()) {
    addInputPin("input", this, {}, {}, DataType::frameObject);
    setName(getInterfaceName());
    setType(FilterType::sink);
}

ImageSinkFilter::~ImageSinkFilter() = default;

char const* ImageSinkFilter::getDescription() const { return "A filter that receives the result of the entire filter chain"; }

void ImageSinkFilter::release() { delete this; }

FilterResult ImageSinkFilter::updateImpl(Object const& object, InputPin const& pin) {
    if (&pin == getPin("input")) {
        // An object that is not a frame makes the cast null, which also drops the frame remembered
        // before.
        Impl_->frame = dynamic_cast<formats::Frame const*>(&object);
    } else {
        Pipeline* pipeline = getPipelinePtr();
        if (pipeline == nullptr) return detail::loggedFailure(this, errc::notInPipeline);
        // Without a format the earlier frame stays remembered; a format without a frame sets it to
        // null, which is refused below.
        if (formats::Format const* format = pipeline->getFormat()) Impl_->frame = format->getFrame();
    }
    if (Impl_->frame == nullptr) return detail::loggedFailure(this, errc::invalidInput);
    return {};
}

std::error_code ImageSinkFilter::getImageData(std::vector<char>& bytes, image::FileFormat format) const {
    if (Impl_->frame == nullptr) return make_error_code(errc::inputBufferNull);
    return Impl_->frame->saveTo(bytes, format);
}

}  // namespace quarn::filterChain
