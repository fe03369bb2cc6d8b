// The network browser of discovery: the wireless network name from the captive-network
// interfaces, errors reaching the delegate on the main queue, the rescan when the application
// becomes active on another network, and (beside the private DNS-SD daemon) a published camera
// found and resolved.

#import "api/communications/bonjour/BonjourController.h"
#import "api/platform/CaptiveNetwork.h"
#import "api/platform/NetServiceBrowsing.h"
#import "api/platform/UIApplication.h"

#import "tests/api/support/ApiTest.h"
#import "tests/api/support/Utf8Text.h"

#include <string>

#include "tests/api/support/DnsSdCameraPeer.h"

// Records what a controller tells its delegate, and whether each report came on the main thread.
@interface VREXTestBonjourRecorder : NSObject <BonjourEventDelegate> {
@public
    NSMutableArray* found_;
    NSMutableArray* lost_;
    NSMutableArray* resolved_;
    NSMutableArray* errors_;
    BOOL allOnMain_;
}
@end

@implementation VREXTestBonjourRecorder

- (instancetype)init {
    if ((self = [super init])) {
        found_ = [[NSMutableArray alloc] init];
        lost_ = [[NSMutableArray alloc] init];
        resolved_ = [[NSMutableArray alloc] init];
        errors_ = [[NSMutableArray alloc] init];
        allOnMain_ = YES;
    }
    return self;
}

- (void)dealloc {
    [found_ release];
    [lost_ release];
    [resolved_ release];
    [errors_ release];
    [super dealloc];
}

- (void)note:(id)object in:(NSMutableArray*)list {
    allOnMain_ = allOnMain_ && [NSThread isMainThread];
    [list addObject:object];
}

- (void)netServiceFound:(NSNetService*)service {
    [self note:service in:found_];
}

- (void)netServiceLost:(NSNetService*)service {
    [self note:service in:lost_];
}

- (void)netServiceDidResolveAddress:(NSNetService*)service {
    [self note:service in:resolved_];
}

- (void)netServiceErrors:(NSNumber*)code {
    [self note:code in:errors_];
}

@end

// Records whether a service reported that it could not be resolved.
@interface VREXTestResolutionWitness : NSObject <NSNetServiceDelegate> {
@public
    BOOL failed_;
}
@end

@implementation VREXTestResolutionWitness

- (void)netService:(NSNetService*)service didNotResolve:(NSDictionary*)errors {
    failed_ = YES;
}

@end

// A browser that records the searches asked of it ("<type> in <domain>") and whether each came
// on the main thread, instead of browsing.
@interface VREXTestRecordingBrowser : NSNetServiceBrowser {
@public
    NSMutableArray* searches_;
    BOOL allOnMain_;
@private
    id<NSNetServiceBrowserDelegate> delegate_;
}
@end

@implementation VREXTestRecordingBrowser

- (instancetype)init {
    if ((self = [super init])) {
        searches_ = [[NSMutableArray alloc] init];
        allOnMain_ = YES;
    }
    return self;
}

- (void)dealloc {
    [searches_ release];
    [super dealloc];
}

- (id<NSNetServiceBrowserDelegate>)delegate {
    return delegate_;
}

- (void)setDelegate:(id<NSNetServiceBrowserDelegate>)delegate {
    delegate_ = delegate;
}

- (void)searchForServicesOfType:(NSString*)type inDomain:(NSString*)domain {
    allOnMain_ = allOnMain_ && [NSThread isMainThread];
    [searches_ addObject:[NSString stringWithFormat:@"%@ in %@", type, domain]];
}

- (void)stop {
}

@end

namespace quarn::testing {
namespace {

// Each test starts and ends without installed wireless networks.
class BonjourControllerTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        VREXInstallCaptiveNetworks(nil, nil);
    }
    void TearDown() override {
        VREXInstallCaptiveNetworks(nil, nil);
        ApiTest::TearDown();
    }
};

using DnsSdBonjourControllerTest = BonjourControllerTest;

