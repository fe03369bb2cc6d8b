// The network camera engine against the simulated camera on loopback: connecting through the
// camera object over TCP and over TLS, the transfer requests it makes (read back with libcurl's
// own URL parser), the heartbeat that notices a stopped camera, and what a failed connect
// leaves behind.

#include <curl/curl.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/formats/alpha/AlphaErrorCategory.h"
#include "core/live/Camera.h"
#include "core/live/import/Importer.h"
#include "core/live/import/ImporterFactory.h"
#include "core/live/network/CameraFileRequest.h"
#include "core/live/network/StartThread.h"
#include "legacy/platform/ErrList.h"
#include "tests/core/live/network/NetworkCameraFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/ThrownMessage.h"
#include "tests/support/TricklingPeer.h"

namespace {

using quarn::live::CameraPathStyle;
using quarn::live::NetworkCamera;
using quarn::testing::network::CameraTransfer;
using quarn::testing::network::ConnectedStorageCamera;
using quarn::testing::network::SimulatedResource;
using quarn::testing::network::StorageCameraSetup;

// Runs the network camera engine against peers on loopback and checks what it returns, which
// requests it builds and what is left of it afterwards. Tests that need a camera create a
// StorageCameraSetup or ConnectedStorageCamera first, because its constructor publishes the peer's
// ports through the process-wide NetworkCameraSettings that the later connect depends on. Results
// produced on other threads, such as closed connections or a lost-camera report, are polled with
// eventually instead of being read at once. URLs are compared after libcurl has parsed them, so
// the tests check what a transfer would ask for and not one spelling of it.
quarn::import::ConnectParameters engineConnectParameters() { return {std::chrono::milliseconds(20000)}; }

// A URL as libcurl reads it.
struct ParsedUrl {
    std::string scheme;
    std::string host;
    std::string port;
    // The path as it stands in the URL, still percent-encoded; the encoding check needs this form.
    std::string path;
    // The same path after percent-decoding, which is the name the transfer peer would be asked
    // for.
    std::string decodedPath;
};

// Splits the URL with a temporary libcurl handle that the unique_ptr frees on return. A URL that
// does not parse is reported here but does not stop the caller, whose comparisons then see empty
// parts.
ParsedUrl parseWithCurl(std::string const& url) {
    struct UrlHandleDeleter {
        void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
    };
    std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
    EXPECT_EQ(curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0), CURLUE_OK) << url;
    // A part the URL lacks comes back as an empty string. With flags 0 libcurl does not fill in a
    // scheme's default port, which is why the ftp cases expect an empty port while the sftp cases
    // expect "2222".
    auto part = [&](CURLUPart which, unsigned flags) {
        char* text = nullptr;
        if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK) return std::string();
        // The text belongs to libcurl, so it is copied before curl_free releases it.
        std::string copy(text);
        curl_free(text);
        return copy;
    };
    return {part(CURLUPART_SCHEME, 0), part(CURLUPART_HOST, 0), part(CURLUPART_PORT, 0), part(CURLUPART_PATH, 0),
            part(CURLUPART_PATH, CURLU_URLDECODE)};
}

// Linux keeps one entry per thread in /proc/self/task, the main thread included. The number is a
// snapshot: threads can start or end while the directory is read, so callers poll it.
std::size_t threadsOfThisProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// ---- Requests ----

