#pragma once

// The source filter of the pipeline that renders a camera stream. The stream's thread hands
// each frame to insertFrame, which copies it once into one of two reused byte buffers, or to
// handOverFrame, which takes the producer's own buffer in exchange for a free one; the
// pipeline's updateFromSource delivers the oldest frame not yet delivered through the pin
// "output" without copying it again, or, when no new frame came, the last one again with the
// same frame id (so filters that skip a frame id they have seen can skip it). At most two
// frames wait; a third insert drops the oldest unseen one.
//
// The two threads meet only in the back buffer's lock: the copy or exchange is made under it, the
// delivery outside it on a buffer that the producer cannot touch meanwhile. No memory is
// allocated per frame once both buffers exist, unless a frame of another size arrives.

#include <cstdint>
#include <vector>

#include "core/filterchain/Filter.h"
#include "quarn/tools/BackBuffer.h"
#include "quarn/tools/Span.h"

namespace quarn::live::streaming {

class CameraSourceFilter : public filterChain::GenericFilter {
public:
    // Named "CameraSourceFilter", of type source, with the output pin "output" for the data
    // type (fff for the engines' streams).
    explicit CameraSourceFilter(filterChain::DataType dataType);
    ~CameraSourceFilter() override;

    char const* getDescription() const override;

    // Called by the stream's thread once per frame; never waits for the pipeline.
    void insertFrame(span<std::uint8_t const> frame);
    // Like insertFrame, without the copy: frame's bytes become the newest frame as they are,
    // and frame receives a free buffer in exchange (an earlier frame's bytes, or empty before
    // the pool is full), whose storage the producer reuses for its next frame.
    void handOverFrame(std::vector<std::uint8_t>& frame);
    // Delivers the frame described above and returns the pin's result; success, delivering
    // nothing, when there is no frame. After a failed delivery the same frame is offered again.
    filterChain::FilterResult updateFromSource() override;

protected:
    // The filter has no inputs: errc sourceFilterNotUpdatable, logged.
    filterChain::FilterResult updateImpl(filterChain::Object const& object, filterChain::InputPin const& pin) override;

public:
    // Deletes the filter (the owners' deleter calls it). Declared after updateImpl: the
    // filter's own virtual operations keep the order getDescription, updateFromSource,
    // updateImpl, release in its table.
    void release() override;

private:
    filterChain::OutputPin* output_ = nullptr;  // owned by the Filter base
    BackBuffer<std::vector<std::uint8_t>, 2> frames_;
};

}  // namespace quarn::live::streaming
