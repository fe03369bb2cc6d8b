/*
 * Supplies in-memory frames for filter tests. PixelStore holds packed pixel bytes and copies views
 * into itself; the 16-bit and the visual fake each put their geometry, addresses and setter on top
 * of one store and take over the frame id of an accepted view. The basic-data fake records
 * recalculations and creation times instead. BridgeFrame owns one object of each kind through
 * public pointers. A test starts with makeBridgeFrame(), lets the filter work on the frame, then
 * inspects the fakes through those pointers.
 */
#pragma once

// Stand-ins for the data objects of a frame, for the filters that join frames and buffers: every
// operation answers with a default value except the few the tests give a body. The pixel and
// visual stand-ins own their memory, can move it (as a format does when it reloads an image
// under the same identity) and count how often their setters ran.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "core/filterchain/CPUBufferSpan.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/formats/BasicData.h"
#include "core/formats/Fusiondata.h"
#include "core/formats/Pixeldata.h"
#include "tests/core/filterchain/TestFilters.h"

namespace quarn::formats::test {

// Neutral base for FakeBasicData, which overrides just what its tests look at; a new pure virtual
// in BasicData needs a body here or the fake can't be instantiated. Returning {} value-initialises
// the result, so numbers are 0, optionals have no value and flags are false. Setters drop their
// argument, so a set followed by a get doesn't round-trip.
class StubBasicData : public BasicData {
public:
    double getEmissivity() const override { return {}; }
    void setEmissivity(double) override {}
    image::ThermalValue getReflTemp() const override { return {}; }
    void setReflTemp(image::ThermalValue const&) override {}
    double getObjectDistancs() const override { return {}; }
    void setObjectDistancs(double) override {}
    double getRelativeHumidity() const override { return {}; }
    void setRelativeHumidity(double) override {}
    image::ThermalValue getAtmosphericTemp() const override { return {}; }
    void setAtmosphericTemp(image::ThermalValue const&) override {}
    double getFtransm() const override { return {}; }
    void setFtransm(double) override {}
    image::ThermalValue getOptTemp() const override { return {}; }
    void setOptTemp(image::ThermalValue const&) override {}
    double getOptTransm() const override { return {}; }
    void setOptTransm(double) override {}
    image::ThermalValue getUnderflow() const override { return {}; }
    image::ThermalValue getOverflow() const override { return {}; }
    int getSignalUnderflow() const override { return {}; }
    int getSignalOverflow() const override { return {}; }
    std::uint16_t getMaxSignalValue() const override { return {}; }
    std::uint16_t getMinSignalValue() const override { return {}; }
    std::string getInfoDescription() const override { return {}; }
    bool setInfoDescription(char const*) override { return {}; }
    bool hasVoiceAnnotation() const override { return {}; }
    quarn::optional<image::VoiceAnnotation> getVoiceAnnotation() const override { return {}; }
    std::string getTextComment() const override { return {}; }
    void setTextComment(std::string const&) override {}
    std::vector<TextAnnotation> getTextAnnotations() const override { return {}; }
    void setTextAnnotations(quarn::span<TextAnnotation const>) override {}
    image::CompassInformation getCompassInformation() const override { return {}; }
    void setCompassInformation(image::CompassInformation const&) override {}
    image::GpsInformation getGpsInformation() const override { return {}; }
    void setGpsInformation(image::GpsInformation const&) override {}
    image::CameraInformation getCameraInformation() const override { return {}; }
    void setCameraInformation(image::CameraInformation const&) override {}
    TimePoint getImageCreationTimePoint() const override { return {}; }
    quarn::optional<std::chrono::minutes> getImageCreationTimeZoneOffset() const override { return {}; }
    void setImageCreationDateInfo(TimePoint, std::chrono::minutes) override {}
    void setScale(image::ThermalValue const&, image::ThermalValue const&) override {}
    image::ThermalValue getScaleMin() const override { return {}; }
    image::ThermalValue getScaleMax() const override { return {}; }
    void setColorization(ColorDistribution) override {}
    ColorDistribution getColorization() const override { return {}; }
    void getSpanColors(filterChain::CPUBuffer&, filterChain::ColorLut const&, int) const override {}
    image::ImageStatistics getImageStatistics() const override { return {}; }
    int tempToImage(image::ThermalValue const&) const override { return {}; }
    image::ThermalValue imageToTemp(long) const override { return {}; }
    image::TemperatureUnit getTemperatureUnit() const override { return {}; }
    void setTemperatureUnit(image::TemperatureUnit) override {}
    image::DistanceUnit getDistanceUnit() const override { return {}; }
    void setDistanceUnit(image::DistanceUnit) override {}
    ColorLutResult createColorLut(bool, std::unique_ptr<filterChain::ColorLut>&&) const override { return {}; }
    bool recalc() override { return {}; }
    void setLevelSpan(int, int) override {}
    // Writes to neither reference, so the caller sees whatever its variables held before.
    void getLevelSpan(int&, int&) const override {}
    quarn::span<std::uint8_t const> getColorSlots() const override { return {}; }
    void setColorSlots(quarn::span<std::uint8_t const>) override {}
    CalibParameters getCalibParameters() const override { return {}; }
    void setCalibParameters(CalibParameters const&) override {}
    AdjustParameters getAdjustParameters() const override { return {}; }
    void setAdjustParameters(AdjustParameters const&) override {}
    quarn::optional<image::DisplaySettings> getDisplaySettings() const override { return {}; }
    void setDisplaySettings(image::DisplaySettings const&) override {}
};

// A default std::error_code means success, so the visual setter and the JPEG getter report success
// here without storing or producing anything. The pixel pointers are null and the sizes zero until
// FakeFusiondata overrides them.
class StubFusiondata : public Fusiondata {
public:
    float getZoomFactor() const override { return {}; }
    void setZoomFactor(float) override {}
    short getXpanVal() const override { return {}; }
    void setXpanVal(short) override {}
    short getYpanVal() const override { return {}; }
    void setYpanVal(short) override {}
    unsigned short getFirstFusionX() const override { return {}; }
    void setFirstFusionX(unsigned short) override {}
    unsigned short getLastFusionX() const override { return {}; }
    void setLastFusionX(unsigned short) override {}
    unsigned short getFirstFusionY() const override { return {}; }
    void setFirstFusionY(unsigned short) override {}
    unsigned short getLastFusionY() const override { return {}; }
    void setLastFusionY(unsigned short) override {}
    image::fusion::ColorMode getColorMode() const override { return {}; }
    void setColorMode(image::fusion::ColorMode) override {}
    bool getUseBlending() const override { return {}; }
    float getRotateDeg() const override { return {}; }
    void setRotateDeg(float) override {}
    double getBlend() const override { return {}; }
    void setBlend(double) override {}
    long getFusionLevel() const override { return {}; }
    void setFusionLevel(long) override {}
    unsigned long getFusionSpan() const override { return {}; }
    void setFusionSpan(unsigned long) override {}
    unsigned char getUseLevelSpan() const override { return {}; }
    void setUseLevelSpan(unsigned char) override {}
    unsigned char getOriginalMode() const override { return {}; }
    unsigned int getValidModes() const override { return {}; }
    float getHcfAlpha() const override { return {}; }
    void setHcfAlpha(float) override {}
    std::error_code getJpegCompressedVisualPixelData(std::vector<char>&) const override { return {}; }
    std::uint8_t* getVisualPixeldata() override { return {}; }
    std::uint8_t const* getVisualPixeldata() const override { return {}; }
    int getVisualWidth() const override { return {}; }
    int getVisualHeight() const override { return {}; }
    int getVisualStride() const override { return {}; }
    void setFusionMode(image::fusion::FusionMode) override {}
    image::fusion::FusionMode getFusionMode() const override { return {}; }
    void setFusionPictureInPictureArea(Rectangle const&) override {}
    Rectangle getFusionPictureInPictureArea() const override { return {}; }
    filterChain::FrameId getFrameId() const override { return {}; }
    std::error_code setVisualData(filterChain::CPUBufferView const&) override { return {}; }
};

// Pixels of one type in memory of their own, packed rows.
class PixelStore {
public:
    // The memory starts zeroed; 4 x 2 pixels of 3 bytes take 24 bytes.
    PixelStore(int width, int height, int bytesPerPixel)
        : width_(width), height_(height), bytesPerPixel_(bytesPerPixel),
          memory_(std::make_unique<std::vector<std::uint8_t>>(static_cast<std::size_t>(width * height * bytesPerPixel))) {}

