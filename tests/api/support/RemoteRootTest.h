#pragma once

// The fixture of the remote-control tests over a camera peer (the emulated or the simulated
// network camera): a root over the peer's remote control, with a delegate that records every
// callback. Tests end their subscriptions in endSubscriptions; queued deliveries then run
// before the objects go.

#import "api/VREXRemoteControl.h"

#import "tests/api/support/ApiTest.h"
#import "tests/api/support/RemoteRecordingDelegate.h"

#include <chrono>

namespace quarn::testing {

template <typename Peer>
class RemoteRootTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        delegate_ = [[RemoteRecordingDelegate alloc] init];
        root_ = [[VREXRemoteControl alloc] initWithRemoteControl:&camera_.remoteControl()];
        [root_ setDelegate:delegate_];
    }
    void TearDown() override {
        if (root_ != nil) {
            endSubscriptions();
            runMainLoopUntil([] { return false; }, std::chrono::milliseconds(50));
        }
        [root_ release];
        [delegate_ release];
        ApiTest::TearDown();
    }
    virtual void endSubscriptions() {}

    Peer camera_;
    RemoteRecordingDelegate* delegate_ = nil;
    VREXRemoteControl* root_ = nil;
};

}  // namespace quarn::testing
