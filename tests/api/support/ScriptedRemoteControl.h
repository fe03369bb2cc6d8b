/*
 * Implements the remote-control interfaces with properties and commands held in memory. A test
 * changes a property's public fields, which are its value and the switches from ScriptedBehaviour,
 * and the next call through the interface follows them; in the other direction, a successful set
 * leaves its argument in lastSent and raises sets. The service classes hand out references to such
 * members, and ScriptedRemoteControl owns one of each and returns it through a pointer that a test
 * may clear. No locks are taken, so calls and changes must not overlap on different threads.
 */
#pragma once

// A remote control whose properties a test scripts, for the member shapes of the public
// remote-control objects: each property holds a value, or fails every call with a code, or
// throws when read or written; it can be read-only or refuse subscriptions as a camera's
// properties do, and it records what was sent to it. Everything answers on the calling
// thread. The storage, measurement and image-parameter services are absent.
//
// Objective-C++ tests use it through makeScriptedRemoteControl: it is made and destroyed in
// C++, so that the property framework's code (which catches exceptions) is compiled there and
// never in a .mm.

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/live/Errors.h"
#include "core/live/remote/RemoteControl.h"

namespace quarn::testing {

// How a scripted property answers; tests switch a property's behaviour through this part.
struct ScriptedBehaviour {
    // What the camera would report for a setting it lacks.
    void makeNull() {
        // Both fields are needed: isAvailable() reads only the flag, while get, set and subscribe
        // look only at failure. The stored value is untouched, so setting available back to true
        // and clearing failure brings the property back as it was.
        available = false;
        failure = make_error_code(live::remote::errc::propertyNotSupported);
    }

    // Clearing this alone leaves get and set working.
    bool available = true;
    std::error_code failure;      // every call fails with it when set
    // Tested before failure, so it wins when both are set.
    bool throws = false;          // every call throws std::out_of_range
    bool readOnly = false;        // a set fails with the "remote" error 2
    bool notSubscribable = false; // a subscription fails with the "remote" error 3
    // Counts only successes: sets of a property, or runs of a command.
    int sets = 0;
};

// Each call tests its switches in a fixed order: throws, then failure, then readOnly for a set or
// notSubscribable for a subscription. The first that applies decides the answer, and a refused
// call changes neither the value nor the subscriber.
template <typename T>
class ScriptedProperty final : public live::remote::Property<T>, public ScriptedBehaviour {
public:
    ScriptedProperty() = default;
    explicit ScriptedProperty(T initial) : value(std::move(initial)) {}

    bool isAvailable() const override { return available; }

    using live::remote::Property<T>::get;
    void get(std::function<void(T)> const& onSuccess, std::function<void(std::error_code)> const& onError) const override {
        // The exception leaves get itself, and neither callback is called.
        if (throws) throw std::out_of_range("scripted property");
        if (failure) {
            onError(failure);
            return;
        }
        onSuccess(value);
    }

    using live::remote::Property<T>::set;
    void set(T const& sent, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override {
        if (throws) throw std::out_of_range("scripted property");
        if (failure) {
            onError(failure);
            return;
        }
        // Affects set alone, so a read-only property can still be read. With failure set as well,
        // the caller gets failure's code.
        if (readOnly) {
            onError(make_error_code(live::remote::errc::propertyReadOnly));
            return;
        }
        // The value is stored before onSuccess runs, so a get made inside that callback already
        // answers the new value and sets already includes this call. The subscriber is not told of
        // a set; a test that wants this calls notify.
        value = sent;
        lastSent = sent;
        ++sets;
        onSuccess();
    }

    std::error_code subscribe(std::function<void(T)> const& callback) const override {
        if (throws) throw std::out_of_range("scripted property");
        if (failure) return failure;
        if (notSubscribable) return make_error_code(live::remote::errc::propertyNotSubscribable);
        // There is one slot, so a second subscription replaces the first. The callback is not
        // called with the current value on subscribing.
        subscriber = callback;
        return {};
    }
    // Looks at no switch, so a subscription can be ended even while the property fails or throws.
    void unsubscribe() const override { subscriber = nullptr; }

    // Calls the subscriber, if any, on the calling thread.
    void notify(T const& changed) const {
        // The changed value is passed on but not stored: with value 50, notify(47) hands 47 to the
        // subscriber while get still answers 50. A test that needs both to agree sets value as
        // well.
        if (subscriber) subscriber(changed);
    }

    T value{};
    // Kept apart from value, so a test can overwrite value and still see what the code under test
    // sent. Before the first successful set it is a value-initialised T, such as 0 for an int, so
    // check sets to tell that from a sent 0.
    T lastSent{};
    // Mutable because the interface declares subscribe and unsubscribe const.
    mutable std::function<void(T)> subscriber;
};

// Follows only throws and failure from the shared switches; available, readOnly and
// notSubscribable have no effect on a command, and makeNull works here through the failure it
// sets.
class ScriptedCommand final : public live::remote::Command<void()>, public ScriptedBehaviour {
public:
    bool isAvailable() const override { return true; }
    using live::remote::Command<void()>::execute;
    void execute(std::function<void()> const& onSuccess, std::function<void(std::error_code)> const& onError) override {
        if (throws) throw std::out_of_range("scripted command");
        if (failure) {
            onError(failure);
            return;
        }
        ++sets;
        onSuccess();
    }
};

// The interface gives out const references, through which set cannot be called. A test scripts the
// readings through the public members instead, for example by changing percent.value.
class ScriptedBattery final : public live::remote::Battery {
public:
    live::remote::Property<int> const& percentage() const override { return percent; }
    live::remote::Property<ChargingState> const& chargingState() const override { return charging; }