    // An empty vector may still return a non-null data() pointer, so the zero-size case is mapped
    // to null explicitly.
    std::uint8_t* data() { return memory_->empty() ? nullptr : memory_->data(); }
    std::uint8_t const* data() const { return memory_->empty() ? nullptr : memory_->data(); }
    int width() const { return width_; }
    int height() const { return height_; }
    // Counted in bytes, without padding at the row ends: 4 pixels of 3 bytes give 12.
    int stride() const { return width_ * bytesPerPixel_; }
    // The same pixels at another address; the old memory is freed.
    void move() { memory_ = std::make_unique<std::vector<std::uint8_t>>(*memory_); }
    // Copies a view of the same size and type, else refuses it.
    std::error_code store(filterChain::CPUBufferView const& view, filterChain::PixelType type) {
        // Both checks come before the first change, so a refused view leaves dimensions and bytes
        // as they were.
        if (view.pixelType != type || view.getData() == nullptr) return std::make_error_code(std::errc::invalid_argument);
        // The view's dimensions are adopted, not compared. stride() reads width_, so this has to
        // precede the resize and the copy loop: a 4 x 2 view at 2 bytes per pixel gives a stride
        // of 8 and a buffer of 16 bytes.
        width_ = view.width;
        height_ = view.height;
        // Growing may relocate the bytes, so pointers taken from data() earlier must be fetched
        // again after a store.
        memory_->resize(static_cast<std::size_t>(stride() * height_));
        // Rows are copied one by one because the view may be padded: with a source stride of 16
        // and 8 bytes of pixels per row, row 1 is read at offset 16 and written at offset 8.
        for (int row = 0; row < height_; ++row) {
            std::memcpy(data() + row * stride(), view.getData() + row * view.stride, static_cast<std::size_t>(stride()));
        }
        return {};
    }

private:
    int width_;
    int height_;
    int bytesPerPixel_;
    // Held by pointer so that move() can build the copy while the old vector is still alive, which
    // guarantees a non-empty store a different address. Pointers handed out before a move() dangle
    // afterwards.
    std::unique_ptr<std::vector<std::uint8_t>> memory_;
};

// Single-channel 16-bit pixels, 2 bytes each. Writing through the pointer from getPixeldata()
// changes the pixels but neither frameId nor setCalls; only setPixelData() keeps the three in
// step.
class FakePixeldata : public Pixeldata {
public:
    FakePixeldata(int width, int height) : store(width, height, 2) {}
    int width() const override { return store.width(); }
    int height() const override { return store.height(); }
    int stride() const override { return store.stride(); }
    // The pointer steps in 16-bit pixels while stride() counts bytes, so row y begins at
    // getPixeldata() + y * stride() / 2.
    std::uint16_t* getPixeldata() override { return reinterpret_cast<std::uint16_t*>(store.data()); }
    std::uint16_t const* getPixeldata() const override { return reinterpret_cast<std::uint16_t const*>(store.data()); }
    filterChain::FrameId getFrameId() const override { return frameId; }
    std::error_code setPixelData(filterChain::CPUBufferView const& pixels) override {
        // Counted ahead of the checks, so refused calls are included.
        ++setCalls;
        // An error code set by the test is returned before store and id are touched, and it stays
        // in force until the test clears it.
        if (refuse) return refuse;
        std::error_code const error = store.store(pixels, filterChain::PixelType::u16c1);
        // The id follows the pixels only on success; otherwise old pixels would carry the identity
        // of an image that was never copied.
        if (!error) frameId = pixels.getFrameId();
        return error;
    }

