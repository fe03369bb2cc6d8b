#include "core/live/remote/RemoteControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/live/Errors.h"
#include "core/live/remote/LocalCommand.h"
#include "core/live/remote/LocalProperty.h"
#include "quarn/tools/ToOstreamString.h"

namespace quarn::live::remote {
namespace {

// --- Read-only access through const accessors -------------------------------------------

template <typename T>
T remoteControlValueOf(Property<T> const&);

template <typename Ref, typename = void>
struct RemoteControlAcceptsSet : std::false_type {};
template <typename Ref>
struct RemoteControlAcceptsSet<
    Ref, std::void_t<decltype(std::declval<Ref>().set(remoteControlValueOf(std::declval<Ref>())))>>
    : std::true_type {};

// True for a property reference that can be read and watched but not written.
template <typename Ref>
constexpr bool isRemoteReadOnlyAccess() {
    return std::is_lvalue_reference_v<Ref> && std::is_const_v<std::remove_reference_t<Ref>> &&
           !RemoteControlAcceptsSet<Ref>::value;
}

template <typename Service>
Service const& constRemoteService();

// The detector is not vacuous: a modifiable accessor does reach set.
static_assert(RemoteControlAcceptsSet<decltype(std::declval<RemoteControl&>().laserOn())>::value);
static_assert(!isRemoteReadOnlyAccess<decltype(std::declval<Fusion&>().displayMode())>());

static_assert(isRemoteReadOnlyAccess<decltype(constRemoteService<RemoteControl>().cameraInformation())>());
static_assert(isRemoteReadOnlyAccess<decltype(constRemoteService<RemoteControl>().cameraState())>());
static_assert(isRemoteReadOnlyAccess<decltype(constRemoteService<Battery>().percentage())>());
static_assert(isRemoteReadOnlyAccess<decltype(constRemoteService<Battery>().chargingState())>());
static_assert(isRemoteReadOnlyAccess<decltype(constRemoteService<Calibration>().nucState())>());
static_assert(isRemoteReadOnlyAccess<decltype(constRemoteService<Calibration>().shutterState())>());
static_assert(isRemoteReadOnlyAccess<decltype(constRemoteService<System>().isSystemUp())>());
static_assert(isRemoteReadOnlyAccess<decltype(constRemoteService<TemperatureRange>().ranges())>());
static_assert(isRemoteReadOnlyAccess<decltype(constRemoteService<Fusion>().vantixSupported())>());
static_assert(isRemoteReadOnlyAccess<decltype(constRemoteService<Fusion>().fusionAlwaysOn())>());
static_assert(isRemoteReadOnlyAccess<decltype(constRemoteService<Fusion>().validModes())>());
static_assert(isRemoteReadOnlyAccess<decltype(constRemoteService<Palette>().availablePalettes())>());
static_assert(isRemoteReadOnlyAccess<decltype(constRemoteService<Storage>().imagesStorage())>());
static_assert(isRemoteReadOnlyAccess<decltype(constRemoteService<Storage>().lastStoredImage())>());
static_assert(isRemoteReadOnlyAccess<decltype(constRemoteService<Storage>().basePathStorage())>());
static_assert(isRemoteReadOnlyAccess<decltype(constRemoteService<Storage>().pathTo(import::Location::active))>());

// Service getters are const and hand out modifiable services.
static_assert(std::is_same_v<decltype(constRemoteService<RemoteControl>().getFusion()), Fusion*>);
static_assert(std::is_same_v<decltype(constRemoteService<RemoteControl>().getMeasurements()), Measurements*>);

// --- A remote control shaped like a phone-attached camera's --------------------------------

class KestroLikeBattery : public Battery {
public:
    Property<int> const& percentage() const override { return percentage_; }
    Property<ChargingState> const& chargingState() const override { return chargingState_; }

private:
    LocalProperty<int> percentage_{80};
    LocalProperty<ChargingState> chargingState_{ChargingState::managedCharging};
};

class KestroLikeFusion : public Fusion {
public:
    Property<ChannelType>& activeChannel() override { return channel_; }
    Property<quarn::Rectangle>& pipWindow() override { return pipWindow_; }
    Property<bool> const& vantixSupported() const override { return flag_; }
    Property<bool> const& fusionAlwaysOn() const override { return flag_; }
    Property<std::vector<DisplayMode>> const& validModes() const override { return validModes_; }
    Property<DisplayMode>& displayMode() override { return displayMode_; }
    Property<FusionSpanLevel>& fusionSpanLevel() override { return spanLevel_; }
    Property<Range<quarn::image::ThermalValue>>& fusionTemperatureRange() override { return range_; }
    Property<double>& distance() override { return distance_; }

private:
    NullProperty<ChannelType> channel_;
    NullProperty<quarn::Rectangle> pipWindow_;
    NullProperty<bool> flag_;
    NullProperty<std::vector<DisplayMode>> validModes_;
    NullProperty<DisplayMode> displayMode_;
    NullProperty<FusionSpanLevel> spanLevel_;
    NullProperty<Range<quarn::image::ThermalValue>> range_;
    LocalProperty<double> distance_{1.5};
};

class KestroLikeRemoteControl : public RemoteControl {
public:
    Property<CameraInformation> const& cameraInformation() const override { return information_; }
    Property<CameraState> const& cameraState() const override { return state_; }
    Property<bool>& laserOn() override { return laser_; }

