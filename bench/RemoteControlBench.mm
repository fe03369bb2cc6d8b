// The public remote control on the emulated camera against the core calls behind it:
// - RemoteGetLaserOn: -[VREXRemoteControl getLaserOn], against the core property's getSync;
// - RemoteInlineDelivery: a battery percentage change delivered to the delegate through
//   -[VREXBattery subscribePercentage:] under the test probe (inline), against a core
//   subscription that calls the delegate itself. Each iteration is one change and one delivery.
#import "api/VREXRemoteControl.h"

#include <benchmark/benchmark.h>

#include "bench/EmulatorBenchIdentity.h"
#include "core/live/emulated/EmulatedBattery.h"
#include "core/live/emulated/EmulatedCamera.h"

// The platform test framework's probe, looked up by name: under it deliveries run inline.
@interface XCTestProbe : NSObject
+ (id)isTesting;
@end

@implementation XCTestProbe
+ (id)isTesting {
    return [NSNumber numberWithBool:YES];
}
@end

// Counts the percentages it is told of.
@interface RemoteBenchDelegate : NSObject <VREXRemoteDelegate> {
@public
    long long received_;
}
@end

@implementation RemoteBenchDelegate
- (void)PercentageChanged:(int)percentage {
    received_ += percentage;
}
@end

namespace {

class RemoteBenchCamera {
public:
    RemoteBenchCamera() : camera_(calvora::bench::emulatorBenchIdentity()) { camera_.connect({}, {}); }

    quarn::live::remote::RemoteControl& remote() { return *camera_.getRemoteControl(); }
    quarn::live::remote::Property<int>& percentage() {
        return dynamic_cast<quarn::live::EmulatedBattery&>(*remote().getBattery()).percentage();
    }

private:
    quarn::live::EmulatedCamera camera_;
};

void getLaserOnOurs(benchmark::State& state) {
    RemoteBenchCamera camera;
    @autoreleasepool {
        VREXRemoteControl* root = [[[VREXRemoteControl alloc] initWithRemoteControl:&camera.remote()] autorelease];
        for (auto _ : state) {
            benchmark::DoNotOptimize([root getLaserOn]);
        }
    }
}

void getLaserOnAnchor(benchmark::State& state) {
    RemoteBenchCamera camera;
    for (auto _ : state) {
        benchmark::DoNotOptimize(camera.remote().laserOn().getSync());
    }
}

void inlineDeliveryOurs(benchmark::State& state) {
    RemoteBenchCamera camera;
    @autoreleasepool {
        RemoteBenchDelegate* delegate = [[[RemoteBenchDelegate alloc] init] autorelease];
        VREXBattery* battery = [[[VREXBattery alloc] initWithRemoteControl:&camera.remote()
                                                                  delegate:delegate] autorelease];
        [battery subscribePercentage:nullptr];
        int percent = 0;
        for (auto _ : state) {
            camera.percentage().setSync(percent ^= 1);
        }
        [battery unsubscribePercentage];
        benchmark::DoNotOptimize(delegate->received_);
    }
}

void inlineDeliveryAnchor(benchmark::State& state) {
    RemoteBenchCamera camera;
    @autoreleasepool {
        RemoteBenchDelegate* delegate = [[[RemoteBenchDelegate alloc] init] autorelease];
        camera.percentage().subscribe([delegate](int percent) { [delegate PercentageChanged:percent]; });
        int percent = 0;
        for (auto _ : state) {
            camera.percentage().setSync(percent ^= 1);
        }
        camera.percentage().unsubscribe();
        benchmark::DoNotOptimize(delegate->received_);
    }
}

}  // namespace

BENCHMARK(getLaserOnOurs)->Name("RemoteGetLaserOn/ours");
BENCHMARK(getLaserOnAnchor)->Name("RemoteGetLaserOn/anchor");
BENCHMARK(inlineDeliveryOurs)->Name("RemoteInlineDelivery/ours");
BENCHMARK(inlineDeliveryAnchor)->Name("RemoteInlineDelivery/anchor");
