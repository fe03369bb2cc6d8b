// The services of a network camera's remote control against the simulated camera on loopback:
// battery, camera state, system start-up and clock, camera information, laser, calibration,
// focus, scale, overlay, object parameters and the measuring ranges in both selection modes.
// Write orders are checked on the camera's journal.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/live/Errors.h"
#include "core/live/restree/ResTreeCameraInformation.h"
#include "core/live/restree/ResTreeFusionAdapters.h"
#include "core/live/restree/ResTreeProperty.h"
#include "core/live/restree/ResTreePropertyTime.h"
#include "core/live/restree/ResTreeRemoteControlBase.h"
#include "core/live/restree/ResTreeTemperatureRanges.h"
#include "core/utilities/DateTime.h"
#include "tests/core/live/network/ConnectedSimulatedCamera.h"
#include "tests/core/live/network/SimulatedCameraServices.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"

namespace {

using quarn::image::TemperatureUnit;
using quarn::image::ThermalValue;
using quarn::live::remote::Battery;
using quarn::live::remote::Calibration;
using quarn::live::remote::CameraState;
using quarn::live::remote::Focus;
using quarn::testing::eventually;
using quarn::testing::network::SimulatedConnection;
using quarn::testing::network::SimulatedNetworkCamera;
using quarn::testing::network::SimulatedResource;
namespace sim = quarn::testing::network;

// The unqualified call finds the make_error_code that belongs to the remote enum, so the tests
// compare exact codes and not just equivalent conditions.
std::error_code remoteCode(quarn::live::remote::errc code) { return make_error_code(code); }
std::error_code invalidArgument() { return std::make_error_code(std::errc::invalid_argument); }

using quarn::testing::network::ascii;
using quarn::testing::network::boolean;
using quarn::testing::network::ConnectedCamera;
using quarn::testing::network::integer;
using quarn::testing::network::real;

// ---- Operations on the adapters' own types ----

// Whether set, subscribe and unsubscribe can be called on the adapter's own type, as on the
// interface it implements.
template <typename A, typename T, typename = void>
struct PublicSet : std::false_type {};
// This specialization is picked when the three-argument set compiles from outside the class. If
// set is private, or hidden by another function of the same name in the adapter, substitution
// fails and the primary template answers false.
template <typename A, typename T>
struct PublicSet<A, T,
                 std::void_t<decltype(std::declval<A&>().set(std::declval<T const&>(), std::function<void()>(),
                                                              std::function<void(std::error_code)>()))>>
    : std::true_type {};
// Kept apart from PublicSet, because an adapter may offer writes on its own type without offering
// subscriptions there.
template <typename A, typename T, typename = void>
struct PublicSubscriptions : std::false_type {};
// Both calls are made on a const adapter, so a subscribe or unsubscribe that is not const counts
// as missing. One of the two failing is enough for false.
template <typename A, typename T>
struct PublicSubscriptions<A, T,
                           std::void_t<decltype(std::declval<A const&>().subscribe(std::function<void(T)>())),
                                       decltype(std::declval<A const&>().unsubscribe())>> : std::true_type {};

namespace remote = quarn::live::remote;
// These checks run at compile time, so an adapter that loses a public operation breaks the build
// of this test and not one of its runs.
static_assert(PublicSet<remote::ResTreePropertyTime, std::tm>::value);
static_assert(PublicSet<remote::ResTreePropertyTimeZoneName, std::string>::value);
static_assert(PublicSet<remote::ResTreePropertyLaserOn, bool>::value);
static_assert(PublicSet<remote::ResTreeTemperatureRangeIndex, int>::value);
static_assert(PublicSubscriptions<remote::ResTreeTemperatureRangeIndex, int>::value);
static_assert(PublicSet<remote::ResTreePropertyStreamChannel, remote::ChannelType>::value);
static_assert(PublicSubscriptions<remote::ResTreePropertyStreamChannel, remote::ChannelType>::value);
static_assert(PublicSet<remote::ResTreePropertyPipRectangle, quarn::Rectangle>::value);
static_assert(PublicSet<remote::ResTreePropertyDisplayMode, remote::DisplayMode>::value);
static_assert(PublicSet<remote::ResTreePropertyFusionRange, remote::Range<ThermalValue>>::value);

// ---- Read conversions ----

TEST(NetworkCameraServices, CameraStateBatteryAndCalibrationStatesFollowTheirTables) {
    ConnectedCamera device(sim::cameraSettingsResources());
    auto& remote = device.remote();
    // One row writes a raw camera value and reads it back through the service. The results are
    // ints so that enums of different types and a bool can share the table.
    struct Case {
        char const* path;
        VREX::CResourceValue value;
        std::function<int()> read;
        int expected;
    };
    // Each reader goes through the public service and casts the result, so the conversion under
    // test takes part in each read.
    auto cameraState = [&] { return static_cast<int>(remote.cameraState().getSync().value()); };
    auto charging = [&] { return static_cast<int>(remote.getBattery()->chargingState().getSync().value()); };
    auto nucState = [&] { return static_cast<int>(remote.getCalibration()->nucState().getSync().value()); };
    auto shutter = [&] { return static_cast<int>(remote.getCalibration()->shutterState().getSync().value()); };
    auto adjusting = [&] { return static_cast<int>(remote.getScale()->autoAdjust().getSync().value()); };
    // For the cooler 0 and 2 both mean ready, 1 means notReady, and 3 and -1 fall to unknown. The
    // calibration status reads as progress for 1 and as validRad for 0 and -3. The adjust mode has
    // to match "auto" exactly: a capital letter or a trailing blank already reads as off.
    Case const cases[] = {
        {".system.cooler.state", VREX::CResourceValue(3), cameraState, static_cast<int>(CameraState::unknown)},
        {".system.cooler.state", VREX::CResourceValue(-1), cameraState, static_cast<int>(CameraState::unknown)},
        {".system.cooler.state", VREX::CResourceValue(0), cameraState, static_cast<int>(CameraState::ready)},
        {".system.cooler.state", VREX::CResourceValue(1), cameraState, static_cast<int>(CameraState::notReady)},
        {".system.cooler.state", VREX::CResourceValue(2), cameraState, static_cast<int>(CameraState::ready)},
        {".power.states.charge", VREX::CResourceValue(true), charging,
         static_cast<int>(Battery::ChargingState::managedCharging)},
        {".power.states.charge", VREX::CResourceValue(false), charging,
         static_cast<int>(Battery::ChargingState::noCharging)},
        {".image.services.nuc.status", VREX::CResourceValue(1), nucState,
         static_cast<int>(Calibration::NucState::progress)},
        {".image.services.nuc.status", VREX::CResourceValue(0), nucState,
         static_cast<int>(Calibration::NucState::validRad)},
        {".image.services.nuc.status", VREX::CResourceValue(-3), nucState,
         static_cast<int>(Calibration::NucState::validRad)},
        {".tcomp.services.autoNuc.active", VREX::CResourceValue(true), shutter,
         static_cast<int>(Calibration::ShutterState::on)},
        {".tcomp.services.autoNuc.active", VREX::CResourceValue(false), shutter,
         static_cast<int>(Calibration::ShutterState::off)},
        {".image.contadj.adjMode", VREX::CResourceValue("auto"), adjusting, 1},
        {".image.contadj.adjMode", VREX::CResourceValue("Auto"), adjusting, 0},
        {".image.contadj.adjMode", VREX::CResourceValue("auto "), adjusting, 0},
        {".image.contadj.adjMode", VREX::CResourceValue(""), adjusting, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " = " + std::to_string(c.expected));
        // The value is set at the camera itself and not through the client, so nothing but the
        // read conversion is tested. A result of 0 means the camera took the value.
        ASSERT_EQ(device.camera.write(c.path, c.value), 0u);
        EXPECT_EQ(c.read(), c.expected);
    }
    // The percentage is handed on unclamped.
    EXPECT_EQ(remote.getBattery()->percentage().getSync().value(), 150);
}

TEST(NetworkCameraServices, NucIntervalTruncatesToWholeSecondsAndWritesTheCountAsADouble) {
    ConnectedCamera device(sim::cameraSettingsResources());
    auto& interval = device.remote().getCalibration()->nucInterval();
    struct Case {
        double camera;
        long long seconds;
    };
    // The fraction is cut toward zero, so 59.99 gives 59 and -0.5 gives 0. What lies beyond the
    // 32-bit range stops at its ends: 3e9 + 0.7 gives 2147483647 and -1e30 gives -2147483648. NaN
    // gives 0. The bounds have to be applied before the cast, because casting a double that does
    // not fit an integer type is undefined.
    Case const cases[] = {
        {59.99, 59},
        {-0.5, 0},
        {std::nan(""), 0},
        {2147483647.9, 2147483647},
        {-2147483648.9, -2147483648},
        {3e9 + 0.7, 2147483647},
        {-1e12 - 0.7, -2147483648},
        {1e30, 2147483647},
        {-1e30, -2147483648},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.camera);
        ASSERT_EQ(device.camera.write(".tcomp.services.autoNuc.maxInterval", VREX::CResourceValue(c.camera)), 0u);
        EXPECT_EQ(interval.getSync().value().count(), c.seconds);
    }
    // The count goes out as a floating-point resource, which the journal shows as 120 without a
    // fraction.
    EXPECT_FALSE(interval.setSync(std::chrono::seconds(120)));
    EXPECT_EQ(device.writes().back(), real(".tcomp.services.autoNuc.maxInterval", "120"));
    EXPECT_EQ(interval.subscribe([](std::chrono::seconds) {}),
              remoteCode(quarn::live::remote::errc::propertyNotSubscribable));
}