    ScriptedProperty<int> percent{50};
    ScriptedProperty<ChargingState> charging{ChargingState::noCharging};
};

class ScriptedCalibration final : public live::remote::Calibration {
public:
    // Running the command only counts it. The NUC state and the shutter state stay as they are
    // until the test changes them.
    live::remote::Command<void()>& nuc() override { return nucCommand; }
    live::remote::Property<NucState> const& nucState() const override { return nucStateValue; }
    live::remote::Property<ShutterState> const& shutterState() const override { return shutter; }
    live::remote::Property<std::chrono::seconds>& nucInterval() override { return interval; }

    ScriptedCommand nucCommand;
    ScriptedProperty<NucState> nucStateValue{NucState::validRad};
    ScriptedProperty<ShutterState> shutter{ShutterState::off};
    ScriptedProperty<std::chrono::seconds> interval{std::chrono::seconds(30)};
};

class ScriptedSystem final : public live::remote::System {
public:
    live::remote::Property<bool> const& isSystemUp() const override { return up; }
    live::remote::Property<std::tm>& time() override { return clock; }
    live::remote::Property<std::string>& timeZoneName() override { return zone; }

    ScriptedProperty<bool> up{true};
    // Starts with every field zero, so a test that compares times gives it a value first.
    ScriptedProperty<std::tm> clock;
    ScriptedProperty<std::string> zone{std::string("CET")};
};

class ScriptedFocus final : public live::remote::Focus {
public:
    live::remote::Command<void()>& autofocus() override { return autofocusCommand; }
    // These three commands have no scripted member. Reaching one throws std::logic_error, which
    // differs from the std::out_of_range of a property scripted to throw, so a test can tell the
    // two apart.
    live::remote::Command<void(int)>& distanceStartIncrease() override { throw std::logic_error("not scripted"); }
    live::remote::Command<void(int)>& distanceStartDecrease() override { throw std::logic_error("not scripted"); }
    live::remote::Command<void()>& distanceStop() override { throw std::logic_error("not scripted"); }
    live::remote::Property<AutoFocusMode>& mode() override { return modeValue; }
    live::remote::Property<double>& absoluteDistance() override { return absolute; }
    live::remote::Property<Distance>& distance() override { return distanceValue; }
    live::remote::Property<int>& position() override { return positionValue; }
    live::remote::Property<CalculationMethod>& calculationMethod() override { return method; }

    ScriptedCommand autofocusCommand;
    ScriptedProperty<AutoFocusMode> modeValue{AutoFocusMode::continuous};
    ScriptedProperty<double> absolute{1.0};
    ScriptedProperty<Distance> distanceValue{Distance::increasing};
    ScriptedProperty<int> positionValue{0};
    ScriptedProperty<CalculationMethod> method{CalculationMethod::laser};
};

class ScriptedTemperatureRange final : public live::remote::TemperatureRange {
public:
    using Ranges = std::vector<live::remote::Range<image::ThermalValue>>;
    live::remote::Property<Ranges> const& ranges() const override { return rangeList; }
    live::remote::Property<int>& selectedIndex() override { return selected; }

    ScriptedProperty<Ranges> rangeList;
    // Starts at 1 while rangeList starts empty, and nothing checks the index against the list. A
    // test that looks up the selected range fills the list first.
    ScriptedProperty<int> selected{1};
};

class ScriptedFusion final : public live::remote::Fusion {
public:
    live::remote::Property<live::remote::ChannelType>& activeChannel() override { return channel; }
    live::remote::Property<Rectangle>& pipWindow() override { return window; }
    live::remote::Property<bool> const& vantixSupported() const override { return vantix; }
    live::remote::Property<bool> const& fusionAlwaysOn() const override { return alwaysOn; }
    live::remote::Property<std::vector<live::remote::DisplayMode>> const& validModes() const override { return modes; }
    live::remote::Property<live::remote::DisplayMode>& displayMode() override { return display; }
    live::remote::Property<live::remote::FusionSpanLevel>& fusionSpanLevel() override { return span; }
    live::remote::Property<live::remote::Range<image::ThermalValue>>& fusionTemperatureRange() override {
        return temperatures;
    }
    live::remote::Property<double>& distance() override { return fusionDistance; }

