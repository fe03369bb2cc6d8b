#import "api/VREXIdentity.h"

#import "tests/api/support/ApiTest.h"

#include <chrono>

#include "tests/api/support/DnsSdCameraPeer.h"

// Notes how a resolution of a network service ended: 1 resolved, 2 failed.
@interface ApiResolveWatcher : NSObject <NSNetServiceDelegate> {
@public
    int outcome_;
}
@end

@implementation ApiResolveWatcher

- (void)netServiceDidResolveAddress:(NSNetService*)sender {
    (void)sender;
    outcome_ = 1;
}

- (void)netService:(NSNetService*)sender didNotResolve:(NSDictionary*)errorDict {
    (void)sender;
    (void)errorDict;
    outcome_ = 2;
}

@end

namespace quarn::testing {
namespace {

using DnsSdIdentityTest = ApiTest;

// A service published on the real daemon, resolved by Foundation's network services (over
// Avahi), gives the camera's identity with its address and host name.
TEST_F(DnsSdIdentityTest, ResolvedServiceGivesTheCamerasIdentity) {
    if (!apiInsideDnsSdNamespace()) {
        GTEST_SKIP() << "runs beside the private DNS-SD daemon only";
    }
    DnsSdCameraPeer camera(7, "127.0.0.1");
    ApiResolveWatcher* watcher = [[[ApiResolveWatcher alloc] init] autorelease];
    NSNetService* service = nil;
    auto started = std::chrono::steady_clock::now();
    // The daemon announces a new service after a moment, and a resolution started before that
    // never ends: resolve again every few seconds until one answers.
    bool const resolved = runMainLoopUntil([&] {
        bool const stale = std::chrono::steady_clock::now() - started > std::chrono::seconds(3);
        if (service == nil || watcher->outcome_ == 2 || (watcher->outcome_ == 0 && stale)) {
            [service stop];
            [service release];
            watcher->outcome_ = 0;
            started = std::chrono::steady_clock::now();
            // GNUstep's Avahi-backed services resolve a type written without the final dot only.
            service = [[NSNetService alloc] initWithDomain:@"local."
                                                      type:@"_vrex-ircam._tcp"
                                                      name:@(camera.serviceName().c_str())];
            [service setDelegate:watcher];
            [service scheduleInRunLoop:[NSRunLoop currentRunLoop] forMode:NSDefaultRunLoopMode];
            [service resolveWithTimeout:5];
        }
        return watcher->outcome_ == 1;
    });
    ASSERT_TRUE(resolved);
    VREXIdentity* identity = [[[VREXIdentity alloc] initWithNSNetService:service] autorelease];
    EXPECT_EQ([identity communicationInterface], 2u);
    EXPECT_TRUE([[identity deviceId] hasPrefix:@(camera.hostName().c_str())]) << [[identity deviceId] UTF8String];
    VREXIpSettings* settings = [identity ipSettings];
    EXPECT_TRUE([[settings ipAddress] isEqualToString:@"127.0.0.1"]) << [[settings ipAddress] UTF8String];
    EXPECT_TRUE([settings isValid]);
    [service stop];
    [service setDelegate:nil];
    [service release];
}

}  // namespace
}  // namespace quarn::testing
