#pragma once

// The interface of the composite filter that removes dead pixels. It builds and owns an
// inner pipeline: the image entering it is split in two, one copy feeds a dead-pixel map
// filter, and a replace-dead-pixels filter mends the other copy with that map; an inline
// sink keeps the mended image. A device implementation pushes each input into the inner
// pipeline (getPipelineInputPin) and hands the sink's buffer to its own output.
//
// The inner map and replace filters are created for the device of the constructor's lowest
// device flag; the split filter and the sink are the framework's generic filters. The
// parameters are those of the inner map filter followed by those of the inner replace filter,
// reached by name only.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "quarn/tools/EnumFlags.h"

#include <memory>

namespace quarn::filterChain {

class BufferSinkFilter;
class Pipeline;
class SplitFilter;

class DeadPixelRemovalFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes; while the filter is inactive, "input"
    // passes on at "output". Builds the inner pipeline completely, or throws
    // std::runtime_error naming what could not be made or connected, having released
    // whatever it had built.
    DeadPixelRemovalFilter(EnumFlags<DeviceType> devices, EnumFlags<PixelType> pixelTypes);
    // Releases the inner pipeline, then the sink, the replace, the map and the split filter.
    ~DeadPixelRemovalFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    using Filter::getParameter;
    // The map filter's count plus the replace filter's.
    int getParameterCount() const override;
    // Always std::logic_error "Not implemented": the index spaces of the inner filters overlap.
    void getParameter(int index, Parameter& parameter) const override;
    // The map filter's parameter of that name, else the replace filter's (whose exception
    // for an unknown name reaches the caller).
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;

    // What implementations drive: the pin that feeds the inner pipeline, the sink holding the
    // mended image, and the inner filters.
    InputPin* getPipelineInputPin() const { return pipelineInput_; }
    BufferSinkFilter* getSinkFilter() const { return sink_.get(); }
    Filter* getDeadPixelMapFilter() const { return map_.get(); }
    Filter* getReplaceDeadPixelsFilter() const { return replace_.get(); }
    SplitFilter* getSplitFilter() const { return split_.get(); }
    Pipeline* getInnerPipeline() const { return pipeline_.get(); }

private:
    // Declared so that destruction, also of a half-built filter, releases the pipeline first
    // and the split filter last.
    std::unique_ptr<SplitFilter, FilterRelease> split_;
    FilterPtr map_;
    FilterPtr replace_;
    std::unique_ptr<BufferSinkFilter, FilterRelease> sink_;
    std::unique_ptr<Pipeline, FilterRelease> pipeline_;
    InputPin* pipelineInput_ = nullptr;
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
};

}  // namespace quarn::filterChain