TEST(CameraFileRequest, UrlsKeepEachPathOneEncodedPathAndCarryTheCredentialsOfTheStyle) {
    // A local settings object is passed to the request builder, so the process-wide settings stay
    // untouched.
    quarn::live::NetworkCameraSettings settings;
    settings.sftpPort = 2222;
    quarn::import::security::SSHCredentials const keys("/keys/private", "/keys/public", "ssh-rsa AAAA");
    struct Case {
        CameraPathStyle style;
        std::string path;
        bool withKeys;
        std::string scheme;
        std::string port;
        std::string decodedPath;
        // In this table 0 goes with the ftp cases, 1 with a slash path without keys and 2 with a
        // slash path with keys; the checks below read 1 as PlainCredentials and 2 as
        // SshCredentials.
        std::size_t credentials;  // index of the credential alternative
    };
    // Backslash and undetermined styles give ftp and turn separators around, so "a\\b.jpg" becomes
    // "/a/b.jpg". In the slash style a backslash is an ordinary character of the name and
    // survives. An empty slash path still yields "/".
    Case const cases[] = {
        {CameraPathStyle::backslash, "a\\b.jpg", false, "ftp", "", "/a/b.jpg", 0},
        {CameraPathStyle::undetermined, "\\images\\100\\IR_0001.jpg", false, "ftp", "", "/images/100/IR_0001.jpg", 0},
        {CameraPathStyle::backslash, "a?b #1%.jpg", false, "ftp", "", "/a?b #1%.jpg", 0},
        {CameraPathStyle::slash, "/tmp/a\\b.jpg", false, "sftp", "2222", "/tmp/a\\b.jpg", 1},
        {CameraPathStyle::slash, "/tmp/ångström (1);x=@y.jpg", true, "sftp", "2222", "/tmp/ångström (1);x=@y.jpg",
         2},
        {CameraPathStyle::slash, "", true, "sftp", "2222", "/", 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        // Left empty unless the case has keys, which makes the slash style fall back to a user
        // name and password.
        quarn::optional<quarn::import::security::SSHCredentials> credentials;
        if (c.withKeys) credentials = keys;
        auto const request = quarn::live::makeCameraFileRequest(c.style, "192.0.2.7", c.path, credentials, settings);
        ParsedUrl const url = parseWithCurl(request.url);
        EXPECT_EQ(url.scheme, c.scheme);
        EXPECT_EQ(url.host, "192.0.2.7");
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.decodedPath, c.decodedPath);
        // These characters must be percent-encoded: a bare "?" or "#" would end the path, so "a?b
        // #1%.jpg" would ask for the file "a".
        EXPECT_EQ(url.path.find_first_of("?# \\"), std::string::npos) << url.path;
        // Both searches give npos when the URL has no "@". If the file name's own "@y" is left
        // unencoded, both find that same place. An earlier "@", as in "user@host", would make the
        // two positions differ.
        EXPECT_EQ(request.url.find('@'), request.url.find("@y")) << "no user information in " << request.url;
        // Stops the test on a mismatch, because the reads below depend on the alternative that is
        // held.
        ASSERT_EQ(request.credentials.index(), c.credentials);
        if (c.credentials == 1) {
            auto const& plain = quarn::get<quarn::import::PlainCredentials>(request.credentials);
            EXPECT_EQ(plain.user, "ecaksrst");
            EXPECT_EQ(plain.password, "4jexr");
        }
        if (c.credentials == 2) {
            auto const& ssh = quarn::get<quarn::import::SshCredentials>(request.credentials);
            EXPECT_EQ(ssh.user, "mhjnjxd");
            EXPECT_EQ(ssh.publicKeyFile, "/keys/public");
            EXPECT_EQ(ssh.privateKeyFile, "/keys/private");
        }
    }
    // A style value outside the handled ones has to throw; it must not slip into either URL form
    // and address a wrong file.
    EXPECT_EQ(quarn::testing::thrownMessage<std::logic_error>([&] {
                  (void)quarn::live::makeCameraFileRequest(static_cast<CameraPathStyle>(3), "h", "p", {}, settings);
              }),
              "Internal path format error");
}