// ---- Commands and writes ----

TEST(NetworkCameraServices, CommandsWriteTheirResourcesAndMotionReachesTheSpeedNodeWithoutTheLeadingDot) {
    ConnectedCamera device(sim::cameraSettingsResources());
    auto& focus = *device.remote().getFocus();
    auto& calibration = *device.remote().getCalibration();
    // The same command twice has to give two writes; a repeated command is not dropped because the
    // resource already holds true.
    EXPECT_FALSE(calibration.nuc().executeSync());
    EXPECT_FALSE(calibration.nuc().executeSync());
    EXPECT_FALSE(focus.autofocus().executeSync());
    // Decreasing writes the negated speed, so -4 arrives as 4. The direction is read from the sign
    // of that speed, which is why the next line sees an increasing distance.
    EXPECT_FALSE(focus.distanceStartDecrease().executeSync(-4));
    EXPECT_EQ(focus.distance().getSync().value(), Focus::Distance::increasing);
    // Increasing hands its speed on unchanged, 0 included. Stopping has no resource of its own and
    // writes speed 0 as well.
    EXPECT_FALSE(focus.distanceStartIncrease().executeSync(0));
    EXPECT_FALSE(focus.distanceStartIncrease().executeSync(7));
    EXPECT_FALSE(focus.distanceStop().executeSync());
    // The one speed without a negation still reverses the direction: it saturates.
    int const lowest = std::numeric_limits<int>::min();
    int const highest = std::numeric_limits<int>::max();
    EXPECT_FALSE(focus.distanceStartDecrease().executeSync(lowest));
    EXPECT_FALSE(focus.distanceStartDecrease().executeSync(highest));
    EXPECT_FALSE(focus.distanceStartIncrease().executeSync(lowest));
    // The last three entries trace the extremes. Decreasing by the lowest int would need a value
    // one above the highest, so the highest is written; decreasing by the highest gives its exact
    // negation; increasing by the lowest passes through as it is.
    std::vector<std::string> const expected = {
        boolean(".image.services.nuc.commit", true), boolean(".image.services.nuc.commit", true),
        boolean(".system.focus.autofull", true),     integer(".system.focus.speed", 4),
        integer(".system.focus.speed", 0),           integer(".system.focus.speed", 7),
        integer(".system.focus.speed", 0),           integer(".system.focus.speed", highest),
        integer(".system.focus.speed", -highest),    integer(".system.focus.speed", lowest),
    };
    EXPECT_EQ(device.writes(), expected);
}

TEST(NetworkCameraServices, FocusConversionsReadWithWarningsAndRefuseValuesOutsideTheirTables) {
    ConnectedCamera device(sim::cameraSettingsResources());
    auto& focus = *device.remote().getFocus();
    // Taking the captured lines empties the capture, so that warnings logged before this point do
    // not enter the comparison below.
    quarn::filterChain::test::LogCapture::instance().take();

    // "Continuous" differs from the known "continuous" by one capital letter and is therefore
    // unknown. An unknown text is no read error: the default comes back and a warning is logged.
    ASSERT_EQ(device.camera.write(".system.focus.mode", VREX::CResourceValue("Continuous")), 0u);
    EXPECT_EQ(focus.mode().getSync().value(), Focus::AutoFocusMode::normal);
    ASSERT_EQ(device.camera.write(".system.focus.oneShotMode", VREX::CResourceValue("automatic")), 0u);
    EXPECT_EQ(focus.calculationMethod().getSync().value(), Focus::CalculationMethod::bestEffort);
    // A camera text that holds a line break stays on the warning's one line.
    ASSERT_EQ(device.camera.write(".system.focus.mode", VREX::CResourceValue("x\n[forged]: y")), 0u);
    EXPECT_EQ(focus.mode().getSync().value(), Focus::AutoFocusMode::normal);
    std::vector<quarn::filterChain::test::LogLine> warnings;
    // Lines of other levels are left out, so additional information logged on the way does not
    // break the test. The warnings themselves are compared in full and in order.
    for (auto const& line : quarn::filterChain::test::LogCapture::instance().take()) {
        if (line.level == "warning") warnings.push_back(line);
    }
    // Each message starts with the signature of the converting function, so renaming a converter,
    // moving it to another namespace or changing its parameter alters these texts. The line break
    // in the camera's text comes out as the four characters \x0a.
    std::vector<quarn::filterChain::test::LogLine> const expectedWarnings = {
        {"warning", "[Focus::AutoFocusMode (anonymous namespace)::toAutoFocusMode(const std::string &)]: "
                    "Unexpected Focus::AutoFocusMode string = Continuous, using default = normal"},
        {"warning", "[Focus::CalculationMethod (anonymous namespace)::toFocusCalculationMethod(const std::string &)]: "
                    "Unexpected Focus::CalculationMethod string = automatic, using default = bestEffort/automatic"},
        {"warning", "[Focus::AutoFocusMode (anonymous namespace)::toAutoFocusMode(const std::string &)]: "
                    "Unexpected Focus::AutoFocusMode string = x\\x0a[forged]: y, using default = normal"},
    };
    EXPECT_EQ(warnings, expectedWarnings);

    struct SpeedCase {
        int speed;
        Focus::Distance direction;
    };
    // The sign alone gives the direction on reading: 7 is increasing, -3 decreasing and 0 stopped.
    for (auto const c : {SpeedCase{7, Focus::Distance::increasing}, SpeedCase{-3, Focus::Distance::decreasing},
                         SpeedCase{0, Focus::Distance::stopped}}) {
        SCOPED_TRACE(c.speed);
        ASSERT_EQ(device.camera.write(".system.focus.speed", VREX::CResourceValue(c.speed)), 0u);
        EXPECT_EQ(focus.distance().getSync().value(), c.direction);
    }

    // The journal's length is remembered so that the comparison below starts with the first
    // setSync.
    auto const before = device.writes().size();
    // A direction is written as a speed of one step: increasing is 1, decreasing is -1 and stopped
    // is 0. The size of an earlier speed is not kept.
    EXPECT_FALSE(focus.distance().setSync(Focus::Distance::increasing));
    EXPECT_FALSE(focus.distance().setSync(Focus::Distance::decreasing));
    EXPECT_FALSE(focus.distance().setSync(Focus::Distance::stopped));
    EXPECT_FALSE(focus.mode().setSync(Focus::AutoFocusMode::continuous));
    EXPECT_FALSE(focus.calculationMethod().setSync(Focus::CalculationMethod::laser));
    // A value without a text in the table is refused with invalid_argument. Neither refusal shows
    // up in the five expected writes, so nothing is sent in its place.
    EXPECT_EQ(focus.mode().setSync(static_cast<Focus::AutoFocusMode>(2)), invalidArgument());
    EXPECT_EQ(focus.calculationMethod().setSync(static_cast<Focus::CalculationMethod>(9)), invalidArgument());
    std::vector<std::string> const written = device.writesSince(before);
    std::vector<std::string> const expected = {
        integer(".system.focus.speed", 1), integer(".system.focus.speed", -1), integer(".system.focus.speed", 0),
        ascii(".system.focus.mode", "continuous"), ascii(".system.focus.oneShotMode", "laser"),
    };
    EXPECT_EQ(written, expected);
}

