// Discovery of emulated and network cameras: the emulated cameras before start: returns (and
// again after an overlapping start:), the default information record, network errors as text
// and number on the main queue, and (beside the private DNS-SD daemon) a published camera found
// with its IPv4 address, and one with only an IPv6 address and an unknown host name skipped;
// resolved entries shorter than their family's address are skipped unread.

#import "api/VREXDiscovery.h"
#import "api/VREXIpSettings.h"
#import "api/platform/Dispatch.h"

#import "tests/api/support/ApiTest.h"
#import "tests/api/support/ScriptedNetService.h"
#import "tests/api/support/Utf8Text.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "tests/api/support/DnsSdCameraPeer.h"

// Records what discovery tells its delegate, and whether each report came on the main thread.
@interface VREXTestDiscoveryRecorder : NSObject <VREXDiscoveryDelegate> {
@public
    NSMutableArray* found_;
    NSMutableArray* errorTexts_;
    std::int32_t lastError_;
    unsigned long long lastInterface_;
    BOOL allOnMain_;
}
@end

@implementation VREXTestDiscoveryRecorder

- (instancetype)init {
    if ((self = [super init])) {
        found_ = [[NSMutableArray alloc] init];
        errorTexts_ = [[NSMutableArray alloc] init];
        allOnMain_ = YES;
    }
    return self;
}

- (void)dealloc {
    [found_ release];
    [errorTexts_ release];
    [super dealloc];
}

- (void)cameraFound:(VREXIdentity*)identity {
    allOnMain_ = allOnMain_ && [NSThread isMainThread];
    [found_ addObject:identity];
}

- (void)discoveryError:(NSString*)code netServiceError:(std::int32_t)error on:(unsigned long long)interface {
    allOnMain_ = allOnMain_ && [NSThread isMainThread];
    [errorTexts_ addObject:code];
    lastError_ = error;
    lastInterface_ = interface;
}

@end

