#import "api/VREXCameraImport.h"

#import "tests/api/support/RemoteErrorExpectation.h"
#import "tests/api/support/RemoteRootTest.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/api/support/NetworkCameraPeer.h"
#include "tests/support/ScratchDirectory.h"

// The public remote-control objects over the simulated network camera, whose notifications
// arrive by UDP on the resource-tree client's thread: measurement slots, and an image the
// camera stores, notified and then fetched over FTP with the public import.

// Collects the local paths of imported files and the names of failed ones.
@interface RemoteStoredImageImportDelegate : NSObject <VREXCameraImportEventDelegate> {
@private
    NSMutableArray* added_;
    NSMutableArray* failed_;
}
- (NSArray*)added;
- (NSArray*)failed;
@end

@implementation RemoteStoredImageImportDelegate

- (instancetype)init {
    if ((self = [super init])) {
        added_ = [[NSMutableArray alloc] init];
        failed_ = [[NSMutableArray alloc] init];
    }
    return self;
}

- (void)dealloc {
    [added_ release];
    [failed_ release];
    [super dealloc];
}

- (void)fileAdded:(NSString*)localPath {
    [added_ addObject:localPath];
}

- (void)fileError:(NSString*)fileName {
    [failed_ addObject:fileName];
}

- (NSArray*)added {
    return added_;
}

- (NSArray*)failed {
    return failed_;
}

@end

namespace quarn::testing {
namespace {

class RemoteNetworkCameraTest : public RemoteRootTest<NetworkCameraPeer> {
protected:
    void SetUp() override {
        ASSERT_FALSE(camera_.connectResult()) << camera_.connectResult().message();
        RemoteRootTest::SetUp();
    }
    void endSubscriptions() override { [[root_ getStorage] unsubscribeLastStoredImag]; }
};

TEST_F(RemoteNetworkCameraTest, MeasurementSlotsThroughThePublicTools) {
    VREXMeasurementsController* controller = [root_ getMeasurementsController];
    ASSERT_NE(controller, nil);
    NSError* error = nil;
    VREXRemoteSpot* spot = [controller addSpot:CGPoint{12.9, 7.2} error:&error];
    ASSERT_NE(spot, nil) << [[error description] UTF8String];
    live::remote::AnyShape const shape = [spot shape];
    int const slot = get<live::remote::MeasurementSpot>(shape).id;
    EXPECT_EQ(camera_.slotNumber("spot", slot, "x"), 12);
    EXPECT_EQ(camera_.slotNumber("spot", slot, "y"), 7);
    EXPECT_STREQ([[spot description] UTF8String], "remote spot {12, 7}");

    VREXRemoteLine* line = [controller addVerticalLine:40 error:&error];
    ASSERT_NE(line, nil) << [[error description] UTF8String];
    EXPECT_FALSE([line getHorizontal]);
    EXPECT_STREQ([[line description] UTF8String], "remote line coord 40 vert");

    // The camera measures no circles.
    EXPECT_EQ(([controller addCircle:CGPoint{5, 5} radius:2 error:&error]), nil);
    expectRemoteError(error, "camera", 11);

    ASSERT_TRUE([controller remove:spot error:&error]) << [[error description] UTF8String];
    EXPECT_EQ([[controller getSpots] count], 0u);
}

TEST_F(RemoteNetworkCameraTest, StoredImageIsNotifiedAndImportedEndToEnd) {
    VREXStorage* storage = [root_ getStorage];
    ASSERT_NE(storage, nil);
    NSError* error = nil;
    ASSERT_TRUE([storage subscribeLastStoredImage:&error]) << [[error description] UTF8String];
    ASSERT_FALSE(camera_.storeImage());
    ASSERT_TRUE(runMainLoopUntil([this] { return [[delegate_ storedImages] count] >= 1; }));
    VREXStoredImage* stored = [[delegate_ storedImages] objectAtIndex:0];
    std::string const cameraPath = [[[stored thermalImage] path] UTF8String];
    EXPECT_EQ([[stored thermalImage] location], 0);  // reported at the root location

    ScratchDirectory scratch;
    RemoteStoredImageImportDelegate* importDelegate = [[[RemoteStoredImageImportDelegate alloc] init] autorelease];
    VREXCameraImport* import = [[[VREXCameraImport alloc] initWithImporter:camera_.importer()] autorelease];
    [import setDelegate:importDelegate];
    NSString* folder = [NSString stringWithUTF8String:scratch.path().c_str()];
    [import startImport:@[ [stored thermalImage] ] withDestPath:folder];
    ASSERT_TRUE(runMainLoopUntil(
        [&] { return [[importDelegate added] count] + [[importDelegate failed] count] >= 1; }));
    ASSERT_EQ([[importDelegate added] count], 1u);
    std::string const name = cameraPath.substr(cameraPath.find_last_of("/\\") + 1);
    std::string const local = scratch / name;
    EXPECT_STREQ([[[importDelegate added] objectAtIndex:0] UTF8String], local.c_str());
    std::ifstream in(local, std::ios::binary);
    std::vector<char> const bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes, camera_.cameraFile(cameraPath));
    EXPECT_FALSE(bytes.empty());
    [import setDelegate:nil];
}

}  // namespace
}  // namespace quarn::testing