TEST(NetworkCameraEngine, LearnsThePathStyleFromTheStorageRoot) {
    struct Case {
        char const* temp;
        char const* scheme;
    };
    // Just the root with a leading slash selects sftp. A drive letter, a leading backslash and an
    // empty text all select ftp.
    Case const cases[] = {{"/tmp", "sftp"}, {"C:\\temp", "ftp"}, {"\\temp", "ftp"}, {"", "ftp"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.temp);
        // Every case needs a newly connected engine, since the style is learned from the storage
        // root during connect. The peer can stay an ftp one because the request is built but not
        // carried out.
        ConnectedStorageCamera device(CameraTransfer::ftp, {{".appl.paths.temp", VREX::CResourceValue(c.temp)}});
        ASSERT_FALSE(device.connectResult) << device.connectResult.message();
        auto const request = device.remote().makeRequest("x\\y.jpg");
        ParsedUrl const url = parseWithCurl(request.url);
        EXPECT_EQ(url.scheme, c.scheme);
        EXPECT_EQ(url.host, "127.0.0.1");
        // The same name has two readings: under ftp the backslash separates folders, under sftp it
        // is part of the file name.
        EXPECT_EQ(url.decodedPath, std::string(c.scheme) == "ftp" ? "/x/y.jpg" : "/x\\y.jpg");
    }
}

// ---- Connect ----

TEST(NetworkCameraEngine, TheCameraObjectConnectsOverTcpAndOverTls) {
    for (auto const kind : {CameraTransfer::ftp, CameraTransfer::sftp}) {
        SCOPED_TRACE(kind == CameraTransfer::ftp ? "tcp" : "tls");
        // Declared before the camera object, so the peers and the settings outlive it when the
        // loop body ends.
        StorageCameraSetup setup(kind);
        // Construction already connects; there is no separate connect call, and isConnected right
        // below checks the outcome.
        quarn::live::Camera camera(quarn::live::Identity::fromIpAddress("127.0.0.1"), setup.security(),
                                   [](std::error_code) {}, engineConnectParameters());
        EXPECT_TRUE(camera.isConnected());
        ASSERT_NE(camera.getRemoteControl(), nullptr);
        ASSERT_NE(camera.getImporter(), nullptr);
        ASSERT_NE(camera.getRemoteControl()->getStorage(), nullptr);
        auto const& temp = camera.getRemoteControl()->getStorage()->pathTo(quarn::live::import::Location::temp);
        EXPECT_EQ(temp.getSync().value(), setup.disk().cameraPath("temp"));
        // Listing goes through the importer and so needs the transfer peer and its login as well
        // as the remote control. The test asks for a listing without an error and leaves the
        // number of files open.
        auto const files = camera.getImporter()->listImages(quarn::live::import::ListFlags{}).get();
        EXPECT_FALSE(files.error()) << files.error().message();
        camera.disconnect();
        EXPECT_FALSE(camera.isConnected());
    }
}

TEST(NetworkCameraEngine, AnIdentityWithoutIpSettingsIsRefusedBeforeAnythingOpens) {
    quarn::live::Identity identity = quarn::live::Identity::fromIpAddress("127.0.0.1");
    // Takes away the address that fromIpAddress filled in, so the engine has nothing to connect
    // to.
    identity.ipSettings = {};
    NetworkCamera engine(identity);
    // This is a caller's mistake and is thrown as a logic_error, unlike a network failure, which
    // connect returns as an error code.
    EXPECT_EQ(quarn::testing::thrownMessage<std::logic_error>(
                  [&] { (void)engine.connect(engineConnectParameters(), quarn::import::security::DefaultSecurity{}); }),
              "Value missing");
    EXPECT_FALSE(engine.isConnected());
    EXPECT_TRUE(engine.getStreams().empty());
    // The remote control exists without a connection, so callers can hold it before connect and
    // after a refused one.
    EXPECT_NE(engine.getRemoteControl(), nullptr);
    // Disconnecting an engine that has not connected must be harmless.
    engine.disconnect();
}

