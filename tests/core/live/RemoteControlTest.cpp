/*
 * Checks the remote-control interface partly while compiling and partly at run time. Static
 * assertions inspect the types that accessors return and require that a const service hands out
 * properties without a usable set. The run-time tests then query one KestroCamera through its
 * control, send sample values through LocalProperty and NullProperty, and compare enumerator and
 * channel-type texts with tables. The assertions execute nothing, so their helper functions are
 * declared without bodies; each test builds its own objects.
 */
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
#include "core/live/Identity.h"
#include "core/live/kestro/KestroCamera.h"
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
// Chosen when Ref has a set that accepts the property's own value type, which remoteControlValueOf
// deduces from the Property<T> base. On a const reference the non-const set cannot be called,
// substitution fails without an error, and the false case above remains.
template <typename Ref>
struct RemoteControlAcceptsSet<
    Ref, std::void_t<decltype(std::declval<Ref>().set(remoteControlValueOf(std::declval<Ref>())))>>
    : std::true_type {};

// True for a property reference that can be read and watched but not written.
template <typename Ref>
constexpr bool isRemoteReadOnlyAccess() {
    // The reference has to be stripped before the const test, because std::is_const_v of a
    // reference type is false even for T const&. An accessor that returned a property by value
    // would fail the first condition.
    return std::is_lvalue_reference_v<Ref> && std::is_const_v<std::remove_reference_t<Ref>> &&
           !RemoteControlAcceptsSet<Ref>::value;
}

// Has no body because it is named inside decltype alone. It supplies a const lvalue of a service
// without constructing one, so overload resolution picks the const accessors.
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
// Pointers to non-const: constness of the control does not carry over to its services, so a holder
// of a RemoteControl const& can still change settings through them.
static_assert(std::is_same_v<decltype(constRemoteService<RemoteControl>().getMeasurements()), Measurements*>);

// --- The remote control of the phone-attached camera, as one implementation ------------------

TEST(RemoteControlInterface, ServicesAndPropertiesAreTheSameObjectsOnEveryCall) {
    Identity identity;
    identity.communicationInterface = CommunicationInterface::emulator;
    identity.cameraType = CameraType::kestro;
    KestroCamera camera(identity);
    // The device's report fills the identification and the state.
    TWPDeviceWrapper::DeviceInformation information;
    information.serialNumberBoard = "X06";
    // The test plays the device by making this call itself. It has to precede the reads below,
    // which expect the ready state and the camera's name.
    camera.TWPDeviceDidConnect(information);
    RemoteControl& control = *camera.getRemoteControl();
    RemoteControl const& constControl = control;

    // Addresses are compared rather than values: an accessor that built a new object per call
    // would fail even with equal contents.
    EXPECT_EQ(constControl.getBattery(), constControl.getBattery());
    EXPECT_EQ(&constControl.cameraState(), &control.cameraState());
    EXPECT_EQ(&control.getFusion()->distance(), &control.getFusion()->distance());
    EXPECT_EQ(constControl.cameraState().getSync().value(), CameraState::ready);
    EXPECT_EQ(constControl.cameraInformation().getSync().value().name, "Kestro");

    // Services that the camera lacks are null; a lacking setting is a null property.
    EXPECT_EQ(constControl.getStorage(), nullptr);
    EXPECT_EQ(constControl.getMeasurements(), nullptr);
    EXPECT_EQ(constControl.getImageParameters(), nullptr);
    EXPECT_FALSE(control.laserOn().isAvailable());
    // Here the service exists but one of its settings does not: getFusion() is usable, and reading
    // displayMode() reports an error code instead of a value.
    EXPECT_EQ(control.getFusion()->displayMode().getSync().error(), make_error_code(errc::propertyNotSupported));
    EXPECT_EQ(control.getFusion()->distance().setSync(2.25), std::error_code());
    EXPECT_EQ(control.getFusion()->distance().getSync().value(), 2.25);
}

// --- Every value type of the services through the in-process properties --------------------

template <typename T>
void roundTripRemoteValue(T const& value) {
    // Instantiates both property kinds for T, so a type that they cannot carry already fails to
    // compile. At run time the error codes are checked; the value read back is not compared, so
    // the test itself asks no operator== of T.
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
    // The tuple keeps the elements' separate types, which an array could not. The text is wrapped
    // in std::string because make_tuple would turn a bare literal into char const*.
    auto const values = std::make_tuple(
        true, 7, 2.5, std::string("Europe/Oslo"), clock, std::chrono::seconds(600), warm, quarn::Rectangle{1, 2, 3, 4},
        CameraInformation{}, CameraState::notReady, Battery::ChargingState::faultHeat, Calibration::NucState::desired,
        Calibration::ShutterState::nuc, ChannelType::fusion, DisplayMode::pictureInPicture, FusionSpanLevel::level7,
        Focus::AutoFocusMode::continuous, Focus::CalculationMethod::laser, Focus::Distance::stopped, iron,
        Range<ThermalValue>{warm, warm}, std::vector<DisplayMode>{DisplayMode::vantix},
        std::vector<RemotePalette>{iron, iron}, std::vector<Range<ThermalValue>>{{warm, warm}});
    // Unpacks the tuple and calls the helper once per element, left to right, deducing T anew each
    // time. A further type is covered by adding a value to the tuple.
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
    // Rows tie numbers to names, so reordering an enumeration fails here. Each group also takes
    // the first number past its last name (11, 6 and 8) and a negative one. The lowest 32-bit
    // value is spelled -2147483647 - 1 because the literal 2147483648 does not fit in a 32-bit
    // int.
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
    // to_string has to give the same texts as streaming, for a named value and for a number
    // without a name.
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
    // Empty braces for expected mean that the text must be refused. The refused rows are empty or
    // differ from an accepted text in case or in a blank at one end, so neither case folding nor
    // trimming may happen.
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
        // The quotes make leading and trailing blanks visible in a failure message.
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        auto const parsed = parseChannelType(c.text);
        // ASSERT leaves the test on a mismatch; going on could call value() on an empty optional.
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
            // The number is spelled out, so renumbering the code fails here; the category is
            // checked as well because equal numbers in different categories are different errors.
            EXPECT_EQ(e.code().value(), 6);
        }
    }
}

}  // namespace
}  // namespace quarn::live::remote
