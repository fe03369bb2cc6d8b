#import "api/VREXIdentity.h"

#import "tests/api/support/ApiTest.h"

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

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

// The camera's service resolved by Foundation's network services (over Avahi); nil when no
// resolution answers. The caller releases it.
NSNetService* resolvedService(DnsSdCameraPeer const& camera) {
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
    [service setDelegate:nil];
    if (!resolved) {
        [service stop];
        [service release];
        return nil;
    }
    return service;
}

// A service published on the real daemon gives the camera's identity with its address and
// host name.
TEST_F(DnsSdIdentityTest, ResolvedServiceGivesTheCamerasIdentity) {
    if (!apiInsideDnsSdNamespace()) {
        GTEST_SKIP() << "runs beside the private DNS-SD daemon only";
    }
    DnsSdCameraPeer camera(7, "127.0.0.1");
    NSNetService* service = resolvedService(camera);
    ASSERT_NE(service, nil);
    VREXIdentity* identity = [[[VREXIdentity alloc] initWithNSNetService:service] autorelease];
    EXPECT_EQ([identity communicationInterface], 2u);
    EXPECT_TRUE([[identity deviceId] hasPrefix:@(camera.hostName().c_str())]) << [[identity deviceId] UTF8String];
    VREXIpSettings* settings = [identity ipSettings];
    EXPECT_TRUE([[settings ipAddress] isEqualToString:@"127.0.0.1"]) << [[settings ipAddress] UTF8String];
    EXPECT_TRUE([settings isValid]);
    [service stop];
    [service release];
}

// The two diagnostic lines show the sslport bytes as C text and the decoded serial number;
// entries the record lacks show as "(null)".
TEST_F(DnsSdIdentityTest, LogsTheTxtEntriesAsTextOrNull) {
    if (!apiInsideDnsSdNamespace()) {
        GTEST_SKIP() << "runs beside the private DNS-SD daemon only";
    }
    struct Case {
        std::vector<std::string> txt;
        char const* sslPortEnd;
        char const* serNoLine;
    };
    Case const cases[] = {
        {{"SN=4711", "sslport=9100"}, " 9100\n", "serNo 4711\n"},
        {{"other=1"}, " (null)\n", "serNo (null)\n"},
    };
    int number = 8;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.serNoLine);
        DnsSdCameraPeer camera(number++, "127.0.0.1", c.txt);
        NSNetService* service = resolvedService(camera);
        ASSERT_NE(service, nil);
        ::testing::internal::CaptureStderr();
        [[[VREXIdentity alloc] initWithNSNetService:service] release];
        std::string const log = ::testing::internal::GetCapturedStderr();
        auto const dict = log.find("dict = ");
        ASSERT_NE(dict, std::string::npos) << log;
        auto const serNo = log.find("serNo ", dict);
        ASSERT_NE(serNo, std::string::npos) << log;
        // The dictionary may span lines: the dict line's text ends where the serNo line begins.
        std::string const dictLine = log.substr(dict, log.rfind('\n', serNo) + 1 - dict);
        EXPECT_TRUE(dictLine.size() >= std::strlen(c.sslPortEnd) &&
                    dictLine.compare(dictLine.size() - std::strlen(c.sslPortEnd), std::string::npos, c.sslPortEnd) == 0)
            << dictLine;
        EXPECT_EQ(log.substr(serNo, log.find('\n', serNo) + 1 - serNo), c.serNoLine);
        [service stop];
        [service release];
    }
}

}  // namespace
}  // namespace quarn::testing