TEST(NetworkCameraEngine, AFailedRootReadFailsTheConnectAndLeavesNothingRunning) {
    // The third argument removes the temp path from the simulated camera, so the connection opens
    // but the read of the storage root is refused.
    StorageCameraSetup setup(CameraTransfer::ftp, {}, {".appl.paths.temp"});
    // Taken after the setup, so the threads of the simulated camera and its peer are already
    // counted and an increase points to the engine.
    std::size_t const before = threadsOfThisProcess();
    NetworkCamera engine(quarn::live::Identity::fromIpAddress("127.0.0.1"));
    std::error_code const failed = engine.connect(engineConnectParameters(), setup.security());
    EXPECT_EQ(failed, std::errc::operation_not_supported) << failed.message();
    EXPECT_FALSE(engine.isConnected());
    EXPECT_EQ(engine.getImporter(), nullptr);
    // The request thread and the worker are gone; detached reads end on their own.
    EXPECT_TRUE(quarn::testing::eventually([&] { return threadsOfThisProcess() <= before; }))
        << threadsOfThisProcess() << " threads, " << before << " before";
    EXPECT_EQ(setup.camera().server.connections(), 0u);
}

TEST(NetworkCameraEngine, AReplyThatNeverEndsFailsTheConnectWithinAFewTimeouts) {
    // Each byte comes 50 ms after the last, well within the 1 s time-out of every receive.
    using std::chrono::milliseconds;
    struct Case {
        char const* name;
        std::vector<unsigned char> prefix;
        std::error_code expected;
    };
    Case const cases[] = {
        // A valid header announcing 2000 body bytes, then a body that would take 100 s.
        {"slow body", {0xFE, 0, 0, 0, 0, 0, 0x07, 0xD0}, quarn::formats::alpha::make_error_code(ERR_TIMEOUT)},
        {"no frame marker", {}, quarn::formats::alpha::make_error_code(ERR_BAD_HEADER)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // About 20 bytes arrive within each 1 s time-out, so a limit on single receives would not
        // trip. The connect needs a limit on the whole reply, and for the empty prefix a limit on
        // how long it looks for a header.
        quarn::testing::TricklingPeer peer(c.prefix, 0xAB, milliseconds(50));
        auto settings = quarn::live::NetworkCameraSettings::current();
        // Points the engine at the trickling peer; the address alone would lead it to the port in
        // the current settings.
        settings.tcpPort = peer.port();
        quarn::live::NetworkCameraSettings::set(settings);
        NetworkCamera engine(quarn::live::Identity::fromIpAddress("127.0.0.1"));
        // A hang guard: the connect ends about two time-outs after the first byte.
        auto const [inTime, failed] = quarn::testing::returnsWithin(peer, std::chrono::seconds(20), [&] {
            return engine.connect(quarn::import::ConnectParameters{milliseconds(1000)},
                                  quarn::import::security::DefaultSecurity{});
        });
        EXPECT_TRUE(inTime);
        EXPECT_EQ(failed, c.expected) << failed.message();
        EXPECT_FALSE(engine.isConnected());
    }
}

TEST(NetworkCameraEngine, ASecondConnectStartsCleanAndAFailedCapabilityReadIsIgnored) {
    // The camera lacks the RTSP capability: that read fails and the connect succeeds.
    ConnectedStorageCamera device(CameraTransfer::ftp);
    ASSERT_FALSE(device.connectResult);
    // Shows that the first connect made an importer. The later one is checked for null and not
    // compared by address, since a freed address can be handed out again.
    auto const* firstImporter = device.engine.getImporter();
    ASSERT_NE(firstImporter, nullptr);
    // Connects again without a disconnect in between, so the engine itself has to let the first
    // connection go.
    ASSERT_FALSE(device.engine.connect(engineConnectParameters(), device.security()));
    EXPECT_TRUE(device.engine.isConnected());
    // The server notices the closed first connection a little later, so its count may pass through
    // 2 before it settles at 1.
    EXPECT_TRUE(quarn::testing::eventually([&] { return device.camera().server.connections() == 1u; }));
    EXPECT_NE(device.engine.getImporter(), nullptr);
    EXPECT_EQ(device.storage().pathTo(quarn::live::import::Location::root).getSync().value(), "\\");
}

TEST(NetworkCameraEngine, AStoppedCameraIsReportedLostOnceStaysConnectedUntilDisconnectAndAReconnectWorks) {
    StorageCameraSetup setup(CameraTransfer::ftp);
    auto settings = quarn::live::NetworkCameraSettings::current();
    // A short interval makes the loss show quickly. It is set before the engine connects.
    settings.heartbeatInterval = std::chrono::milliseconds(50);
    quarn::live::NetworkCameraSettings::set(settings);

    // The callback runs on a thread of the engine, so the mutex guards the reports. Both are
    // declared before the engine and therefore outlive it and its callback.
    std::mutex mutex;
    std::vector<std::error_code> reports;
    NetworkCamera engine(quarn::live::Identity::fromIpAddress("127.0.0.1"));
    engine.setOnDisconnected([&](std::error_code error) {
        std::scoped_lock lock(mutex);
        reports.push_back(error);
    });
    ASSERT_FALSE(engine.connect(engineConnectParameters(), setup.security()));
    EXPECT_TRUE(engine.isConnected());

    setup.camera().server.Stop();
    auto const reported = [&] {
        std::scoped_lock lock(mutex);
        return reports.size();
    };
    ASSERT_TRUE(quarn::testing::eventually([&] { return reported() > 0; }));
    // Four intervals, 200 ms, give a repeated report time to arrive.
    std::this_thread::sleep_for(settings.heartbeatInterval * 4);  // no second report follows
    {
        std::scoped_lock lock(mutex);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports.front(), std::errc::timed_out);
        // Comparing with std::errc alone would also accept a matching system_category code, so the
        // category is checked separately.
        EXPECT_EQ(reports.front().category(), std::generic_category());
    }
    // The connection stays installed until the caller lets it go.
    EXPECT_TRUE(engine.isConnected());
    // The report did not release anything, so this call is what ends the connection.
    engine.disconnect();
    EXPECT_FALSE(engine.isConnected());

    // A second camera publishes its own ports in the shared settings, and the same engine object
    // then connects to it.
    StorageCameraSetup again(CameraTransfer::ftp);
    ASSERT_FALSE(engine.connect(engineConnectParameters(), again.security()));
    EXPECT_TRUE(engine.isConnected());
    engine.disconnect();
    EXPECT_FALSE(engine.isConnected());
    engine.disconnect();
}

