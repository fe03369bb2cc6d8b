#import "tests/api/support/ApiTest.h"

@implementation ApiTestDeallocCounter

- (instancetype)initWithCounter:(int*)counter {
    if ((self = [super init])) {
        counter_ = counter;
    }
    return self;
}

- (void)dealloc {
    ++*counter_;
    [super dealloc];
}

@end

namespace {

id testProbeAnswer = nil;  // retained

}  // namespace

@implementation XCTestProbe

+ (void)setAnswer:(id)answer {
    [answer retain];
    [testProbeAnswer release];
    testProbeAnswer = answer;
}

+ (id)isTesting {
    return testProbeAnswer;
}

@end