    Battery* getBattery() const override { return &battery_; }
    Calibration* getCalibration() const override { return nullptr; }
    Storage* getStorage() const override { return nullptr; }
    System* getSystem() const override { return nullptr; }
    TemperatureRange* getTemperatureRange() const override { return nullptr; }
    Focus* getFocus() const override { return nullptr; }
    Scale* getScale() const override { return nullptr; }
    Overlay* getOverlay() const override { return nullptr; }
    Fusion* getFusion() const override { return &fusion_; }
    Palette* getPalette() const override { return nullptr; }
    Measurements* getMeasurements() const override { return nullptr; }
    ImageParameters* getImageParameters() const override { return nullptr; }

private:
    LocalProperty<CameraInformation> information_{CameraInformation{}};
    LocalProperty<CameraState> state_{CameraState::ready};
    NullProperty<bool> laser_;
    mutable KestroLikeBattery battery_;
    mutable KestroLikeFusion fusion_;
};

TEST(RemoteControlInterface, ServicesAndPropertiesAreTheSameObjectsOnEveryCall) {
    KestroLikeRemoteControl control;
    RemoteControl const& constControl = control;

    EXPECT_EQ(constControl.getBattery(), constControl.getBattery());
    EXPECT_EQ(&constControl.cameraState(), &control.cameraState());
    EXPECT_EQ(&control.getFusion()->distance(), &control.getFusion()->distance());
    EXPECT_EQ(constControl.cameraState().getSync().value(), CameraState::ready);
    EXPECT_EQ(constControl.cameraInformation().getSync().value().name, "Unknown");

    // Services that the camera lacks are null; a lacking setting is a null property.
    EXPECT_EQ(constControl.getStorage(), nullptr);
    EXPECT_EQ(constControl.getMeasurements(), nullptr);
    EXPECT_EQ(constControl.getImageParameters(), nullptr);
    EXPECT_FALSE(control.laserOn().isAvailable());
    EXPECT_EQ(control.getFusion()->displayMode().getSync().error(), make_error_code(errc::propertyNotSupported));
    EXPECT_EQ(control.getFusion()->distance().setSync(2.25), std::error_code());
    EXPECT_EQ(control.getFusion()->distance().getSync().value(), 2.25);
}

// --- Every value type of the services through the in-process properties --------------------

template <typename T>
void roundTripRemoteValue(T const& value) {
    LocalProperty<T> property;
    EXPECT_EQ(property.setSync(value), std::error_code());
    EXPECT_FALSE(property.getSync().error());
    NullProperty<T> missing;
    EXPECT_EQ(missing.getSync().error(), make_error_code(errc::propertyNotSupported));
}

TEST(RemoteControlInterface, EveryValueTypeTravelsThroughLocalAndNullProperties) {
    using quarn::image::ThermalValue;
    auto const warm = ThermalValue(40.0, quarn::image::TemperatureUnit::celsius);
    RemotePalette const iron{"iron", true, {import::Location::root, "/palettes/iron.pal"}};
    std::tm clock{};
    clock.tm_year = 126;
    auto const values = std::make_tuple(
        true, 7, 2.5, std::string("Europe/Oslo"), clock, std::chrono::seconds(600), warm, quarn::Rectangle{1, 2, 3, 4},
        CameraInformation{}, CameraState::notReady, Battery::ChargingState::faultHeat, Calibration::NucState::desired,
        Calibration::ShutterState::nuc, ChannelType::fusion, DisplayMode::pictureInPicture, FusionSpanLevel::level7,
        Focus::AutoFocusMode::continuous, Focus::CalculationMethod::laser, Focus::Distance::stopped, iron,
        Range<ThermalValue>{warm, warm}, std::vector<DisplayMode>{DisplayMode::vantix},
        std::vector<RemotePalette>{iron, iron}, std::vector<Range<ThermalValue>>{{warm, warm}});
    std::apply([](auto const&... each) { (roundTripRemoteValue(each), ...); }, values);
    roundTripRemoteValue(quarn::Point{3, 4});
    roundTripRemoteValue(quarn::Circle{3, 4, 5});
    roundTripRemoteValue(quarn::Line{});
    roundTripRemoteValue(std::vector<MeasurementLine>{{-1}, {1}});
}

// --- Printers ------------------------------------------------------------------------------

TEST(RemoteValuePrinters, WriteEnumeratorNamesAndUnknownNumbers) {
    struct Case {
        std::string printed;
        std::string expected;
    };
    auto charging = [](std::int32_t value) { return toOstreamString(static_cast<Battery::ChargingState>(value)); };
    auto shutter = [](std::int32_t value) { return toOstreamString(static_cast<Calibration::ShutterState>(value)); };
    auto nuc = [](std::int32_t value) { return toOstreamString(static_cast<Calibration::NucState>(value)); };
    Case const cases[] = {
        {charging(0), "ChargingState::developer"},
        {charging(1), "ChargingState::noCharging"},
        {charging(2), "ChargingState::managedCharging"},
        {charging(3), "ChargingState::chargingSmartPhone"},
        {charging(4), "ChargingState::fault"},
        {charging(5), "ChargingState::faultHeat"},
        {charging(6), "ChargingState::faultBadCharger"},
        {charging(7), "ChargingState::chargingSmartPhoneFaultHeat"},
        {charging(8), "ChargingState::managedChargingOnly"},
        {charging(9), "ChargingState::chargingSmartPhoneOnly"},
        {charging(10), "ChargingState::bad"},
        {charging(11), "unknown ChargingState 11"},
        {charging(-1), "unknown ChargingState -1"},
        {shutter(0), "ShutterState::invalid"},
        {shutter(1), "ShutterState::off"},
        {shutter(2), "ShutterState::on"},
        {shutter(3), "ShutterState::nuc"},
        {shutter(4), "ShutterState::bad"},
        {shutter(5), "ShutterState::unknown"},
        {shutter(6), "unknown ShutterState 6"},
        {shutter(-2147483647 - 1), "unknown ShutterState -2147483648"},
        {nuc(0), "NucState::invalid"},
        {nuc(1), "NucState::progress"},
        {nuc(2), "NucState::validRad"},
        {nuc(3), "NucState::validImg"},
        {nuc(4), "NucState::desired"},
        {nuc(5), "NucState::radApprox"},
        {nuc(6), "NucState::bad"},
        {nuc(7), "NucState::unknown"},
        {nuc(8), "unknown NucState 8"},
        {nuc(-3), "unknown NucState -3"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.printed, c.expected);
    }
    EXPECT_EQ(to_string(Battery::ChargingState::chargingSmartPhoneFaultHeat),
              "ChargingState::chargingSmartPhoneFaultHeat");
    EXPECT_EQ(to_string(static_cast<Battery::ChargingState>(12)), "unknown ChargingState 12");
}

// --- Channel-type texts --------------------------------------------------------------------

TEST(ChannelTypeText, ParsesOnlyTheExactTexts) {
    struct Case {
        char const* text;
        quarn::optional<ChannelType> expected;
    };
    Case const cases[] = {
        {"IR", ChannelType::ir},
        {"VISUAL", ChannelType::visual},
        {"FUSION", ChannelType::fusion},
        {"ir", {}},
        {"IR ", {}},
        {" IR", {}},
        {"Fusion", {}},
        {"", {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        auto const parsed = parseChannelType(c.text);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (!parsed.has_value()) {
            try {
                toChannelType(c.text);
                ADD_FAILURE() << "no exception";
            } catch (std::system_error const& e) {
                EXPECT_EQ(e.code(), make_error_code(errc::unexpectedPropertyState));
            }
            continue;
        }
        EXPECT_EQ(parsed.value(), c.expected.value());
        EXPECT_EQ(toChannelType(c.text), c.expected.value());
        EXPECT_EQ(fromChannelType(c.expected.value()), c.text);
    }
}

TEST(ChannelTypeText, RefusesToWriteAValueWithoutText) {
    for (std::int32_t value : {3, -1}) {
        SCOPED_TRACE(value);
        try {
            fromChannelType(static_cast<ChannelType>(value));
            ADD_FAILURE() << "no exception";
        } catch (std::system_error const& e) {
            EXPECT_EQ(e.code().category(), remote_error_category());
            EXPECT_EQ(e.code().value(), 6);
        }
    }
}

}  // namespace
}  // namespace quarn::live::remote