TEST(NetworkCameraServices, ObjectTemperaturesAreWrittenInKelvinAndReadAsKelvin) {
    ConnectedCamera device(sim::cameraSettingsResources());
    auto& parameters = *device.remote().getImageParameters();
    std::string const ambient = ".image.sysimg.basicImgData.objectParams.ambTemp";
    struct Case {
        ThermalValue value;
        char const* written;
    };
    // Celsius is shifted by 273.15, so 20 gives 293.15. Fahrenheit goes through Celsius: (68 - 32)
    // * 5 / 9 is 20 again. Kelvin passes unchanged even with state 0, and a unit outside the enum
    // is taken as kelvin.
    Case const cases[] = {
        {ThermalValue(20.0, TemperatureUnit::celsius), "293.15"},
        {ThermalValue(68.0, TemperatureUnit::fahrenheit), "293.15"},
        {ThermalValue(32.0, TemperatureUnit::fahrenheit), "273.15"},
        {ThermalValue(300.0, TemperatureUnit::kelvin, 0), "300"},
        {ThermalValue(300.0, static_cast<TemperatureUnit>(7)), "300"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.written);
        auto const before = device.writes().size();
        EXPECT_FALSE(parameters.reflectedTemperature().setSync(c.value));
        // One set is one write. The ASSERT also makes sure that back() below looks at this case's
        // entry and not at an older one.
        ASSERT_EQ(device.writes().size(), before + 1);
        EXPECT_EQ(device.writes().back(), real(ambient, c.written));
    }

    // The reading keeps kelvin: 293.15 comes back as it stands and is not turned into the unit of
    // an earlier write. The state of a value that was read is 1.
    ASSERT_EQ(device.camera.write(ambient, VREX::CResourceValue(293.15)), 0u);
    ThermalValue const read = parameters.reflectedTemperature().getSync().value();
    EXPECT_EQ(read.value, 293.15);
    EXPECT_EQ(read.unit, TemperatureUnit::kelvin);
    EXPECT_EQ(read.state, 1);

    // The emissivity has no range check on this side: 5 is written as given.
    EXPECT_FALSE(parameters.emissivity().setSync(5.0));
    EXPECT_EQ(device.writes().back(), real(".image.sysimg.basicImgData.objectParams.emissivity", "5"));
    EXPECT_FALSE(parameters.externalOpticsTemperature().setSync(ThermalValue(0.0, TemperatureUnit::celsius)));
    EXPECT_EQ(device.writes().back(), real(".image.sysimg.basicImgData.objectParams.extOptTemp", "273.15"));
    EXPECT_EQ(parameters.relativeHumidity().getSync().value(), 0.5);
}

TEST(NetworkCameraServices, ScaleOverlayAndTimeZoneWriteTheirResources) {
    ConnectedCamera device(sim::cameraSettingsResources());
    auto& remote = device.remote();
    // The switch is a bool here and a text at the camera: false is written as "manual" and true as
    // "auto", the one text that reads back as on.
    EXPECT_FALSE(remote.getScale()->autoAdjust().setSync(false));
    EXPECT_FALSE(remote.getScale()->autoAdjust().setSync(true));
    EXPECT_FALSE(remote.getScale()->active().setSync(false));
    EXPECT_FALSE(remote.getOverlay()->hide().setSync(true));
    EXPECT_FALSE(remote.getSystem()->timeZoneName().setSync("UTC"));
    EXPECT_EQ(remote.getSystem()->timeZoneName().getSync().value(), "UTC");
    std::vector<std::string> const expected = {
        ascii(".image.contadj.adjMode", "manual"), ascii(".image.contadj.adjMode", "auto"),
        boolean(".image.contadj.active", false), boolean(".ui.userSettings.hideGraphics", true),
        ascii(".system.time.tzname", "UTC"),
    };
    EXPECT_EQ(device.writes(), expected);
}

// ---- Refusals ----

// The interface hands read-only members out as const; a write reaches them only past that.
template <typename T>
void writeThroughConst(quarn::live::remote::Property<T> const& property, T const& value,
                       std::function<void(std::error_code)> const& onError) {
    // Casting the const away is allowed as long as the property object itself was not defined
    // const. The done callback is empty, so a write that succeeds by mistake shows up as a missing
    // refusal.
    const_cast<quarn::live::remote::Property<T>&>(property).set(value, [] {}, onError);
}

TEST(NetworkCameraServices, ReadOnlyMembersRefuseWritesAtOnceAndUnsubscribableOnesRegisterNothing) {
    // The range table is added to the settings because the test also asks for the temperature
    // ranges.
    ConnectedCamera device(sim::joined(sim::cameraSettingsResources(), sim::tmaxRangeResources(sim::threeTMaxRows())));
    auto& remote = device.remote();
    std::vector<std::error_code> refusals;
    // Collects the codes without waiting for anything. The comparison right after the calls holds
    // just if each refusal arrives before set returns.
    auto const refuse = [&](std::error_code code) { refusals.push_back(code); };
    writeThroughConst(remote.getBattery()->percentage(), 50, refuse);
    writeThroughConst(remote.getBattery()->chargingState(), Battery::ChargingState::bad, refuse);
    writeThroughConst(remote.cameraState(), CameraState::ready, refuse);
    writeThroughConst(remote.getSystem()->isSystemUp(), true, refuse);
    writeThroughConst(remote.cameraInformation(), quarn::live::CameraInformation{}, refuse);
    writeThroughConst(remote.getCalibration()->nucState(), Calibration::NucState::bad, refuse);
    writeThroughConst(remote.getCalibration()->shutterState(), Calibration::ShutterState::on, refuse);
    writeThroughConst(remote.getTemperatureRange()->ranges(),
                      std::vector<quarn::live::remote::Range<ThermalValue>>{}, refuse);
    // The eight codes stand for the eight calls above, so a call that gave no answer or two
    // answers is noticed by the length. The empty journal shows that the camera heard nothing.
    EXPECT_EQ(refusals, std::vector<std::error_code>(8, remoteCode(quarn::live::remote::errc::propertyReadOnly)));
    EXPECT_TRUE(device.writes().empty());

    std::error_code const notSubscribable = remoteCode(quarn::live::remote::errc::propertyNotSubscribable);
    auto& focus = *remote.getFocus();
    auto& parameters = *remote.getImageParameters();
    // The subscriptions are made while the array is filled; the codes are compared afterwards in
    // one place.
    std::error_code const codes[] = {
        remote.getSystem()->isSystemUp().subscribe([](bool) {}),
        remote.getSystem()->time().subscribe([](std::tm) {}),
        remote.getSystem()->timeZoneName().subscribe([](std::string) {}),
        remote.cameraInformation().subscribe([](quarn::live::CameraInformation) {}),
        remote.laserOn().subscribe([](bool) {}),
        remote.getTemperatureRange()->ranges().subscribe([](std::vector<quarn::live::remote::Range<ThermalValue>>) {}),
        focus.mode().subscribe([](Focus::AutoFocusMode) {}),
        focus.absoluteDistance().subscribe([](double) {}),
        focus.distance().subscribe([](Focus::Distance) {}),
        focus.position().subscribe([](int) {}),
        focus.calculationMethod().subscribe([](Focus::CalculationMethod) {}),
        remote.getScale()->active().subscribe([](bool) {}),
        remote.getOverlay()->hide().subscribe([](bool) {}),
        parameters.reflectedTemperature().subscribe([](ThermalValue) {}),
        parameters.relativeHumidity().subscribe([](double) {}),
    };
    for (auto const& code : codes) EXPECT_EQ(code, notSubscribable);
    // The returned code alone would not show a registration left behind, so the camera is asked
    // for its number of subscribers on a selection of the paths.
    for (char const* path : {".system.focus.position", ".ui.userSettings.hideGraphics", ".image.contadj.active",
                             ".image.sysimg.basicImgData.objectParams.relHum", ".power.settings.laserEnable"}) {
        EXPECT_EQ(device.camera.subscribers(path), 0u) << path;
    }
    remote.getScale()->autoAdjust().unsubscribe();  // nothing held: nothing happens
}

// ---- Subscriptions ----

TEST(NetworkCameraServices, SubscribedStatesArriveConvertedWhenASecondClientWritesThem) {
    ConnectedCamera device(sim::cameraSettingsResources());
    auto& remote = device.remote();
    // The callbacks store into these while the test polls them, hence the atomics. They start at
    // -1, which for the adjust switch is neither of its two results.
    std::atomic<int> charging{-1}, cooler{-1}, nuc{-1}, shutter{-1}, adjusting{-1};
    ASSERT_FALSE(remote.getBattery()->chargingState().subscribe(
        [&](Battery::ChargingState state) { charging = static_cast<int>(state); }));
    ASSERT_FALSE(remote.cameraState().subscribe([&](CameraState state) { cooler = static_cast<int>(state); }));
    ASSERT_FALSE(remote.getCalibration()->nucState().subscribe(
        [&](Calibration::NucState state) { nuc = static_cast<int>(state); }));
    ASSERT_FALSE(remote.getCalibration()->shutterState().subscribe(
        [&](Calibration::ShutterState state) { shutter = static_cast<int>(state); }));
    ASSERT_FALSE(remote.getScale()->autoAdjust().subscribe([&](bool on) { adjusting = on ? 1 : 0; }));
    // One subscriber per path shows that the five subscriptions are registered with the camera
    // before the second client starts to write.
    for (char const* path : {".power.states.charge", ".system.cooler.state", ".image.services.nuc.status",
                             ".tcomp.services.autoNuc.active", ".image.contadj.adjMode"}) {
        EXPECT_EQ(device.camera.subscribers(path), 1u) << path;
    }

    // A connection of its own makes the writes come from another client, so the values can reach
    // the subscribers by the camera's notifications alone.
    SimulatedConnection writer;
    ASSERT_FALSE(writer.connect());
    using quarn::live::remote::ResTreeProperty;
    // The second client writes raw values through plain properties, past the services'
    // conversions. What the subscribers receive was therefore converted on the receiving side, for
    // example status 4 to progress.
    EXPECT_FALSE(ResTreeProperty<bool>(writer.tree, ".power.states.charge").setSync(false));
    EXPECT_FALSE(ResTreeProperty<int>(writer.tree, ".system.cooler.state").setSync(1));
    EXPECT_FALSE(ResTreeProperty<int>(writer.tree, ".image.services.nuc.status").setSync(4));
    EXPECT_FALSE(ResTreeProperty<bool>(writer.tree, ".tcomp.services.autoNuc.active").setSync(false));
    EXPECT_FALSE(quarn::live::remote::ResTreeTextProperty<quarn::live::remote::Ascii>(writer.tree,
                                                                                      ".image.contadj.adjMode")
                     .setSync("manual"));
    // The five notifications may arrive in any order, so the condition waits until the states hold
    // together.
    EXPECT_TRUE(eventually([&] {
        return charging == static_cast<int>(Battery::ChargingState::noCharging) &&
               cooler == static_cast<int>(CameraState::notReady) &&
               nuc == static_cast<int>(Calibration::NucState::progress) &&
               shutter == static_cast<int>(Calibration::ShutterState::off) && adjusting == 0;
    }));
    // A change made by the camera itself has to arrive too, and it shows that the subscription is
    // still alive after its first notification.
    ASSERT_EQ(device.camera.write(".image.contadj.adjMode", VREX::CResourceValue("auto")), 0u);
    EXPECT_TRUE(eventually([&] { return adjusting == 1; }));
}

