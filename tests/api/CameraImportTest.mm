#import "api/VREXCameraImport.h"

#import "tests/api/support/ApiTest.h"

#include <sys/stat.h>

#include <memory>

#include "core/live/emulated/EmulatedImporter.h"
#include "core/live/emulated/EmulatedStorage.h"
#include "tests/support/ScratchDirectory.h"

// Records what the import tells its delegate, in order.
@interface RecordingImportDelegate : NSObject <VREXCameraImportEventDelegate> {
@public
    NSMutableArray* events_;
    int progressAfterCancel_;
    BOOL cancelled_;
}
@end

@implementation RecordingImportDelegate

- (instancetype)init {
    if ((self = [super init])) {
        events_ = [[NSMutableArray alloc] init];
    }
    return self;
}

- (void)fileAdded:(NSString*)localPath {
    [events_ addObject:[@"added " stringByAppendingString:localPath]];
}

- (void)fileError:(NSString*)fileName {
    [events_ addObject:[@"error " stringByAppendingString:fileName]];
}

- (void)importError:(NSDictionary*)error {
    EXPECT_EQ([error count], 1u);
    [events_ addObject:[@"importError " stringByAppendingString:[error objectForKey:@"error"]]];
}

- (void)fileProgress:(long long)done total:(long long)total file:(VREXFileReference*)file {
    EXPECT_LE(done, total);
    EXPECT_NE(file, nil);
    if (cancelled_) {
        ++progressAfterCancel_;
    }
    [events_ addObject:@"progress"];
}

- (void)dealloc {
    [events_ release];
    [super dealloc];
}

@end

// An import that counts its deallocations.
@interface CountedCameraImport : VREXCameraImport {
@private
    int* deallocs_;
}
- (instancetype)initWithImporter:(quarn::live::import::Importer*)importer deallocs:(int*)deallocs;
@end

@implementation CountedCameraImport

- (instancetype)initWithImporter:(quarn::live::import::Importer*)importer deallocs:(int*)deallocs {
    if ((self = [super initWithImporter:importer])) {
        deallocs_ = deallocs;
    }
    return self;
}

- (void)dealloc {
    ++*deallocs_;
    [super dealloc];
}

@end

namespace quarn::testing {
namespace {

// An import over the emulated camera's importer, with a delegate that records its reports.
class CameraImportTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        delegate_ = [[RecordingImportDelegate alloc] init];
        import_ = [[CountedCameraImport alloc] initWithImporter:importer_.get() deallocs:&importDeallocs_];
        [import_ setDelegate:delegate_];
    }
    void TearDown() override {
        [import_ setDelegate:nil];
        [import_ release];
        // The callbacks of finished transfers still hold the import until they are gone.
        EXPECT_TRUE(runMainLoopUntil([this] { return importDeallocs_ == 1; }));
        [delegate_ release];
        ApiTest::TearDown();
    }

    NSArray* events() const { return delegate_->events_; }

    live::remote::EmulatedStorage storage_;
    std::unique_ptr<live::import::EmulatedImporter> importer_ =
        std::make_unique<live::import::EmulatedImporter>(storage_);
    int importDeallocs_ = 0;
    RecordingImportDelegate* delegate_ = nil;
    CountedCameraImport* import_ = nil;
};

TEST_F(CameraImportTest, ListsTheDefaultImageFolderAndTheWorkFolders) {
    NSError* error = nil;
    NSArray* images = [import_ listImages:&error];
    ASSERT_NE(images, nil) << [[error description] UTF8String];
    ASSERT_EQ([images count], 3u);
    EXPECT_TRUE([[(VREXFileInfo*)[images objectAtIndex:0] name] isEqualToString:@"VREX0332071.jpg"]);
    EXPECT_EQ([(VREXFileInfo*)[images objectAtIndex:0] size], 442000);
    EXPECT_FALSE([(VREXFileInfo*)[images objectAtIndex:0] isDirectory]);
    EXPECT_EQ([[import_ listImages:nil error:NULL] count], 3u);

    NSArray* folders = [import_ listWorkfolders:&error];
    ASSERT_EQ([folders count], 2u);
    for (VREXFileInfo* folder in folders) {
        EXPECT_EQ([folder size], 0);
        EXPECT_TRUE([folder isDirectory]);
        EXPECT_NE([folder time], nil);
    }
    NSArray* inFolder = [import_ listImagesInWorkFolder:[(VREXFileInfo*)[folders objectAtIndex:0] reference] error:&error];
    EXPECT_NE(inFolder, nil) << [[error description] UTF8String];
}

