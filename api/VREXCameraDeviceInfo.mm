#import "api/VREXCameraDeviceInfo.h"

#import "api/VREXCameraInformation.h"
#import "api/VREXIdentity.h"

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
    VREXCameraInformation* information = [[[VREXCameraInformation alloc] init] autorelease];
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
