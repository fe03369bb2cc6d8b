#import "api/VREXGaugebondSensorPoll.h"

#import "tests/api/support/RemoteRootTest.h"

#include <chrono>
#include <string>

#include "tests/api/support/EmulatedCameraPeer.h"

// The camera's storage through the public objects, over the emulated camera, and the meter
// readings that images carry.

namespace quarn::testing {
namespace {

live::remote::Storage::StoredFile storageTestThermalOnly(live::import::Location location, std::string path) {
    live::remote::Storage::StoredFile files;
    files.thermalImage = {location, std::move(path)};
    return files;
}

class RemoteStorageTest : public RemoteRootTest<EmulatedCameraPeer> {
protected:
    void endSubscriptions() override { camera_.remoteControl().getStorage()->lastStoredImage().unsubscribe(); }
};

TEST_F(RemoteStorageTest, LastStoredImageWithAndWithoutItsVisualPart) {
    VREXStorage* storage = [root_ getStorage];
    ASSERT_NE(storage, nil);
    live::remote::Storage::StoredFile pair = storageTestThermalOnly(live::import::Location::active, "/a/IR_1.jpg");
    pair.visualImage = live::import::FileReference{live::import::Location::active, "/a/VIS_1.jpg"};
    camera_.setLastStoredImage(pair);
    NSError* error = [NSError errorWithDomain:@"stale" code:1 userInfo:nil];
    VREXStoredImage* stored = [storage getLastStoredImage:&error];
    EXPECT_EQ(error, nil);
    EXPECT_STREQ([[[stored thermalImage] path] UTF8String], "/a/IR_1.jpg");
    EXPECT_STREQ([[[stored visualImage] path] UTF8String], "/a/VIS_1.jpg");

    camera_.setLastStoredImage(storageTestThermalOnly(live::import::Location::active, "/a/IR_2.jpg"));
    EXPECT_EQ([[storage getLastStoredImage:&error] visualImage], nil);
    EXPECT_NE([storage getImagesStorage], nil);
}

TEST_F(RemoteStorageTest, NewImagePrintsItsLineAndReachesTheDelegateOnTheMainQueue) {
    VREXStorage* storage = [root_ getStorage];
    ASSERT_TRUE([storage subscribeLastStoredImage:nullptr]);
    ::testing::internal::CaptureStdout();
    camera_.setLastStoredImage(storageTestThermalOnly(live::import::Location::root, "/root/IR_7.jpg"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "storedImage changed: File{ Location::root, \"/root/IR_7.jpg\" }\n");
    EXPECT_EQ([[delegate_ events] count], 0u);
    ASSERT_TRUE(runMainLoopUntil([this] { return [[delegate_ storedImages] count] == 1; }));
    VREXStoredImage* stored = [[delegate_ storedImages] objectAtIndex:0];
    EXPECT_EQ([[stored thermalImage] location], 0);  // root has no public location of its own
    EXPECT_EQ([stored visualImage], nil);
    EXPECT_EQ([delegate_ offMainThread], 0);
}

TEST_F(RemoteStorageTest, DelegateWithoutTheCallbackStillGetsTheLineAndNothingIsBuilt) {
    RemotePercentageOnlyDelegate* narrow = [[[RemotePercentageOnlyDelegate alloc] init] autorelease];
    [root_ setDelegate:narrow];
    VREXStorage* storage = [root_ getStorage];
    ASSERT_TRUE([storage subscribeLastStoredImage:nullptr]);
    NSUInteger const held = [storage retainCount];
    ::testing::internal::CaptureStdout();
    camera_.setLastStoredImage(storageTestThermalOnly(live::import::Location::imageBase, "/b/IR_8.jpg"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "storedImage changed: File{ Location::imageBase, \"/b/IR_8.jpg\" }\n");
    EXPECT_EQ([storage retainCount], held);
    [storage unsubscribeLastStoredImag];
}

TEST(GaugebondSensorPollTest, ReadsTheFirstChannelWithItsMissingNumbersAsMinusOne) {
    gaugebond::SensorPoll poll;
    poll.deviceInfo.protocolVersion = 3;
    poll.deviceInfo.meterType = 200;
    poll.deviceInfo.modelName = "DM9\xC2\xB0";
    poll.channels.resize(2);
    gaugebond::Channel& channel = poll.channels.front();
    channel.measure = 17;
    channel.value = 21.5;
    channel.timeStamp = std::chrono::system_clock::time_point(std::chrono::microseconds(1700000000123999LL));
    poll.channels.back().index = 4;
    @autoreleasepool {
        VREXGaugebondSensorPoll* reading = [[[VREXGaugebondSensorPoll alloc] initWithSensorPoll:poll] autorelease];
        poll.channels.clear();  // the object keeps its own copy
        EXPECT_EQ([reading protocolVersion], 3);
        EXPECT_EQ([reading meterType], 200);
        EXPECT_STREQ([[reading modelName] UTF8String], "DM9\xC2\xB0");
        EXPECT_EQ([reading measInfo], 17);
        EXPECT_EQ([reading measure], 17);
        EXPECT_EQ([reading value], 21.5);
        EXPECT_EQ([reading index], -1);
        EXPECT_EQ([reading unitPrefix], -1);
        EXPECT_DOUBLE_EQ([[reading timeStamp] timeIntervalSince1970], 1700000000.123);
    }
}

}  // namespace
}  // namespace quarn::testing