TEST_F(CameraImportTest, FailedListingAnswersNilWithTheError) {
    VREXFileReference* temp = [[[VREXFileReference alloc] init] autorelease];
    [temp setReference:{live::import::Location::temp, "/"}];
    NSError* error = nil;
    EXPECT_EQ([import_ listImages:temp error:&error], nil);
    ASSERT_NE(error, nil);
    EXPECT_TRUE([[error domain] isEqualToString:@"remote"]) << [[error domain] UTF8String];
    EXPECT_EQ([import_ listImages:temp error:NULL], nil);
}

TEST_F(CameraImportTest, ImportedFileIsAddedUnderTheDestination) {
    ScratchDirectory destination;
    NSString* folder = @(destination.path().c_str());
    NSArray* images = [import_ listImages:NULL];
    ASSERT_EQ([images count], 3u);
    EXPECT_TRUE([import_ startImport:@[ [(VREXFileInfo*)[images objectAtIndex:0] reference] ] withDestPath:folder]);
    NSString* expected = [@"added " stringByAppendingString:[folder stringByAppendingPathComponent:@"VREX0332071.jpg"]];
    ASSERT_TRUE(runMainLoopUntil([&] { return [events() containsObject:expected]; }));
    struct stat status {};
    EXPECT_EQ(::stat(destination.file("VREX0332071.jpg").c_str(), &status), 0);
    EXPECT_TRUE([events() containsObject:@"progress"]);
}

TEST_F(CameraImportTest, FailedFileReportsFileErrorThenImportError) {
    VREXFileReference* missing = [[[VREXFileReference alloc] init] autorelease];
    [missing setPath:@"/DCIM/IR_0001.jpg"];
    VREXFileReference* backslashed = [[[VREXFileReference alloc] init] autorelease];
    [backslashed setPath:@"a\\b.jpg"];
    ScratchDirectory destination;
    [import_ startImport:@[ missing, backslashed ] withDestPath:@(destination.path().c_str())];
    ASSERT_TRUE(runMainLoopUntil([&] { return [events() count] == 4; }));
    EXPECT_TRUE([[events() objectAtIndex:0] isEqualToString:@"error IR_0001.jpg"]);
    EXPECT_TRUE([[events() objectAtIndex:1] hasPrefix:@"importError "]);
    EXPECT_TRUE([[events() objectAtIndex:2] isEqualToString:@"error b.jpg"]);
    EXPECT_TRUE([[events() objectAtIndex:3] hasPrefix:@"importError "]);
}

TEST_F(CameraImportTest, NoProgressArrivesAfterCancelImport) {
    ScratchDirectory destination;
    NSArray* images = [import_ listImages:NULL];
    ASSERT_EQ([images count], 3u);
    [import_ startImport:@[ [(VREXFileInfo*)[images objectAtIndex:0] reference] ] withDestPath:@(destination.path().c_str())];
    ASSERT_TRUE(runMainLoopUntil([&] { return [events() containsObject:@"progress"]; }));
    [import_ cancelImport];
    delegate_->cancelled_ = YES;
    ASSERT_TRUE(runMainLoopUntil([&] { return [events() containsObject:@"error VREX0332071.jpg"]; }));
    EXPECT_EQ(delegate_->progressAfterCancel_, 0);
}

TEST(FileReference, DefaultsLocationsAndEquality) {
    @autoreleasepool {
        VREXFileReference* reference = [[[VREXFileReference alloc] init] autorelease];
        EXPECT_EQ([reference location], 2);
        EXPECT_TRUE([[reference description] isEqualToString:@"File location: ImageBase, path: /"]);
        [reference setLocation:0];
        EXPECT_EQ([reference location], 2);
        [reference setLocation:5];
        EXPECT_EQ([reference location], 2);
        [reference setLocation:1];
        EXPECT_EQ([reference location], 1);
        EXPECT_TRUE([[reference description] isEqualToString:@"File location: Active, path: /"]);

        VREXFileReference* same = [[[VREXFileReference alloc]
            initWithFileReference:{live::import::Location::active, "/"}] autorelease];
        EXPECT_TRUE([reference isEqual:same]);
        [same setPath:@"/x"];
        EXPECT_FALSE([reference isEqual:same]);
        live::import::FileInfo info;
        info.reference = {live::import::Location::active, "/"};
        VREXFileInfo* fileInfo = [[[VREXFileInfo alloc] initWithFileInfo:&info] autorelease];
        EXPECT_FALSE([reference isEqual:fileInfo]);
        [same setReference:{live::import::Location::root, "/fs"}];
        EXPECT_EQ([same location], 0);
        EXPECT_TRUE([[same description] isEqualToString:@"File location: Unknown, path: /fs"]);
    }
}

}  // namespace
}  // namespace quarn::testing
