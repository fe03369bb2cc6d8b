#import "api/VREXMode.h"

@implementation VREXMode

@synthesize mode = mode_;

@end
