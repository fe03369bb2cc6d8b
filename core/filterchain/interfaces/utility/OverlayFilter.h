#pragma once

// The interface of the filter that lays an overlay over a colourised image: the measurement
// shapes of the current frame (spots, boxes, circles, ellipses) with their temperature
// labels and hot and cold spot markers, and a logo. The interface holds the drawing; the
// device implementation blends the drawn overlay onto its output.
//
// Besides its registered parameters, the filter keeps per-measurement settings for each kind
// of measurement (colour, drawn or not, which value a label shows), keyed by the
// measurement's identifier within its kind. They are not parameters and do not mark the
// filter dirty; they take effect at the next overlay. A measurement without an entry is
// drawn, in white, and its label shows the average.
//
// No lock guards the settings; they are changed on the thread that runs the filter, or under
// its pipeline's lock.

#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "core/imageprocessing/PixelTypes.h"
#include "quarn/tools/EnumFlags.h"
#include "quarn/tools/PropagateConst.h"
#include "quarn/tools/optional"

#include <cstdint>
#include <memory>

namespace quarn::formats {
class Frame;
}

namespace quarn::filterChain {

class CPUBuffer;

// Which value the label of a box, circle or ellipse shows; any other value shows the average.
enum class TemperatureOutputType : std::int32_t {
    avg = 0,
    min = 1,
    max = 2,
};

class OverlayFilter : public virtual Filter {
public:
    // The colour of a measurement without a colour of its own.
    static constexpr Rgb defaultColor{255, 255, 255};

    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes. Parameters, in index order: "displayDPI"
    // (unsigned int, 72), "alpha" (unsigned char, 128), "labelOrientation" (int, 0),
    // "labelFlip" (int, 0), "displayWidthPx" (unsigned int, 0), "displayHeightPx" (unsigned
    // int, 0), "enableMeasurements", "enableScale", "enableLogo", "enableLabels" (bool,
    // true). While the filter is inactive, "input" passes on at "output".
    OverlayFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~OverlayFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

    // The display the overlay is made for: its dots per inch, and its size in pixels, where
    // 0 stands for the size of the image overlaid.
    unsigned int getDisplayDPI() const { return displayDpi_; }
    void setDisplayDPI(unsigned int dpi);
    unsigned int getDisplayWidthPx() const { return displayWidthPx_; }
    void setDisplayWidthPx(unsigned int width);
    unsigned int getDisplayHeightPx() const { return displayHeightPx_; }
    void setDisplayHeightPx(unsigned int height);

    // The opacity of shapes and labels, and the scale of the logo's mask.
    unsigned char getAlpha() const { return alpha_; }
    void setAlpha(unsigned char alpha);
    // The turn of labels and logo in degrees: 0, 90, 180, 270 or -90; any other value acts as 0.
    int getLabelOrientation() const { return labelOrientation_; }
    void setLabelOrientation(int degrees);
    // The mirror of labels and logo: 1 left-right, 2 upside down, any other value none.
    int getLabelFlip() const { return labelFlip_; }
    void setLabelFlip(int flip);

    bool getEnableMeasurements() const { return enableMeasurements_; }
    void setEnableMeasurements(bool enable);
    // Stored and reported; the overlay draws no scale.
    bool getEnableScale() const { return enableScale_; }
    void setEnableScale(bool enable);
    bool getEnableLogo() const { return enableLogo_; }
    void setEnableLogo(bool enable);
    bool getEnableLabels() const { return enableLabels_; }
    void setEnableLabels(bool enable);

    // Per-measurement settings, by identifier within the kind. Lines have settings but are
    // not drawn; spots have no output type.
    void setRectangleColor(int id, Rgb const& color);
    void setSpotColor(int id, Rgb const& color);
    void setLineColor(int id, Rgb const& color);
    void setEllipseColor(int id, Rgb const& color);
    void setCircleColor(int id, Rgb const& color);
    Rgb getRectangleColor(int id) const;
    Rgb getSpotColor(int id) const;
    Rgb getLineColor(int id) const;
    Rgb getEllipseColor(int id) const;
    Rgb getCircleColor(int id) const;

    void setRectangleEnabled(int id, bool enabled);
    void setSpotEnabled(int id, bool enabled);
    void setLineEnabled(int id, bool enabled);
    void setEllipseEnabled(int id, bool enabled);
    void setCircleEnabled(int id, bool enabled);
    bool getRectangleEnabled(int id) const;
    bool getSpotEnabled(int id) const;
    bool getLineEnabled(int id) const;
    bool getEllipseEnabled(int id) const;
    bool getCircleEnabled(int id) const;

    void setRectangleOutputType(int id, TemperatureOutputType type);
    void setLineOutputType(int id, TemperatureOutputType type);
    void setEllipseOutputType(int id, TemperatureOutputType type);
    void setCircleOutputType(int id, TemperatureOutputType type);
    TemperatureOutputType getRectangleOutputType(int id) const;
    TemperatureOutputType getLineOutputType(int id) const;
    TemperatureOutputType getEllipseOutputType(int id) const;
    TemperatureOutputType getCircleOutputType(int id) const;

    // Draws the overlay of the pipeline's current frame for an image of this size: a
    // transparent four-channel image (colour bytes in the image's channel order, then the
    // opacity) with the logo, and the frame's spots, ellipses, circles and boxes with labels
    // and hot and cold markers, as enabled. Sizes follow the display (its width in pixels and
    // DPI against the image's width); a display size of 0 takes the image's. The view stays
    // valid until the next call. Empty for an empty image, and, with the error line "The
    // pipeline missing the format", outside a pipeline or without a format. A measurement of
    // the wrong kind throws std::logic_error "Bad variant access".
    quarn::optional<CPUBufferView> getOverlay(CPUBuffer const& image);

private:
    void drawMeasurements(formats::Frame const& frame, int width, int height);

    // The drawing state: the overlay image, copies of the drawing parameters and the
    // per-measurement settings.
    struct Impl_;

    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
    unsigned int displayDpi_ = 72;
    unsigned int displayWidthPx_ = 0;
    unsigned int displayHeightPx_ = 0;
    unsigned char alpha_ = 128;
    int labelOrientation_ = 0;
    int labelFlip_ = 0;
    bool enableMeasurements_ = true;
    bool enableScale_ = true;
    bool enableLogo_ = true;
    bool enableLabels_ = true;
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
    FrameId srcPreviousFrame_{};
};

}  // namespace quarn::filterChain