NSDictionary* bonjourTestNetwork(NSString* ssid) {
    return [NSDictionary dictionaryWithObject:ssid forKey:@"SSID"];
}

TEST_F(BonjourControllerTest, NetworkNameIsTheLastIrcamSsidOfTheInstalledInterfaces) {
    BonjourController* controller = [[[BonjourController alloc] init] autorelease];
    EXPECT_EQ(utf8Text([controller networkName]), "none");
    VREXInstallCaptiveNetworks(@[ @"en0" ], @{@"en0" : bonjourTestNetwork(@"Site-IRcam-3")});
    EXPECT_EQ(utf8Text([controller networkName]), "Site-IRcam-3");
    VREXInstallCaptiveNetworks(@[ @"en0", @"en1" ],
                               @{@"en0" : bonjourTestNetwork(@"Site-IRCAM-3"), @"en1" : bonjourTestNetwork(@"Office")});
    EXPECT_EQ(utf8Text([controller networkName]), "");
    VREXInstallCaptiveNetworks(@[ @"en0", @"en1" ], @{@"en0" : bonjourTestNetwork(@"IRCAM-A"), @"en1" : @{}});
    EXPECT_EQ(utf8Text([controller networkName]), "IRCAM-A");
}

TEST_F(BonjourControllerTest, ErrorsReachTheDelegateOnTheMainQueue) {
    BonjourController* controller = [[[BonjourController alloc] init] autorelease];
    VREXTestBonjourRecorder* recorder = [[[VREXTestBonjourRecorder alloc] init] autorelease];
    [controller setDelegate:recorder];
    [controller handleError:[NSNumber numberWithInt:-72004]];
    ASSERT_TRUE(runMainLoopUntil([&] { return [recorder->errors_ count] == 1; }));
    EXPECT_EQ([[recorder->errors_ firstObject] intValue], -72004);
    EXPECT_TRUE(recorder->allOnMain_);

    // A failed search whose report has no error code still reaches the delegate as a failure,
    // the unknown error -72000, and ends the search.
    [controller setSearching:YES];
    [controller netServiceBrowser:nil didNotSearch:@{}];
    EXPECT_FALSE([controller searching]);
    ASSERT_TRUE(runMainLoopUntil([&] { return [recorder->errors_ count] == 2; }));
    EXPECT_EQ([[recorder->errors_ lastObject] intValue], -72000);
    [controller setDelegate:nil];
}

// A report is queued only for a delegate that answers it when it happens: an error met without a
// delegate reaches no delegate set afterwards, while the next one does (the main queue keeps order).
TEST_F(BonjourControllerTest, ReportsGoOnlyToTheDelegateThatIsThereWhenTheyHappen) {
    BonjourController* controller = [[[BonjourController alloc] init] autorelease];
    VREXTestBonjourRecorder* recorder = [[[VREXTestBonjourRecorder alloc] init] autorelease];
    [controller handleError:[NSNumber numberWithInt:-72004]];
    [controller setDelegate:recorder];
    [controller handleError:[NSNumber numberWithInt:-72005]];
    ASSERT_TRUE(runMainLoopUntil([&] { return [recorder->errors_ count] >= 1; }));
    ASSERT_EQ([recorder->errors_ count], 1u);
    EXPECT_EQ([[recorder->errors_ firstObject] intValue], -72005);
    [controller setDelegate:nil];
}

// Stopping with a status logs the method's own name only, and drops the browser.
TEST_F(BonjourControllerTest, StoppingWithAStatusLogsItsNameAndDropsTheBrowser) {
    BonjourController* controller = [[[BonjourController alloc] init] autorelease];
    VREXTestRecordingBrowser* browser = [[[VREXTestRecordingBrowser alloc] init] autorelease];
    [browser setDelegate:controller];
    [controller setBrowser:browser];
    ::testing::internal::CaptureStderr();
    [controller stopBrowsingWithStatus:@"status-7f3a"];
    std::string const logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("-[BonjourController stopBrowsingWithStatus:]"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("status-7f3a"), std::string::npos) << logged;
    EXPECT_EQ([controller browser], nil);
    EXPECT_EQ([browser delegate], nil);
}

