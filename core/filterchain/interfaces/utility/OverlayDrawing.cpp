// The drawing of the overlay: logo, measurement shapes, labels and hot and cold markers.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/interfaces/utility/OverlayFilter.h"
#include "core/filterchain/interfaces/utility/detail/OverlayLogoMask.h"
#include "core/filterchain/interfaces/utility/detail/OverlayState.h"
#include "core/formats/BasicData.h"
#include "core/formats/Format.h"
#include "core/formats/Frame.h"
#include "core/formats/MeasureInfo.h"
#include "core/formats/Measurement.h"
#include "core/formats/Pixeldata.h"
#include "core/image/ThermalValue.h"

namespace quarn::filterChain {

namespace {

// OpenCV refuses thicker lines.
constexpr int kOverlayMaxThickness = 32767;
// The largest spot size or tick reach: a marker point x ± size stays within int for any x on
// or near the overlay. Sizes that large reach far past any overlay, so the drawing is the same.
constexpr int kOverlayMaxMarkerSize = std::numeric_limits<int>::max() / 8;

// The whole-image moves that turn and mirror labels and the logo.
enum class OverlayTurn { transpose, mirror, upsideDown };
// Lists of turns are assigned as whole vectors: GCC 12 warns of a null memmove (-Wnonnull) where
// a braced list is assigned to an empty vector.
using OverlayTurns = std::vector<OverlayTurn>;

void appendOverlayFlip(OverlayTurns& turns, int flip) {
    if (flip == 2) turns.push_back(OverlayTurn::upsideDown);
    if (flip == 1) turns.push_back(OverlayTurn::mirror);
}

// How a label is turned: a quarter turn clockwise for 90, counter-clockwise for 270 or -90.
OverlayTurns overlayLabelTurns(int orientation, int flip) {
    OverlayTurns turns;
    switch (orientation) {
        case 90: turns = OverlayTurns{OverlayTurn::transpose, OverlayTurn::mirror}; break;
        case 180: turns = OverlayTurns{OverlayTurn::upsideDown, OverlayTurn::mirror}; break;
        case 270:
        case -90: turns = OverlayTurns{OverlayTurn::transpose, OverlayTurn::upsideDown}; break;
        default: break;
    }
    appendOverlayFlip(turns, flip);
    return turns;
}

// How the overlay is turned to place the logo, and how it is turned back.
OverlayTurns overlayLogoTurns(int orientation, int flip) {
    OverlayTurns turns;
    switch (orientation) {
        case 90: turns = OverlayTurns{OverlayTurn::transpose, OverlayTurn::upsideDown}; break;
        case 180: turns = OverlayTurns{OverlayTurn::upsideDown, OverlayTurn::mirror}; break;
        case 270:
        case -90: turns = OverlayTurns{OverlayTurn::transpose, OverlayTurn::mirror}; break;
        default: break;
    }
    appendOverlayFlip(turns, flip);
    return turns;
}

OverlayTurns overlayLogoTurnsBack(int orientation, int flip) {
    OverlayTurns turns;
    switch (orientation) {
        case 90: turns = OverlayTurns{OverlayTurn::upsideDown, OverlayTurn::transpose}; break;
        case 180: turns = OverlayTurns{OverlayTurn::upsideDown, OverlayTurn::mirror}; break;
        case 270:
        case -90: turns = OverlayTurns{OverlayTurn::mirror, OverlayTurn::transpose}; break;
        default: break;
    }
    appendOverlayFlip(turns, flip);
    return turns;
}

cv::Size overlayTurnedSize(OverlayTurns const& turns, cv::Size size) {
    for (OverlayTurn const turn : turns) {
        if (turn == OverlayTurn::transpose) size = cv::Size(size.height, size.width);
    }
    return size;
}

// Where a rectangle of an image of the given size lands when the whole image is moved.
cv::Rect overlayTurnedRect(OverlayTurn turn, cv::Rect rect, cv::Size size) {
    switch (turn) {
        case OverlayTurn::transpose: return cv::Rect(rect.y, rect.x, rect.height, rect.width);
        case OverlayTurn::mirror: return cv::Rect(size.width - rect.x - rect.width, rect.y, rect.width, rect.height);
        case OverlayTurn::upsideDown:
            return cv::Rect(rect.x, size.height - rect.y - rect.height, rect.width, rect.height);
    }
    return rect;
}

// Moves the rectangle and the image of its content together through the turns, from an image
// of the given size.
void overlayApplyTurns(OverlayTurns const& turns, cv::Size size, cv::Rect& rect, cv::Mat& content) {
    for (OverlayTurn const turn : turns) {
        rect = overlayTurnedRect(turn, rect, size);
        switch (turn) {
            case OverlayTurn::transpose:
                cv::transpose(content, content);
                size = cv::Size(size.height, size.width);
                break;
            case OverlayTurn::mirror: cv::flip(content, content, 1); break;
            case OverlayTurn::upsideDown: cv::flip(content, content, 0); break;
        }
    }
}

// The rectangle of the unturned image that the turns move onto `rect` of the turned image.
cv::Rect overlayUnturnedRect(OverlayTurns const& turns, cv::Size size, cv::Rect rect) {
    std::vector<cv::Size> sizes;  // the size before each turn
    for (OverlayTurn const turn : turns) {
        sizes.push_back(size);
        if (turn == OverlayTurn::transpose) size = cv::Size(size.height, size.width);
    }
    for (std::size_t i = turns.size(); i-- > 0;) {
        // Each move is its own inverse on an image of the size it produced.
        cv::Size const after = turns[i] == OverlayTurn::transpose ? cv::Size(sizes[i].height, sizes[i].width)
                                                                  : sizes[i];
        rect = overlayTurnedRect(turns[i], rect, after);
    }
    return rect;
}

// Adds the content with saturation where the rectangle meets the image.
void overlayAddClipped(cv::Mat& image, cv::Rect const& rect, cv::Mat const& content) {
    cv::Rect const visible = rect & cv::Rect(0, 0, image.cols, image.rows);
    if (visible.empty()) return;
    cv::Mat target = image(visible);
    cv::add(target, content(visible - rect.tl()), target);
}

// A size derived from the display: truncated, 0 for NaN or below, at most limit (so that the
// float fits an int).
int overlayDerivedSize(float value, int limit) {
    if (!(value >= 0.0f)) return 0;
    if (value >= static_cast<float>(limit)) return limit;
    return static_cast<int>(value);
}

// A coordinate truncated to a pixel; false when it is not finite or not an int (converting such
// a float to int is undefined).
bool overlayPixel(float value, int& pixel) {
    if (!std::isfinite(value) || value >= 2147483648.0f || value < -2147483648.0f) return false;
    pixel = static_cast<int>(value);
    return true;
}

image::ThermalValue overlayLabelValue(image::ThermalValue value, formats::BasicData const& basicData) {
    if (value.state == 3) {
        image::ThermalValue const underflow = basicData.getUnderflow();
        value.value = underflow.value;
        value.unit = underflow.unit;
    } else if (value.state == 2) {
        image::ThermalValue const overflow = basicData.getOverflow();
        value.value = overflow.value;
        value.unit = overflow.unit;
    }
    return value;
}

// std::logic_error "Bad variant access" when the item holds another kind.
formats::AreaMeasureInfo const& overlayArea(formats::InfoMeasure const& item) {
    return quarn::get<formats::AreaMeasureInfo>(item.info);
}

}  // namespace

cv::Scalar OverlayFilter::Impl_::colorOf(Rgb const& color, unsigned char alphaValue) const {
    if (reversedChannelOrder) return cv::Scalar(color.b, color.g, color.r, alphaValue);
    return cv::Scalar(color.r, color.g, color.b, alphaValue);
}

cv::Mat OverlayFilter::Impl_::makeLogo(double opacity) {
    cv::Mat const mask(detail::overlayLogoRows, detail::overlayLogoColumns, CV_8UC1,
                       const_cast<std::uint8_t*>(detail::overlayLogoMask().data()));
    cv::Mat logo(mask.size(), CV_8UC4, cv::Scalar(255, 255, 255, 0));
    for (int row = 0; row < logo.rows; ++row) {
        for (int column = 0; column < logo.cols; ++column) {
            logo.at<cv::Vec4b>(row, column)[3] = cv::saturate_cast<std::uint8_t>(mask.at<std::uint8_t>(row, column) * opacity);
        }
    }
    return logo;
}

void OverlayFilter::Impl_::drawLogo(cv::Mat& image) const {
    double const factor = image.cols / 480.0;
    cv::Size const turned = overlayTurnedSize(overlayLogoTurns(labelOrientation, labelFlip), image.size());
    cv::Rect const region(static_cast<int>(16 * factor), static_cast<int>(16 * factor), static_cast<int>(85 * factor),
                          static_cast<int>(30 * factor));
    // An overlay narrower than 16 pixels leaves the logo no room: OpenCV refuses to resize to
    // nothing.
    if (region.width <= 0 || region.height <= 0) return;
    // A logo larger than the whole overlay cannot show; it is not made.
    if (static_cast<std::int64_t>(region.width) * region.height > static_cast<std::int64_t>(image.cols) * image.rows) {
        return;
    }
    // Only the part of the region on the turned overlay is added: a region reaching past it
    // would be an area outside the image, which OpenCV refuses.
    cv::Rect visible = region & cv::Rect(cv::Point(0, 0), turned);
    if (visible.empty()) return;
    cv::Mat resized;
    cv::resize(makeLogo(alpha / 255.0), resized, region.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat content = resized(visible - region.tl()).clone();
    overlayApplyTurns(overlayLogoTurnsBack(labelOrientation, labelFlip), turned, visible, content);
    overlayAddClipped(image, visible, content);
}

void OverlayFilter::Impl_::drawLabel(cv::Mat& image, std::string const& text, double scale, cv::Point const& point,
                                     int offset, int thickness, cv::Scalar color) const {
    int baseline = 0;
    cv::Size const textSize = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
    cv::Size const label(textSize.width + thickness, textSize.height + thickness + baseline);
    if (label.width <= 0 || label.height <= 0) return;
    OverlayTurns const turns = overlayLabelTurns(labelOrientation, labelFlip);
    cv::Size const turned = overlayTurnedSize(turns, label);

    std::int64_t const w = turned.width;
    std::int64_t const h = turned.height;
    std::int64_t const k = thickness + static_cast<std::int64_t>(offset / 1.414213562373095) + 1;
    std::int64_t const px = point.x;
    std::int64_t const py = point.y;
    std::int64_t x = px + k;
    std::int64_t y = py + k;
    switch (labelOrientation) {
        case 90: x = px - k - w; break;
        case 180:
            x = px - k - w;
            y = py - k - h;
            break;
        case 270:
        case -90: y = py - k - h; break;
        default: break;
    }
    std::int64_t const columns = image.cols;
    std::int64_t const rows = image.rows;
    if (x + w > columns) x = px - (w + k);
    if (x < 0) x = std::min(columns - w, px + k);
    if (y + h > rows) y = py - (h + k);
    if (y < 0) y = std::min(rows - h, py + k);

    // Only the part of the label inside the image is shown. A label that still starts left of
    // the image (one wider than the image) is shown from its beginning at the left edge: its
    // first columns, up to k short of the right edge.
    std::int64_t right = std::min(w, columns - x);
    if (x < 0) {
        x = 0;
        right = std::min(w, columns - k);
    }
    std::int64_t const top = std::max<std::int64_t>(0, -y);
    std::int64_t const bottom = std::min(h, rows - y);
    if (right <= 0 || top >= bottom) return;
    cv::Rect visible(0, static_cast<int>(top), static_cast<int>(right), static_cast<int>(bottom - top));
    cv::Rect const source = overlayUnturnedRect(turns, label, visible);
    cv::Mat content;
    if (static_cast<std::int64_t>(label.width) * label.height <= 4 * columns * rows) {
        // Written whole and then cut, so the cut edge shows the whole label's pixels (text cut
        // by the image's edge while it is drawn is shaded differently there).
        cv::Mat whole = cv::Mat::zeros(label.height, label.width, image.type());
        cv::putText(whole, text, cv::Point(0, textSize.height), cv::FONT_HERSHEY_SIMPLEX, scale, color, thickness,
                    cv::LINE_AA);
        content = whole(source).clone();
    } else {
        // A label far larger than the overlay (a huge text scale) is written only where it
        // shows, so nothing near its whole size is allocated.
        content = cv::Mat::zeros(source.height, source.width, image.type());
        cv::putText(content, text, cv::Point(-source.x, textSize.height - source.y), cv::FONT_HERSHEY_SIMPLEX, scale,
                    color, thickness, cv::LINE_AA);
    }
    cv::Rect placed = source;
    overlayApplyTurns(turns, label, placed, content);
    overlayAddClipped(image, placed + cv::Point(static_cast<int>(x), static_cast<int>(y)), content);
}

void OverlayFilter::Impl_::drawSpot(int x, int y, int thickness, int size, int reach, cv::Scalar color) {
    auto line = [&](cv::Point from, cv::Point to) { cv::line(overlay, from, to, color, thickness, cv::LINE_AA); };
    line({x, y - size}, {x + size, y});
    line({x + size, y}, {x, y + size});
    line({x, y + size}, {x - size, y});
    line({x - size, y}, {x, y - size});
    line({x - reach, y}, {x - size, y});
    line({x + size, y}, {x + reach, y});
    line({x, y - reach}, {x, y - size});
    line({x, y + size}, {x, y + reach});
}

void OverlayFilter::Impl_::drawHotColdSpot(formats::InfoMeasure const& item, int thickness, unsigned displayDpi,
                                          float scaleX, float scaleY, float displayFactor) {
    formats::AreaMeasureInfo const& area = overlayArea(item);
    float const dpi = static_cast<float>(displayDpi);
    int const size = overlayDerivedSize((dpi / 30.0f) * displayFactor, kOverlayMaxMarkerSize);
    int const reach = overlayDerivedSize((dpi * 0.125f) * displayFactor, kOverlayMaxMarkerSize);
    // A marker farther outside than its own reach leaves nothing to draw.
    std::int64_t const margin = static_cast<std::int64_t>(reach) + size + thickness;
    auto marker = [&](int sourceX, int sourceY, Rgb const& color) {
        int x = 0;
        int y = 0;
        if (!overlayPixel(static_cast<float>(sourceX) * scaleX, x) || !overlayPixel(static_cast<float>(sourceY) * scaleY, y)) {
            return;
        }
        if (x < -margin || x > overlay.cols + margin || y < -margin || y > overlay.rows + margin) return;
        drawSpot(x, y, thickness, size, reach, colorOf(color, 128));
    };
    if (area.hotSpotMarker) marker(area.hotSpotX, area.hotSpotY, Rgb{255, 0, 0});
    if (area.coldSpotMarker) marker(area.coldSpotX, area.coldSpotY, Rgb{0, 0, 255});
}

quarn::optional<CPUBufferView> OverlayFilter::getOverlay(CPUBuffer const& image) {
    // An empty image has no size to draw at: the display factor would be 0 / 0 and the logo
    // would be resized to nothing, which OpenCV refuses.
    if (image.isEmpty()) return {};
    if (displayWidthPx_ == 0) displayWidthPx_ = static_cast<unsigned int>(image.width);
    if (displayHeightPx_ == 0) displayHeightPx_ = static_cast<unsigned int>(image.height);
    impl_->reversedChannelOrder = image.colorSpace == ColorSpaceType::bgr || image.colorSpace == ColorSpaceType::bgra;

    // A pipeline that cannot make its default format throws "Could not create Format"; that
    // failure leaves the call rather than passing for a frame without a format.
    Pipeline const* pipeline = getPipeline();
    formats::Format const* format = pipeline != nullptr ? pipeline->getFormat() : nullptr;
    if (format == nullptr) {
        detail::logErrorLine("The pipeline missing the format\n");
        return {};
    }

    cv::Mat& overlay = impl_->overlay;
    overlay.create(image.height, image.width, CV_8UC4);
    overlay.setTo(cv::Scalar::all(0));
    if (enableLogo_) impl_->drawLogo(overlay);
    formats::Frame const* frame = format->getFrame();
    if (enableMeasurements_ && frame != nullptr) drawMeasurements(*frame, image.width, image.height);
    return CPUBufferView(overlay);
}

void OverlayFilter::drawMeasurements(formats::Frame const& frame, int width, int height) {
    formats::Measurement const* measurement = frame.getMeasurement();
    formats::Pixeldata const* pixels = frame.getPixeldata();
    formats::BasicData const* basicData = frame.getBasicData();
    // Measurements are placed by the pixel data's size and labelled through the basic data:
    // without either, or with no pixels to scale from (a division by 0), nothing is drawn.
    if (measurement == nullptr || pixels == nullptr || basicData == nullptr) return;
    if (pixels->width() <= 0 || pixels->height() <= 0) return;

    Impl_& state = *impl_;
    int const limit = std::max(width, height);
    float const factor = static_cast<float>(width) / static_cast<float>(displayWidthPx_);
    float const dpi = static_cast<float>(displayDpi_);
    float const scaleX = static_cast<float>(width) / static_cast<float>(pixels->width());
    float const scaleY = static_cast<float>(height) / static_cast<float>(pixels->height());
    int const thickness = std::max(1, overlayDerivedSize(factor * (dpi / 160.0f), kOverlayMaxThickness));
    int const spotSize = overlayDerivedSize(factor * (dpi / 30.0f), kOverlayMaxMarkerSize);
    int const reach = overlayDerivedSize(factor * (dpi * 0.125f), kOverlayMaxMarkerSize);
    double const textScale = std::min(static_cast<double>(factor * (dpi / 200.0f)), static_cast<double>(limit));
    image::TemperatureUnit const unit = basicData->getTemperatureUnit();
    cv::Scalar const white = state.colorOf(Rgb{255, 255, 255}, state.alpha);
    auto label = [&](image::ThermalValue const& value, cv::Point const& point, int offset) {
        if (!enableLabels_) return;
        state.drawLabel(state.overlay, image::formatValue(overlayLabelValue(value, *basicData), unit), textScale, point,
                        offset, thickness, white);
    };
    auto areaValue = [](formats::AreaMeasureInfo const& area, TemperatureOutputType type) {
        if (type == TemperatureOutputType::min) return area.min;
        if (type == TemperatureOutputType::max) return area.max;
        return area.average;
    };

    for (formats::InfoMeasure const& listed : measurement->getMeasureItems(formats::MeasureType::spot)) {
        formats::InfoMeasure const item = measurement->getSpot(listed.id);
        auto const* spot = &quarn::get<formats::SpotMeasureInfo>(item.info);
        if (!state.spots.isEnabled(listed.id)) continue;
        int x = 0;
        int y = 0;
        if (!overlayPixel(static_cast<float>(spot->x) * scaleX, x) || !overlayPixel(static_cast<float>(spot->y) * scaleY, y)) {
            continue;
        }
        if (x < 0 || x >= width || y < 0 || y >= height) continue;
        state.drawSpot(x, y, thickness, spotSize, reach, state.colorOf(state.spots.colorOf(listed.id), state.alpha));
        label(spot->value, cv::Point(x, y), spotSize);
    }

    auto drawRound = [&](formats::MeasureType type, MeasurementLooks const& looks) {
        for (formats::InfoMeasure const& listed : measurement->getMeasureItems(type)) {
            formats::InfoMeasure const item =
                type == formats::MeasureType::ellipse ? measurement->getEllipse(listed.id) : measurement->getCircle(listed.id);
            formats::AreaMeasureInfo const& area = overlayArea(item);
            if (!looks.isEnabled(listed.id)) continue;
            int cx = 0;
            int cy = 0;
            int rx = 0;
            int ry = 0;
            float const radius = static_cast<float>(area.radius);
            if (!overlayPixel(static_cast<float>(area.x) * scaleX, cx) || !overlayPixel(static_cast<float>(area.y) * scaleY, cy) ||
                !overlayPixel(radius * scaleX, rx) || !overlayPixel(radius * scaleY, ry)) {
                continue;
            }
            // A negative radius passes the bounds test below, but OpenCV refuses negative axes.
            if (rx < 0 || ry < 0) continue;
            if (!(cx >= rx && cy >= ry && static_cast<std::int64_t>(cx) + rx < width &&
                  static_cast<std::int64_t>(cy) + ry < height)) {
                continue;
            }
            cv::ellipse(state.overlay, cv::Point(cx, cy), cv::Size(rx, ry), 0.0, 0.0, 360.0,
                        state.colorOf(looks.colorOf(listed.id), state.alpha), thickness, cv::LINE_AA);
            label(areaValue(area, looks.outputTypeOf(listed.id)), cv::Point(cx, cy), rx);
            state.drawHotColdSpot(item, thickness, displayDpi_, scaleX, scaleY, factor);
        }
    };
    drawRound(formats::MeasureType::ellipse, state.ellipses);
    drawRound(formats::MeasureType::circle, state.circles);

    for (formats::InfoMeasure const& listed : measurement->getMeasureItems(formats::MeasureType::rectangle)) {
        formats::InfoMeasure const item = measurement->getBox(listed.id);
        formats::AreaMeasureInfo const& area = overlayArea(item);
        if (!state.rectangles.isEnabled(listed.id)) continue;
        int x1 = 0;
        int y1 = 0;
        int boxWidth = 0;
        int boxHeight = 0;
        if (!overlayPixel(static_cast<float>(area.x) * scaleX, x1) || !overlayPixel(static_cast<float>(area.y) * scaleY, y1) ||
            !overlayPixel(static_cast<float>(area.width) * scaleX, boxWidth) ||
            !overlayPixel(static_cast<float>(area.height) * scaleY, boxHeight)) {
            continue;
        }
        if (x1 < 0 || y1 < 0) continue;
        std::int64_t const x2 = static_cast<std::int64_t>(x1) + boxWidth;
        std::int64_t const y2 = static_cast<std::int64_t>(y1) + boxHeight;
        // A far corner below INT_MIN / 2 (a hugely negative size) is not drawn: the distance
        // between the corners, which OpenCV's drawing takes as an int, would overflow.
        if (x2 >= width || y2 >= height || x2 < std::numeric_limits<int>::min() / 2 ||
            y2 < std::numeric_limits<int>::min() / 2) {
            continue;
        }
        cv::Point const topLeft(x1, y1);
        cv::Point const bottomRight(static_cast<int>(x2), static_cast<int>(y2));
        cv::rectangle(state.overlay, topLeft, bottomRight, state.colorOf(state.rectangles.colorOf(listed.id), state.alpha),
                      thickness, cv::LINE_AA);
        cv::Point labelPoint = topLeft;
        switch (state.labelOrientation) {
            case 90: labelPoint = cv::Point(bottomRight.x, topLeft.y); break;
            case 180: labelPoint = bottomRight; break;
            case 270:
            case -90: labelPoint = cv::Point(topLeft.x, bottomRight.y); break;
            default: break;
        }
        label(areaValue(area, state.rectangles.outputTypeOf(listed.id)), labelPoint, 0);
        state.drawHotColdSpot(item, thickness, displayDpi_, scaleX, scaleY, factor);
    }
}

}  // namespace quarn::filterChain
