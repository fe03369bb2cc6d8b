#pragma once

// The source that hands the current frame of a format into a pipeline, through "output"
// (data type frameObject). The format is not owned and must outlive its use; the pipeline the
// filter belongs to is told the format when it is set and on every update.

#include "core/filterchain/Filter.h"

namespace quarn::formats {
class Format;
}  // namespace quarn::formats

namespace quarn::image {
class ImageBase;
}  // namespace quarn::image

namespace quarn::filterChain {

class FormatSourceFilter : public GenericFilter {
public:
    static char const* getInterfaceName();
    static Filter* create();

    FormatSourceFilter();
    ~FormatSourceFilter() override;

    char const* getDescription() const override;
    void release() override;

    void setFormat(formats::Format const* format);
    // Sets the image's format (its const getFormat()), as setFormat does; the image's format
    // must outlive its use by the filter.
    void setSourceImage(image::ImageBase const& image);
    formats::Format const* getFormat() const { return format_; }
    // A format is set and has an image loaded.
    bool getFileloaded() const;

    // Delivers the format's current frame; errc 7 (logged) without a loaded format or frame.
    FilterResult updateFromSource() override;

protected:
    // A source is never updated through an input: errc 23, logged.
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    OutputPin* output_;
    formats::Format const* format_ = nullptr;
};

}  // namespace quarn::filterChain