// ---- System ----

TEST(NetworkCameraServices, StartUpIsDoneWhenTheCurrentItemReachesTheNumberOfItems) {
    ConnectedCamera device(sim::cameraSettingsResources());
    struct Case {
        int current;
        bool up;
    };
    // The comparison is "at least" and not "equal": item 4 is not enough, 5 completes the
    // start-up, and 6 still counts as up.
    for (auto const c : {Case{4, false}, Case{5, true}, Case{6, true}}) {
        SCOPED_TRACE(c.current);
        ASSERT_EQ(device.camera.write(".appl.startup.status.currentItemNum", VREX::CResourceValue(c.current)), 0u);
        EXPECT_EQ(device.remote().getSystem()->isSystemUp().getSync().value(), c.up);
    }
}

TEST(NetworkCameraServices, ClockReadLocksReadsTheFieldsAndReleases) {
    ConnectedCamera device(sim::cameraSettingsResources());
    std::tm const time = device.remote().getSystem()->time().getSync().value();
    // The fields follow std::tm: the year counts from 1900, so 124 is 2024, and the month counts
    // from 0, so 2 is March.
    EXPECT_EQ(time.tm_year, 124);
    EXPECT_EQ(time.tm_mon, 2);
    EXPECT_EQ(time.tm_mday, 5);
    EXPECT_EQ(time.tm_hour, 14);
    EXPECT_EQ(time.tm_min, 7);
    EXPECT_EQ(time.tm_sec, 9);
    // The weekday and the day of the year are not worked out. 5 March 2024 was a Tuesday, which
    // would be 2 and 64, but both stay 0. The -1 leaves daylight saving time undecided.
    EXPECT_EQ(time.tm_wday, 0);
    EXPECT_EQ(time.tm_yday, 0);
    EXPECT_EQ(time.tm_isdst, -1);
    // Reading the clock writes as well. The fields are read one by one, so the clock is locked
    // around them; otherwise a read across a full hour could join the old hour to the new minute.
    std::vector<std::string> const expected = {ascii(".system.time.control", "LOCKED"),
                                               ascii(".system.time.control", "RUNNING")};
    EXPECT_EQ(device.writes(), expected);
}

TEST(NetworkCameraServices, ClockWriteWritesTheFieldsBetweenLockedAndSet) {
    ConnectedCamera device(sim::cameraSettingsResources());
    // createTm takes calendar values, with December as 12, and the same numbers appear in the
    // journal. Second 60 is passed on as well.
    std::tm time = quarn::dateTime::createTm(2025, 12, 31, 23, 59, 60);
    EXPECT_FALSE(device.remote().getSystem()->time().setSync(time));
    // A write ends with "SET", where a read ends with "RUNNING". The six fields have to lie
    // between "LOCKED" and that last entry, from the year down to the second.
    std::vector<std::string> const expected = {
        ascii(".system.time.control", "LOCKED"), integer(".system.time.year", 2025),
        integer(".system.time.month", 12),       integer(".system.time.day", 31),
        integer(".system.time.hour", 23),        integer(".system.time.min", 59),
        integer(".system.time.sec", 60),         ascii(".system.time.control", "SET"),
    };
    EXPECT_EQ(device.writes(), expected);
}

