#include "core/live/discovery/BonjourScanner.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/live/Errors.h"
#include "core/utilities/FileSystem.h"
#include "core/live/discovery/BonjourDevice.h"
#include "core/live/discovery/BonjourScannerImpl.h"
#include "tests/core/import/support/Peers.h"
#include "tests/core/live/peers/DnsSdPeer.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::live::discovery {
namespace {

std::vector<std::uint8_t> bonjourTxt(std::vector<std::string> const& entries) {
    std::vector<std::uint8_t> record;
    for (auto const& entry : entries) {
        record.push_back(static_cast<std::uint8_t>(entry.size()));
        record.insert(record.end(), entry.begin(), entry.end());
    }
    return record;
}

TEST(BonjourTxtValue, ReadsEntriesWithinTheirLengths) {
    struct Case {
        char const* name;
        std::vector<std::uint8_t> record;
        optional<std::string> expected;
    };
    auto truncated = bonjourTxt({"deviceKind=GEV"});
    truncated.resize(6);
    auto overlong = bonjourTxt({"deviceKind=GEV"});
    overlong[0] = 40;  // the entry claims more bytes than the record has
    Case const cases[] = {
        {"plain", bonjourTxt({"SN=1", "deviceKind=GEV"}), std::string("GEV")},
        {"empty value", bonjourTxt({"deviceKind="}), std::string()},
        {"key alone", bonjourTxt({"deviceKind"}), std::string()},
        {"absent", bonjourTxt({"SN=1"}), optional<std::string>()},
        {"empty record", {}, optional<std::string>()},
        {"binary value", bonjourTxt({std::string("deviceKind=a\0b", 14)}), std::string("a\0b", 3)},
        {"truncated record", truncated, optional<std::string>()},
        {"entry past the end", overlong, optional<std::string>()},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(txtValue(span<std::uint8_t const>(c.record.data(), c.record.size()), "deviceKind"), c.expected);
    }
}

TEST(BonjourDeviceInfo, BecomesANetworkCameraUnlessItsKindIsGev) {
    auto const txt = bonjourTxt({"SN=7"});
    ResolveReply reply;
    reply.serviceName = "Cam 7";
    reply.fullName = "Cam\\0327._vrex-ircam._tcp.local.";
    reply.hostTarget = "cam-7.local.";
    reply.portInNetworkOrder = htons(22136);
    reply.txtRecord = span<std::uint8_t const>(txt.data(), txt.size());
    AdapterDescription adapter{"eth9", true, "02:00:00:00:00:01", "192.168.7.2", "255.255.255.0"};

    auto const info = toBonjourDeviceInfo(reply, "192.168.7.192", adapter);
    EXPECT_EQ(info.port, 22136);
    EXPECT_EQ(info.deviceKind, "");
    auto const camera = toDiscoveredCamera(info);
    ASSERT_TRUE(camera.has_value());
    Identity expected = lostCameraIdentity("Cam 7");
    EXPECT_EQ(camera->identity.communicationInterface, CommunicationInterface::network);
    EXPECT_EQ(camera->identity.cameraType, CameraType::generic);
    EXPECT_EQ(camera->identity.deviceId, "Cam 7");
    ASSERT_TRUE(camera->identity.ipSettings.has_value());
    auto const& ip = camera->identity.ipSettings.value();
    EXPECT_EQ(ip.hosttarget, optional<std::string>("cam-7.local."));
    EXPECT_EQ(ip.ipAddress, "192.168.7.192");
    EXPECT_TRUE(ip.isValid);
    EXPECT_FALSE(ip.isDhcpEnabled);
    EXPECT_EQ(ip.adapterInfo.name, "eth9");
    EXPECT_TRUE(ip.adapterInfo.isWireless);
    EXPECT_EQ(ip.adapterInfo.macAddress, "02:00:00:00:00:01");
    EXPECT_EQ(ip.adapterInfo.ipAddress, "192.168.7.2");
    EXPECT_EQ(ip.adapterInfo.mask, "255.255.255.0");
    EXPECT_FALSE(camera->identity.usbSettings.has_value());
    EXPECT_EQ(camera->name, "Cam 7");
    EXPECT_EQ(camera->state, 1);
    EXPECT_TRUE(camera->properties.empty());

    for (char const* kind : {"GEV", "xGEVx", "camera-GEV"}) {
        SCOPED_TRACE(kind);
        auto gev = info;
        gev.deviceKind = kind;
        EXPECT_FALSE(toDiscoveredCamera(gev).has_value());
    }
}

constexpr char const* bonjourPrivateHostsVariable = "CALVORA_BONJOUR_PRIVATE_HOSTS";

// Runs only inside the child process of the next test, whose /etc/hosts lists the names below.
// With no browse and no resolve there is no socket to wait on: the pass waits its second
// all the same, so the event loop does not spin.
TEST(BonjourScannerEvents, APassWithoutSocketsStillWaitsItsSecond) {
    BonjourScannerImpl client;
    auto const start = std::chrono::steady_clock::now();
    client.HandleEvents();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(BonjourHostAddressInPrivateHosts, TakesTheResolversLastAddress) {
    if (std::getenv(bonjourPrivateHostsVariable) == nullptr) {
        GTEST_SKIP() << "runs inside BonjourHostAddress.FallsBackToTheResolversLastAddress only";
    }
    struct Case {
        char const* host;
        char const* expected;
    };
    Case const cases[] = {
        // First in the list, greatest text and last are three different addresses.
        {"calvora-bonjour-three", "10.1.2.3"},
        // An address listed again at the end is the last one, wherever it came first.
        {"calvora-bonjour-again", "10.1.3.30"},
        {"calvora-bonjour-one", "10.1.4.7"},
        {"bad..name", ""},
        {"", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(lookUpBonjourHostAddress(c.host), c.expected);
    }
}

TEST(BonjourHostAddress, FallsBackToTheResolversLastAddress) {
    quarn::testing::ScratchDirectory folder;
    std::string const hosts = folder / "hosts";
    quarn::import::testing::writeTextFile(hosts,
                                          "127.0.0.1 localhost\n"
                                          "10.1.2.30 calvora-bonjour-three\n10.1.2.4 calvora-bonjour-three\n"
                                          "10.1.2.3 calvora-bonjour-three\n"
                                          "10.1.3.30 calvora-bonjour-again\n10.1.3.4 calvora-bonjour-again\n"
                                          "10.1.3.30 calvora-bonjour-again\n"
                                          "10.1.4.7 calvora-bonjour-one\n");
    quarn::testing::ScopedEnvironment environment(bonjourPrivateHostsVariable, "1");
    auto const child = quarn::import::testing::runProgram(
        {"unshare", "--mount", "sh", "-c",
         "mount --bind \"$0\" /etc/hosts && exec \"$1\" "
         "--gtest_filter=BonjourHostAddressInPrivateHosts.TakesTheResolversLastAddress",
         hosts, filesystem::getExecutableFile()});
    if (child.exitStatus != 0 && child.output.find("[ RUN      ]") == std::string::npos) {
        GTEST_SKIP() << "no private mount namespace here: " << child.output;
    }
    EXPECT_EQ(child.exitStatus, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

// What a scanner reported, gathered from its event thread.
class BonjourReports {
public:
    CameraScanner::OnCameraFound found() {
        return [this](DiscoveredCamera const& camera) {
            std::scoped_lock const lock(mutex_);
            found_[camera.identity.deviceId] = camera;
        };
    }
    CameraScanner::OnCameraLost lost() {
        return [this](Identity const& identity) {
            std::scoped_lock const lock(mutex_);
            lost_.push_back(identity);
        };
    }
    static CameraScanner::OnDiscoveryError error() {
        return [](CommunicationInterface, std::error_code) {};
    }
    optional<DiscoveredCamera> camera(std::string const& name) const {
        std::scoped_lock const lock(mutex_);
        auto const it = found_.find(name);
        return it == found_.end() ? optional<DiscoveredCamera>() : optional<DiscoveredCamera>(it->second);
    }
    std::size_t foundCount() const {
        std::scoped_lock const lock(mutex_);
        return found_.size();
    }
    std::vector<Identity> lostCameras() const {
        std::scoped_lock const lock(mutex_);
        return lost_;
    }
    bool hasLost(std::string const& name) const {
        for (auto const& identity : lostCameras()) {
            if (identity.deviceId == name) {
                return true;
            }
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, DiscoveredCamera> found_;
    std::vector<Identity> lost_;
};

// The entries of a /proc/self folder: the process's threads or its open files.
std::size_t bonjourProcEntryCount(char const* folder) {
    std::size_t count = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> entries(::opendir(folder), [](DIR* d) { return ::closedir(d); });
    while (dirent const* entry = ::readdir(entries.get())) {
        count += entry->d_name[0] != '.';
    }
    return count;
}

std::size_t bonjourThreadCount() { return bonjourProcEntryCount("/proc/self/task"); }
std::size_t bonjourOpenFileCount() { return bonjourProcEntryCount("/proc/self/fd"); }

class DnsSdScanner : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::insideDnsSdNamespace()) {
            GTEST_SKIP() << "runs beside the private DNS-SD daemon only (CTest test live.dnssd)";
        }
    }

    static auto elapsedMs(std::chrono::steady_clock::time_point since) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
    }
};

TEST_F(DnsSdScanner, FindsPublishedCamerasAsAvahiBrowseShowsThem) {
    BonjourReports reports;  // outlives the scanner that reports into it
    BonjourScanner scanner;
    ASSERT_FALSE(scanner.scan(reports.found(), BonjourReports::error(), reports.lost(), nullptr));

    auto const published = std::chrono::steady_clock::now();
    testing::PublishedCamera const first(11, "127.0.0.11");
    testing::PublishedCamera const second(192, "127.0.0.192");
    ASSERT_TRUE(quarn::testing::eventually([&] { return reports.foundCount() == 2; }));
    auto const ourLatency = elapsedMs(published);

    std::vector<testing::BrowsedService> browsed;
    ASSERT_TRUE(quarn::testing::eventually([&] {
        browsed = testing::browseResolvedCameras();
        return browsed.size() == 2;
    }));
    for (auto const& service : browsed) {
        SCOPED_TRACE(service.serviceName);
        auto const camera = reports.camera(service.serviceName);
        ASSERT_TRUE(camera.has_value());
        EXPECT_EQ(camera->identity.communicationInterface, CommunicationInterface::network);
        EXPECT_EQ(camera->identity.cameraType, CameraType::generic);
        EXPECT_EQ(camera->name, service.serviceName);
        EXPECT_EQ(camera->state, 1);
        ASSERT_TRUE(camera->identity.ipSettings.has_value());
        auto const& ip = camera->identity.ipSettings.value();
        EXPECT_EQ(ip.ipAddress, service.address);
        EXPECT_EQ(ip.hosttarget, optional<std::string>(service.hostName + "."));
        EXPECT_TRUE(ip.isValid);
        EXPECT_EQ(ip.adapterInfo.name, "lo");
        EXPECT_EQ(ip.adapterInfo.ipAddress, "127.0.0.1");
        EXPECT_EQ(ip.adapterInfo.mask, "255.0.0.0");
    }
    EXPECT_EQ(reports.camera("Cam 192")->identity.ipSettings->ipAddress, "127.0.0.192");
    EXPECT_EQ(reports.camera("Cam 11")->identity.ipSettings->hosttarget, optional<std::string>("cam-11.local."));

    // The scanner's and the oracle's latency for one more camera on the same fixture, for the
    // report: whichever sees it first, both are timed from the same publish.
    testing::PublishedCamera const third(13, "127.0.0.13");
    auto const thirdPublished = std::chrono::steady_clock::now();
    long long scannerLatency = -1;
    long long browseLatency = -1;
    ASSERT_TRUE(quarn::testing::eventually([&] {
        if (scannerLatency < 0 && reports.foundCount() == 3) scannerLatency = elapsedMs(thirdPublished);
        if (browseLatency < 0 && testing::browseResolvedCameras().size() == 3) browseLatency = elapsedMs(thirdPublished);
        return scannerLatency >= 0 && browseLatency >= 0;
    }));

    auto const stopping = std::chrono::steady_clock::now();
    scanner.stop();
    auto const stopMs = elapsedMs(stopping);
    std::cout << "discovery latency: first two cameras " << ourLatency << " ms; one more: scanner " << scannerLatency
              << " ms, avahi-browse " << browseLatency << " ms; stop " << stopMs << " ms\n";
    EXPECT_LT(stopMs, 16000);  // hang guard
}

TEST_F(DnsSdScanner, StopReturnsOnlyAfterThePauseThatFollowsAPass) {
    // The found callback runs inside a pass of the event thread; that pass ends with a 500 ms
    // pause, and the thread sees a stop only after it.
    std::promise<std::chrono::steady_clock::time_point> reported;
    std::atomic<bool> once{false};
    BonjourScanner scanner;  // stops before what its callback uses goes
    auto found = [&](DiscoveredCamera const&) {
        if (!once.exchange(true)) {
            reported.set_value(std::chrono::steady_clock::now());
        }
    };
    ASSERT_FALSE(scanner.scan(found, BonjourReports::error(), nullptr, nullptr));
    testing::PublishedCamera const camera(51, "127.0.0.51");
    auto report = reported.get_future();
    ASSERT_EQ(report.wait_for(std::chrono::seconds(600)), std::future_status::ready);  // hang guard
    auto const foundAt = report.get();

    scanner.stop();
    auto const stopMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - foundAt).count();
    EXPECT_GE(stopMs, 500);
    EXPECT_LT(stopMs, 60000);  // hang guard
}

TEST_F(DnsSdScanner, ReportsWithdrawnCamerasAsLostByServiceName) {
    BonjourReports reports;  // outlives the scanner that reports into it
    BonjourScanner scanner;
    ASSERT_FALSE(scanner.scan(reports.found(), BonjourReports::error(), reports.lost(), nullptr));
    testing::PublishedCamera camera(21, "127.0.0.21");
    ASSERT_TRUE(quarn::testing::eventually([&] { return reports.camera("Cam 21").has_value(); }));
    camera.withdraw();
    ASSERT_TRUE(quarn::testing::eventually([&] { return reports.hasLost("Cam 21"); }));
    for (auto const& identity : reports.lostCameras()) {
        EXPECT_EQ(identity.communicationInterface, CommunicationInterface::network);
        EXPECT_EQ(identity.cameraType, CameraType::generic);
        EXPECT_FALSE(identity.ipSettings.has_value());
        EXPECT_FALSE(identity.usbSettings.has_value());
    }

    // Without a lost callback a withdrawal reports nothing, and the scan goes on.
    BonjourReports quietReports;
    BonjourScanner quiet;
    ASSERT_FALSE(quiet.scan(quietReports.found(), BonjourReports::error(), nullptr, nullptr));
    testing::PublishedCamera other(22, "127.0.0.22");
    ASSERT_TRUE(quarn::testing::eventually([&] { return quietReports.camera("Cam 22").has_value(); }));
    other.withdraw();
    ASSERT_TRUE(quarn::testing::eventually([&] { return reports.hasLost("Cam 22"); }));
    testing::PublishedCamera const third(23, "127.0.0.23");
    EXPECT_TRUE(quarn::testing::eventually([&] { return quietReports.camera("Cam 23").has_value(); }));
}

TEST_F(DnsSdScanner, LeavesOutGevDevicesAndKeepsEmptyKinds) {
    BonjourReports reports;  // outlives the scanner that reports into it
    BonjourScanner scanner;
    ASSERT_FALSE(scanner.scan(reports.found(), BonjourReports::error(), nullptr, nullptr));
    testing::PublishedCamera const gev(31, "127.0.0.31", {"deviceKind=GEV"});
    ASSERT_TRUE(quarn::testing::eventually([&] { return testing::browseResolvedCameras().size() == 1; }));
    testing::PublishedCamera const empty(32, "127.0.0.32", {"deviceKind="});
    ASSERT_TRUE(quarn::testing::eventually([&] { return reports.camera("Cam 32").has_value(); }));
    // Resolved in the same or an earlier pass than the second camera: never reported.
    EXPECT_FALSE(reports.camera("Cam 31").has_value());
}

TEST_F(DnsSdScanner, KeepsScanningWhenACallbackThrowsAndRestartsOnASecondScan) {
    std::atomic<int> calls{0};
    BonjourReports reports;
    BonjourScanner scanner;  // stops before what its callbacks use goes
    auto throwing = [&](DiscoveredCamera const&) {
        ++calls;
        throw std::runtime_error("found callback failed");
    };
    ASSERT_FALSE(scanner.scan(throwing, BonjourReports::error(), nullptr, nullptr));
    testing::PublishedCamera const first(41, "127.0.0.41");
    testing::PublishedCamera const second(42, "127.0.0.42");
    ASSERT_TRUE(quarn::testing::eventually([&] { return calls == 2; }));

    // A second scan without stop ends the first (its callback is called no more) and finds
    // the cameras anew.
    std::size_t const threadsWhileScanning = bonjourThreadCount();
    ASSERT_FALSE(scanner.scan(reports.found(), BonjourReports::error(), nullptr, nullptr));
    ASSERT_TRUE(quarn::testing::eventually([&] { return reports.foundCount() == 2; }));
    EXPECT_EQ(calls, 2);
    EXPECT_LE(bonjourThreadCount(), threadsWhileScanning + 2);  // one event thread, not two
    scanner.stop();
    scanner.stop();
}

constexpr char const* bonjourNoDaemonVariable = "CALVORA_DNSSD_NO_DAEMON";

// Runs only inside the child processes of the next test, whose system bus has no DNS-SD daemon
// (the bus library reads the bus address once per process).
TEST(DnsSdNoDaemon, ScanGivesServiceNotRunningWithoutAThread) {
    if (std::getenv(bonjourNoDaemonVariable) == nullptr) {
        GTEST_SKIP() << "runs inside ReportsAMissingDaemonAsServiceNotRunning only";
    }
    std::size_t const threads = bonjourThreadCount();
    BonjourScanner scanner;
    auto const code = scanner.scan([](DiscoveredCamera const&) {}, BonjourReports::error(), nullptr, nullptr);
    EXPECT_EQ(code, make_bonjour_error_code(-65563));
    EXPECT_EQ(code.message(), "Bonjour service is not running");
    EXPECT_EQ(bonjourThreadCount(), threads);
    scanner.stop();
}

TEST_F(DnsSdScanner, ReportsAMissingDaemonAsServiceNotRunning) {
    quarn::testing::ScratchDirectory folder;
    std::string const bareBus = folder / "bare_bus";
    // A bus on which no DNS-SD daemon is registered.
    quarn::import::testing::ChildProcess bus({"dbus-daemon", "--nofork", "--config-file=/run/calvora-dnssd/bus.conf",
                                              "--address=unix:path=" + bareBus},
                                             folder / "bus.log");
    struct stat socketState {};
    ASSERT_TRUE(quarn::testing::eventually([&] { return ::stat(bareBus.c_str(), &socketState) == 0; }))
        << quarn::import::testing::readTextFile(folder / "bus.log");

    struct Case {
        char const* name;
        std::string address;
    };
    Case const cases[] = {{"daemon stopped", "unix:path=" + bareBus}, {"no bus", "unix:path=" + (folder / "none")}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        quarn::testing::ScopedEnvironment environment("DBUS_SYSTEM_BUS_ADDRESS", c.address.c_str());
        environment.set(bonjourNoDaemonVariable, "1");
        auto const child = quarn::import::testing::runProgram(
            {filesystem::getExecutableFile(), "--gtest_filter=DnsSdNoDaemon.ScanGivesServiceNotRunningWithoutAThread"});
        EXPECT_EQ(child.exitStatus, 0) << child.output;
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    }
}

TEST_F(DnsSdScanner, StartedResolveAnswersTheBonjourCodeZero) {
    BonjourDevice device;
    device.serviceName = "Cam 5";
    device.regType = "_vrex-ircam._tcp.";
    device.domain = "local.";
    ResolveHandler handler("_vrex-ircam._tcp", device, nullptr);
    auto const code = handler.Resolve();
    EXPECT_EQ(code, make_bonjour_error_code(0));
    EXPECT_EQ(&code.category(), &bonjour_error_category());
    EXPECT_NE(handler.socket(), -1);
}

TEST_F(DnsSdScanner, ReleasesEveryResolveOfManyServices) {
    // More services than the scanner resolves at once (64), so that later ones wait in its queue.
    constexpr int serviceCount = 80;
    std::size_t const filesBefore = bonjourOpenFileCount();
    {
        BonjourReports reports;
        BonjourScanner scanner;
        ASSERT_FALSE(scanner.scan(reports.found(), BonjourReports::error(), reports.lost(), nullptr));
        testing::PublishedCamera const host(1000, "127.0.1.1");
        std::vector<std::unique_ptr<testing::PublishedCamera>> cameras;
        for (int i = 1; i < serviceCount; ++i) {
            cameras.push_back(std::make_unique<testing::PublishedCamera>(1000 + i, host));
        }
        ASSERT_TRUE(quarn::testing::eventually([&] { return reports.foundCount() == serviceCount; },
                                               std::chrono::seconds(600)))
            << reports.foundCount() << " found";
        cameras.clear();
        ASSERT_TRUE(quarn::testing::eventually([&] { return reports.lostCameras().size() >= serviceCount - 1; },
                                               std::chrono::seconds(600)))
            << reports.lostCameras().size() << " lost";
    }
    EXPECT_TRUE(quarn::testing::eventually([&] { return bonjourOpenFileCount() == filesBefore; }))
        << bonjourOpenFileCount() << " open files, " << filesBefore << " before";
}

TEST_F(DnsSdScanner, ALostServiceLeavesTheResolveQueue) {
    // The client is driven pass by pass here, so the services stay queued until the test says.
    // A service may be found on more than one interface; each name is queued once, as found
    // first, and its loss is reported per interface.
    BonjourScannerImpl client;
    std::vector<std::string> lost;
    std::vector<std::string> queued;
    client.registerCallbackDeviceInfoReply([&](BonjourDevice const& device) {
        if (!device.add) {
            lost.push_back(device.serviceName);
        } else if ((device.serviceName == "Cam 61" || device.serviceName == "Cam 62") &&
                   std::find(queued.begin(), queued.end(), device.serviceName) == queued.end()) {
            queued.push_back(device.serviceName);
            client.Resolve(device);
        }
    });
    ASSERT_FALSE(client.Scan(testing::dnsSdCameraServiceType, "local."));
    // Every place among the resolves in flight is held by a service nobody publishes.
    for (std::size_t i = 0; i < BonjourScannerImpl::maxResolvesInFlight; ++i) {
        BonjourDevice ghost;
        ghost.serviceName = "Ghost " + std::to_string(i);
        ghost.regType = "_vrex-ircam._tcp.";
        ghost.domain = "local.";
        ASSERT_FALSE(client.Resolve(ghost));
    }
    testing::PublishedCamera leaving(61, "127.0.0.61");
    testing::PublishedCamera const staying(62, "127.0.0.62");
    // Hang guard only: after the earlier tests' many withdrawals the daemon may be slow to
    // announce new services on a loaded machine.
    constexpr std::chrono::seconds discoveryGuard{120};
    ASSERT_TRUE(quarn::testing::eventually(
        [&] {
            client.HandleEvents();
            return client.waitingResolves() == 2;
        },
        discoveryGuard))
        << client.waitingResolves() << " waiting";

    leaving.withdraw();
    // Services of earlier tests may be reported lost as well; only these two are queued. The
    // loss on the interface it was queued from takes the lost service out of the queue, so it
    // is not resolved once a place frees; the other one still waits.
    ASSERT_TRUE(quarn::testing::eventually([&] {
        client.HandleEvents();
        return std::find(lost.begin(), lost.end(), "Cam 61") != lost.end() && client.waitingResolves() == 1U;
    }, discoveryGuard)) << client.waitingResolves() << " waiting";
    // The ghosts still hold every place, so only the loss can have shortened the queue.
    EXPECT_EQ(client.resolvesInFlight(), BonjourScannerImpl::maxResolvesInFlight);
}

}  // namespace
}  // namespace quarn::live::discovery