    ScriptedProperty<live::remote::ChannelType> channel{live::remote::ChannelType::fusion};
    ScriptedProperty<Rectangle> window{Rectangle{10, 20, 160, 120}};
    ScriptedProperty<bool> vantix{true};
    ScriptedProperty<bool> alwaysOn{true};
    // Empty at first and not consulted by display, which accepts a mode that is not listed here.
    ScriptedProperty<std::vector<live::remote::DisplayMode>> modes;
    ScriptedProperty<live::remote::DisplayMode> display{live::remote::DisplayMode::pictureInPicture};
    ScriptedProperty<live::remote::FusionSpanLevel> span{live::remote::FusionSpanLevel::level7};
    ScriptedProperty<live::remote::Range<image::ThermalValue>> temperatures;
    ScriptedProperty<double> fusionDistance{2.5};
};

class ScriptedScale final : public live::remote::Scale {
public:
    live::remote::Property<bool>& autoAdjust() override { return adjust; }
    live::remote::Property<bool>& active() override { return activeValue; }

    ScriptedProperty<bool> adjust{true};
    ScriptedProperty<bool> activeValue{true};
};

class ScriptedOverlay final : public live::remote::Overlay {
public:
    live::remote::Property<bool>& hide() override { return hidden; }

    ScriptedProperty<bool> hidden{true};
};

class ScriptedPalette final : public live::remote::Palette {
public:
    live::remote::Property<live::remote::RemotePalette>& currentPalette() override { return current; }
    live::remote::Property<std::vector<live::remote::RemotePalette>> const& availablePalettes() const override {
        return available;
    }

    // Independent of the list below: setting a palette does not check that it is among the
    // available ones.
    ScriptedProperty<live::remote::RemotePalette> current;
    ScriptedProperty<std::vector<live::remote::RemotePalette>> available;
};

// Every service present unless the test sets its pointer to null.
class ScriptedRemoteControl final : public live::remote::RemoteControl {
public:
    live::remote::Property<live::CameraInformation> const& cameraInformation() const override { return information; }
    live::remote::Property<live::remote::CameraState> const& cameraState() const override { return state; }
    live::remote::Property<bool>& laserOn() override { return laser; }

    live::remote::Battery* getBattery() const override { return batteryService; }
    live::remote::Calibration* getCalibration() const override { return calibrationService; }
    // Always null, as are the measurements and image parameters below, so these services cannot be
    // switched on by a test.
    live::remote::Storage* getStorage() const override { return nullptr; }
    live::remote::System* getSystem() const override { return systemService; }
    live::remote::TemperatureRange* getTemperatureRange() const override { return rangeService; }
    live::remote::Focus* getFocus() const override { return focusService; }
    live::remote::Scale* getScale() const override { return scaleService; }
    live::remote::Overlay* getOverlay() const override { return overlayService; }
    live::remote::Fusion* getFusion() const override { return fusionService; }
    live::remote::Palette* getPalette() const override { return paletteService; }
    live::remote::Measurements* getMeasurements() const override { return nullptr; }
    live::remote::ImageParameters* getImageParameters() const override { return nullptr; }

    ScriptedProperty<live::CameraInformation> information;
    ScriptedProperty<live::remote::CameraState> state{live::remote::CameraState::ready};
    ScriptedProperty<bool> laser{true};

    ScriptedBattery battery;
    ScriptedCalibration calibration;
    ScriptedSystem system;
    ScriptedTemperatureRange range;
    ScriptedFocus focus;
    ScriptedScale scale;
    ScriptedOverlay overlay;
    ScriptedFusion fusion;
    ScriptedPalette palette;

    // Each pointer leads to the member of the same object, so the object has to stay where it was
    // made. Clearing one makes its getter answer null, as for a camera without that service, while
    // the member itself remains and can be put back by assigning its address again.
    ScriptedBattery* batteryService = &battery;
    ScriptedCalibration* calibrationService = &calibration;
    ScriptedSystem* systemService = &system;
    ScriptedTemperatureRange* rangeService = &range;
    ScriptedFocus* focusService = &focus;
    ScriptedScale* scaleService = &scale;
    ScriptedOverlay* overlayService = &overlay;
    ScriptedFusion* fusionService = &fusion;
    ScriptedPalette* paletteService = &palette;
};

// The call operator is only declared here. With the default deleter, each source that destroys the
// pointer would compile the destructor of the whole remote control itself.
struct ScriptedRemoteControlDeleter {
    void operator()(ScriptedRemoteControl* remote) const;
};
using ScriptedRemoteControlPtr = std::unique_ptr<ScriptedRemoteControl, ScriptedRemoteControlDeleter>;

// The caller owns the result, which the pointer's deleter destroys.
ScriptedRemoteControlPtr makeScriptedRemoteControl();

// The scripted remote control as the camera peer of the remote-control tests' fixture.
class ScriptedCameraPeer final {
public:
    // Answers the scripted type rather than the interface, so the fixture can pass its address as
    // a remote control while a test reaches the scripted members through the same call. The
    // reference is valid as long as the peer lives.
    ScriptedRemoteControl& remoteControl() { return *remote_; }

private:
    // Made by the initializer, so the peer can be default-constructed, as the fixture does with
    // its camera member.
    ScriptedRemoteControlPtr remote_ = makeScriptedRemoteControl();
};

}  // namespace quarn::testing
