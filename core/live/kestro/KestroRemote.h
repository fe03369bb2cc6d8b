#pragma once

// The remote control of the accessory camera. Every setting is a local property: the engine
// feeds what the device reports (identification, battery, NUC and shutter states, the
// calibrated spans); flat-field correction, automatic flat-field correction and the span
// become option texts for the device through the engine, and the fusion distance goes to the
// stream. What the camera lacks is a null property or a null service.
//
// Threads: each local property locks only itself. Properties fed on the device's loop thread
// call their subscribers there. The two spans are kept under one lock, so a read of the span
// list never sees one half-updated.

#include <chrono>
#include <mutex>
#include <vector>

#include "core/fff/CalibrationFillers.h"
#include "core/image/ThermalValue.h"
#include "core/live/remote/GeneratorProperty.h"
#include "core/live/remote/LocalCommand.h"
#include "core/live/remote/LocalProperty.h"
#include "core/live/remote/RemoteControl.h"
#include "core/live/remote/TransformedProperty.h"
#include "quarn/tools/Synchronized.h"

namespace quarn::live {
class KestroCamera;
class KestroStream;
}  // namespace quarn::live

namespace quarn::live::remote {

class KestroBattery final : public Battery {
public:
    Property<int> const& percentage() const override { return percentage_; }
    Property<ChargingState> const& chargingState() const override { return chargingState_; }

    // Fed by the engine.
    LocalProperty<int>& percentageFeed() { return percentage_; }
    LocalProperty<ChargingState>& chargingStateFeed() { return chargingState_; }

private:
    LocalProperty<int> percentage_;
    LocalProperty<ChargingState> chargingState_;
};

class KestroCalibration final : public Calibration {
public:
    explicit KestroCalibration(KestroCamera& camera);

    Command<void()>& nuc() override { return nuc_; }
    Property<NucState> const& nucState() const override { return nucState_; }
    Property<ShutterState> const& shutterState() const override { return shutterState_; }
    Property<std::chrono::seconds>& nucInterval() override { return nucInterval_; }

    // Fed by the engine with every new frame; subscribers hear changes only.
    LocalProperty<NucState, LocalEventMode::onChange>& nucStateFeed() { return nucState_; }
    LocalProperty<ShutterState, LocalEventMode::onChange>& shutterStateFeed() { return shutterState_; }

private:
    LocalProperty<NucState, LocalEventMode::onChange> nucState_{NucState::unknown};
    LocalProperty<ShutterState, LocalEventMode::onChange> shutterState_{ShutterState::unknown};
    LocalCommand<void()> nuc_;
    LocalActionProperty<std::chrono::seconds> nucInterval_;
};

class KestroTemperatureRange final : public TemperatureRange {
public:
    using Span = Range<quarn::image::ThermalValue>;

    explicit KestroTemperatureRange(KestroCamera& camera);

    Property<std::vector<Span>> const& ranges() const override { return ranges_; }
    Property<int>& selectedIndex() override { return selectedIndex_; }
    // The gain mode itself; selecting a span switches it.
    Property<fff::GainMode> const& selectedGainMode() const { return selectedGainMode_; }

    // One span per supported gain mode of the camera type, gain mode 1 first. std::logic_error
    // "Invalid kestro type" for a type of 5 or more.
    std::vector<Span> getDefaultRanges() const;
    // The index of a gain mode (std::invalid_argument "Unsupported gain mode"), and the gain
    // mode of an index (std::out_of_range "Temperature range index out of range").
    int toIndex(fff::GainMode mode) const;
    fff::GainMode fromIndex(int index) const;
    // Replaces the span of gain mode 1 or 2; std::logic_error "Invalid gain mode type requested
    // for update" for another mode.
    void updateGainModeRange(quarn::image::ThermalValue min, quarn::image::ThermalValue max, fff::GainMode mode);

private:
    // The calibration-row names of the two gain modes, whose spans are read and replaced here.
    struct GainModeNames {
        fff::CalibResourceNames low = fff::CalibResourceNames::forGainMode(fff::GainMode::low);
        fff::CalibResourceNames high = fff::CalibResourceNames::forGainMode(fff::GainMode::high);
    };

    std::vector<fff::GainMode> supportedGainModes() const;