// The fields go to the camera as given; only a year or month whose camera count would overflow
// int is refused, before anything is written.
TEST(NetworkCameraServices, ClockFieldsAreWrittenAsGivenUnlessTheirCountWouldOverflow) {
    auto const valid = quarn::dateTime::createTm(2024, 3, 5, 14, 7, 9);
    // Each case changes one field of a valid time, named by a pointer to member, so that the
    // outcome can be put down to that field. The written value is not looked at when the path is
    // null.
    struct Case {
        char const* name;
        int std::tm::*field;
        int value;
        char const* path;  // the field's resource, or nullptr when the write is refused
        int written;
    };
    int const intMax = std::numeric_limits<int>::max();
    // The camera's year is tm_year + 1900 and its month is tm_mon + 1. So 69 is written as 1969
    // and a month field of -1 as 0. The largest year that fits is intMax - 1900, which gives
    // intMax exactly; one more overflows, as does intMax for the month.
    Case const cases[] = {
        {"year 1969", &std::tm::tm_year, 69, ".system.time.year", 1969},
        {"month 13", &std::tm::tm_mon, 12, ".system.time.month", 13},
        {"month 0", &std::tm::tm_mon, -1, ".system.time.month", 0},
        {"day 32", &std::tm::tm_mday, 32, ".system.time.day", 32},
        {"minute -1", &std::tm::tm_min, -1, ".system.time.min", -1},
        {"second 61", &std::tm::tm_sec, 61, ".system.time.sec", 61},
        {"largest year", &std::tm::tm_year, intMax - 1900, ".system.time.year", intMax},
        {"year overflow", &std::tm::tm_year, intMax - 1899, nullptr, 0},
        {"month overflow", &std::tm::tm_mon, intMax, nullptr, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new camera for each case gives an empty journal, which the refused cases rely on.
        ConnectedCamera device(sim::cameraSettingsResources());
        std::tm time = valid;
        time.*c.field = c.value;
        std::error_code const result = device.remote().getSystem()->time().setSync(time);
        // A refusal has to come before "LOCKED", otherwise the camera's clock would be left held.
        // The empty journal covers that too.
        if (c.path == nullptr) {
            EXPECT_EQ(result, invalidArgument());
            EXPECT_TRUE(device.writes().empty());
            continue;
        }
        EXPECT_FALSE(result);
        auto const writes = device.writes();
        // Looks for the changed field's entry alone, since the order of a whole write is checked
        // in the test before.
        EXPECT_NE(std::find(writes.begin(), writes.end(), integer(c.path, c.written)), writes.end());
        EXPECT_TRUE(!writes.empty() && writes.back() == ascii(".system.time.control", "SET"));
    }
}

// The clock's bodies run on threads of their own: what a value or done callback throws reaches
// onError as the camera's internal error, an out_of_range included.
TEST(NetworkCameraServices, ClockCallbacksThatThrowOutOfRangeGiveTheInternalError) {
    ConnectedCamera device(sim::cameraSettingsResources());
    auto& clock = device.remote().getSystem()->time();
    auto const outOfRange = [] { throw std::out_of_range("callback"); };
    // The two ways into a callback: the read throws from its value callback, and the write throws
    // from its done callback. Both take the same onError, so the loop can treat them alike.
    std::vector<std::function<void(std::function<void(std::error_code)>)>> const starts = {
        [&](auto onError) { clock.get([&](std::tm) { outOfRange(); }, onError); },
        [&](auto onError) { clock.set(quarn::dateTime::createTm(2024, 3, 5), outOfRange, onError); },
    };
    for (auto const& start : starts) {
        // The outcome is awaited through a promise, because the callback does not run on the
        // test's thread.
        std::promise<std::error_code> answer;
        start([&](std::error_code code) { answer.set_value(code); });
        auto reported = answer.get_future();
        ASSERT_EQ(reported.wait_for(std::chrono::seconds(30)), std::future_status::ready);  // hang guard
        EXPECT_EQ(reported.get(), make_error_code(quarn::live::errc::internalError));
    }
}

TEST(NetworkCameraServices, AFailedClockStepReleasesTheClockAndReportsItsCode) {
    {
        SCOPED_TRACE("month write fails");
        ConnectedCamera device(sim::cameraSettingsWithout({".system.time.month"}));
        // The failure is reported once the clock is free, after "RUNNING".
        std::promise<std::vector<std::string>> writesAtReport;
        std::promise<std::error_code> reported;
        device.remote().getSystem()->time().set(
            quarn::dateTime::createTm(2024, 3, 5, 14, 7, 9), [] { ADD_FAILURE(); },
            [&](std::error_code code) {
                // The journal is copied inside the callback. A copy taken later by the test would
                // also contain a "RUNNING" written after the report and could not show the order.
                writesAtReport.set_value(device.writes());
                reported.set_value(code);
            });
        std::error_code const result = reported.get_future().get();
        EXPECT_TRUE(result);
        // The year is written before the missing month, so it is in the journal. The day and the
        // fields after it are not tried, and the lock is released with "RUNNING" in place of
        // "SET".
        std::vector<std::string> const expected = {ascii(".system.time.control", "LOCKED"),
                                                   integer(".system.time.year", 2024),
                                                   ascii(".system.time.control", "RUNNING")};
        EXPECT_EQ(writesAtReport.get_future().get(), expected);
        // Reading needs the month as well and fails with the same code as the write.
        EXPECT_EQ(device.remote().getSystem()->time().getSync().error(), result);
    }
    {
        SCOPED_TRACE("LOCKED write fails");
        // Without the control resource the lock itself fails. Neither operation may go on to the
        // fields then, which the empty journal shows.
        ConnectedCamera device(sim::cameraSettingsWithout({".system.time.control"}));
        EXPECT_TRUE(device.remote().getSystem()->time().getSync().error());
        EXPECT_TRUE(device.remote().getSystem()->time().setSync(quarn::dateTime::createTm(2024, 3, 5)));
        EXPECT_TRUE(device.writes().empty());
    }
}

// A write's failure callback may use the clock again, through its blocking form: it runs once
// the clock is free. A failed "LOCKED" and a failed field write alike.
TEST(NetworkCameraServices, AClockWriteFailureCallbackCanUseTheClockAgain) {
    // The two resources stop the write at different points: the first at the lock, the second
    // after the lock is held and the year is written. The callback has to find the clock free in
    // both cases.
    for (char const* missing : {".system.time.control", ".system.time.month"}) {
        SCOPED_TRACE(missing);
        ConnectedCamera device(sim::cameraSettingsWithout({missing}));
        auto& clock = device.remote().getSystem()->time();
        std::error_code failed;
        std::promise<std::error_code> readBack;
        clock.set(quarn::dateTime::createTm(2024, 3, 5, 14, 7, 9), [] { ADD_FAILURE(); },
                  [&](std::error_code code) {
                      // The code is stored before the promise is fulfilled, so the test can read
                      // the plain variable once the future is ready. The blocking read in the next
                      // line would wait forever if the callback ran with the clock still held.
                      failed = code;
                      readBack.set_value(clock.getSync().error());
                  });
        auto answer = readBack.get_future();
        if (answer.wait_for(quarn::testing::generousDeadline) != std::future_status::ready) {  // hang guard
            // The read waits for the write that waits for this callback: neither can be ended,
            // nor the remote control, which waits for both. The program ends here rather than hang.
            ADD_FAILURE() << "the read from the failure callback waits for the failed write";
            std::abort();
        }
        EXPECT_TRUE(failed);
        // The read meets the same missing resource as the write did, so the codes are equal. What
        // counts is that the read came to an end at all.
        EXPECT_EQ(answer.get(), failed);
    }
}

TEST(NetworkCameraServices, ClockOperationsRunOneAtATime) {
    ConnectedCamera device(sim::cameraSettingsResources());
    auto& clock = device.remote().getSystem()->time();
    std::vector<std::thread> callers;
    for (int year = 2030; year < 2034; ++year) {
        // The year is captured by value, because the loop changes it while the threads run. EXPECT
        // is used since an ASSERT would leave just the lambda.
        callers.emplace_back([&clock, year] { EXPECT_FALSE(clock.setSync(quarn::dateTime::createTm(year, 1, 1))); });
    }
    for (auto& caller : callers) caller.join();
    auto const writes = device.writes();
    // Four writes of eight entries each: "LOCKED", six fields and "SET". The size is asserted
    // first, because the loop below looks seven entries ahead.
    ASSERT_EQ(writes.size(), 32u);
    // If two operations overlapped, a block of eight would not start with "LOCKED" and end with
    // "SET". Which caller comes first is left open.
    for (std::size_t start = 0; start < writes.size(); start += 8) {
        EXPECT_EQ(writes[start], ascii(".system.time.control", "LOCKED"));
        EXPECT_EQ(writes[start + 7], ascii(".system.time.control", "SET"));
    }
}

// ---- Camera information and laser ----

TEST(NetworkCameraServices, CameraInformationGathersTheVersionResourcesAndKeepsTheOtherDefaults) {
    {
        SCOPED_TRACE("without a hardware type");
        ConnectedCamera device(sim::cameraSettingsResources());
        auto const information = device.remote().cameraInformation().getSync().value();
        EXPECT_EQ(information.serialNumber, "55501234");
        EXPECT_EQ(information.name, "Quarn T9");
        EXPECT_EQ(information.osImageKitName, "os-9.1");
        EXPECT_EQ(information.swCombinationVersion, "3.4.5");
        EXPECT_EQ(information.article, "T199000");
        EXPECT_EQ(information.date, "2024-03-05");
        EXPECT_EQ(information.confKitName, "conf-2");
        EXPECT_EQ(information.resolution, (quarn::Size{640, 480}));
        // The two optional members stay empty when the camera has nothing for them, and the texts
        // below keep their default "Unknown". A missing hardware type is thus no error.
        EXPECT_FALSE(information.hwType.has_value());
        EXPECT_FALSE(information.modelName.has_value());
        EXPECT_EQ(information.displayName, "Unknown");
        EXPECT_EQ(information.description, "Unknown");
        EXPECT_EQ(information.firmwareRevision, "Unknown");
    }
    {
        SCOPED_TRACE("with a hardware type");
        ConnectedCamera device(sim::joined(sim::cameraSettingsResources(),
                                           {{".version.hwtype", VREX::CResourceValue("rev-b")}}));
        EXPECT_EQ(device.remote().cameraInformation().getSync().value().hwType.value(), "rev-b");
    }
    {
        SCOPED_TRACE("without the configuration kit");
        ConnectedCamera device(sim::cameraSettingsWithout({".version.kits.confkit.ver"}));
        // The code for the missing resource is fetched by reading the same path directly, so the
        // test does not fix its value. It asks for the same code to come through the gathered
        // read.
        std::error_code const missing =
            quarn::live::remote::ResTreeTextProperty<quarn::live::remote::Ascii>(device.remote(),
                                                                                  ".version.kits.confkit.ver")
                .getSync()
                .error();
        ASSERT_TRUE(missing);
        // A single missing version resource fails the whole read. The counter shows that no partly
        // filled information is delivered beside the error.
        int delivered = 0;
        std::promise<std::error_code> failed;
        device.remote().cameraInformation().get([&](quarn::live::CameraInformation) { ++delivered; },
                                                [&](std::error_code code) { failed.set_value(code); });
        EXPECT_EQ(failed.get_future().get(), missing);
        EXPECT_EQ(delivered, 0);
    }
}

TEST(NetworkCameraServices, LaserIsOnOnlyWhenBothResourcesAreAndIsSwitchedEnableFirst) {
    ConnectedCamera device(sim::cameraSettingsResources());
    auto& laser = device.remote().laserOn();
    struct Case {
        bool enable;
        bool active;
        bool on;
    };
    // The four combinations of the two switches; the laser reads as on for just one of them.
    for (auto const c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false},
                         Case{false, false, false}}) {
        SCOPED_TRACE(std::to_string(c.enable) + std::to_string(c.active));
        ASSERT_EQ(device.camera.write(".power.settings.laserEnable", VREX::CResourceValue(c.enable)), 0u);
        ASSERT_EQ(device.camera.write(".power.settings.laserActive", VREX::CResourceValue(c.active)), 0u);
        EXPECT_EQ(laser.getSync().value(), c.on);
    }
    // The camera values set by the loop are left out of the comparison by starting from the
    // present length.
    auto const before = device.writes().size();
    EXPECT_FALSE(laser.setSync(false));
    EXPECT_FALSE(laser.setSync(true));
    std::vector<std::string> const written = device.writesSince(before);
    // The enable resource goes first in both directions. Switching off does not reverse the order.
    std::vector<std::string> const expected = {
        boolean(".power.settings.laserEnable", false), boolean(".power.settings.laserActive", false),
        boolean(".power.settings.laserEnable", true), boolean(".power.settings.laserActive", true)};
    EXPECT_EQ(written, expected);
}

TEST(NetworkCameraServices, LaserWithoutAnEnableResourceReadsOffAndAFailedFirstWriteStops) {
    ConnectedCamera device(sim::cameraSettingsWithout({".power.settings.laserEnable"}));
    auto& laser = device.remote().laserOn();
    // Reading gives a plain "off" when the enable resource is missing, not an error. Writing does
    // report it, and because enable is written first, the active resource stays untouched.
    EXPECT_FALSE(laser.getSync().value());
    EXPECT_TRUE(laser.setSync(true));
    EXPECT_TRUE(device.writes().empty());
}

