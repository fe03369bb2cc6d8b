// The accessory session bridge over the platform's accessory layer: the lightning connector, its
// three channels and their recovery, against the simulated Kestro accessory on Unix-domain
// sockets and a real phone-side device.

#import "api/accessory/KestroAccessoryIdentifiers.h"
#import "api/accessory/VREXTallowinCommunicationSessionController.h"
#import "api/accessory/VREXTallowinCommunicationSessionManager+Inspection.h"
#import "api/accessory/VREXTallowinCommunicationSessionManager.h"
#import "api/accessory/VREXTallowinEACommunicationSessionRetriever.h"
#import "api/platform/VREXBlockBox.h"

#import <GNUstepBase/NSStream+GNUstepBase.h>

#import "tests/api/support/AccessoryBridgeFixture.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "api/accessory/CalvoraInit.h"
#include "api/accessory/LightningConnector.h"
#include "core/live/ConnectorFactory.h"

// A retriever of plain sessions over a Unix-domain socket path of the test's own.
@interface AccessoryBridgeSocketRetriever : NSObject <VREXTallowinCommunicationSessionRetriever> {
@private
    NSString* path_;
}
- (instancetype)initWithPath:(NSString*)path;
@end

@implementation AccessoryBridgeSocketRetriever
- (instancetype)initWithPath:(NSString*)path {
    if ((self = [super init])) {
        path_ = [path copy];
    }
    return self;
}
- (void)dealloc {
    [path_ release];
    [super dealloc];
}
- (VREXTallowinCommunicationSession*)retrieveSessionWithProtocol:(NSString*)protocolString {
    NSInputStream* input = nil;
    NSOutputStream* output = nil;
    [NSStream getLocalStreamsToPath:path_ inputStream:&input outputStream:&output];
    return [[[VREXTallowinCommunicationSession alloc] initWithProtocolString:protocolString
                                                             withInputStream:input
                                                            withOutputStream:output] autorelease];
}
@end

