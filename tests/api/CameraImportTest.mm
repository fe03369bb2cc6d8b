#import "api/VREXCameraImport.h"

#import "tests/api/support/ApiTest.h"

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/live/Errors.h"
#include "core/live/emulated/EmulatedImporter.h"
#include "core/live/emulated/EmulatedStorage.h"
#include "core/live/network/NetworkCamera.h"
#include "tests/api/support/FtpCameraPeer.h"
#include "tests/api/support/Utf8Text.h"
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

// Counts each kind of report and then throws, as a faulty application's delegate would.
struct ThrowingImportDelegateCalls {
    std::atomic<int> added{0};
    std::atomic<int> failed{0};
    std::atomic<int> importErrors{0};
    std::atomic<int> progress{0};
};

@interface ThrowingImportDelegate : NSObject <VREXCameraImportEventDelegate> {
@private
    ThrowingImportDelegateCalls* calls_;
}
- (instancetype)initWithCalls:(ThrowingImportDelegateCalls*)calls;
@end

@implementation ThrowingImportDelegate

- (instancetype)initWithCalls:(ThrowingImportDelegateCalls*)calls {
    if ((self = [super init])) {
        calls_ = calls;
    }
    return self;
}

- (void)fileAdded:(NSString*)localPath {
    ++calls_->added;
    throw std::runtime_error("fileAdded: failed");
}

- (void)fileError:(NSString*)fileName {
    ++calls_->failed;
    throw std::runtime_error("fileError: failed");
}

- (void)importError:(NSDictionary*)error {
    ++calls_->importErrors;
    throw std::runtime_error("importError: failed");
}

- (void)fileProgress:(long long)done total:(long long)total file:(VREXFileReference*)file {
    ++calls_->progress;
    throw std::runtime_error("fileProgress: failed");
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

// The cameras an import runs over: the emulated camera's importer, and the FTP camera of the
// network tests reached through the network camera engine.
enum class ImportPeer { emulated, ftpCamera };

void PrintTo(ImportPeer peer, std::ostream* out) {
    *out << (peer == ImportPeer::emulated ? "emulated" : "ftpCamera");
}

// What a camera's default image folder and image base hold.
struct ImportListing {
    NSString* firstImage;
    long long firstImageSize;
    NSUInteger images;
    NSUInteger workFolders;
};

// The FTP camera's disk: three images in the active folder 100 (the first large enough that a
// cancel lands while it is copied) and a second work folder.
constexpr long long kFtpCameraFirstImageSize = 48ll * 1024 * 1024;

void fillFtpCameraDisk(FtpCameraPeer& camera) {
    camera.putFile("images/100/IR_0041.jpg", kFtpCameraFirstImageSize);
    camera.putFile("images/100/IR_0042.jpg", 3000);
    camera.putFile("images/100/IR_0043.jpg", 2000);
    camera.putFile("images/101/IR_0001.jpg", 1000);
}

// An import over the camera of the test's parameter, with a delegate that records its reports.
class CameraImportTest : public ApiTest, public ::testing::WithParamInterface<ImportPeer> {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        live::import::Importer* importer = nullptr;
        if (GetParam() == ImportPeer::emulated) {
            emulatedImporter_ = std::make_unique<live::import::EmulatedImporter>(emulatedStorage_);
            importer = emulatedImporter_.get();
            listing_ = {@"VREX0332071.jpg", 442000, 3, 2};
        } else {
            ftpCamera_ = std::make_unique<FtpCameraPeer>();
            ASSERT_FALSE(ftpCamera_->connectResult()) << ftpCamera_->connectResult().message();
            fillFtpCameraDisk(*ftpCamera_);
            importer = ftpCamera_->importer();
            listing_ = {@"IR_0041.jpg", kFtpCameraFirstImageSize, 3, 2};
        }
        delegate_ = [[RecordingImportDelegate alloc] init];
        import_ = [[CountedCameraImport alloc] initWithImporter:importer deallocs:&importDeallocs_];
        [import_ setDelegate:delegate_];
    }
    void TearDown() override {
        if (import_ != nil) {
            [import_ setDelegate:nil];
            [import_ release];
            // The callbacks of finished transfers still hold the import until they are gone.
            EXPECT_TRUE(runMainLoopUntil([this] { return importDeallocs_ == 1; }));
        }
        [delegate_ release];
        ApiTest::TearDown();
    }

    NSArray* events() const { return delegate_->events_; }

    live::remote::EmulatedStorage emulatedStorage_;
    std::unique_ptr<live::import::EmulatedImporter> emulatedImporter_;
    std::unique_ptr<FtpCameraPeer> ftpCamera_;
    ImportListing listing_{};
    int importDeallocs_ = 0;
    RecordingImportDelegate* delegate_ = nil;
    CountedCameraImport* import_ = nil;
};