// ---- Measuring ranges, TMax mode ----

std::vector<std::pair<double, double>> boundsOf(std::vector<quarn::live::remote::Range<ThermalValue>> const& ranges) {
    // Reduces the ranges to pairs that are easy to compare, in the order of the list. On the way
    // it checks the unit on the lower bound and the state on the upper one.
    std::vector<std::pair<double, double>> bounds;
    for (auto const& range : ranges) {
        EXPECT_EQ(range.min.unit, TemperatureUnit::kelvin);
        EXPECT_EQ(range.max.state, 1);
        bounds.emplace_back(range.min.value, range.max.value);
    }
    return bounds;
}

TEST(NetworkCameraServices, TMaxRangesAreTheUserTableRowsUntilTheFirstMissingOne) {
    {
        SCOPED_TRACE("three rows");
        ConnectedCamera device(sim::joined(sim::cameraSettingsResources(), sim::tmaxRangeResources(sim::threeTMaxRows())));
        auto const ranges = device.remote().getTemperatureRange()->ranges().getSync().value();
        // The upper bounds are the table's maxima and the lower ones come from the same rows. The
        // missing row after the third ends the list without an error.
        std::vector<std::pair<double, double>> const expected = {{200.0, 300.0}, {320.0, 420.0}, {800.0, 900.0}};
        EXPECT_EQ(boundsOf(ranges), expected);
    }
    {
        SCOPED_TRACE("no readable row 0");
        // A table whose first row is already missing gives an empty list. That is a valid answer
        // and must not be mistaken for a failed read.
        ConnectedCamera device(sim::joined(sim::cameraSettingsResources(), sim::tmaxRangeResources({})));
        auto const ranges = device.remote().getTemperatureRange()->ranges().getSync();
        ASSERT_FALSE(ranges.error());
        EXPECT_TRUE(ranges.value().empty());
    }
}

TEST(NetworkCameraServices, ATMaxRowReadThatFailsIsReportedAndTheNextGetReadsTheTableAgain) {
    ConnectedCamera device(sim::joined(sim::cameraSettingsResources(), sim::tmaxRangeResources(sim::threeTMaxRows())));
    auto& service = *device.remote().getTemperatureRange();
    // The mode is asked first, so that the late answer falls on the table's first row.
    ASSERT_FALSE(service.selectedIndex().subscribe([](int) {}));
    service.selectedIndex().unsubscribe();
    // Connects again with a limit of one second, and the camera is then told to delay its reads by
    // three. The answer therefore comes too late, although the row exists.
    ASSERT_FALSE(device.connection.connect(std::chrono::milliseconds(1000)));
    device.camera.setReadDelay(std::chrono::milliseconds(3000));
    auto const late = service.ranges().getSync();
    EXPECT_TRUE(late.error());
    // A resource the camera lacks answers operation_not_supported, and in this table it marks the
    // end. A late answer must not look like it, or the list would be cut short without an error.
    EXPECT_NE(late.error(), std::errc::operation_not_supported);

    // The delay is removed and the connection made again without the short limit. The full list
    // shows that the failed attempt was not kept as the result.
    device.camera.setReadDelay(std::chrono::milliseconds(0));
    ASSERT_FALSE(device.connection.connect());
    std::vector<std::pair<double, double>> const expected = {{200.0, 300.0}, {320.0, 420.0}, {800.0, 900.0}};
    EXPECT_EQ(boundsOf(service.ranges().getSync().value()), expected);
}

TEST(NetworkCameraServices, SelectedIndexSubscriptionWithoutAConnectionReturnsTheFailure) {
    ConnectedCamera device(sim::joined(sim::cameraSettingsResources(), sim::tmaxRangeResources(sim::threeTMaxRows())));
    auto& index = device.remote().getTemperatureRange()->selectedIndex();
    device.connection.tree.disconnect();
    std::error_code result;
    // The failure has to come back as the return value. An exception here would end the test's
    // statement before the result is assigned.
    EXPECT_NO_THROW(result = index.subscribe([](int) {}));
    // The mode's question fails as a get or set of the index reports it.
    EXPECT_EQ(result, make_error_code(quarn::live::errc::internalError));
    EXPECT_EQ(index.getSync().error(), make_error_code(quarn::live::errc::internalError));
    // unsubscribe asks the mode too, and lets its failure through.
    EXPECT_THROW(index.unsubscribe(), std::logic_error);
}

// Without a connection every write throws the connection's "Not connected" to its caller, also
// where the member converts its value first; its callbacks hear nothing.
TEST(NetworkCameraServices, WritesWithoutAConnectionThrowNotConnectedAlsoThroughAConversion) {
    ConnectedCamera device(sim::cameraSettingsResources());
    auto& remote = device.remote();
    auto& focus = *remote.getFocus();
    device.connection.tree.disconnect();
    // No callback may run, neither the done callback nor this one. Each failure here means that a
    // write answered twice: by its exception and by a callback.
    auto const unheard = [](std::error_code code) { ADD_FAILURE() << code.message(); };
    std::vector<std::function<void()>> const writes = {
        [&] { focus.position().set(3, [] { ADD_FAILURE(); }, unheard); },
        [&] { focus.mode().set(Focus::AutoFocusMode::normal, [] { ADD_FAILURE(); }, unheard); },
        [&] { focus.distance().set(Focus::Distance::increasing, [] { ADD_FAILURE(); }, unheard); },
        [&] { focus.calculationMethod().set(Focus::CalculationMethod::contrast, [] { ADD_FAILURE(); }, unheard); },
        [&] { remote.getCalibration()->nucInterval().set(std::chrono::seconds(60), [] { ADD_FAILURE(); }, unheard); },
        [&] { remote.getScale()->autoAdjust().set(true, [] { ADD_FAILURE(); }, unheard); },
    };
    for (std::size_t i = 0; i < writes.size(); ++i) {
        SCOPED_TRACE(i);
        // The type and the text are both checked, so a different logic_error thrown on the way
        // through a conversion is noticed too.
        try {
            writes[i]();
            ADD_FAILURE() << "no exception";
        } catch (std::logic_error const& error) {
            EXPECT_STREQ(error.what(), "Not connected");
        }
    }
    // A conversion that refuses the value still answers through the error callback.
    std::error_code refused;
    // The value is converted before the connection is used, so a value without a text is refused
    // even while disconnected, and nothing is thrown.
    EXPECT_NO_THROW(focus.mode().set(static_cast<Focus::AutoFocusMode>(77), [] { ADD_FAILURE(); },
                                     [&](std::error_code code) { refused = code; }));
    EXPECT_EQ(refused, std::errc::invalid_argument);
}

TEST(NetworkCameraServices, ATMaxTableThatAnswersEveryRowEndsAtTheLimitWithAWarning) {
    // Seventy rows are more than the reader accepts, so the missing row that normally ends the
    // table is not reached. The list stops at 64 entries.
    std::vector<double> const maxima(70, 500.0);
    ConnectedCamera device(sim::joined(sim::cameraSettingsResources(), sim::tmaxRangeResources(maxima)));
    // Empties the capture so that the count below covers this read alone.
    quarn::filterChain::test::LogCapture::instance().take();
    auto const ranges = device.remote().getTemperatureRange()->ranges().getSync().value();
    EXPECT_EQ(ranges.size(), 64u);
    int warnings = 0;
    for (auto const& line : quarn::filterChain::test::LogCapture::instance().take()) {
        if (line.level == "warning" && line.message.find("range table") != std::string::npos) ++warnings;
    }
    // One warning for the whole read, not one for each row past the limit.
    EXPECT_EQ(warnings, 1);
}

