#pragma once

// The accessory bridge's test fixture: the simulated Kestro camera as an accessory of the
// platform's accessory layer, and running a test's body on a worker thread while the main run
// loop (which serves every accessory session) runs on the test's main thread.

#import "api/platform/ExternalAccessory.h"

#import "tests/api/support/AccessoryBridgeHarness.h"
#import "tests/api/support/ApiTest.h"

#include <chrono>
#include <functional>

namespace quarn::testing {

class AccessoryBridgeFixture : public ApiTest {
protected:
    // Detaches every accessory the test attached.
    void TearDown() override;

    // An accessory whose three Kestro protocols lead to the given endpoints, attached to the
    // shared manager; the name and manufacturer default to the camera's, the serial number to none.
    EAAccessory* attachSimulatedCamera(AccessoryEndpoints const& endpoints, NSString* name = nil,
                                       NSString* manufacturer = nil, NSString* serialNumber = nil);
    // Unplugs it: the manager forgets it and the accessory closes its streams.
    void detachSimulatedCamera(EAAccessory* accessory, AccessoryEndpoints& endpoints);

    // Runs the body on a worker thread (inside an autorelease pool) while the main run loop runs;
    // fails the test when the body has not ended within the hang guard.
    void runOnWorker(std::function<void()> const& body,
                     std::chrono::steady_clock::duration hangGuard = std::chrono::seconds(120));
};

// Waits on a worker thread (the main run loop runs elsewhere) until the condition holds.
bool waitOnWorkerUntil(std::function<bool()> const& condition,
                       std::chrono::steady_clock::duration hangGuard = std::chrono::seconds(30));

}  // namespace quarn::testing
