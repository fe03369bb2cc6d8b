/*
 * Converts camera frames to FFF on demand: updateImpl narrows the arriving object to a
 * BinaryDataObject, and update converts it if the frame or a parameter is new, then delivers the
 * result. Impl_ holds the state shared by these steps: the parameters, the FrameId of the last
 * conversion and the FFF bytes, which move into a builder and come back with its result. The
 * output object is attached to those bytes, so conversion must finish before attaching and
 * delivering.
 */
#include "core/filterchain/filters/CameraFrameToFffFilter.h"

#include <exception>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/fff/CameraFrameConverters.h"
#include "core/filterchain/BinaryDataObject.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/detail/LoggedFailure.h"

namespace quarn::filterChain {

namespace {

// Names update in the log entry for a builder's exception; the text does not follow a rename or a
// changed parameter list by itself.
constexpr char cameraFrameUpdateSignature[] =
    "quarn::filterChain::FilterResult quarn::filterChain::CameraFrameToFffFilter::update(const "
    "quarn::filterChain::BinaryDataObject &)";

}  // namespace

struct CameraFrameToFffFilter::Impl_ {
    CameraFrameFormat frameFormat = CameraFrameFormat::undefined;
    int frameWidth = 0;
    int frameHeight = 0;
    bool useFffDecompression = false;
    FrameId lastFrame{};
    std::vector<std::uint8_t> fff;
    // Attached to fff on each delivery. Members are destroyed in reverse order, so this object
    // goes before the bytes.
    BinaryDataObject output = BinaryDataObject::attachTo({});

    // Runs the builder of the frame format on the bytes; the kept bytes become what the
    // builder gives back. False for a format without a builder (the bytes stay).
    bool updateFrame(span<std::uint8_t const> bytes) {
        fff::FrameResult result;
        switch (frameFormat) {
            case CameraFrameFormat::fcamFrame:
                // Moving fff in lets the builder reuse its storage; until the assignment after the
                // switch, the member's content must not be relied on.
                result = fff::createFffFromFcamFrame(bytes, frameWidth, frameHeight, std::move(fff));
                break;
            case CameraFrameFormat::mono16Compressed:
                result = fff::createFffFromMono16Compressed(
                    bytes, useFffDecompression ? fff::Compression::decompress : fff::Compression::keepCompressed,
                    std::move(fff));
                break;
            case CameraFrameFormat::mono16Uncompressed:
                result = fff::createFffFromMono16Uncompressed(bytes, frameWidth, frameHeight, std::move(fff));
                break;
            // Also taken for undefined, the initial format. Returning here skips the assignment
            // below, which would replace the kept bytes with an empty result.
            default:
                return false;
        }
        // Taken back on failure too, so after a false the bytes are the builder's, not the
        // previous image.
        fff = std::move(result.second);
        return result.first;
    }
};

char const* CameraFrameToFffFilter::getInterfaceName() { return "CameraFrameToFffFilter"; }

Filter* CameraFrameToFffFilter::create() { return new CameraFrameToFffFilter(); }

CameraFrameToFffFilter::CameraFrameToFffFilter()
    : impl_(std::make_unique<Impl_>()),
      input_(addInputPin("input", this, {}, {}, {})),
      output_(addOutputPin("output", this, {}, {}, DataType::fff)) {
    setName(getInterfaceName());
    auto& registry = getParameterRegistry();
    registry.registerParameter("frameFormat", this, &CameraFrameToFffFilter::getFrameFormat,
                               &CameraFrameToFffFilter::setFrameFormat);
    registry.registerParameter("frameWidth", this, &CameraFrameToFffFilter::getFrameWidth,
                               &CameraFrameToFffFilter::setFrameWidth);
    registry.registerParameter("frameHeight", this, &CameraFrameToFffFilter::getFrameHeight,
                               &CameraFrameToFffFilter::setFrameHeight);
    registry.registerParameter("useFffDecompression", this, &CameraFrameToFffFilter::getUseFffDecompression,
                               &CameraFrameToFffFilter::setUseFffDecompression);
}

// Defined here because unique_ptr needs the complete Impl_ to delete it, and the header only
// declares that type.
CameraFrameToFffFilter::~CameraFrameToFffFilter() = default;

char const* CameraFrameToFffFilter::getDescription() const {
    return "Converts a raw (directly from a VREX camera) frame into a usable FFF frame.";
}

void CameraFrameToFffFilter::release() { delete this; }

CameraFrameFormat CameraFrameToFffFilter::getFrameFormat() const { return impl_->frameFormat; }

void CameraFrameToFffFilter::setFrameFormat(CameraFrameFormat format) { updateParameter(impl_->frameFormat, format); }

int CameraFrameToFffFilter::getFrameWidth() const { return impl_->frameWidth; }

void CameraFrameToFffFilter::setFrameWidth(int width) { updateParameter(impl_->frameWidth, width); }

int CameraFrameToFffFilter::getFrameHeight() const { return impl_->frameHeight; }

void CameraFrameToFffFilter::setFrameHeight(int height) { updateParameter(impl_->frameHeight, height); }

bool CameraFrameToFffFilter::getUseFffDecompression() const { return impl_->useFffDecompression; }

void CameraFrameToFffFilter::setUseFffDecompression(bool decompress) {
    updateParameter(impl_->useFffDecompression, decompress);
}

FilterResult CameraFrameToFffFilter::updateImpl(Object const& object, InputPin const&) {
    auto const* frame = dynamic_cast<BinaryDataObject const*>(&object);
    if (frame == nullptr) return detail::loggedFailure(this, errc::invalidInput);
    return update(*frame);
}

FilterResult CameraFrameToFffFilter::update(BinaryDataObject const& frame) {
    // With frame 7 converted and the filter clean, a second frame 7 skips to the delivery; frame
    // 8, or frame 7 after a changed width, is converted.
    if (isDirty() || frame.getFrameId() != impl_->lastFrame) {
        // The size is checked before the builder runs, so a refused frame leaves the kept bytes
        // untouched. A width of 640 with the initial height of 0 is refused.
        if (impl_->frameFormat == CameraFrameFormat::fcamFrame && (impl_->frameWidth < 1 || impl_->frameHeight < 1)) {
            return detail::loggedFailure(this, errc::invalidInput);
        }
        bool converted = false;
        try {
            converted = impl_->updateFrame(frame.getBytes());
        } catch (std::exception const& error) {
            // A builder's exception would end the thread that delivers the stream.
            impl_->fff.clear();
            detail::logError(cameraFrameUpdateSignature, error.what());
        }
        // A throw leaves converted false, so both kinds of failure leave here, before the frame is
        // recorded as done.
        if (!converted) return detail::loggedFailure(this, errc::executionFailed);
        impl_->lastFrame = frame.getFrameId();
        setDirty(false);
    }
    // No bytes means nothing to deliver; the update then ends without an error.
    if (impl_->fff.empty()) return {};
    // Attached anew each time, because a conversion may have left fff with different storage.
    impl_->output = BinaryDataObject::attachTo(impl_->fff);
    impl_->output.setFrameId(impl_->lastFrame);
    return output_->deliver(impl_->output);
}

}  // namespace quarn::filterChain