// While it lives, every new thread asks for more stack than the address space holds, so none
// can start.
class UnstartableThreads {
public:
    // Saves the process-wide default thread attributes and replaces them with a stack size of 2^62
    // bytes. Setting the size succeeds; it is the later thread creation that cannot map such a
    // stack.
    UnstartableThreads() {
        EXPECT_EQ(pthread_getattr_default_np(&previous_), 0);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        EXPECT_EQ(pthread_attr_setstacksize(&huge, std::size_t{1} << 62), 0);
        EXPECT_EQ(pthread_setattr_default_np(&huge), 0);
        pthread_attr_destroy(&huge);
    }
    // The saved default must come back, or every later thread of the test process would fail to
    // start.
    ~UnstartableThreads() {
        EXPECT_EQ(pthread_setattr_default_np(&previous_), 0);
        pthread_attr_destroy(&previous_);
    }
    // A copy would restore and destroy the same saved attributes twice.
    UnstartableThreads(UnstartableThreads const&) = delete;
    UnstartableThreads& operator=(UnstartableThreads const&) = delete;

private:
    pthread_attr_t previous_;
};

TEST(NetworkCameraEngine, AConnectionThreadThatCannotStartThrowsThreadConstructorFailed) {
    std::error_code code;
    std::string text;
    {
        // The inner block ends the guard before the checks, so the rest of the test process can
        // start threads again.
        UnstartableThreads const guard;
        try {
            std::thread started = quarn::live::startThread([] {});
            // Reached when the thread did start; destroying a joinable std::thread would end the
            // process before the failure is reported.
            started.join();
            ADD_FAILURE() << "the thread started";
        } catch (std::system_error const& failed) {
            // Code and text are copied out because the exception is gone once the handler ends.
            code = failed.code();
            text = failed.what();
        }
    }
    EXPECT_EQ(code, std::errc::resource_unavailable_try_again) << code.message();
    // Searching from position 0 makes this a prefix test, since what() goes on with the text of
    // the error code.
    EXPECT_EQ(text.rfind("thread constructor failed", 0), 0u) << text;
}