TEST_P(CameraImportTest, ListsTheDefaultImageFolderAndTheWorkFolders) {
    NSError* error = nil;
    NSArray* images = [import_ listImages:&error];
    ASSERT_NE(images, nil) << [[error description] UTF8String];
    ASSERT_EQ([images count], listing_.images);
    VREXFileInfo* first = (VREXFileInfo*)[images objectAtIndex:0];
    EXPECT_TRUE([[first name] isEqualToString:listing_.firstImage]) << [[first name] UTF8String];
    EXPECT_EQ([first size], listing_.firstImageSize);
    EXPECT_FALSE([first isDirectory]);
    EXPECT_EQ([[import_ listImages:nil error:NULL] count], listing_.images);

    NSArray* folders = [import_ listWorkfolders:&error];
    ASSERT_EQ([folders count], listing_.workFolders) << [[error description] UTF8String];
    for (VREXFileInfo* folder in folders) {
        EXPECT_EQ([folder size], 0);
        EXPECT_TRUE([folder isDirectory]);
        EXPECT_NE([folder time], nil);
    }
    NSArray* inFolder = [import_ listImagesInWorkFolder:[(VREXFileInfo*)[folders objectAtIndex:0] reference] error:&error];
    EXPECT_NE(inFolder, nil) << [[error description] UTF8String];
}

TEST_P(CameraImportTest, FailedListingAnswersNilWithTheError) {
    VREXFileReference* missing = [[[VREXFileReference alloc] init] autorelease];
    if (GetParam() == ImportPeer::emulated) {
        [missing setReference:{live::import::Location::temp, "/"}];
    } else {
        [missing setPath:@"/no-such-folder"];
    }
    NSError* error = nil;
    EXPECT_EQ([import_ listImages:missing error:&error], nil);
    ASSERT_NE(error, nil);
    // The error keeps the domain of the layer that failed: the camera's storage, or the transfer.
    NSString* domain = GetParam() == ImportPeer::emulated ? @"remote" : @"curl";
    EXPECT_TRUE([[error domain] isEqualToString:domain]) << [[error domain] UTF8String];
    EXPECT_EQ([import_ listImages:missing error:NULL], nil);
}

TEST_P(CameraImportTest, ImportedFileIsAddedUnderTheDestination) {
    ScratchDirectory destination;
    NSString* folder = @(destination.path().c_str());
    NSArray* images = [import_ listImages:NULL];
    ASSERT_EQ([images count], listing_.images);
    EXPECT_TRUE([import_ startImport:@[ [(VREXFileInfo*)[images objectAtIndex:0] reference] ] withDestPath:folder]);
    NSString* expected = [@"added " stringByAppendingString:[folder stringByAppendingPathComponent:listing_.firstImage]];
    ASSERT_TRUE(runMainLoopUntil([&] { return [events() containsObject:expected]; }));
    struct stat status {};
    ASSERT_EQ(::stat(destination.file([listing_.firstImage UTF8String]).c_str(), &status), 0);
    if (GetParam() == ImportPeer::ftpCamera) {
        EXPECT_EQ(status.st_size, listing_.firstImageSize);
    }
    EXPECT_TRUE([events() containsObject:@"progress"]);
}