TEST(NetworkCameraServices, TMaxSelectionWritesTheMaximumThenCommitsWithoutTheLeadingDot) {
    ConnectedCamera device(sim::joined(sim::cameraSettingsResources(), sim::tmaxRangeResources(sim::threeTMaxRows())));
    // Makes the simulated camera follow a commit by updating its own row index. Without it the
    // index would not change after a selection.
    sim::reactAsTMaxCamera(device.camera, sim::threeTMaxRows());
    auto& index = device.remote().getTemperatureRange()->selectedIndex();
    EXPECT_EQ(index.getSync().value(), 0);
    EXPECT_FALSE(index.setSync(2));
    // The camera updates its row after the commit has returned, so the new index is polled and not
    // read once.
    EXPECT_TRUE(eventually([&] { return index.getSync().value() == 2; }));
    EXPECT_FALSE(index.setSync(0));
    // A selection is made by the row's maximum, not by its number: position 2 is written as 900
    // and position 0 as 300. The commit follows the maximum, since it is what puts the staged
    // value to use.
    std::vector<std::string> const expected = {
        real(".image.services.TMax.TMax", "900"), boolean(".image.services.TMax.commit", true),
        real(".image.services.TMax.TMax", "300"), boolean(".image.services.TMax.commit", true)};
    // Six entries are awaited: four from the two selections and one row index from the camera
    // after each commit.
    EXPECT_TRUE(eventually([&] { return device.writes().size() >= 6u; }));
    auto writes = device.writes();
    // The camera's own entries are taken out before the comparison, as this test is about what the
    // client writes.
    writes.erase(std::remove_if(writes.begin(), writes.end(),
                                [](std::string const& entry) { return entry.rfind(".image.services.TMax.arrayIndex", 0) == 0; }),
                 writes.end());
    EXPECT_EQ(writes, expected);
    EXPECT_TRUE(eventually([&] { return index.getSync().value() == 0; }));

    // The table has positions 0 to 2, so these are the nearest values outside it on either side.
    // The journal has to stay at its six entries after both refusals.
    for (int outside : {-1, 3}) {
        SCOPED_TRACE(outside);
        EXPECT_EQ(index.setSync(outside), invalidArgument());
    }
    EXPECT_EQ(device.writes().size(), 6u);
}

// The camera's row is handed on as it stands, also one past the end of the table.
TEST(NetworkCameraServices, TMaxIndexOutsideTheListIsReadAsTheCameraHoldsIt) {
    // The camera is set to row 7 although its table has three rows. The read does not check the
    // row against the list.
    ConnectedCamera device(
        sim::joined(sim::cameraSettingsResources(), sim::tmaxRangeResources(sim::threeTMaxRows(), 7)));
    EXPECT_EQ(device.remote().getTemperatureRange()->selectedIndex().getSync().value(), 7);
}

TEST(NetworkCameraServices, TMaxNotificationsMapToTheRowWithinAHundredthOfAKelvin) {
    // Declared before the camera, so they are destroyed after it and outlive its callbacks. The
    // mutex guards the vector between the notifications and the polling below.
    std::mutex mutex;
    std::vector<int> positions;
    ConnectedCamera device(sim::joined(sim::cameraSettingsResources(), sim::tmaxRangeResources(sim::threeTMaxRows())));
    auto& index = device.remote().getTemperatureRange()->selectedIndex();
    ASSERT_FALSE(index.subscribe([&](int position) {
        std::scoped_lock lock(mutex);
        positions.push_back(position);
    }));
    EXPECT_EQ(device.camera.subscribers(".image.services.TMax.TMax"), 1u);
    // 420 is the maximum of row 1. 300.005 lies 0.005 from the 300 of row 0 and still matches.
    // 300.02 lies 0.02 away, which is more than a hundredth, and gives -1 for no row.
    for (double const kelvin : {420.0, 300.005, 300.02}) {
        ASSERT_EQ(device.camera.write(".image.services.TMax.TMax", VREX::CResourceValue(kelvin)), 0u);
    }
    EXPECT_TRUE(eventually([&] {
        std::scoped_lock lock(mutex);
        return positions.size() == 3u;
    }));
    std::scoped_lock lock(mutex);
    // Notifications are delivered in the order of the writes, including the one that matches no
    // row.
    EXPECT_EQ(positions, (std::vector<int>{1, 0, -1}));
}

// ---- Measuring ranges, case mode ----

TEST(NetworkCameraServices, CaseQueryResultsListTheCasesAfterTheColon) {
    struct Case {
        char const* result;
        std::vector<int> cases;
        bool unsupported;
    };
    // The number before the colon is not compared with what follows. Without a colon the whole
    // text is taken as the list. Nothing before the colon is an error, and reading stops at the
    // first word that is not a number, so "2: 5 x 7" gives case 5 alone.
    Case const cases[] = {
        {"3: 5 7 9", {5, 7, 9}, false},
        {"5 7", {5, 7}, false},
        {": 5", {}, true},
        {"2: 5 x 7", {5}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.result);
        ConnectedCamera device(sim::joined(sim::cameraSettingsResources(), sim::caseRangeResources(c.result)));
        auto const ranges = device.remote().getTemperatureRange()->ranges().getSync();
        if (c.unsupported) {
            EXPECT_EQ(ranges.error(), std::error_code(102, std::generic_category()));
            continue;
        }
        std::vector<std::pair<double, double>> expected;
        // The expected bounds are looked up in the simulated camera's table in the order of the
        // query result, so the list has to keep that order.
        for (int number : c.cases) {
            for (auto const& known : sim::simulatedCases()) {
                if (known.number == number) expected.emplace_back(known.tMin, known.tMax);
            }
        }
        EXPECT_EQ(boundsOf(ranges.value()), expected);
        // Reading the list is itself a query made of four writes. The journal holds nothing else,
        // so the case data behind the result are fetched without writing.
        std::vector<std::string> const query = {
            ascii(".image.ccase.query.le", "leext1"), ascii(".image.ccase.query.ds", "ds"),
            ascii(".image.ccase.query.ap", "ap"), ascii(".image.ccase.query.ap", "fi")};
        EXPECT_EQ(device.writes(), query);
    }
}

TEST(NetworkCameraServices, CaseQueryTakesTheLensInUseAndFallsBackWhenItsConnectionIsUnknown) {
    struct Case {
        char const* name;
        std::vector<SimulatedResource> resources;
        char const* lensQuery;
    };
    // A copy of the external setup in which the lens connection answers false instead of being
    // absent. The third case drops the resource, which is a different situation.
    auto withInternalLens = sim::caseRangeResources("3: 5 7 9");
    for (auto& resource : withInternalLens) {
        if (resource.path == ".image.flow.lensExt.lensConnected") resource.value = VREX::CResourceValue(false);
    }
    // The lens part of the query follows the connection: true asks for the external lens, false
    // for the internal one. When it cannot be read, the query names any lens and the listing still
    // succeeds.
    Case const cases[] = {
        {"external", sim::caseRangeResources("3: 5 7 9"), "leext1"},
        {"internal", withInternalLens, "leint1"},
        {"unknown", sim::caseRangeResources("3: 5 7 9", ".calib.ccase.5", false), "leany1"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedCamera device(sim::joined(sim::cameraSettingsResources(), c.resources));
        ASSERT_FALSE(device.remote().getTemperatureRange()->ranges().getSync().error());
        // Asserted first because front() on an empty vector is undefined.
        ASSERT_FALSE(device.writes().empty());
        EXPECT_EQ(device.writes().front(), ascii(".image.ccase.query.le", c.lensQuery));
    }
}

TEST(NetworkCameraServices, CaseSelectionStagesTheIdPartsItHasAndCommits) {
    ConnectedCamera device(
        sim::joined(sim::cameraSettingsResources(), sim::caseRangeResources("3: 5 7 9", ".calib.ccase.7")));
    // Makes the simulated camera answer a commit by writing the new active case, which is the
    // fourth entry awaited below.
    sim::reactAsCaseCamera(device.camera);
    auto& index = device.remote().getTemperatureRange()->selectedIndex();
    // The active case 7 stands second in the list 5, 7, 9, so it reads as position 1. The position
    // refers to the list and is not the case number.
    EXPECT_EQ(index.getSync().value(), 1);
    // Taken after the first read, which has already put the query's writes into the journal.
    auto const before = device.writes().size();
    EXPECT_FALSE(index.setSync(2));
    // The camera answers a commit with its own case write, after the commit returns: wait for
    // it, so that the next selection's writes follow it in the journal.
    EXPECT_TRUE(eventually([&] { return device.writes().size() == before + 4u; }));
    EXPECT_FALSE(index.setSync(1));
    // Case 7 has three parts, so this selection adds three writes, a commit and the camera's
    // answer: five entries after the first four.
    EXPECT_TRUE(eventually([&] { return device.writes().size() == before + 9u; }));
    std::vector<std::string> const written = device.writesSince(before);
    // Case 9 has no fi part, and none is written for it, not even as an empty text. The parts come
    // before the commit that applies them.
    std::vector<std::string> const expected = {
        ascii(".image.services.range.ds", "ds4"),
        ascii(".image.services.range.ap", "ap5"),
        boolean(".image.services.range.commit", true),
        ascii(".image.ccase.ccase", ".calib.ccase.9"),
        ascii(".image.services.range.ds", "ds1"),
        ascii(".image.services.range.ap", "ap2"),
        ascii(".image.services.range.fi", "fi3"),
        boolean(".image.services.range.commit", true),
        ascii(".image.ccase.ccase", ".calib.ccase.7"),
    };
    EXPECT_EQ(written, expected);
    EXPECT_EQ(index.getSync().value(), 1);

    // Both positions lie just outside the three cases. They are refused before a part is staged,
    // so no half-made selection waits for the next commit.
    auto const count = device.writes().size();
    for (int outside : {-1, 3}) {
        SCOPED_TRACE(outside);
        EXPECT_EQ(index.setSync(outside), invalidArgument());
    }
    EXPECT_EQ(device.writes().size(), count);
}

TEST(NetworkCameraServices, ActiveCaseTextsMapToPositionsOrFail) {
    ConnectedCamera device(sim::joined(sim::cameraSettingsResources(), sim::caseRangeResources("3: 5 7 9")));
    auto& index = device.remote().getTemperatureRange()->selectedIndex();
    struct Case {
        char const* ccase;
        int position;
        std::error_code error;
    };
    // Case 9 is third in the list and gives 2. Case 8 is well formed but not listed, which is no
    // error and gives -1. A text without the expected prefix gives code 102, while a number that
    // cannot be read or does not fit an int gives invalid_argument.
    Case const cases[] = {
        {".calib.ccase.9", 2, {}},
        {".calib.ccase.8", -1, {}},
        {"ccase7", 0, std::error_code(102, std::generic_category())},
        {".calib.ccase.x", 0, invalidArgument()},
        {".calib.ccase.99999999999", 0, invalidArgument()},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.ccase);
        ASSERT_EQ(device.camera.write(".image.ccase.ccase", VREX::CResourceValue(c.ccase)), 0u);
        auto const read = index.getSync();
        // The position in an error row is a filler and is not compared.
        if (c.error) {
            EXPECT_EQ(read.error(), c.error);
        } else {
            EXPECT_EQ(read.value(), c.position);
        }
    }
}

