/*
 * Drives the camera scanners by hand and checks what reaches their callbacks. A scan call stores
 * the callbacks and arms the scanner; the cameras arrive during the next poll, on the calling
 * thread, so each test can count reports between polls. Reports gathers what arrives and is shared
 * by the tests that inspect cameras or errors. The factory test then checks which scanner type
 * each interface yields and how added creators rank behind the built-in ones.
 */
#include "core/live/discovery/EmulatedScanner.h"

#include <gtest/gtest.h>

#include <string>
#include <stdexcept>
#include <vector>

#include "core/live/discovery/BonjourScanner.h"
#include "core/live/discovery/ScannerFactory.h"

namespace quarn::live::discovery {
namespace {

// The callbacks capture this, so a Reports object must neither move nor die while a scanner may
// still call them.
struct Reports {
    std::vector<DiscoveredCamera> found;
    std::vector<std::error_code> errors;

    CameraScanner::OnCameraFound onFound() {
        return [this](DiscoveredCamera const& camera) { found.push_back(camera); };
    }
    CameraScanner::OnDiscoveryError onError() {
        return [this](CommunicationInterface, std::error_code ec) { errors.push_back(ec); };
    }
};

TEST(EmulatedScanner, ReportsItsTwoCamerasOncePerScan) {
    EmulatedScanner scanner;
    Reports reports;
    scanner.poll();  // before any scan: nothing
    // A std::error_code converts to true on failure, so ASSERT_FALSE here means that the scan was
    // accepted.
    ASSERT_FALSE(scanner.scan(reports.onFound(), reports.onError(), nullptr, nullptr));
    scanner.poll();
    // This has to be an ASSERT, because the lines below index found[0] and found[1].
    ASSERT_EQ(reports.found.size(), 2u);

    auto const& generic = reports.found[0];
    EXPECT_EQ(generic.identity.communicationInterface, CommunicationInterface::emulator);
    EXPECT_EQ(generic.identity.cameraType, CameraType::generic);
    std::string const prefix = "C++ EmulatorId:";
    // rfind with start position 0 can match only at the very beginning, which makes it a
    // starts-with test.
    ASSERT_EQ(generic.identity.deviceId.rfind(prefix, 0), 0u) << generic.identity.deviceId;
    std::string const number = generic.identity.deviceId.substr(prefix.size());
    // The text is checked before std::stoi, so the conversion can neither throw nor overflow. Four
    // digits are enough for the upper bound of 1000, and the ban on a leading zero refuses both
    // "0" and "007".
    ASSERT_TRUE(!number.empty() && number.size() <= 4 && number.find_first_not_of("0123456789") == std::string::npos &&
                number[0] != '0')
        << number;
    int const value = std::stoi(number);
    EXPECT_GE(value, 1);
    EXPECT_LE(value, 1000);
    EXPECT_EQ(generic.name, "Emulated camera (" + generic.identity.deviceId + ")");

    auto const& kestro = reports.found[1];
    EXPECT_EQ(kestro.identity.communicationInterface, CommunicationInterface::emulator);
    EXPECT_EQ(kestro.identity.cameraType, CameraType::kestro);
    EXPECT_EQ(kestro.identity.deviceId, "EMULATED KESTRO");
    EXPECT_EQ(kestro.name, "Emulated Kestro");
    for (auto const& camera : reports.found) {
        EXPECT_EQ(camera.state, 1);
        EXPECT_TRUE(camera.properties.empty());
        EXPECT_FALSE(camera.identity.ipSettings.has_value());
        EXPECT_FALSE(camera.identity.usbSettings.has_value());
    }

    // The earlier poll used up the scan, so a further poll without a new scan adds nothing.
    scanner.poll();
    EXPECT_EQ(reports.found.size(), 2u);
    // Stopping an idle scanner must not block a later scan: the new one adds two more cameras, 2 +
    // 2 = 4.
    scanner.stop();
    ASSERT_FALSE(scanner.scan(reports.onFound(), reports.onError(), nullptr, nullptr));
    scanner.poll();
    EXPECT_EQ(reports.found.size(), 4u);
    EXPECT_TRUE(reports.errors.empty());

    // A scan from inside the found callback arms the scanner for the next poll.
    int calls = 0;
    // The first camera raises calls to 1 and arms the inner scan, and the second raises it to 2.
    // The next poll reports two cameras to the inner callback, giving 4. If poll disarmed the
    // scanner after its callbacks rather than before, the inner scan would be lost and calls would
    // stay at 2.
    scanner.scan(
        [&](DiscoveredCamera const&) {
            if (++calls == 1) scanner.scan([&](DiscoveredCamera const&) { ++calls; }, reports.onError(), {}, {});
        },
        reports.onError(), {}, {});
    scanner.poll();
    scanner.poll();
    EXPECT_EQ(calls, 4);
}

// A found callback that throws leaves the scanner armed: the next poll reports again.
TEST(EmulatedScanner, StaysArmedWhenTheFoundCallbackThrows) {
    EmulatedScanner scanner;
    int calls = 0;
    ASSERT_FALSE(scanner.scan(
        [&](DiscoveredCamera const&) {
            if (++calls == 1) throw std::runtime_error("found refuses");
        },
        [](CommunicationInterface, std::error_code) {}, {}, {}));
    EXPECT_THROW(scanner.poll(), std::runtime_error);
    EXPECT_EQ(calls, 1);
    // The first poll ended at the throw with calls at 1, before the second camera. This poll
    // starts over with both cameras, giving 3, and completes the scan, so the one after it reports
    // nothing.
    scanner.poll();
    EXPECT_EQ(calls, 3);
    scanner.poll();
    EXPECT_EQ(calls, 3);
}

TEST(CameraScanner, RefusesMissingCallbacksBeforeKeepingAnything) {
    EmulatedScanner scanner;
    Reports reports;
    struct Case {
        CameraScanner::OnCameraFound found;
        CameraScanner::OnDiscoveryError error;
        char const* message;
    };
    // With both callbacks missing, the message names onCameraFound, which fixes the order of the
    // checks.
    Case const cases[] = {
        {nullptr, nullptr, "onCameraFound must be provided"},
        {nullptr, reports.onError(), "onCameraFound must be provided"},
        {reports.onFound(), nullptr, "onDiscoveryError must be provided"},
    };
    for (auto const& c : cases) {
        try {
            scanner.scan(c.found, c.error, nullptr, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The last case passed a working found callback. Nothing arriving here shows that the refused
    // scan did not store it.
    scanner.poll();
    EXPECT_TRUE(reports.found.empty());
}

TEST(ScannerFactory, MakesTheEmulatorsAndTheNetworkScannersOnly) {
    auto& factory = ScannerFactory::instance();
    EXPECT_NE(dynamic_cast<EmulatedScanner*>(factory.create(CommunicationInterface::emulator).get()), nullptr);
    EXPECT_EQ(factory.create(CommunicationInterface::usb), nullptr);
    EXPECT_EQ(factory.create(CommunicationInterface::lightning), nullptr);
    auto dnsSd = factory.create(CommunicationInterface::network);
    EXPECT_NE(dynamic_cast<BonjourScanner*>(dnsSd.get()), nullptr);
    dnsSd->stop();  // idle: nothing to do, and harmless twice
    dnsSd->stop();

    // A scanner that accepts every scan and reports nothing; its distinct type lets dynamic_cast
    // tell which creator answered.
    class QuietScanner : public CameraScanner {
    public:
        void stop() override {}
        void poll() override {}

    protected:
        std::error_code scanImpl(OnCameraFound, OnDiscoveryError, OnCameraLost, OnDiscoveryFinished) override {
            return {};
        }
    };
    // A later creator is asked only when the earlier ones give nothing.
    utility::ScopedUnregisterHandle const emulator(
        factory.registerStatic(CommunicationInterface::emulator, [] { return std::make_unique<QuietScanner>(); }));
    // Scoped handles take the extra creators out again when the test ends, so other tests using
    // this factory instance do not meet them.
    utility::ScopedUnregisterHandle const usb(
        factory.registerStatic(CommunicationInterface::usb, [] { return std::make_unique<QuietScanner>(); }));
    // For emulator the built-in creator comes first and gives a scanner, so the added one is
    // passed over. For usb the factory gave null above, so the added creator answers now.
    EXPECT_NE(dynamic_cast<EmulatedScanner*>(factory.create(CommunicationInterface::emulator).get()), nullptr);
    EXPECT_NE(dynamic_cast<QuietScanner*>(factory.create(CommunicationInterface::usb).get()), nullptr);
}

}  // namespace
}  // namespace quarn::live::discovery
