// One live frame of the emulated camera (its stream is 320 x 240) made into a platform image on
// the CPU, timed per frame in the stream thread's CPU time (see LiveRenderLedger.h):
// - ours: -[VREXCamera withImage:] with -[VREXThermalImage getImage] inside the block, from
//   the delegate's imageReceived;
// - anchor: the core colorizer over the same stream rendered directly, followed by
//   +[VREXThermalImage toUIImage:] of the rendered buffer.
// Target 1.1x.
#import "api/VREXCamera.h"
#import "api/VREXIdentity.h"
#import "api/VREXThermalImage.h"

#include <benchmark/benchmark.h>

#include <system_error>

#include "bench/EmulatorBenchIdentity.h"
#include "bench/LiveRenderLedger.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/filters/BufferFiles.h"
#include "core/image/ColorizeFilter.h"
#include "core/image/ColorizerBase.h"
#include "core/live/emulated/EmulatedCamera.h"
#include "core/live/streaming/CameraSourcePolicy.h"
#include "core/live/streaming/Stream.h"

constexpr int cameraBenchWarmUp = 20;

// Renders every frame of its camera through withImage: and books the time it took.
@interface CameraBenchDelegate : NSObject <VREXCameraDelegate> {
@private
    VREXCamera* camera_;
    calvora::bench::RenderLedger* ledger_;
}
- (instancetype)initWithCamera:(VREXCamera*)camera ledger:(calvora::bench::RenderLedger*)ledger;
@end

@implementation CameraBenchDelegate

- (instancetype)initWithCamera:(VREXCamera*)camera ledger:(calvora::bench::RenderLedger*)ledger {
    if ((self = [super init])) {
        camera_ = camera;
        ledger_ = ledger;
    }
    return self;
}

- (void)onDisconnected:(VREXCamera*)camera withError:(NSError*)error {
}

- (void)imageReceived {
    @autoreleasepool {
        double const begin = calvora::bench::liveRenderThreadSeconds();
        __block bool rendered = false;
        [camera_ withImage:^(VREXThermalImage* image) {
            rendered = [image getImage] != nil;
        }];
        ledger_->add(calvora::bench::liveRenderThreadSeconds() - begin, rendered);
    }
}

@end

namespace {

// Waits for one frame per iteration and reports the mean CPU time of the frames meanwhile.
void cameraBenchMeasure(benchmark::State& state, calvora::bench::RenderLedger& ledger) {
    calvora::bench::RenderLedger::Totals seen = ledger.waitBeyond(cameraBenchWarmUp);
    for (auto _ : state) {
        calvora::bench::RenderLedger::Totals const now = ledger.waitBeyond(seen.frames);
        state.SetIterationTime((now.spent - seen.spent) / static_cast<double>(now.frames - seen.frames));
        seen = now;
    }
}

void withImageOurs(benchmark::State& state) {
    @autoreleasepool {
        calvora::bench::RenderLedger ledger;
        VREXCamera* camera = [[[VREXCamera alloc] init] autorelease];
        CameraBenchDelegate* delegate = [[[CameraBenchDelegate alloc] initWithCamera:camera ledger:&ledger] autorelease];
        [camera setDelegate:delegate];
        [camera setStreamingOptions:VREXStreamingOptionRenderOnCpu];
        quarn::live::Identity const core = calvora::bench::emulatorBenchIdentity();
        VREXIdentity* identity = [[[VREXIdentity alloc] init] autorelease];
        [identity setCameraIdentity:&core];
        if (![camera connect:identity error:nullptr] || ![camera subscribeStream:nullptr]) {
            return state.SkipWithError("the emulated camera did not stream");
        }
        cameraBenchMeasure(state, ledger);
        [camera unsubscribeStream];
        [camera disconnect];
        if (ledger.failures() != 0) state.SkipWithError("a frame did not render");
    }
}

void withImageAnchor(benchmark::State& state) {
    quarn::live::EmulatedCamera camera(calvora::bench::emulatorBenchIdentity());
    if (camera.connect({}, {})) return state.SkipWithError("the emulator did not connect");
    quarn::live::streaming::Stream& stream = *camera.getStreams().at(0);
    quarn::image::DynamicColorizer colorizer(
        quarn::image::makeDynamicSourcePolicy<quarn::live::streaming::CameraSourcePolicy>(stream),
        quarn::filterChain::DeviceType::cpu);
    // The platform image is made of rgba pixels, as the public image renders them.
    colorizer.colorizeFilter->setOutputColorSpace(quarn::ColorSpaceType::rgba);
    calvora::bench::RenderLedger ledger;
    std::error_code const started = stream.start(
        [&] {
            @autoreleasepool {
                double const begin = calvora::bench::liveRenderThreadSeconds();
                quarn::filterChain::Buffer const* rendered = colorizer.render(false);
                UIImage* picture = nil;
                if (rendered != nullptr) {
                    if (auto const view = quarn::filterChain::asCpuBuffer(*rendered)) {
                        picture = [VREXThermalImage toUIImage:*view];
                    }
                }
                ledger.add(calvora::bench::liveRenderThreadSeconds() - begin, picture != nil);
            }
        },
        [](std::error_code) {});
    if (started) return state.SkipWithError("the stream did not start");
    cameraBenchMeasure(state, ledger);
    stream.stop();
    if (ledger.failures() != 0) state.SkipWithError("a frame did not render");
}

}  // namespace

BENCHMARK(withImageOurs)->Name("ApiWithImage/ours")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(withImageAnchor)->Name("ApiWithImage/anchor")->UseManualTime()->Unit(benchmark::kMillisecond);