    PixelStore store;
    // Same start value as in FakeFusiondata, so fresh fakes share one identity until a setter or
    // the test changes it.
    filterChain::FrameId frameId{{}, 1};
    int setCalls = 0;
    std::error_code refuse;
};

// Visual counterpart with 3 bytes per pixel. Operations without an override here, such as zoom,
// pan and fusion mode, keep the stub's defaults.
class FakeFusiondata : public StubFusiondata {
public:
    FakeFusiondata(int width, int height) : store(width, height, 3) {}
    std::uint8_t* getVisualPixeldata() override { return store.data(); }
    std::uint8_t const* getVisualPixeldata() const override { return store.data(); }
    int getVisualWidth() const override { return store.width(); }
    int getVisualHeight() const override { return store.height(); }
    int getVisualStride() const override { return store.stride(); }
    filterChain::FrameId getFrameId() const override { return frameId; }
    std::error_code setVisualData(filterChain::CPUBufferView const& pixels) override {
        ++setCalls;
        // There is no forced refusal as in FakePixeldata: a failure comes from a view that isn't
        // u8c3 or has no data.
        std::error_code const error = store.store(pixels, filterChain::PixelType::u8c3);
        if (!error) frameId = pixels.getFrameId();
        return error;
    }

    PixelStore store;
    filterChain::FrameId frameId{{}, 1};
    int setCalls = 0;
};

// Reports a successful recalc(), unlike its base.
class FakeBasicData : public StubBasicData {
public:
    bool recalc() override {
        ++recalcs;
        return true;
    }
    // Keeps the latest pair and counts the calls, so a test can tell a repeated stamp with equal
    // values from no stamp. The creation-time getters aren't overridden and still return defaults.
    void setImageCreationDateInfo(TimePoint time, std::chrono::minutes offset) override {
        creationTime = time;
        creationOffset = offset;
        ++stamps;
    }

