#import "api/VREXCameraDeviceInfo.h"

#import "api/VREXCameraInformation.h"
#import "api/VREXIdentity.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

#include "core/live/Identity.h"

namespace {

// The bytes of a TXT entry, or nil when the record lacks it or has it without a value.
NSData* deviceTxtBytes(NSDictionary* entries, NSString* key) {
    id value = [entries objectForKey:key];
    return [value isKindOfClass:[NSData class]] ? value : nil;
}

void readDeviceTxtText(NSDictionary* entries, NSString* key, std::string& field) {
    if (NSData* bytes = deviceTxtBytes(entries, key)) {
        field.assign(static_cast<char const*>([bytes bytes]), [bytes length]);
    }
}

// A size entry counts only as a whole decimal number in the 32-bit range.
void readDeviceTxtNumber(NSDictionary* entries, NSString* key, std::int32_t& field) {
    NSData* bytes = deviceTxtBytes(entries, key);
    if (bytes == nil || [bytes length] == 0) {
        return;
    }
    char const* const first = static_cast<char const*>([bytes bytes]);
    char const* const last = first + [bytes length];
    std::int32_t parsed = 0;
    auto const [end, error] = std::from_chars(first, last, parsed);
    if (error == std::errc() && end == last) {
        field = parsed;
    }
}

// The information a camera announces in its service's TXT record, under the names of its own
// resources; an entry it does not announce keeps the default record's value.
quarn::live::CameraInformation deviceInformationOfService(NSNetService* service) {
    quarn::live::CameraInformation information;
    NSData* txt = [service TXTRecordData];
    if (txt == nil) {
        return information;
    }
    NSDictionary* entries = [NSNetService dictionaryFromTXTRecordData:txt];
    readDeviceTxtText(entries, @"product.serial", information.serialNumber);
    readDeviceTxtText(entries, @"product.name", information.name);
    readDeviceTxtText(entries, @"osimgkit.name", information.osImageKitName);
    readDeviceTxtText(entries, @"swcombination.ver", information.swCombinationVersion);
    readDeviceTxtText(entries, @"product.article", information.article);
    readDeviceTxtText(entries, @"product.date", information.date);
    readDeviceTxtText(entries, @"confkit.ver", information.confKitName);
    readDeviceTxtNumber(entries, @"ir.geom.width", information.resolution.width);
    readDeviceTxtNumber(entries, @"ir.geom.height", information.resolution.height);
    return information;
}

}  // namespace

@implementation VREXCameraDeviceInfo

@synthesize hostName = hostName_;
@synthesize productName = productName_;
@synthesize ipAddress = ipAddress_;
@synthesize imageWidth = imageWidth_;
@synthesize imageHeight = imageHeight_;
@synthesize netService = netService_;

+ (instancetype)create:(NSNetService*)service {
    VREXCameraDeviceInfo* record = [[[self alloc] init] autorelease];
    VREXIdentity* identity = [[[VREXIdentity alloc] initWithNSNetService:service] autorelease];
    VREXCameraInformation* information =
        [[[VREXCameraInformation alloc] initWithCameraInformation:deviceInformationOfService(service)] autorelease];
    record->ipAddress_ = [[[identity ipSettings] ipAddress] copy];
    record->productName_ = [[information name] copy];
    record->imageWidth_ = [@([information width]) retain];
    record->imageHeight_ = [@([information height]) retain];
    record->hostName_ = [[service hostName] copy];
    record->netService_ = [service retain];
    return record;
}

- (void)dealloc {
    [hostName_ release];
    [productName_ release];
    [ipAddress_ release];
    [imageWidth_ release];
    [imageHeight_ release];
    [netService_ release];
    [super dealloc];
}

@end