TEST(NetworkCameraEngine, DestructionDropsTheDisconnectCallbackBeforeTheImporter) {
    auto const destroyed = std::make_shared<std::vector<std::string>>();
    // Writes its name to the shared log when destroyed. A copy would log a second time, so a
    // marker is either built in place or held through a shared_ptr.
    struct Marker {
        std::shared_ptr<std::vector<std::string>> log;
        std::string name;
        ~Marker() { log->push_back(name); }
    };
    struct MarkedImporter : quarn::live::import::Importer {
        explicit MarkedImporter(std::shared_ptr<std::vector<std::string>> log) : marker{std::move(log), "importer"} {}
        void listImagesImpl(quarn::live::import::FolderReference const&, quarn::live::import::FileListCallback const&,
                            quarn::live::import::ErrorCallback const&, bool) override {}
        void listFilesImpl(quarn::live::import::FolderReference const&, quarn::live::import::FileListCallback const&,
                           quarn::live::import::ErrorCallback const&, bool) override {}
        void listWorkfoldersImpl(quarn::live::import::FolderReference const&,
                                 quarn::live::import::FolderListCallback const&,
                                 quarn::live::import::ErrorCallback const&, bool) override {}
        void importFileImpl(quarn::live::import::FileReference const&, quarn::live::import::BytesCallback const&,
                            quarn::live::import::ErrorCallback const&,
                            quarn::live::import::ProgressCallback const&) override {}
        void cancelAllImpl() override {}
        Marker marker;
    };
    // An identity of its own interface, so that the importer comes from this test's creator.
    quarn::live::utility::ScopedUnregisterHandle const creator(
        quarn::live::import::ImporterFactory::instance().registerStatic(
            quarn::live::CommunicationInterface::custom,
            [destroyed](quarn::live::CameraEngine&) { return std::make_unique<MarkedImporter>(destroyed); }));
    auto identity = quarn::live::Identity::fromIpAddress("127.0.0.1");
    identity.communicationInterface = quarn::live::CommunicationInterface::custom;

    StorageCameraSetup setup(CameraTransfer::ftp);
    // The callback's marker sits in a shared_ptr because copies of the lambda then share it, and
    // it logs once, when the last copy goes.
    auto engine = std::make_unique<NetworkCamera>(identity);
    // Only the engine's copy of the callback holds its marker.
    engine->setOnDisconnected(
        [marker = std::shared_ptr<Marker>(new Marker{destroyed, "onDisconnected"})](std::error_code) {});
    ASSERT_FALSE(engine->connect(engineConnectParameters(), setup.security()));
    ASSERT_NE(engine->getImporter(), nullptr);
    // Connecting must not have dropped the callback or the importer, or the order recorded below
    // would come from something other than the destructor.
    ASSERT_TRUE(destroyed->empty());
    // Destroys a connected engine. The callback has to go first so that nothing can call it while
    // the importer is being torn down.
    engine.reset();
    EXPECT_EQ(*destroyed, (std::vector<std::string>{"onDisconnected", "importer"}));
}

TEST(NetworkCameraEngine, DestroyingAConnectedEngineStopsItsWorker) {
    StorageCameraSetup setup(CameraTransfer::ftp);
    auto engine = std::make_unique<NetworkCamera>(quarn::live::Identity::fromIpAddress("127.0.0.1"));
    ASSERT_FALSE(engine->connect(engineConnectParameters(), setup.security()));
    // No disconnect comes first: the destructor alone has to stop the worker and close the
    // connection, which the server sees a moment later.
    engine.reset();
    EXPECT_TRUE(quarn::testing::eventually([&] { return setup.camera().server.connections() == 0u; }));
}

}  // namespace