    int recalcs = 0;
    int stamps = 0;
    TimePoint creationTime{};
    std::chrono::minutes creationOffset{};
};

// A frame whose data objects the test chooses (any may be absent).
class BridgeFrame : public filterChain::test::FakeFrame {
public:
    // Gives null when the test left the object out or reset it. The frame keeps ownership, so the
    // raw pointer is valid only until the matching member is replaced.
    Pixeldata* getPixeldata() override { return pixels.get(); }
    Pixeldata const* getPixeldata() const override { return pixels.get(); }
    Fusiondata* getFusionData() override { return fusion.get(); }
    Fusiondata const* getFusionData() const override { return fusion.get(); }
    BasicData* getBasicData() override { return basic.get(); }
    BasicData const* getBasicData() const override { return basic.get(); }

    // Typed as the fakes, not the interfaces, so tests reach counters and stores without casts.
    std::unique_ptr<FakePixeldata> pixels;
    std::unique_ptr<FakeFusiondata> fusion;
    std::unique_ptr<FakeBasicData> basic;
};

// Both images get the same dimensions: for 4 x 2 that is a stride of 8 for the 16-bit pixels and
// 12 for the visual. Basic data is present in either case; without fusion, getFusionData() returns
// null.
inline std::unique_ptr<BridgeFrame> makeBridgeFrame(int width, int height, bool withFusion = true) {
    auto frame = std::make_unique<BridgeFrame>();
    frame->pixels = std::make_unique<FakePixeldata>(width, height);
    if (withFusion) frame->fusion = std::make_unique<FakeFusiondata>(width, height);
    frame->basic = std::make_unique<FakeBasicData>();
    return frame;
}

}  // namespace quarn::formats::test
