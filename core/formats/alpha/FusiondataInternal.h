#pragma once

// The fusion data of the alpha frame, straight on the fusion record of the adapter's current
// system image: every get and set reads or writes the record at once. Valid while the image
// keeps that record; the frame makes a new object for every image. The record is the fusion
// part's own, which a load refills in place and which lives as long as the adapter (its parts
// go only with its container), so the address held cannot dangle under a frame.

#include "core/filterchain/FrameId.h"
#include "core/formats/Fusiondata.h"
#include "quarn/tools/optional"

struct _fusion_data_t;

namespace quarn::formats::alpha {

class SysImg;

class FusiondataInternal final : public Fusiondata {
public:
    // Present only for a fusion image with a fusion record.
    static quarn::optional<FusiondataInternal> create(SysImg& image, filterChain::FrameId const& frameId);

    ~FusiondataInternal() override;
    FusiondataInternal(FusiondataInternal const&) = default;
    FusiondataInternal& operator=(FusiondataInternal const&) = delete;

    float getZoomFactor() const override;
    void setZoomFactor(float zoom) override;
    short getXpanVal() const override;
    void setXpanVal(short pan) override;
    short getYpanVal() const override;
    void setYpanVal(short pan) override;
    unsigned short getFirstFusionX() const override;
    void setFirstFusionX(unsigned short x) override;
    unsigned short getLastFusionX() const override;
    void setLastFusionX(unsigned short x) override;
    unsigned short getFirstFusionY() const override;
    void setFirstFusionY(unsigned short y) override;
    unsigned short getLastFusionY() const override;
    void setLastFusionY(unsigned short y) override;
    image::fusion::ColorMode getColorMode() const override;
    void setColorMode(image::fusion::ColorMode mode) override;
    bool getUseBlending() const override;
    float getRotateDeg() const override;
    void setRotateDeg(float degrees) override;
    double getBlend() const override;
    void setBlend(double blend) override;
    long getFusionLevel() const override;
    void setFusionLevel(long level) override;
    unsigned long getFusionSpan() const override;
    void setFusionSpan(unsigned long span) override;
    unsigned char getUseLevelSpan() const override;
    void setUseLevelSpan(unsigned char use) override;
    unsigned char getOriginalMode() const override;
    unsigned int getValidModes() const override;
    float getHcfAlpha() const override;
    void setHcfAlpha(float alpha) override;
    std::error_code getJpegCompressedVisualPixelData(std::vector<char>& bytes) const override;
    std::uint8_t* getVisualPixeldata() override;
    std::uint8_t const* getVisualPixeldata() const override;
    int getVisualWidth() const override;
    int getVisualHeight() const override;
    int getVisualStride() const override;
    void setFusionMode(image::fusion::FusionMode mode) override;
    image::fusion::FusionMode getFusionMode() const override;
    void setFusionPictureInPictureArea(Rectangle const& area) override;
    Rectangle getFusionPictureInPictureArea() const override;
    filterChain::FrameId getFrameId() const override;
    std::error_code setVisualData(filterChain::CPUBufferView const& pixels) override;

    void setFrameId(filterChain::FrameId const& frameId);

private:
    FusiondataInternal(SysImg& image, _fusion_data_t& record, filterChain::FrameId const& frameId);

    SysImg& image_;
    _fusion_data_t* record_;
    filterChain::FrameId frameId_;
};

}  // namespace quarn::formats::alpha