namespace quarn::testing {
namespace {

using quarn::live::LightningConnector;
using Manager = VREXTallowinCommunicationSessionManager;

// ---------------------------------------------------------------------------------------------
// Start-up

TEST(AccessoryStartup, TheLightningConnectorIsRegisteredAtLoadWithOneLogLine) {
    auto const connector = quarn::live::ConnectorFactory::instance().create(quarn::live::CommunicationInterface::lightning);
    ASSERT_NE(connector, nullptr);
    EXPECT_NE(dynamic_cast<LightningConnector*>(connector.get()), nullptr);

    // The line goes to the platform log (standard error) of a fresh process of this program.
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string const command = std::string("'") + self + "' --gtest_list_tests 2>&1 >/dev/null";
    FILE* const child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char chunk[4096];
    for (size_t count; (count = std::fread(chunk, 1, sizeof chunk, child)) > 0;) {
        output.append(chunk, count);
    }
    EXPECT_EQ(::pclose(child), 0);
    size_t lines = 0;
    for (size_t at = output.find("VREX Calvora: Registering Connector"); at != std::string::npos;
         at = output.find("VREX Calvora: Registering Connector", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << output;
}

// ---------------------------------------------------------------------------------------------
// The whole protocol

using AccessoryBridge = AccessoryBridgeFixture;

std::vector<uint8_t> accessoryBridgeFileContent(size_t size) {
    std::vector<uint8_t> content(size);
    for (size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<uint8_t>(i * 31 + i / 251);
    }
    return content;
}

// Every channel's state, read on the main thread: configuration, file, frame.
std::string accessoryChannelStates() {
    std::string states;
    for (VREXTallowinCommunicationSessionController* channel :
         {[Manager configSessionController], [Manager fileioSessionController], [Manager frameSessionController]}) {
        states += [channel isOpen] ? '1' : '0';
    }
    return states;
}

// Sends the options and waits for their answers; the answers seen after them.
std::vector<std::string> accessoryOptionRoundTrip(AccessoryBridgeHarness& harness, std::vector<std::string> const& options) {
    size_t const before = harness.optionAnswers().size();
    for (std::string const& option : options) {
        harness.setOptions(option);
    }
    EXPECT_TRUE(waitOnWorkerUntil([&] { return harness.optionAnswers().size() >= before + options.size(); }));
    std::vector<std::string> answers = harness.optionAnswers();
    answers.erase(answers.begin(), answers.begin() + static_cast<std::ptrdiff_t>(before));
    return answers;
}

// Reports the link up, connects and waits until the device has met the accessory. The link comes
// first: bytes that reach the device before its link is up are not for it.
void connectAccessoryBridge(LightningConnector& connector, AccessoryBridgeHarness& harness) {
    size_t const met = harness.connectCount();
    harness.reportLinkUp();
    EXPECT_FALSE(connector.connect({}));
    EXPECT_TRUE(waitOnWorkerUntil([&] { return harness.connectCount() > met; }));
}

// Disconnects and reports the link down, as the camera engine does.
void disconnectAccessoryBridge(LightningConnector& connector, AccessoryBridgeHarness& harness) {
    connector.disconnect();
    harness.reportLinkDown();
}

TEST_F(AccessoryBridge, CarriesTheWholeProtocolOverTheSessions) {
    LightningConnector connector;
    runOnWorker([&] {
        AccessoryBridgeHarness harness(connector);
        attachSimulatedCamera(harness);
        EXPECT_EQ(accessoryChannelStates(), "000");
        connectAccessoryBridge(connector, harness);
        EXPECT_EQ(harness.firstSledApiVersion(), "SIM TAPI");
        EXPECT_EQ(accessoryChannelStates(), "110");

        std::vector<uint8_t> const stored = accessoryBridgeFileContent(50000);
        harness.storeAccessoryFile("calibration.zip", stored);
        int result = -100;
        EXPECT_EQ(harness.readAccessoryFile("calibration.zip", result), stored);
        EXPECT_EQ(result, 0);

        EXPECT_EQ(accessoryOptionRoundTrip(harness, {"autoFFC,0", "gainMode,1", "palette,iron"}),
                  (std::vector<std::string>{"autoFFC=0", "gainMode=1", "debug=-1"}));

        harness.startFrameCapture();
        ASSERT_TRUE(waitOnWorkerUntil([&] { return harness.frameCount() >= 1; }));
        EXPECT_EQ(accessoryChannelStates(), "111");
        size_t const first = harness.frameCount();
        auto const start = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitOnWorkerUntil([&] { return harness.frameCount() >= first + 20; }));
        double const rate = 20.0 / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The simulated accessory's pace: one frame every 103 ms, slower on a loaded machine.
        EXPECT_GE(rate, 5.0);
        EXPECT_LE(rate, 10.5);
        EXPECT_GT(harness.firstFrameWidth(), 0u);

        disconnectAccessoryBridge(connector, harness);
        EXPECT_EQ(accessoryChannelStates(), "000");
    });
}

// ---------------------------------------------------------------------------------------------
// The channel cascade

TEST_F(AccessoryBridge, ChannelsOpenCloseAndRecoverAsWired) {
    LightningConnector connector;
    struct Case {
        char const* name;
        std::function<void(AccessoryBridgeHarness&)> run;
    };
    Case const cases[] = {
        {"a second connect while open only changes the receiver",
         [&](AccessoryBridgeHarness& harness) {
             connectAccessoryBridge(connector, harness);
             std::atomic<size_t> otherBytes{0};
             LightningConnector other;
             other.setOnConfigurationReceived([&](quarn::span<unsigned char const> bytes) { otherBytes += bytes.size(); });
             EXPECT_FALSE(other.connect({}));
             harness.setOptions("gainMode,1");
             EXPECT_TRUE(waitOnWorkerUntil([&] { return otherBytes.load() > 0; }));
             EXPECT_EQ(accessoryChannelStates(), "110");
             EXPECT_EQ(harness.connectCount(), 1u);  // the sessions stayed: the accessory did not start again
             other.disconnect();
             harness.reportLinkDown();
         }},
        {"the frame switch opens the frame channel only while configuration is open",
         [&](AccessoryBridgeHarness& harness) {
             connector.startFrameStream(true);
             EXPECT_EQ(accessoryChannelStates(), "000");  // read after the queued switch has run
             connectAccessoryBridge(connector, harness);
             startFrame(true);
             EXPECT_EQ(accessoryChannelStates(), "111");
             EXPECT_EQ([[Manager frameSessionController] currentSessionRetriever],
                       [[Manager configSessionController] currentSessionRetriever]);
             startFrameios(false);
             EXPECT_EQ(accessoryChannelStates(), "110");
             disconnectAccessoryBridge(connector, harness);
         }},
        {"a closed frame endpoint recovers configuration and file channels, not frames",
         [&](AccessoryBridgeHarness& harness) {
             connectAccessoryBridge(connector, harness);
             size_t const framesBefore = harness.frameCount();
             connector.startFrameStream(true);
             EXPECT_EQ(accessoryChannelStates(), "111");
             // Frames arrive once the accessory has taken the frame stream.
             EXPECT_TRUE(waitOnWorkerUntil([&] { return harness.frameCount() > framesBefore; }));
             size_t const met = harness.connectCount();
             harness.closeAccessoryStream(AccessoryChannel::frame);
             // The configuration stream was opened anew: the accessory introduces itself again.
             EXPECT_TRUE(waitOnWorkerUntil([&] { return harness.connectCount() > met; }));
             EXPECT_EQ(accessoryChannelStates(), "110");
             EXPECT_EQ(accessoryOptionRoundTrip(harness, {"gainMode,0"}), std::vector<std::string>{"gainMode=0"});
             disconnectAccessoryBridge(connector, harness);
         }},
        {"data without a connector is discarded",
         [&](AccessoryBridgeHarness& harness) {
             size_t const met = harness.connectCount();
             [Manager connectSessions:[VREXTallowinEACommunicationSessionRetriever sharedInstance]];
             EXPECT_EQ(accessoryChannelStates(), "110");
             // The accessory introduces itself on the new stream; with no connector its bytes go
             // nowhere, however late they are read.
             std::this_thread::sleep_for(std::chrono::milliseconds(500));
             EXPECT_EQ(harness.connectCount(), met);
             [Manager disconnectSessions];
         }},
    };
    runOnWorker([&] {
        AccessoryBridgeHarness harness(connector);
        attachSimulatedCamera(harness);
        for (Case const& c : cases) {
            SCOPED_TRACE(c.name);
            c.run(harness);
            EXPECT_EQ(accessoryChannelStates(), "000");
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Unplugging

TEST_F(AccessoryBridge, AnUnpluggedAccessoryIsReportedOnceAfterTheRetries) {
    LightningConnector connector;
    std::atomic<int> reports{0};
    std::atomic<bool> onMain{true};
    std::error_code reported;
    connector.setOnDisconnected([&](std::error_code const& code) {
        reported = code;
        onMain = onMain && [NSThread isMainThread];
        ++reports;
        throw std::runtime_error("what a disconnect callback throws stays in the bridge");
    });
    runOnWorker([&] {
        AccessoryBridgeHarness harness(connector);
        EAAccessory* const camera = attachSimulatedCamera(harness);
        connectAccessoryBridge(connector, harness);
        auto const unplugged = std::chrono::steady_clock::now();
        detachSimulatedCamera(camera, harness);
        ASSERT_TRUE(waitOnWorkerUntil([&] { return reports.load() == 1; }));
        // Two retries, one second apart, before the accessory counts as gone.
        EXPECT_GE(std::chrono::steady_clock::now() - unplugged, std::chrono::milliseconds(1900));
        EXPECT_EQ(reported, std::make_error_code(std::errc::no_such_device));
        EXPECT_EQ(reported.value(), 19);
        EXPECT_TRUE(onMain.load());
        EXPECT_EQ(accessoryChannelStates(), "000");

        // After disconnect, a lost accessory is not reported.
        EAAccessory* const again = attachSimulatedCamera(harness);
        EXPECT_FALSE(connector.connect({}));
        EXPECT_EQ(accessoryChannelStates(), "110");
        detachSimulatedCamera(again, harness);
        connector.disconnect();
        std::this_thread::sleep_for(std::chrono::seconds(3));  // longer than the retries take
    });
    EXPECT_EQ(reports.load(), 1);
}

// ---------------------------------------------------------------------------------------------
// What callbacks throw

TEST_F(AccessoryBridge, WhatADataCallbackThrowsIsLoggedAndDropped) {
    LightningConnector connector;
    std::atomic<int> calls{0};
    runOnWorker([&] {
        AccessoryBridgeHarness harness(connector);
        attachSimulatedCamera(harness);
        connector.setOnConfigurationReceived([&](quarn::span<unsigned char const>) {
            ++calls;
            throw std::system_error(std::make_error_code(std::errc::io_error), "a message-layer failure");
        });
        EXPECT_FALSE(connector.connect({}));
        ASSERT_TRUE(waitOnWorkerUntil([&] { return calls.load() >= 1; }));
        EXPECT_EQ(accessoryChannelStates(), "110");  // the channel carries on
        connector.disconnect();
    });
}

// ---------------------------------------------------------------------------------------------
// The outgoing limit

TEST_F(AccessoryBridge, TheOutgoingLimitClosesTheChannelWhichRecoversWhenTheAccessoryReadsAgain) {
    LightningConnector connector;
    runOnWorker([&] {
        AccessoryBridgeHarness harness(connector);
        attachSimulatedCamera(harness);
        connectAccessoryBridge(connector, harness);
        size_t const met = harness.connectCount();
        harness.setAccessoryReading(false);
        std::vector<unsigned char> const mebibyte(1u << 20, 0x5A);
        for (int i = 0; i < 9; ++i) {
            connector.sendConfiguration(mebibyte);
        }
        // The channel closed at the limit and opened again: the accessory introduces itself anew.
        EXPECT_TRUE(waitOnWorkerUntil([&] { return harness.connectCount() > met; }));
        EXPECT_EQ(accessoryChannelStates(), "110");
        harness.setAccessoryReading(true);
        EXPECT_EQ(accessoryOptionRoundTrip(harness, {"gainMode,1"}), std::vector<std::string>{"gainMode=1"});
        disconnectAccessoryBridge(connector, harness);
    });
}

// ---------------------------------------------------------------------------------------------
// One channel controller over a socket of the test's own

// A listening Unix-domain socket in a folder of its own.
class AccessoryBridgeListener final {
public:
    AccessoryBridgeListener() {
        char pattern[] = "/tmp/calvora-bridge-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        path_ = folder_ + "/channel";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::bind(listener_, reinterpret_cast<sockaddr const*>(&address), sizeof address);
        ::listen(listener_, 4);
    }
    ~AccessoryBridgeListener() {
        ::close(peer_);
        ::close(listener_);
        ::unlink(path_.c_str());
        ::rmdir(folder_.c_str());
    }
    AccessoryBridgeListener(AccessoryBridgeListener const&) = delete;
    AccessoryBridgeListener& operator=(AccessoryBridgeListener const&) = delete;

    NSString* path() const { return @(path_.c_str()); }
    int accept() { return peer_ = ::accept(listener_, nullptr, nullptr); }
    void closePeer() {
        ::close(peer_);
        peer_ = -1;
    }

private:
    std::string folder_;
    std::string path_;
    int listener_ = -1;
    int peer_ = -1;
};

TEST_F(AccessoryBridge, AChannelWritesInOrderAcrossPartialWritesAndTreatsTheStreamsEndAsAFailure) {
    EXPECT_EQ([[[VREXTallowinCommunicationSessionController alloc] init] autorelease], nil);
    VREXSessionOpenedBlock const opened = ^(id<VREXTallowinCommunicationSessionRetriever>) {
    };
    EXPECT_EQ([[[VREXTallowinCommunicationSessionController alloc] initWithProtocol:@"p"
                                                                    withDataReceiver:nil
                                                                     withOnOpenBlock:opened
                                                                    withOnCloseBlock:nil] autorelease],
              nil);

    AccessoryBridgeListener listener;
    AccessoryBridgeSocketRetriever* const retriever =
        [[[AccessoryBridgeSocketRetriever alloc] initWithPath:listener.path()] autorelease];
    // What the close block saw, written through pointers (a block cannot share a lambda's variables).
    int closes = 0;
    BOOL closedBadly = NO;
    id closedRetriever = nil;
    int* const closeCount = &closes;
    BOOL* const closeFlag = &closedBadly;
    id* const closeRetriever = &closedRetriever;
    VREXTallowinCommunicationSessionController* const channel = [[[VREXTallowinCommunicationSessionController alloc]
        initWithProtocol:@"p"
        withDataReceiver:^BOOL(const char*, uint64_t) {
            return YES;
        }
        withOnOpenBlock:opened
        withOnCloseBlock:^(BOOL badState, id<VREXTallowinCommunicationSessionRetriever> given) {
            ++*closeCount;
            *closeFlag = badState;
            *closeRetriever = given;
        }] autorelease];

    EXPECT_FALSE([channel sendData:"dropped" withLength:7]);  // closed: dropped
    [channel attemptToOpenSessionWithRetriever:retriever];
    ASSERT_TRUE([channel isOpen]);
    EXPECT_EQ([channel currentSessionRetriever], retriever);
    int const peer = listener.accept();
    ASSERT_GE(peer, 0);

    // Three runs, each larger than the socket takes at once: the first write is partial.
    std::vector<uint8_t> expected;
    for (int run = 0; run < 3; ++run) {
        std::vector<uint8_t> bytes(400000);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(i * 7 + i / 256 + run * 101);
        }
        EXPECT_TRUE([channel sendData:bytes.data() withLength:bytes.size()]);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    std::vector<uint8_t> received;
    std::thread reader([&] {
        uint8_t buffer[65536];
        while (received.size() < expected.size()) {
            ssize_t const count = ::read(peer, buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            received.insert(received.end(), buffer, buffer + count);
        }
    });
    std::atomic<bool> readerDone{false};
    std::thread watcher([&] {
        reader.join();
        readerDone = true;
    });
    EXPECT_TRUE(runMainLoopUntil([&] { return readerDone.load(); }));
    watcher.join();
    EXPECT_TRUE(received == expected);

    // The far end goes away: the end of the stream is a read failure.
    listener.closePeer();
    EXPECT_TRUE(runMainLoopUntil([&] { return closes == 1; }));
    EXPECT_TRUE(closedBadly);
    EXPECT_EQ(closedRetriever, retriever);
    EXPECT_FALSE([channel isOpen]);
    EXPECT_EQ([channel currentSessionRetriever], nil);
}

TEST_F(AccessoryBridge, TheTimersEntryOpensWithTheGivenRetrieverOrTheOneTheTimerCarries) {
    AccessoryBridgeListener listener;
    AccessoryBridgeSocketRetriever* const carried =
        [[[AccessoryBridgeSocketRetriever alloc] initWithPath:listener.path()] autorelease];
    AccessoryBridgeSocketRetriever* const given =
        [[[AccessoryBridgeSocketRetriever alloc] initWithPath:listener.path()] autorelease];
    VREXTallowinCommunicationSessionController* const channel = [[[VREXTallowinCommunicationSessionController alloc]
        initWithProtocol:@"p"
        withDataReceiver:^BOOL(const char*, uint64_t) {
            return YES;
        }
        withOnOpenBlock:^(id<VREXTallowinCommunicationSessionRetriever>) {
        }
        withOnCloseBlock:^(BOOL, id<VREXTallowinCommunicationSessionRetriever>) {
        }] autorelease];
    // Never scheduled: only its user information is read.
    NSTimer* const timer = [NSTimer timerWithTimeInterval:60
                                                   target:channel
                                                 selector:@selector(attemptToOpenSessionFromTimer:)
                                                 userInfo:carried
                                                  repeats:NO];
    struct Case {
        char const* name;
        NSTimer* timer;
        id<VREXTallowinCommunicationSessionRetriever> retriever;
        id expected;
    };
    Case const cases[] = {{"the timer's retriever", timer, nil, carried},
                          {"the given retriever over the timer's", timer, given, given},
                          {"the given retriever without a timer", nil, given, given}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        [channel attemptToOpenSessionFromTimer:c.timer withRetriever:c.retriever];
        ASSERT_TRUE([channel isOpen]);
        EXPECT_EQ([channel currentSessionRetriever], c.expected);
        ASSERT_GE(listener.accept(), 0);
        [channel closeSessionIfOpen];
        EXPECT_FALSE([channel isOpen]);
        listener.closePeer();
    }
    [timer invalidate];
}

TEST_F(AccessoryBridge, AChannelPastItsOutgoingLimitDropsTheBytesAndClosesBadly) {
    AccessoryBridgeListener listener;
    AccessoryBridgeSocketRetriever* const retriever =
        [[[AccessoryBridgeSocketRetriever alloc] initWithPath:listener.path()] autorelease];
    __block int badCloses = 0;
    VREXTallowinCommunicationSessionController* const channel = [[[VREXTallowinCommunicationSessionController alloc]
        initWithProtocol:@"p"
        withDataReceiver:^BOOL(const char*, uint64_t) {
            return YES;
        }
        withOnOpenBlock:^(id<VREXTallowinCommunicationSessionRetriever>) {
        }
        withOnCloseBlock:^(BOOL badState, id<VREXTallowinCommunicationSessionRetriever>) {
            badCloses += badState ? 1 : 0;
        }] autorelease];
    [channel attemptToOpenSessionWithRetriever:retriever];
    ASSERT_GE(listener.accept(), 0);  // the peer never reads
    std::vector<uint8_t> const half(kVREXSessionOutgoingLimit / 2, 1);
    EXPECT_TRUE([channel sendData:half.data() withLength:half.size()]);
    EXPECT_TRUE([channel sendData:half.data() withLength:half.size()]);  // exactly at the limit
    EXPECT_FALSE([channel sendData:"x" withLength:1]);
    EXPECT_EQ(badCloses, 1);
    EXPECT_FALSE([channel isOpen]);
}

}  // namespace
}  // namespace quarn::testing
