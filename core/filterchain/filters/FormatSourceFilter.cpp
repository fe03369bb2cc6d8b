/*
 * Feeds a format's current frame into a filter chain on demand. setFormat stores the pointer and
 * passes it to the pipeline, and updateFromSource then checks it, passes it on again and delivers
 * the frame as const. A format with a loaded image has to be set first, or the update fails.
 */
#include "core/filterchain/filters/FormatSourceFilter.h"

#include "core/filterchain/Pipeline.h"
#include "core/filterchain/detail/LoggedFailure.h"
#include "core/formats/Format.h"
#include "core/formats/Frame.h"
#include "core/image/ImageBase.h"

namespace quarn::filterChain {

char const* FormatSourceFilter::getInterfaceName() { return "FormatSourceFilter"; }

Filter* FormatSourceFilter::create() { return new FormatSourceFilter(); }

FormatSourceFilter::FormatSourceFilter() : output_(addOutputPin("output", this, {}, {}, DataType::frameObject)) {
    setDirty(false);
    setName(getInterfaceName());
    setType(FilterType::source);
}

FormatSourceFilter::~FormatSourceFilter() = default;

char const* FormatSourceFilter::getDescription() const { return "A source filter that delivers a file format"; }

void FormatSourceFilter::release() { delete this; }

void FormatSourceFilter::setFormat(formats::Format const* format) {
    format_ = format;
    if (Pipeline* pipeline = getPipelinePtr()) pipeline->setFormat(format);
}

void FormatSourceFilter::setSourceImage(image::ImageBase const& image) { setFormat(&image.getFormat()); }

bool FormatSourceFilter::getFileloaded() const { return format_ != nullptr && format_->isImageLoaded(); }

FilterResult FormatSourceFilter::updateFromSource() {
    // Also covers a null format_, which is dereferenced below.
    if (!getFileloaded()) return detail::loggedFailure(this, errc::executionFailed);
    // Repeated here because the filter may have joined its pipeline after setFormat ran, when
    // there was nobody to tell.
    if (Pipeline* pipeline = getPipelinePtr()) pipeline->setFormat(format_);
    formats::Frame const* frame = format_->getFrame();
    if (frame == nullptr) return detail::loggedFailure(this, errc::executionFailed);
    return output_->deliver(*frame);
}

// Data enters through updateFromSource, so neither argument is looked at.
FilterResult FormatSourceFilter::updateImpl(Object const&, InputPin const&) {
    return detail::loggedFailure(this, errc::sourceFilterNotUpdatable);
}

}  // namespace quarn::filterChain
