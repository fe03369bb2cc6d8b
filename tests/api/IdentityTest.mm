#import "api/VREXCameraDeviceInfo.h"
#import "api/VREXCameraInformation.h"
#import "api/VREXIdentity.h"

#import "tests/api/support/ApiTest.h"
#import "tests/api/support/ScriptedNetService.h"

#include <objc/runtime.h>

#include <string>

namespace quarn::testing {
namespace {

using IdentityTest = ApiTest;

ScriptedNetService* scriptedService(NSString* hostName, NSArray* addresses) {
    return [[[ScriptedNetService alloc] initWithHostName:hostName addresses:addresses] autorelease];
}

TEST_F(IdentityTest, DescriptionsFollowTheInterfaceTable) {
    struct Case {
        const char* name;
        live::Identity identity;
        NSUInteger interface;
        NSString* description;
    };
    live::Identity usb;
    usb.communicationInterface = live::CommunicationInterface::usb;
    usb.deviceId = "u1";
    live::Identity integrated;
    integrated.communicationInterface = live::CommunicationInterface::integrated;
    live::Identity emulator;
    emulator.communicationInterface = live::CommunicationInterface::emulator;
    emulator.cameraType = live::CameraType::kestro;
    const Case cases[] = {
        {"empty", live::Identity{}, 0, @"<Vrex_x_none__>"},
        {"usb", usb, 1, @"<Vrex_x_(null)__u1>"},
        {"integrated", integrated, 0, @"<Vrex_x_none__>"},
        {"emulated accessory camera", emulator, 8, @"<Kestro_emulator__>"},
        {"address", live::Identity::fromIpAddress("10.0.0.2"), 2, @"<Vrex_x_network_(10.0.0.2)_?>"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        VREXIdentity* identity = [[[VREXIdentity alloc] init] autorelease];
        [identity setCameraIdentity:&c.identity];
        EXPECT_EQ([identity communicationInterface], c.interface);
        EXPECT_TRUE([[identity description] isEqualToString:c.description]) << [[identity description] UTF8String];
        EXPECT_TRUE(*[identity getCameraIdentity] == c.identity);
    }
    EXPECT_TRUE([[[[[VREXIdentity alloc] init] autorelease] description] isEqualToString:@"<Vrex_x_none__>"]);
}

// The wrappers hold their core record in the instance variable that subclasses and the
// runtime know it by.
TEST_F(IdentityTest, WrappersHoldTheirCoreRecordUnderItsName) {
    struct Case {
        Class holder;
        const char* name;
        const char* typeFragment;
    };
    for (Case const& c : {Case{[VREXIdentity class], "identity", "Identity"},
                          Case{[VREXIpSettings class], "ipsettings", "IpSettings"},
                          Case{[VREXCameraInformation class], "info", "CameraInformation"}}) {
        SCOPED_TRACE(c.name);
        Ivar const variable = class_getInstanceVariable(c.holder, c.name);
        ASSERT_NE(variable, nullptr);
        std::string const type = ivar_getTypeEncoding(variable) != nullptr ? ivar_getTypeEncoding(variable) : "";
        EXPECT_NE(type.find(c.typeFragment), std::string::npos) << type;
    }
}

TEST_F(IdentityTest, KestroSerialNumberMakesAnAccessoryIdentity) {
    VREXIdentity* identity = [[[VREXIdentity alloc] initWithKestroSerialNo:@"K123"] autorelease];
    EXPECT_EQ([identity cameraType], 1);
    EXPECT_EQ([identity communicationInterface], 128u);
    EXPECT_TRUE([[identity deviceId] isEqualToString:@"K123"]);
    EXPECT_TRUE([[identity description] isEqualToString:@"<Kestro_lightning__K123>"]);
    EXPECT_EQ([identity ipSettings], nil);

    VREXIdentity* empty = [[[VREXIdentity alloc] initWithKestroSerialNo:nil] autorelease];
    EXPECT_EQ([empty communicationInterface], 0u);
    EXPECT_EQ([empty cameraType], 0);
}

TEST_F(IdentityTest, AddressIdentityHasValidSettingsWithoutHostTarget) {
    VREXIdentity* identity = [[[VREXIdentity alloc] initWithIpAddr:@"192.168.0.9"] autorelease];
    VREXIpSettings* settings = [identity ipSettings];
    ASSERT_NE(settings, nil);
    EXPECT_TRUE([[settings ipAddress] isEqualToString:@"192.168.0.9"]);
    EXPECT_TRUE([settings isValid]);
    EXPECT_EQ([settings hosttarget], nil);
    EXPECT_EQ([[[settings adapterInfo] ipAddress] length], 0u);
    EXPECT_TRUE([[identity deviceId] isEqualToString:@"?"]);

    [settings copyIpSettings:{}];
    EXPECT_TRUE([[settings ipAddress] isEqualToString:@"192.168.0.9"]);
    EXPECT_EQ([[[[VREXIdentity alloc] initWithIpAddr:nil] autorelease] ipSettings], nil);
}

// The address texts are read as C strings of UTF-8: up to the first zero byte, and nil when
// the bytes are not UTF-8.
TEST_F(IdentityTest, IpSettingsTextsEndAtTheirFirstZeroAndAreNilWhenNotUtf8) {
    struct Case {
        const char* name;
        std::string member;
        NSString* expected;
    };
    const Case cases[] = {
        {"address", "10.0.0.1", @"10.0.0.1"},
        {"empty", "", @""},
        {"a zero inside", std::string("10.0.0.1\0junk", 13), @"10.0.0.1"},
        {"not UTF-8", "10.0.\xff.1", nil},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        live::IpSettings record;
        record.ipAddress = c.member;
        record.macAddress = c.member;
        record.defaultGateway = c.member;
        record.subnetMask = c.member;
        VREXIpSettings* settings = [[[VREXIpSettings alloc] init] autorelease];
        [settings copyIpSettings:record];
        for (NSString* text : {[settings ipAddress], [settings macAddress], [settings defaultGateway],
                               [settings subnetMask]}) {
            if (c.expected == nil) {
                EXPECT_EQ(text, nil) << [text UTF8String];
            } else {
                EXPECT_TRUE([text isEqualToString:c.expected]) << (text != nil ? [text UTF8String] : "nil");
            }
        }
    }
}

TEST_F(IdentityTest, ServiceAddressComesFromTheFirstSourceThatHasOne) {
    struct Case {
        const char* name;
        NSString* hostName;
        NSArray* addresses;
        NSString* expected;
    };
    NSData* shortEntry = [NSData dataWithBytes:"\x02\x00" length:2];
    const Case cases[] = {
        {"IPv6 then IPv4", @"camera.invalid", @[ scriptedIpv6Entry("fe80::1"), scriptedIpv4Entry("10.0.0.5") ],
         @"10.0.0.5"},
        {"two IPv4", @"camera.invalid", @[ scriptedIpv4Entry("10.0.0.5"), scriptedIpv4Entry("10.0.0.6") ],
         @"10.0.0.6"},
        {"short entry skipped", @"camera.invalid", @[ scriptedIpv4Entry("10.0.0.7"), shortEntry ], @"10.0.0.7"},
        {"host name lookup", @"localhost", @[], @"127.0.0.1"},
        {"nothing", @"camera.invalid", @[ shortEntry ], nil},
        {"no host name", nil, @[], nil},
    };
    VREXIdentity* identity = [[[VREXIdentity alloc] init] autorelease];
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        NSString* answer = [identity getIPAddress:scriptedService(c.hostName, c.addresses)];
        EXPECT_TRUE(answer == c.expected || [answer isEqualToString:c.expected]) << [[answer description] UTF8String];
    }
}

TEST_F(IdentityTest, ServiceIdentityRetriesOnceForALateAddress) {
    ScriptedNetService* late = scriptedService(@"camera.invalid", @[ scriptedIpv4Entry("10.1.2.3") ]);
    [late setRoundsWithoutAddresses:1];
    [late setTxt:[NSNetService dataFromTXTRecordDictionary:@{
              @"sslport" : [@"8443" dataUsingEncoding:NSUTF8StringEncoding],
              @"SN" : [@"55501" dataUsingEncoding:NSUTF8StringEncoding]
          }]];
    VREXIdentity* identity = [[[VREXIdentity alloc] initWithNSNetService:late] autorelease];
    EXPECT_EQ([identity communicationInterface], 2u);
    EXPECT_EQ([identity cameraType], 0);
    EXPECT_TRUE([[identity deviceId] isEqualToString:@"camera.invalid"]);
    VREXIpSettings* settings = [identity ipSettings];
    EXPECT_TRUE([[settings ipAddress] isEqualToString:@"10.1.2.3"]);
    EXPECT_TRUE([[settings hosttarget] isEqualToString:@"camera.invalid"]);
    EXPECT_TRUE([settings isValid]);

    VREXCameraDeviceInfo* device = [VREXCameraDeviceInfo create:late];
    EXPECT_TRUE([[device ipAddress] isEqualToString:@"10.1.2.3"]);
    EXPECT_TRUE([[device hostName] isEqualToString:@"camera.invalid"]);
    EXPECT_TRUE([[device productName] isEqualToString:@"Unknown"]);
    EXPECT_EQ([[device imageWidth] intValue], 0);
    EXPECT_EQ([device netService], late);
}

// The product name and image size come from the service's TXT record; an entry that is absent
// or not a number keeps the default record's value.
TEST_F(IdentityTest, DeviceInfoReadsProductNameAndImageSizeFromTheTxtRecord) {
    struct Case {
        char const* name;
        NSDictionary* txt;
        NSString* productName;
        int width;
        int height;
    };
    auto data = [](NSString* text) { return [text dataUsingEncoding:NSUTF8StringEncoding]; };
    const Case cases[] = {
        {"all three", @{@"product.name" : data(@"Cam X"), @"ir.geom.width" : data(@"640"),
                        @"ir.geom.height" : data(@"480")},
         @"Cam X", 640, 480},
        {"width only", @{@"ir.geom.width" : data(@"320")}, @"Unknown", 320, 0},
        {"not numbers", @{@"ir.geom.width" : data(@"64x"), @"ir.geom.height" : data(@"99999999999")},
         @"Unknown", 0, 0},
        {"no record", nil, @"Unknown", 0, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedNetService* service = scriptedService(@"camera.invalid", @[ scriptedIpv4Entry("10.1.2.4") ]);
        if (c.txt != nil) [service setTxt:[NSNetService dataFromTXTRecordDictionary:c.txt]];
        VREXCameraDeviceInfo* device = [VREXCameraDeviceInfo create:service];
        EXPECT_TRUE([[device productName] isEqualToString:c.productName]) << [[device productName] UTF8String];
        EXPECT_EQ([[device imageWidth] intValue], c.width);
        EXPECT_EQ([[device imageHeight] intValue], c.height);
        EXPECT_TRUE([[device ipAddress] isEqualToString:@"10.1.2.4"]);
    }
}

TEST_F(IdentityTest, ServiceWithoutAddressOrHostNameGivesInvalidSettings) {
    for (ScriptedNetService* service : {scriptedService(@"camera.invalid", @[]), scriptedService(nil, @[])}) {
        VREXIdentity* identity = [[[VREXIdentity alloc] initWithNSNetService:service] autorelease];
        VREXIpSettings* settings = [identity ipSettings];
        ASSERT_NE(settings, nil);
        EXPECT_EQ([[settings ipAddress] length], 0u);
        EXPECT_FALSE([settings isValid]);
    }
    VREXIdentity* none = [[[VREXIdentity alloc] initWithNSNetService:nil] autorelease];
    EXPECT_EQ([none ipSettings], nil);
}

}  // namespace
}  // namespace quarn::testing