// The maker's service type keeps its final dot, and the browse starts from a queue of its own
// after search returns; the browser is told on the main thread, whose run loop it reports to.
TEST_F(BonjourControllerTest, SearchesForTheCameraTypeFromAQueueOfItsOwn) {
    BonjourController* controller = [[[BonjourController alloc] init] autorelease];
    VREXTestRecordingBrowser* browser = [[[VREXTestRecordingBrowser alloc] init] autorelease];
    [browser setDelegate:controller];
    [controller setBrowser:browser];
    [controller search];
    EXPECT_EQ([browser->searches_ count], 0u);
    ASSERT_TRUE(runMainLoopUntil([&] { return [browser->searches_ count] == 1; }));
    EXPECT_EQ(utf8Text([browser->searches_ firstObject]), "_vrex-ircam._tcp. in local.");
    EXPECT_TRUE(browser->allOnMain_);
    [controller stopBrowsing];
}

// A search still on its way when its browser was detached (no delegate) is not carried out;
// searches are carried out in the order asked.
TEST_F(BonjourControllerTest, ADetachedBrowserIsNotAskedToSearch) {
    VREXTestRecordingBrowser* detached = [[[VREXTestRecordingBrowser alloc] init] autorelease];
    VREXTestRecordingBrowser* attached = [[[VREXTestRecordingBrowser alloc] init] autorelease];
    VREXTestBonjourRecorder* owner = [[[VREXTestBonjourRecorder alloc] init] autorelease];
    [detached setDelegate:(id<NSNetServiceBrowserDelegate>)owner];
    [attached setDelegate:(id<NSNetServiceBrowserDelegate>)owner];
    VREXSearchForServices(detached, @"_x._tcp.", @"local.");
    [detached setDelegate:nil];
    VREXSearchForServices(attached, @"_x._tcp.", @"local.");
    ASSERT_TRUE(runMainLoopUntil([&] { return [attached->searches_ count] == 1; }));
    EXPECT_EQ([detached->searches_ count], 0u);
}

// Browsing needs the daemon: GNUstep's browser ends the process without one.
TEST_F(DnsSdBonjourControllerTest, BecomingActiveOnAnotherNetworkSearchesAgain) {
    if (!apiInsideDnsSdNamespace()) {
        GTEST_SKIP() << "runs beside the private DNS-SD daemon only";
    }
    BonjourController* controller = [[[BonjourController alloc] init] autorelease];
    [controller startBrowsing];
    EXPECT_EQ(utf8Text([controller currentNetwork]), "none");
    NSNetServiceBrowser* browser = [controller browser];
    ASSERT_NE(browser, nil);
    [[NSNotificationCenter defaultCenter] postNotificationName:UIApplicationDidBecomeActiveNotification object:nil];
    EXPECT_EQ([controller browser], browser);
    VREXInstallCaptiveNetworks(@[ @"en0" ], @{@"en0" : bonjourTestNetwork(@"IRCAM-B")});
    [[NSNotificationCenter defaultCenter] postNotificationName:UIApplicationDidBecomeActiveNotification object:nil];
    EXPECT_EQ(utf8Text([controller currentNetwork]), "IRCAM-B");
    [controller stopBrowsing];
    EXPECT_EQ([controller browser], nil);
    EXPECT_EQ([controller currentNetwork], nil);
    EXPECT_FALSE([controller isSearching]);
}

