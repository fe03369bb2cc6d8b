#import "api/CameraInfo.h"
#import "api/VREXAdapterInfo.h"
#import "api/VREXCameraInformation.h"
#import "api/VREXFileReference.h"
#import "api/detail/Strings.h"

#import "tests/api/support/ApiTest.h"

namespace quarn::testing {
namespace {

using RecordsTest = ApiTest;

TEST_F(RecordsTest, DefaultCameraInformationReadsUnknownExceptTheDate) {
    for (VREXCameraInformation* information :
         {[[[VREXCameraInformation alloc] init] autorelease],
          [[[VREXCameraInformation alloc] initWithCameraInformation:live::CameraInformation{}] autorelease]}) {
        for (NSString* text : {[information modelName], [information name], [information displayName],
                               [information description], [information serialNumber], [information osImageKitName],
                               [information osImagekitName], [information swCombinationVersion],
                               [information confKitName], [information article], [information firmwareRevision],
                               [information hwType]}) {
            EXPECT_TRUE([text isEqualToString:@"Unknown"]) << [text UTF8String];
        }
        EXPECT_EQ([[information date] length], 0u);
        EXPECT_EQ([information width], 0);
        EXPECT_EQ([information height], 0);
    }
}

TEST_F(RecordsTest, CameraInformationReadsItsRecord) {
    live::CameraInformation record;
    record.modelName = std::string("X");
    record.osImageKitName = "kit 1.2";
    record.date = "2024-01-15";
    record.resolution = {640, 480};
    record.hwType = std::string("hw");
    VREXCameraInformation* information =
        [[[VREXCameraInformation alloc] initWithCameraInformation:record] autorelease];
    EXPECT_TRUE([[information modelName] isEqualToString:@"X"]);
    EXPECT_TRUE([[information osImageKitName] isEqualToString:@"kit 1.2"]);
    EXPECT_TRUE([[information osImagekitName] isEqualToString:@"kit 1.2"]);
    EXPECT_TRUE([[information date] isEqualToString:@"2024-01-15"]);
    EXPECT_TRUE([[information hwType] isEqualToString:@"hw"]);
    EXPECT_EQ([information width], 640);
    EXPECT_EQ([information height], 480);
}

TEST_F(RecordsTest, WirelessAdapterAnswersItsOwnAddresses) {
    live::IpSettings settings;
    settings.ipAddress = "10.0.0.2";
    settings.subnetMask = "255.0.0.0";
    settings.adapterInfo = {"wlan0", true, "aa:bb:cc:dd:ee:ff", "192.168.1.7", "255.255.255.0"};
    VREXAdapterInfo* adapter = [[[VREXAdapterInfo alloc] initFromIpSettings:settings] autorelease];
    EXPECT_TRUE([adapter isWireless]);
    EXPECT_TRUE([[adapter name] isEqualToString:@"wlan0"]);
    EXPECT_TRUE([[adapter macAddress] isEqualToString:@"aa:bb:cc:dd:ee:ff"]);
    EXPECT_TRUE([[adapter ipAddress] isEqualToString:@"192.168.1.7"]);
    EXPECT_TRUE([[adapter mask] isEqualToString:@"255.255.255.0"]);

    VREXAdapterInfo* empty = [[[VREXAdapterInfo alloc] init] autorelease];
    EXPECT_FALSE([empty isWireless]);
    EXPECT_EQ([[empty ipAddress] length], 0u);
}

TEST_F(RecordsTest, CameraInfoTakesTheImageRecord) {
    image::CameraInformation record;
    record.filter = "F1";
    record.lens = "L2";
    record.modelName = "M3";
    record.serialNumber = "S4";
    record.rangeMin = image::ThermalValue::fromKelvin(253.15);
    record.rangeMax = image::ThermalValue::fromKelvin(423.15);
    CameraInfo* info = [[[CameraInfo alloc] initWithInfo:&record] autorelease];
    EXPECT_TRUE([[info filter] isEqualToString:@"F1"]);
    EXPECT_TRUE([[info lens] isEqualToString:@"L2"]);
    EXPECT_TRUE([[info modelName] isEqualToString:@"M3"]);
    EXPECT_TRUE([[info serialNumber] isEqualToString:@"S4"]);
    EXPECT_EQ([[info rangeMin] value], 253.15);
    EXPECT_EQ([[info rangeMax] value], 423.15);
    EXPECT_EQ([[info rangeMax] unit], 2u);
}

// Text crosses whole: an embedded U+0000 neither ends the core string nor the public one.
TEST_F(RecordsTest, TextWithAnEmbeddedNulCrossesWhole) {
    unichar const characters[] = {'a', 0, 'b', 0x00e9};
    NSString* text = [NSString stringWithCharacters:characters length:4];
    std::string const bytes("a\0b\xc3\xa9", 5);
    EXPECT_EQ(api::detail::toStdString(text), bytes);
    EXPECT_TRUE([api::detail::toNSString(bytes) isEqualToString:text]);

    VREXFileReference* reference = [[[VREXFileReference alloc] init] autorelease];
    [reference setPath:text];
    EXPECT_TRUE([[reference path] isEqualToString:text]);
}

}  // namespace
}  // namespace quarn::testing