TEST(NetworkCameraServices, TheCaseListIsReadOnceAndAgainOnlyAfterAFailure) {
    // Starts with a query result that cannot be used, so the first read of the list fails after
    // its four query writes.
    ConnectedCamera device(sim::joined(sim::cameraSettingsResources(), sim::caseRangeResources(": 5")));
    auto& ranges = device.remote().getTemperatureRange()->ranges();
    EXPECT_TRUE(ranges.getSync().error());
    EXPECT_EQ(device.writes().size(), 4u);
    // The camera now has a usable result. The count is taken after this change, so that the next
    // four entries can be put down to the repeated query.
    ASSERT_EQ(device.camera.write(".image.ccase.query.result", VREX::CResourceValue("3: 5 7 9")), 0u);
    auto const written = device.writes().size();
    EXPECT_EQ(ranges.getSync().value().size(), 3u);
    EXPECT_EQ(device.writes().size(), written + 4u);
    // The third read gives the same three ranges without a new query: a list that was read
    // successfully is kept, a failed one is not.
    EXPECT_EQ(ranges.getSync().value().size(), 3u);
    EXPECT_EQ(device.writes().size(), written + 4u);
}

TEST(NetworkCameraServices, TwoSelectionsStartedTogetherCommitOneAfterTheOther) {
    ConnectedCamera device(sim::joined(sim::cameraSettingsResources(), sim::caseRangeResources("3: 5 7 9")));
    auto& index = device.remote().getTemperatureRange()->selectedIndex();
    // Reads the list beforehand, so that its query writes do not fall among those of the
    // selections.
    ASSERT_EQ(device.remote().getTemperatureRange()->ranges().getSync().value().size(), 3u);
    auto const before = device.writes().size();
    // Both selections are started before either is waited for, so they are under way together.
    auto first = index.set(1);
    auto second = index.set(0);
    EXPECT_FALSE(first.get());
    EXPECT_FALSE(second.get());
    std::vector<std::string> const written = device.writesSince(before);
    std::vector<std::string> const case7 = {
        ascii(".image.services.range.ds", "ds1"), ascii(".image.services.range.ap", "ap2"),
        ascii(".image.services.range.fi", "fi3"), boolean(".image.services.range.commit", true)};
    std::vector<std::string> const case5 = {
        ascii(".image.services.range.ds", "ds0"), ascii(".image.services.range.ap", "ap0"),
        ascii(".image.services.range.fi", "fi0"), boolean(".image.services.range.commit", true)};
    // Which selection goes first is not fixed, so both orders are accepted. Mixed entries are not:
    // a commit would then apply the parts of two different cases.
    std::vector<std::string> sevenFirst = case7;
    sevenFirst.insert(sevenFirst.end(), case5.begin(), case5.end());
    std::vector<std::string> fiveFirst = case5;
    fiveFirst.insert(fiveFirst.end(), case7.begin(), case7.end());
    EXPECT_TRUE(written == sevenFirst || written == fiveFirst) << ::testing::PrintToString(written);
}

TEST(NetworkCameraServices, CaseSelectionChangesReachTheSubscriberAsPositions) {
    // Starts at -2 because -1 is a possible answer, meaning a case that is not in the list. It is
    // declared before the camera so that it outlives the callbacks.
    std::atomic<int> position{-2};
    ConnectedCamera device(sim::joined(sim::cameraSettingsResources(), sim::caseRangeResources("3: 5 7 9")));
    sim::reactAsCaseCamera(device.camera);
    auto& index = device.remote().getTemperatureRange()->selectedIndex();
    ASSERT_FALSE(index.subscribe([&](int value) { position = value; }));
    EXPECT_EQ(device.camera.subscribers(".image.ccase.ccase"), 1u);
    // The subscriber also hears of a selection made by its own client. The position comes from the
    // case the camera writes after the commit.
    EXPECT_FALSE(index.setSync(2));
    EXPECT_TRUE(eventually([&] { return position == 2; }));

    // A second client changes the active case directly, past the selection. Its text names case 7,
    // which the subscriber receives as position 1.
    SimulatedConnection writer;
    ASSERT_FALSE(writer.connect());
    EXPECT_FALSE(quarn::live::remote::ResTreeTextProperty<quarn::live::remote::Ascii>(writer.tree, ".image.ccase.ccase")
                     .setSync(".calib.ccase.7"));
    EXPECT_TRUE(eventually([&] { return position == 1; }));
    index.unsubscribe();
    // The camera's count of subscribers is polled, since the removal need not have arrived there
    // when unsubscribe returns.
    EXPECT_TRUE(eventually([&] { return device.camera.subscribers(".image.ccase.ccase") == 0u; }));
}

TEST(NetworkCameraServices, CaseNotificationsWithoutAPositionAndThrowingSubscribersAreLoggedAndDropped) {
    std::atomic<int> position{-2};
    std::atomic<int> calls{0};
    ConnectedCamera device(sim::joined(sim::cameraSettingsResources(), sim::caseRangeResources("3: 5 7 9")));
    auto& index = device.remote().getTemperatureRange()->selectedIndex();
    ASSERT_FALSE(index.getSync().error());  // the range list is read and cached
    // The first call throws before the position is stored, and later calls store it. The position
    // therefore changes just if the subscription survives the exception.
    ASSERT_FALSE(index.subscribe([&](int value) {
        if (calls++ == 0) throw std::runtime_error("subscriber failed");
        position = value;
    }));
    quarn::filterChain::test::LogCapture::instance().take();
    SimulatedConnection writer;
    ASSERT_FALSE(writer.connect());
    quarn::live::remote::ResTreeTextProperty<quarn::live::remote::Ascii> ccase(writer.tree, ".image.ccase.ccase");
    // Each call empties the capture. The polls below therefore add what they get to a vector
    // outside the lambda, or a line seen in one round would be lost in the next.
    auto const errorLines = [] {
        std::vector<std::string> messages;
        for (auto const& line : quarn::filterChain::test::LogCapture::instance().take()) {
            if (line.level == "error") messages.push_back(line.message);
        }
        return messages;
    };

    // A text without a case number is not handed on; the subscriber is not called.
    EXPECT_FALSE(ccase.setSync("nocase"));
    std::vector<std::string> lines;
    EXPECT_TRUE(eventually([&] {
        for (auto const& line : errorLines()) lines.push_back(line);
        return !lines.empty();
    }));
    // The message for code 102 differs between platforms, so the expected text is built from the
    // library's own wording.
    std::string const unsupported = std::error_code(102, std::generic_category()).message();
    EXPECT_EQ(lines, (std::vector<std::string>{"A temperature range notification that names no range was dropped: "
                                               "std::system_error(What: Unexpected active case: " +
                                               unsupported + ", Error: " + unsupported +
                                               " (code=102, category=generic))"}));
    // The dropped text did not use up the first call, so the exception is still to come with the
    // next notification.
    EXPECT_EQ(calls, 0);

    // The subscriber's exception is logged; the next notification still arrives.
    EXPECT_FALSE(ccase.setSync(".calib.ccase.7"));
    lines.clear();
    EXPECT_TRUE(eventually([&] {
        for (auto const& line : errorLines()) lines.push_back(line);
        return !lines.empty();
    }));
    EXPECT_EQ(lines, (std::vector<std::string>{"Exception after the remote call was answered, dropped: "
                                               "std::runtime_error(What: subscriber failed)"}));
    // Case 9 is position 2. Its arrival shows that neither the dropped text nor the exception
    // ended the subscription.
    EXPECT_FALSE(ccase.setSync(".calib.ccase.9"));
    EXPECT_TRUE(eventually([&] { return position == 2; }));
    index.unsubscribe();
}

}  // namespace