    KestroCamera& camera_;
    GeneratorProperty<std::vector<Span>> ranges_;
    LocalActionProperty<fff::GainMode> selectedGainMode_;
    TransformedProperty<int, Property<fff::GainMode>&> selectedIndex_;
    Synchronized<GainModeNames, std::mutex> names_;
};

// The fusion distance in metres, kept by the stream (0.1 to 10.0).
class FusionDistanceProperty final : public Property<double> {
public:
    explicit FusionDistanceProperty(KestroCamera& camera) : camera_(camera) {}

    bool isAvailable() const override { return true; }
    using Property<double>::get;
    void get(std::function<void(double)> const& onValue, std::function<void(std::error_code)> const& onError) const override;
    using Property<double>::set;
    void set(double const& distance, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override;
    std::error_code subscribe(std::function<void(double)> const&) const override;
    void unsubscribe() const override {}

    // The engine's stream: std::out_of_range without one, std::bad_cast for another class.
    KestroStream& getStream() const;

private:
    KestroCamera& camera_;
};

class KestroFusion final : public Fusion {
public:
    explicit KestroFusion(KestroCamera& camera) : distance_(camera) {}

    Property<ChannelType>& activeChannel() override { return activeChannel_; }
    Property<quarn::Rectangle>& pipWindow() override { return pipWindow_; }
    Property<bool> const& vantixSupported() const override { return vantixSupported_; }
    Property<bool> const& fusionAlwaysOn() const override { return fusionAlwaysOn_; }
    Property<std::vector<DisplayMode>> const& validModes() const override { return validModes_; }
    Property<DisplayMode>& displayMode() override { return displayMode_; }
    Property<FusionSpanLevel>& fusionSpanLevel() override { return fusionSpanLevel_; }
    Property<Range<quarn::image::ThermalValue>>& fusionTemperatureRange() override { return fusionTemperatureRange_; }
    Property<double>& distance() override { return distance_; }

private:
    NullProperty<ChannelType> activeChannel_;
    NullProperty<quarn::Rectangle> pipWindow_;
    NullProperty<bool> vantixSupported_;
    NullProperty<bool> fusionAlwaysOn_;
    NullProperty<std::vector<DisplayMode>> validModes_;
    NullProperty<DisplayMode> displayMode_;
    NullProperty<FusionSpanLevel> fusionSpanLevel_;
    NullProperty<Range<quarn::image::ThermalValue>> fusionTemperatureRange_;
    FusionDistanceProperty distance_;
};

class KestroRemote final : public RemoteControl {
public:
    // Builds every member; runs no action and sends nothing.
    explicit KestroRemote(KestroCamera& camera);

    Property<CameraInformation> const& cameraInformation() const override { return cameraInformation_; }
    Property<CameraState> const& cameraState() const override { return cameraState_; }
    Property<bool>& laserOn() override { return laserOn_; }

    Battery* getBattery() const override { return &battery_; }
    Calibration* getCalibration() const override { return &calibration_; }
    Storage* getStorage() const override { return nullptr; }
    System* getSystem() const override { return nullptr; }
    TemperatureRange* getTemperatureRange() const override { return &temperatureRange_; }
    Focus* getFocus() const override { return nullptr; }
    Scale* getScale() const override { return nullptr; }
    Overlay* getOverlay() const override { return nullptr; }
    Fusion* getFusion() const override { return &fusion_; }
    Palette* getPalette() const override { return nullptr; }
    Measurements* getMeasurements() const override { return nullptr; }
    ImageParameters* getImageParameters() const override { return nullptr; }

    // The members the engine feeds.
    LocalProperty<CameraInformation>& cameraInformationFeed() { return cameraInformation_; }
    LocalProperty<CameraState>& cameraStateFeed() { return cameraState_; }
    KestroBattery& battery() { return battery_; }
    KestroCalibration& calibration() { return calibration_; }
    KestroTemperatureRange& temperatureRange() { return temperatureRange_; }
    KestroTemperatureRange const& temperatureRange() const { return temperatureRange_; }

private:
    LocalProperty<CameraInformation> cameraInformation_;
    LocalProperty<CameraState> cameraState_;
    NullProperty<bool> laserOn_;
    mutable KestroBattery battery_;
    mutable KestroCalibration calibration_;
    mutable KestroTemperatureRange temperatureRange_;
    mutable KestroFusion fusion_;
};

}  // namespace quarn::live::remote