TEST_P(CameraImportTest, FailedFileReportsFileErrorThenImportError) {
    VREXFileReference* missing = [[[VREXFileReference alloc] init] autorelease];
    [missing setPath:@"/DCIM/IR_0001.jpg"];
    VREXFileReference* backslashed = [[[VREXFileReference alloc] init] autorelease];
    [backslashed setPath:@"a\\b.jpg"];
    ScratchDirectory destination;
    [import_ startImport:@[ missing, backslashed ] withDestPath:@(destination.path().c_str())];
    // A transfer may report progress before it fails, and a path refused before any transfer
    // fails first: each file's error is followed by its import error.
    NSPredicate* notProgress = [NSPredicate predicateWithFormat:@"SELF != 'progress'"];
    auto reports = [&] { return [events() filteredArrayUsingPredicate:notProgress]; };
    ASSERT_TRUE(runMainLoopUntil([&] { return [reports() count] == 4; })) << [[events() description] UTF8String];
    NSArray* failed = reports();
    NSMutableSet* failedNames = [NSMutableSet set];
    for (NSUInteger pair = 0; pair < 2; ++pair) {
        NSString* fileError = [failed objectAtIndex:2 * pair];
        EXPECT_TRUE([fileError hasPrefix:@"error "]) << [fileError UTF8String];
        [failedNames addObject:fileError];
        EXPECT_TRUE([[failed objectAtIndex:2 * pair + 1] hasPrefix:@"importError "]);
    }
    NSSet* expectedNames = [NSSet setWithObjects:@"error IR_0001.jpg", @"error b.jpg", nil];
    EXPECT_TRUE([failedNames isEqualToSet:expectedNames]) << [[failed description] UTF8String];
}

TEST_P(CameraImportTest, NoProgressArrivesAfterCancelImport) {
    ScratchDirectory destination;
    NSArray* images = [import_ listImages:NULL];
    ASSERT_EQ([images count], listing_.images);
    NSMutableArray* references = [NSMutableArray array];
    for (VREXFileInfo* image in images) {
        [references addObject:[image reference]];
    }
    [import_ startImport:references withDestPath:@(destination.path().c_str())];
    ASSERT_TRUE(runMainLoopUntil([&] { return [events() containsObject:@"progress"]; }));
    [import_ cancelImport];
    delegate_->cancelled_ = YES;
    // Each file ends once, copied before the cancel landed or cancelled; no progress follows.
    NSPredicate* ended = [NSPredicate predicateWithFormat:@"SELF BEGINSWITH 'added ' OR SELF BEGINSWITH 'error '"];
    ASSERT_TRUE(runMainLoopUntil([&] { return [[events() filteredArrayUsingPredicate:ended] count] == [images count]; }))
        << [[events() description] UTF8String];
    EXPECT_EQ(delegate_->progressAfterCancel_, 0) << [[events() description] UTF8String];
}

