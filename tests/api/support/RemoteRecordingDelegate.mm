#import "tests/api/support/RemoteRecordingDelegate.h"

#import "api/VREXCameraInformation.h"
#import "api/VREXStoredImage.h"

@implementation RemoteRecordingDelegate

- (instancetype)init {
    if ((self = [super init])) {
        events_ = [[NSMutableArray alloc] init];
        storedImages_ = [[NSMutableArray alloc] init];
    }
    return self;
}

- (void)dealloc {
    [events_ release];
    [storedImages_ release];
    [super dealloc];
}

- (void)record:(NSString*)event {
    if (![NSThread isMainThread]) {
        ++offMainThread_;
    }
    @synchronized(self) {
        [events_ addObject:event];
    }
}

- (NSArray*)events {
    @synchronized(self) {
        return [[events_ copy] autorelease];
    }
}

- (NSArray*)storedImages {
    return storedImages_;
}

- (int)offMainThread {
    return offMainThread_;
}

- (BOOL)hasEvent:(NSString*)event {
    return [[self events] containsObject:event];
}

- (void)cameraInformationChanged:(VREXCameraInformation*)information {
    [self record:[NSString stringWithFormat:@"cameraInformationChanged: %@", [information name]]];
}

- (void)cameraStateChanged:(long long)state {
    [self record:[NSString stringWithFormat:@"cameraStateChanged: %lld", state]];
}

- (void)cameraIsLaserOnChanged:(BOOL)isOn {
    [self record:[NSString stringWithFormat:@"cameraIsLaserOnChanged: %d", isOn ? 1 : 0]];
}

- (void)ChargingStateChanged:(long long)state {
    [self record:[NSString stringWithFormat:@"ChargingStateChanged: %lld", state]];
}

- (void)PercentageChanged:(int)percentage {
    [self record:[NSString stringWithFormat:@"PercentageChanged: %d", percentage]];
}

- (void)CalibrationStateChanged:(BOOL)isCalibrating {
    [self record:[NSString stringWithFormat:@"CalibrationStateChanged: %d", isCalibrating ? 1 : 0]];
}

- (void)nucStateChanged:(long long)state {
    [self record:[NSString stringWithFormat:@"nucStateChanged: %lld", state]];
}

- (void)shutterStateChanged:(long long)state {
    [self record:[NSString stringWithFormat:@"shutterStateChanged: %lld", state]];
}

- (void)activeChannelChanged:(long long)channel {
    [self record:[NSString stringWithFormat:@"activeChannelChanged: %lld", channel]];
}

- (void)autoAdjustChanged:(BOOL)autoAdjust {
    [self record:[NSString stringWithFormat:@"autoAdjustChanged: %d", autoAdjust ? 1 : 0]];
}

- (void)selectedTemperatureRangeIndexChanged:(int)index {
    [self record:[NSString stringWithFormat:@"selectedTemperatureRangeIndexChanged: %d", index]];
}

- (void)LastStoredImageChanged:(VREXStoredImage*)storedImage {
    [storedImages_ addObject:storedImage];
    [self record:[NSString stringWithFormat:@"LastStoredImageChanged: %@", [[storedImage thermalImage] path]]];
}

@end

@implementation RemotePercentageOnlyDelegate

- (void)PercentageChanged:(int)percentage {
    (void)percentage;
    ++percentageCalls_;
}

- (int)percentageCalls {
    return percentageCalls_;
}

@end