namespace quarn::testing {
namespace {

using DiscoveryTest = ApiTest;
using DnsSdDiscoveryTest = ApiTest;

TEST_F(DiscoveryTest, EmulatedCamerasAreReportedBeforeStartReturns) {
    VREXDiscovery* discovery = [[[VREXDiscovery alloc] init] autorelease];
    VREXTestDiscoveryRecorder* recorder = [[[VREXTestDiscoveryRecorder alloc] init] autorelease];
    [discovery setDelegate:recorder];
    [discovery start:8];
    ASSERT_EQ([recorder->found_ count], 2u);
    EXPECT_EQ([[recorder->found_ firstObject] communicationInterface], 8u);
    EXPECT_FALSE([discovery isDiscovering]);
    [discovery start:8];
    EXPECT_EQ([recorder->found_ count], 4u);
    EXPECT_EQ([discovery ifaces], 8u);
    [discovery stop];
    EXPECT_EQ([discovery ifaces], 0u);
    [discovery setDelegate:nil];
}

TEST_F(DiscoveryTest, InformationIsTheDefaultRecordAndErrorsArriveAsTextAndNumber) {
    VREXDiscovery* discovery = [[[VREXDiscovery alloc] init] autorelease];
    VREXCameraInformation* information = [discovery getInformation:nil];
    EXPECT_EQ(utf8Text([information modelName]), "Unknown");
    EXPECT_EQ([information width], 0);

    VREXTestDiscoveryRecorder* recorder = [[[VREXTestDiscoveryRecorder alloc] init] autorelease];
    [discovery setDelegate:recorder];
    [discovery netServiceErrors:[NSNumber numberWithInt:-72004]];
    ASSERT_TRUE(runMainLoopUntil([&] { return [recorder->errorTexts_ count] == 1; }));
    EXPECT_EQ(utf8Text([recorder->errorTexts_ firstObject]), "-72004");
    EXPECT_EQ(recorder->lastError_, -72004);
    EXPECT_EQ(recorder->lastInterface_, 2u);
    EXPECT_TRUE(recorder->allOnMain_);
    [discovery setDelegate:nil];
}

// A resolved entry shorter than the address of its family is skipped unread (an IPv6 address
// lies at bytes 8 to 23: under ASan a read past the data's end aborts), and the IPv4 entry after
// such entries is the camera's address.
TEST_F(DiscoveryTest, ResolvedEntriesShorterThanTheirFamilysAddressAreSkippedUnread) {
    VREXDiscovery* discovery = [[[VREXDiscovery alloc] init] autorelease];
    VREXTestDiscoveryRecorder* recorder = [[[VREXTestDiscoveryRecorder alloc] init] autorelease];
    [discovery setDelegate:recorder];
    NSMutableArray* entries = [NSMutableArray array];
    for (std::size_t length = sizeof(sockaddr); length < sizeof(sockaddr_in6); ++length) {
        [entries addObject:scriptedIpv6EntryCutTo("2001:db8::1", length)];
    }
    [entries addObject:scriptedIpv4Entry("10.0.0.9")];
    [discovery netServiceDidResolveAddress:[[[ScriptedNetService alloc] initWithHostName:@"camera.invalid"
                                                                                addresses:entries] autorelease]];
    ASSERT_TRUE(runMainLoopUntil([&] { return [recorder->found_ count] == 1; }));
    EXPECT_EQ(utf8Text([[[recorder->found_ firstObject] ipSettings] ipAddress]), "10.0.0.9");
    [discovery setDelegate:nil];
}

// A stopped discovery detaches from its browser, whose reports already queued on the main queue
// outlive it: released at once, the discovery is not called by them (under ASan a call would be
// a use after free), and its delegate hears nothing.
TEST_F(DiscoveryTest, AReleasedDiscoveryIsNotCalledByWhatItsFormerBrowserQueued) {
    VREXDiscovery* discovery = [[VREXDiscovery alloc] init];
    VREXTestDiscoveryRecorder* recorder = [[[VREXTestDiscoveryRecorder alloc] init] autorelease];
    [discovery setDelegate:recorder];
    BonjourController* controller = [[[BonjourController alloc] init] autorelease];
    [controller setDelegate:discovery];
    [discovery setCameraManager:controller];
    [controller handleError:[NSNumber numberWithInt:-72004]];
    [discovery stop];
    [discovery release];
    BOOL drained = NO;
    BOOL* const drainedFlag = &drained;
    dispatch_async(dispatch_get_main_queue(), ^{
      *drainedFlag = YES;
    });
    ASSERT_TRUE(runMainLoopUntil([&] { return drained == YES; }));
    EXPECT_EQ([recorder->errorTexts_ count], 0u);
}

TEST_F(DnsSdDiscoveryTest, PublishedCameraIsFoundWithItsIpv4AddressOnTheMainQueue) {
    if (!apiInsideDnsSdNamespace()) {
        GTEST_SKIP() << "runs beside the private DNS-SD daemon only";
    }
    DnsSdCameraPeer camera(21, "127.0.0.1");
    VREXDiscovery* discovery = [[[VREXDiscovery alloc] init] autorelease];
    VREXTestDiscoveryRecorder* recorder = [[[VREXTestDiscoveryRecorder alloc] init] autorelease];
    [discovery setDelegate:recorder];
    [discovery start:2];
    ASSERT_TRUE(runMainLoopUntil([&] { return [recorder->found_ count] > 0; }, std::chrono::seconds(60)));
    VREXIdentity* identity = [recorder->found_ firstObject];
    EXPECT_EQ([identity communicationInterface], 2u);
    EXPECT_EQ(utf8Text([[identity ipSettings] ipAddress]), "127.0.0.1");
    EXPECT_TRUE(recorder->allOnMain_);
    EXPECT_TRUE([discovery isDiscovering]);
    EXPECT_GE([[discovery cameras] count], 1u);
    [discovery stop];
    EXPECT_FALSE([discovery isDiscovering]);
    [discovery setDelegate:nil];
}

// A start: without the network bit leaves a running browser in place: isDiscovering still answers
// its flag, and stop, which then does not stop browsing, drops it.
TEST_F(DnsSdDiscoveryTest, ABrowserLeftRunningByALaterStartStillAnswersIsDiscovering) {
    if (!apiInsideDnsSdNamespace()) {
        GTEST_SKIP() << "runs beside the private DNS-SD daemon only";
    }
    VREXDiscovery* discovery = [[[VREXDiscovery alloc] init] autorelease];
    VREXTestDiscoveryRecorder* recorder = [[[VREXTestDiscoveryRecorder alloc] init] autorelease];
    [discovery setDelegate:recorder];
    [discovery start:2];
    ASSERT_TRUE(runMainLoopUntil([&] { return [discovery isDiscovering] == YES; }, std::chrono::seconds(60)));
    BonjourController* manager = [discovery cameraManager];
    [discovery start:8];
    EXPECT_EQ([discovery ifaces], 8u);
    EXPECT_EQ([discovery cameraManager], manager);
    EXPECT_TRUE([discovery isDiscovering]);
    EXPECT_NE([manager browser], nil);
    [discovery stop];
    EXPECT_EQ([discovery cameraManager], nil);
    EXPECT_FALSE([discovery isDiscovering]);
    [discovery setDelegate:nil];
}

// A camera whose host has only an IPv6 address falls back to its host name, which the resolver
// of the namespace does not know: it is skipped, while a camera with an IPv4 address is found.
TEST_F(DnsSdDiscoveryTest, ACameraWithOnlyAnIpv6AddressAndAnUnknownHostNameIsSkipped) {
    if (!apiInsideDnsSdNamespace()) {
        GTEST_SKIP() << "runs beside the private DNS-SD daemon only";
    }
    DnsSdCameraPeer ipv6Only(22, "::1");
    DnsSdCameraPeer ipv4(23, "127.0.0.23");
    VREXDiscovery* discovery = [[[VREXDiscovery alloc] init] autorelease];
    VREXTestDiscoveryRecorder* recorder = [[[VREXTestDiscoveryRecorder alloc] init] autorelease];
    [discovery setDelegate:recorder];
    [discovery start:2];
    // The daemon may still list cameras of earlier tests: only the addresses matter.
    auto const addresses = [&] {
        std::vector<std::string> found;
        for (VREXIdentity* identity in recorder->found_) {
            found.push_back(utf8Text([[identity ipSettings] ipAddress]));
        }
        return found;
    };
    auto const reported = [&](std::string const& address) {
        std::vector<std::string> const found = addresses();
        return std::find(found.begin(), found.end(), address) != found.end();
    };
    ASSERT_TRUE(runMainLoopUntil([&] { return reported("127.0.0.23"); }, std::chrono::seconds(60)));
    // Both services were browsed; the IPv6-only one has been resolved by now, or soon.
    runMainLoopUntil([] { return false; }, std::chrono::seconds(2));
    EXPECT_FALSE(reported("cam-22.local"));
    EXPECT_FALSE(reported("::1"));
    [discovery stop];
    [discovery setDelegate:nil];
}

}  // namespace
}  // namespace quarn::testing