// Under inline delivery the delegate runs on the importer's thread. What it throws stays out of
// the transfer: a copied file is reported once, as added, and a failed one once, as failed.
TEST_P(CameraImportTest, ADelegateThatThrowsHearsOfEachFileOnce) {
    struct InlineDelivery {
        InlineDelivery() { [XCTestProbe setAnswer:[NSNumber numberWithBool:YES]]; }
        ~InlineDelivery() { [XCTestProbe setAnswer:nil]; }
    } const inlineDelivery;
    ThrowingImportDelegateCalls calls;
    ThrowingImportDelegate* throwing = [[[ThrowingImportDelegate alloc] initWithCalls:&calls] autorelease];
    ScratchDirectory destination;
    NSArray* images = [import_ listImages:NULL];
    ASSERT_EQ([images count], listing_.images);
    VREXFileReference* missing = [[[VREXFileReference alloc] init] autorelease];
    [missing setPath:@"/DCIM/IR_0001.jpg"];
    [import_ setDelegate:throwing];
    EXPECT_TRUE(([import_ startImport:@[ [(VREXFileInfo*)[images lastObject] reference], missing ]
                         withDestPath:@(destination.path().c_str())]));
    ASSERT_TRUE(runMainLoopUntil([&] { return calls.added + calls.failed >= 2; }));
    // Every report has been made once the transfers have let go of the import.
    [import_ release];
    import_ = nil;
    ASSERT_TRUE(runMainLoopUntil([this] { return importDeallocs_ == 1; }));
    EXPECT_EQ(calls.added.load(), 1);
    EXPECT_EQ(calls.failed.load(), 1);
    EXPECT_EQ(calls.importErrors.load(), 1);
    EXPECT_GT(calls.progress.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cameras, CameraImportTest, ::testing::Values(ImportPeer::emulated, ImportPeer::ftpCamera),
                         [](::testing::TestParamInfo<ImportPeer> const& info) {
                             return std::string(info.param == ImportPeer::emulated ? "Emulated" : "FtpCamera");
                         });

// The files of an import are handed to the importer one by one: a file refused on the calling
// thread (here by an engine that has no importer, as before a connect) fails on its own, each
// with its fileError: and importError:, and the call still answers YES.
using CameraImportRefusalTest = ApiTest;

TEST_F(CameraImportRefusalTest, EachFileRefusedOnTheCallingThreadFailsOnItsOwn) {
    auto const engine = std::make_shared<live::NetworkCamera>(live::Identity::fromIpAddress("127.0.0.1"));
    VREXCameraImport* import = [[[VREXCameraImport alloc] initWithCameraEngine:engine] autorelease];
    RecordingImportDelegate* delegate = [[[RecordingImportDelegate alloc] init] autorelease];
    [import setDelegate:delegate];
    VREXFileReference* first = [[[VREXFileReference alloc] init] autorelease];
    [first setPath:@"/DCIM/IR_0001.jpg"];
    VREXFileReference* second = [[[VREXFileReference alloc] init] autorelease];
    [second setPath:@"/DCIM/IR_0002.jpg"];
    ScratchDirectory destination;
    ::testing::internal::CaptureStderr();  // the system log of this runtime
    EXPECT_TRUE(([import startImport:@[ first, second ] withDestPath:@(destination.path().c_str())]));
    std::string const log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(runMainLoopUntil([&] { return [delegate->events_ count] == 4; }));
    // Logged and told as the importer's own failures are: the code's number and message.
    std::error_code const notConnected = live::make_error_code(live::errc::notConnected);
    for (char const* name : {"IR_0001.jpg", "IR_0002.jpg"}) {
        std::string const line =
            "OnFileError " + std::string(name) + " " + std::to_string(notConnected.value()) + " " + notConnected.message();
        EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
    }
    NSString* told = [@"importError " stringByAppendingString:@(notConnected.message().c_str())];
    NSArray* events = delegate->events_;
    EXPECT_TRUE([[events objectAtIndex:0] isEqualToString:@"error IR_0001.jpg"]);
    EXPECT_TRUE([[events objectAtIndex:1] isEqualToString:told]) << utf8Text([events objectAtIndex:1]);
    EXPECT_TRUE([[events objectAtIndex:2] isEqualToString:@"error IR_0002.jpg"]);
    EXPECT_TRUE([[events objectAtIndex:3] isEqualToString:told]);
    [import setDelegate:nil];
}

// An importer whose transfers stay under way until the test fails them, and that counts the
// requests to cancel.
class HeldImporter final : public live::import::Importer {
public:
    ~HeldImporter() override { failHeld(); }

    std::size_t held() const { return held_.size(); }
    int cancels() const { return cancels_; }
    // Fails every held transfer, on the calling thread.
    void failHeld() {
        std::vector<live::import::ErrorCallback> held;
        held.swap(held_);
        for (auto const& onError : held) onError(std::make_error_code(std::errc::operation_canceled));
    }

protected:
    void listImagesImpl(live::import::FolderReference const&, live::import::FileListCallback const& onFiles,
                        live::import::ErrorCallback const&, bool) override {
        onFiles({});
    }
    void listFilesImpl(live::import::FolderReference const&, live::import::FileListCallback const& onFiles,
                       live::import::ErrorCallback const&, bool) override {
        onFiles({});
    }
    void listWorkfoldersImpl(live::import::FolderReference const&, live::import::FolderListCallback const& onFolders,
                             live::import::ErrorCallback const&, bool) override {
        onFolders({});
    }
    void importFileImpl(live::import::FileReference const&, live::import::BytesCallback const&,
                        live::import::ErrorCallback const& onError, live::import::ProgressCallback const&) override {
        held_.push_back(onError);
    }
    void cancelAllImpl() override { ++cancels_; }

private:
    std::vector<live::import::ErrorCallback> held_;
    int cancels_ = 0;
};

VREXFileReference* importTestReference(NSString* path) {
    VREXFileReference* reference = [[[VREXFileReference alloc] init] autorelease];
    [reference setPath:path];
    return reference;
}

// A listed file (VREXFileInfo) or any other object where a file reference belongs is refused
// before any file starts; NSNull stands for the active location's empty path.
TEST_F(CameraImportRefusalTest, EntriesOtherThanFileReferencesAreRefusedBeforeAnythingStarts) {
    HeldImporter importer;
    VREXCameraImport* import = [[[VREXCameraImport alloc] initWithImporter:&importer] autorelease];
    live::import::FileInfo info;
    info.reference = {live::import::Location::active, "/DCIM/IR_0002.jpg"};
    info.name = "IR_0002.jpg";
    VREXFileInfo* listed = [[[VREXFileInfo alloc] initWithFileInfo:&info] autorelease];
    VREXFileReference* file = importTestReference(@"/DCIM/IR_0001.jpg");
    ScratchDirectory destination;
    NSString* folder = @(destination.path().c_str());
    for (id entry in @[ listed, @"/DCIM/IR_0002.jpg", [NSNumber numberWithInt:1] ]) {
        SCOPED_TRACE(utf8Text([entry description]));
        EXPECT_FALSE(([import startImport:@[ file, entry ] withDestPath:folder]));
        EXPECT_EQ(importer.held(), 0u);
    }
    EXPECT_TRUE(([import startImport:@[ file, [listed reference], [NSNull null] ] withDestPath:folder]));
    EXPECT_EQ(importer.held(), 2u);  // the empty path of NSNull names no file and fails at once
    importer.failHeld();
}

// The importer cancels only everything at once: an import object asks it to only while a file
// of its own is under way, so one that imports nothing stops no other object's files, neither
// by cancelImport nor by being released.
TEST_F(CameraImportRefusalTest, OnlyAnImportWithItsOwnFilesUnderWayCancelsTheImportersTransfers) {
    HeldImporter importer;
    VREXCameraImport* importing = [[VREXCameraImport alloc] initWithImporter:&importer];
    ScratchDirectory destination;
    ASSERT_TRUE(([importing startImport:@[ importTestReference(@"/DCIM/IR_0001.jpg") ]
                           withDestPath:@(destination.path().c_str())]));
    ASSERT_EQ(importer.held(), 1u);
    @autoreleasepool {
        VREXCameraImport* listing = [[VREXCameraImport alloc] initWithImporter:&importer];
        EXPECT_NE([listing listImages:NULL], nil);
        [listing cancelImport];
        [listing release];
    }
    EXPECT_EQ(importer.cancels(), 0);
    [importing cancelImport];
    EXPECT_EQ(importer.cancels(), 1);
    importer.failHeld();  // its one file has reported
    [importing cancelImport];
    [importing release];
    EXPECT_EQ(importer.cancels(), 1);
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
