/*
 * Exposes the fusion settings of an image by reading and writing its fusion record in place, with
 * no cached copy in between. A factory hands out an object only when there is a record to work on,
 * so the accessors dereference it without a test. Simple settings go straight to the record, while
 * the visual pixels, the fusion mode and the picture-in-picture area go through the image adapter.
 * The frame id is the one piece of state held here, and it changes only through its own setter or
 * when new visual pixels are supplied.
 */
#include "core/formats/alpha/FusiondataInternal.h"

#include <stdexcept>

#include "core/filterchain/CPUBufferView.h"
#include "core/formats/alpha/systemimage.h"
#include "legacy/systemimage/FusionDataRecord.h"

namespace quarn::formats::alpha {

namespace {

// Bytes per visual pixel, used for the row stride.
constexpr int kFusionVisualPixelSize = 3;

}  // namespace

// A record alone is not enough: an image that has one but is not marked as fusion still gives an
// empty result.
quarn::optional<FusiondataInternal> FusiondataInternal::create(SysImg& image, filterChain::FrameId const& frameId) {
    FUSION_DATA_T* record = image.getFusionData();
    if (!image.isImageFusion() || record == nullptr) return {};
    return FusiondataInternal(image, *record, frameId);
}

// Copies share the adapter and the record, so a setting changed through one shows in the other,
// but each keeps its own frame id.
FusiondataInternal::FusiondataInternal(SysImg& image, FUSION_DATA_T& record, filterChain::FrameId const& frameId)
    : image_(image), record_(&record), frameId_(frameId) {}

FusiondataInternal::~FusiondataInternal() = default;

float FusiondataInternal::getZoomFactor() const { return record_->zoomFactor; }
// Stored unchecked and without touching the frame id, as are the pan and fusion window values
// below; a first edge greater than the last is kept as given.
void FusiondataInternal::setZoomFactor(float zoom) { record_->zoomFactor = zoom; }
short FusiondataInternal::getXpanVal() const { return record_->xpanVal; }
void FusiondataInternal::setXpanVal(short pan) { record_->xpanVal = pan; }
short FusiondataInternal::getYpanVal() const { return record_->ypanVal; }
void FusiondataInternal::setYpanVal(short pan) { record_->ypanVal = pan; }
unsigned short FusiondataInternal::getFirstFusionX() const { return record_->firstFusionX; }
void FusiondataInternal::setFirstFusionX(unsigned short x) { record_->firstFusionX = x; }
unsigned short FusiondataInternal::getLastFusionX() const { return record_->lastFusionX; }
void FusiondataInternal::setLastFusionX(unsigned short x) { record_->lastFusionX = x; }
unsigned short FusiondataInternal::getFirstFusionY() const { return record_->firstFusionY; }
void FusiondataInternal::setFirstFusionY(unsigned short y) { record_->firstFusionY = y; }
unsigned short FusiondataInternal::getLastFusionY() const { return record_->lastFusionY; }
void FusiondataInternal::setLastFusionY(unsigned short y) { record_->lastFusionY = y; }

// The record's number is checked on every read: 0 and 1 map to a mode, while 2, for instance,
// throws instead of passing as colour.
image::fusion::ColorMode FusiondataInternal::getColorMode() const {
    switch (record_->colorMode) {
        case 0: return image::fusion::ColorMode::color;
        case 1: return image::fusion::ColorMode::gray;
        default: throw std::logic_error("Invalid ColorMode in image");
    }
}

void FusiondataInternal::setColorMode(image::fusion::ColorMode mode) {
    switch (mode) {
        case image::fusion::ColorMode::color: record_->colorMode = 0; return;
        case image::fusion::ColorMode::gray: record_->colorMode = 1; return;
    }
    // Reached only by a value outside the two enumerators, such as one cast from an integer; the
    // record is then unchanged.
    throw std::invalid_argument("Unknown ColorMode");
}

// Any non-zero value counts as on. This flag is separate from the blend amount: setBlend does not
// switch it.
bool FusiondataInternal::getUseBlending() const { return record_->useBlending != 0; }
float FusiondataInternal::getRotateDeg() const { return record_->rotateDeg; }
void FusiondataInternal::setRotateDeg(float degrees) { record_->rotateDeg = degrees; }
double FusiondataInternal::getBlend() const { return record_->blend; }

void FusiondataInternal::setBlend(double blend) {
    // NaN is refused with the range: stored, it would blend every pixel into NaN.
    if (!(blend >= 0.0 && blend <= 1.0)) throw std::invalid_argument("Fusion blending must be in range [0.0, 1.0]");
    // Narrowing keeps the value within the range, since 0 and 1 are exact as floats, but 0.1 reads
    // back as about 0.1000000015.
    record_->blend = static_cast<float>(blend);
}

long FusiondataInternal::getFusionLevel() const { return record_->fusionLevel; }

void FusiondataInternal::setFusionLevel(long level) {
    // Keeps the low 32 bits: -5 survives unchanged, while 4294967295, where long has 64 bits, is
    // stored as -1.
    record_->fusionLevel = static_cast<std::int32_t>(static_cast<std::uint32_t>(level));
}

unsigned long FusiondataInternal::getFusionSpan() const { return record_->fusionSpan; }
void FusiondataInternal::setFusionSpan(unsigned long span) { record_->fusionSpan = static_cast<std::uint32_t>(span); }
// Handed over as the raw number, not reduced to true or false as the blending flag is.
unsigned char FusiondataInternal::getUseLevelSpan() const { return record_->useLevelSpan; }
void FusiondataInternal::setUseLevelSpan(unsigned char use) { record_->useLevelSpan = use; }
unsigned char FusiondataInternal::getOriginalMode() const { return record_->originalMode; }
unsigned int FusiondataInternal::getValidModes() const { return record_->validModes; }
float FusiondataInternal::getHcfAlpha() const { return record_->hcfAlpha; }
void FusiondataInternal::setHcfAlpha(float alpha) { record_->hcfAlpha = alpha; }

std::error_code FusiondataInternal::getJpegCompressedVisualPixelData(std::vector<char>& bytes) const {
    return image_.getJpegCompressedVisualPixelData(bytes);
}

// The adapter hands out the visual pixels read-only; the fusion data is their writer.
std::uint8_t* FusiondataInternal::getVisualPixeldata() { return const_cast<std::uint8_t*>(image_.getVisualpixels()); }
std::uint8_t const* FusiondataInternal::getVisualPixeldata() const { return image_.getVisualpixels(); }
int FusiondataInternal::getVisualWidth() const { return image_.getVisualWidth(); }
int FusiondataInternal::getVisualHeight() const { return image_.getVisualHeight(); }
// Rows are taken as packed without padding: a width of 640 gives 1920 bytes. Computed on each
// call, so it follows the adapter's current width.
int FusiondataInternal::getVisualStride() const { return getVisualWidth() * kFusionVisualPixelSize; }
void FusiondataInternal::setFusionMode(image::fusion::FusionMode mode) { image_.setFusionMode(mode); }
image::fusion::FusionMode FusiondataInternal::getFusionMode() const { return image_.getFusionMode(); }
void FusiondataInternal::setFusionPictureInPictureArea(Rectangle const& area) { image_.setFusionPIP(area); }
Rectangle FusiondataInternal::getFusionPictureInPictureArea() const { return image_.getFusionPIP(); }
filterChain::FrameId FusiondataInternal::getFrameId() const { return frameId_; }
void FusiondataInternal::setFrameId(filterChain::FrameId const& frameId) { frameId_ = frameId; }

// Takes over the id the pixels carry, so getFrameId no longer reports the one given at creation.
// The adapter does the insertion and its error code is returned as it is.
std::error_code FusiondataInternal::setVisualData(filterChain::CPUBufferView const& pixels) {
    frameId_ = pixels.getFrameId();
    return image_.insertDc(pixels);
}

}  // namespace quarn::formats::alpha