// A camera published on the real daemon is found and resolved, each report on the main queue.
TEST_F(DnsSdBonjourControllerTest, PublishedCameraIsFoundAndResolved) {
    if (!apiInsideDnsSdNamespace()) {
        GTEST_SKIP() << "runs beside the private DNS-SD daemon only";
    }
    DnsSdCameraPeer camera(11, "127.0.0.1");
    NSString* name = [NSString stringWithUTF8String:camera.serviceName().c_str()];
    BonjourController* controller = [[[BonjourController alloc] init] autorelease];
    VREXTestBonjourRecorder* recorder = [[[VREXTestBonjourRecorder alloc] init] autorelease];
    [controller setDelegate:recorder];
    [controller startBrowsing];
    auto const resolvedOurs = [&] {
        for (NSNetService* service in recorder->resolved_) {
            if ([[service name] isEqualToString:name]) return true;
        }
        return false;
    };
    ASSERT_TRUE(runMainLoopUntil(resolvedOurs, std::chrono::seconds(60)));
    EXPECT_TRUE([controller isSearching]);
    EXPECT_GE([recorder->found_ count], 1u);
    EXPECT_TRUE(recorder->allOnMain_);
    [controller stopBrowsing];
    [controller setDelegate:nil];
}

// A resolved service's resolution is stopped; the service reports that it stopped, which is
// logged and detaches it from the controller.
TEST_F(DnsSdBonjourControllerTest, AResolvedServiceIsDetachedByItsStopReport) {
    if (!apiInsideDnsSdNamespace()) {
        GTEST_SKIP() << "runs beside the private DNS-SD daemon only";
    }
    NSNetService* service =
        [[[NSNetService alloc] initWithDomain:@"local." type:@"_vrex-ircam._tcp" name:@"Cam resolved"] autorelease];
    BonjourController* controller = [[[BonjourController alloc] init] autorelease];
    [controller netServiceBrowser:nil didFindService:service moreComing:NO];
    ASSERT_EQ([service delegate], controller);
    ::testing::internal::CaptureStderr();  // the system log of this runtime
    [controller netServiceDidResolveAddress:service];
    runMainLoopUntil([&] { return [service delegate] == nil; }, std::chrono::seconds(5));
    std::string const log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("-[BonjourController netServiceDidStop:]"), std::string::npos) << log;
    EXPECT_EQ([service delegate], nil);
    [controller stopBrowsing];
}

// A service the controller still resolves must not report to it once it is stopped and
// released: its resolution is stopped and the service no longer names it as its delegate.
TEST_F(DnsSdBonjourControllerTest, AStoppedControllerIsDetachedFromTheServicesItResolves) {
    if (!apiInsideDnsSdNamespace()) {
        GTEST_SKIP() << "runs beside the private DNS-SD daemon only";
    }
    NSString* const type = @"_vrex-ircam._tcp";
    NSString* const name = @"Cam nowhere";
    NSNetService* missing = [[[NSNetService alloc] initWithDomain:@"local." type:type name:name] autorelease];
    BonjourController* controller = [[BonjourController alloc] init];
    VREXTestBonjourRecorder* recorder = [[[VREXTestBonjourRecorder alloc] init] autorelease];
    [controller setDelegate:recorder];
    [controller netServiceBrowser:nil didFindService:missing moreComing:NO];
    ASSERT_TRUE(runMainLoopUntil([&] { return [recorder->found_ count] == 1; }));
    EXPECT_EQ([missing delegate], controller);

    [controller stopBrowsing];
    EXPECT_EQ([missing delegate], nil);
    [controller setDelegate:nil];
    [controller release];

    // A second service, resolving the same missing name with a timeout as long, fails after the
    // first would have: by then a report to the released controller would have come.
    NSNetService* later = [[[NSNetService alloc] initWithDomain:@"local." type:type name:name] autorelease];
    VREXTestResolutionWitness* witness = [[[VREXTestResolutionWitness alloc] init] autorelease];
    [later setDelegate:witness];
    [later resolveWithTimeout:6.0];
    EXPECT_TRUE(runMainLoopUntil([&] { return witness->failed_ == YES; }, std::chrono::seconds(90)));
    [later setDelegate:nil];
    [later stop];
    EXPECT_EQ([recorder->resolved_ count], 0u);
}

}  // namespace
}  // namespace quarn::testing
