#import "tests/api/support/AccessoryBridgeFixture.h"

#import "tests/api/support/SimulatedKestroAccessory.h"

#include <atomic>
#include <thread>

namespace quarn::testing {

void AccessoryBridgeFixture::TearDown() {
    EAAccessoryManager* const manager = [EAAccessoryManager sharedAccessoryManager];
    for (EAAccessory* accessory in [manager connectedAccessories]) {
        [manager detachAccessory:accessory];
    }
    ApiTest::TearDown();
}

EAAccessory* AccessoryBridgeFixture::attachSimulatedCamera(AccessoryEndpoints const& endpoints, NSString* name,
                                                           NSString* manufacturer, NSString* serialNumber) {
    NSArray* const paths =
        [NSArray arrayWithObjects:@(endpoints.endpointPath(AccessoryChannel::configuration).c_str()),
                                  @(endpoints.endpointPath(AccessoryChannel::fileIo).c_str()),
                                  @(endpoints.endpointPath(AccessoryChannel::frame).c_str()), nil];
    EAAccessory* const accessory = makeSimulatedKestroAccessory(paths, name, manufacturer, serialNumber);
    [[EAAccessoryManager sharedAccessoryManager] attachAccessory:accessory];
    return accessory;
}

void AccessoryBridgeFixture::detachSimulatedCamera(EAAccessory* accessory, AccessoryEndpoints& endpoints) {
    [[EAAccessoryManager sharedAccessoryManager] detachAccessory:accessory];
    endpoints.closeAccessoryStreams();
}

void AccessoryBridgeFixture::runOnWorker(std::function<void()> const& body, std::chrono::steady_clock::duration hangGuard) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        @autoreleasepool {
            body();
        }
        done.store(true);
    });
    bool const finished = runMainLoopUntil([&] { return done.load(); }, hangGuard);
    if (!finished) {
        ADD_FAILURE() << "the test's worker did not finish within the hang guard";
        // The worker may be waiting for the main loop: keep serving it until it ends.
        runMainLoopUntil([&] { return done.load(); }, std::chrono::hours(1));
    }
    worker.join();
}

bool waitOnWorkerUntil(std::function<bool()> const& condition, std::chrono::steady_clock::duration hangGuard) {
    auto const deadline = std::chrono::steady_clock::now() + hangGuard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace quarn::testing
