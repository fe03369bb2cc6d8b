/*
 * Brings camera frames into a filter pipeline as binary objects. The producer stores bytes through
 * insertFrame or handOverFrame, and the pipeline fetches them with updateFromSource; the back
 * buffer frames_ is the state both sides share. Data pushed in through a pin is refused, since
 * frames enter by the two producer calls.
 */
#include "core/live/streaming/CameraSourceFilter.h"

#include <cstring>
#include <stdexcept>

#include "core/filterchain/BinaryDataObject.h"
#include "core/import/detail/Log.h"

namespace quarn::live::streaming {

CameraSourceFilter::CameraSourceFilter(filterChain::DataType dataType) {
    output_ = addOutputPin("output", this, {}, {}, dataType);
    // updateFromSource uses output_ without a check, so construction must not succeed without the
    // pin.
    if (output_ == nullptr) {
        quarn::import::detail::logAndThrow<std::logic_error>(quarn::import::detail::signedText(
            "quarn::live::streaming::CameraSourceFilter::CameraSourceFilter(quarn::filterChain::DataType)",
            "Could not setup output pin"));
    }
    setName("CameraSourceFilter");
    setType(filterChain::FilterType::source);
}

CameraSourceFilter::~CameraSourceFilter() = default;

char const* CameraSourceFilter::getDescription() const { return "Camera source filter"; }

// The filter must have been created with new, and nothing may use it after this call.
void CameraSourceFilter::release() { delete this; }

void CameraSourceFilter::insertFrame(span<std::uint8_t const> frame) {
    frames_.insert([&frame](std::vector<std::uint8_t>& buffer) {
        // Frames of constant size skip this block and reuse the storage. With a capacity of 1000
        // bytes, a 400-byte frame asks for a shrink (1000 > 800), while a 600-byte one keeps the
        // storage (1000 is not above 1200).
        if (buffer.size() != frame.size()) {
            buffer.resize(frame.size());
            // A buffer that held a much larger frame gives its storage back.
            if (buffer.capacity() > 2 * buffer.size()) {
                buffer.shrink_to_fit();
            }
        }
        // An empty span may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!frame.empty()) {
            std::memcpy(buffer.data(), frame.data(), frame.size());
        }
    });
}

void CameraSourceFilter::handOverFrame(std::vector<std::uint8_t>& frame) { frames_.exchange(frame); }

filterChain::FilterResult CameraSourceFilter::updateFromSource() {
    filterChain::FilterResult result;
    // The object refers to the buffer's bytes without owning them, so it has to be delivered
    // inside this callback, while the buffer is still reserved for the reader.
    frames_.withNewest([this, &result](std::vector<std::uint8_t> const& bytes, filterChain::FrameId id) {
        auto object = filterChain::BinaryDataObject::attachTo({bytes.data(), bytes.size()});
        object.setFrameId(id);
        result = output_->deliver(object);
    });
    return result;
}

filterChain::FilterResult CameraSourceFilter::updateImpl(filterChain::Object const&, filterChain::InputPin const&) {
    filterChain::FilterResult const refused{filterChain::make_error_code(filterChain::errc::sourceFilterNotUpdatable),
                                            this};
    filterChain::logFilterError(refused);
    return refused;
}

}  // namespace quarn::live::streaming
