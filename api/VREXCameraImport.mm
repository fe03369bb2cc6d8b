#import "api/VREXCameraImport.h"

#import "api/VREXCamera.h"
#import "api/detail/Retained.h"
#import "api/detail/Strings.h"
#import "api/detail/VREXCoreOwnerHolder.h"

#include <atomic>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "api/detail/ExceptionCapture.h"
#include "api/detail/Refusals.h"
#include "core/live/CameraEngine.h"
#include "core/live/Errors.h"

using quarn::api::detail::Retained;
using quarn::api::detail::toNSString;
using quarn::live::import::FileReference;

namespace {

// The part of a camera path after its last "/" or "\".
std::string importFileName(std::string const& path) {
    auto const separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Hands a call of the delegate to +[VREXCamera onMainAsync:]. Delivered inline (on the main
// thread, or under test) it runs inside the importer's callback: what the delegate throws is
// logged by onMainAsync: and goes no further, so it can neither stop the transfer nor make the
// importer report a file once more, as failed, after its report. Anything else the hand-over
// throws is logged here ("<method>: <text>") and goes no further either.
void deliverToDelegate(char const* method, VREXVoidBlock block) {
    quarn::api::detail::runOrLogRefusal(method, [block] { [VREXCamera onMainAsync:block]; });
}

VREXFileInfo* importFileInfo(quarn::live::import::FileInfo const& entry) {
    return [[[VREXFileInfo alloc] initWithFileInfo:&entry] autorelease];
}

VREXFileInfo* importFileInfo(quarn::live::import::FolderInfo const& entry) {
    return [[[VREXFileInfo alloc] initWithFolderInfo:&entry] autorelease];
}

// Runs a blocking listing and answers one VREXFileInfo per entry, in the importer's order; for
// a failed listing logs the error object with the format, writes it into the out-parameter and
// answers nil.
template <typename List>
NSArray* importListing(List const& list, NSString* logFormat, NSError** error) {
    decltype(list()) entries;
    std::exception_ptr const failure = quarn::api::detail::captureException([&] { entries = list(); });
    if (failure) {
        NSError* made = [VREXCamera fromCxxException:&failure];
        NSLog(logFormat, made);
        if (error != nullptr) {
            *error = made;
        }
        return nil;
    }
    NSMutableArray* infos = [NSMutableArray arrayWithCapacity:entries.size()];
    for (auto const& entry : entries) {
        [infos addObject:importFileInfo(entry)];
    }
    return infos;
}

}  // namespace

// The importer's reports, each handed on to the delegate through onMainAsync:.
@interface VREXCameraImport ()
// The importer in use now; null while the engine has none.
- (quarn::live::import::Importer*)currentImporter;
// The same, or the camera error "not connected" thrown as std::system_error.
- (quarn::live::import::Importer&)connectedImporter;
// The first call for a file of this object's imports marks it as no longer under way.
- (void)fileEnded:(std::atomic<bool>*)ended;
- (void)fileCompleted:(FileReference const&)file inFolder:(NSString*)folder;
- (void)fileFailed:(FileReference const&)file code:(std::error_code)code;
- (void)fileFailedNamed:(NSString*)name message:(NSString*)message;
- (void)fileProgressed:(FileReference const&)file done:(long long)done total:(long long)total;
@end

@implementation VREXCameraImport

@synthesize delegate = delegate_;

- (instancetype)initWithImporter:(quarn::live::import::Importer*)importer {
    if (importer == nullptr) {
        [self release];
        return nil;
    }
    if ((self = [super init])) {
        importer_ = importer;
        cancel_ = false;
        filesUnderWay_ = 0;
    }
    return self;
}

- (instancetype)initWithCameraEngine:(std::shared_ptr<quarn::live::CameraEngine>)engine {
    if (!engine) {
        [self release];
        return nil;
    }
    if ((self = [super init])) {
        engine_ = std::move(engine);
        cancel_ = false;
        filesUnderWay_ = 0;
    }
    return self;
}

- (quarn::live::import::Importer*)currentImporter {
    return engine_ ? engine_->getImporter() : importer_;
}

- (quarn::live::import::Importer&)connectedImporter {
    quarn::live::import::Importer* importer = [self currentImporter];
    if (importer == nullptr) {
        throw std::system_error(quarn::live::make_error_code(quarn::live::errc::notConnected));
    }
    return *importer;
}

- (NSArray*)listImages:(NSError**)error {
    return [self listImages:nil error:error];
}

- (NSArray*)listImagesInWorkFolder:(VREXFileReference*)folder error:(NSError**)error {
    return [self listImages:folder error:error];
}

- (NSArray*)listImages:(VREXFileReference*)folder error:(NSError**)error {
    quarn::live::import::ListFlags const noFlags{};
    return importListing(
        [&] {
            quarn::live::import::Importer& importer = [self connectedImporter];
            if (folder == nil) {
                return importer.listImages(noFlags).get().value();
            }
            FileReference const reference = [folder reference];
            return importer.listImages({reference.location, reference.path}, noFlags).get().value();
        },
        @"listImages error: %@", error);
}

- (NSArray*)listWorkfolders:(NSError**)error {
    return importListing(
        [&] { return [self connectedImporter].listWorkfolders(quarn::live::import::ListFlags{}).get().value(); },
        @"nativeListWorkfolders() error: %@", error);
}

- (BOOL)startImport:(NSArray*)files withDestPath:(NSString*)destination {
    NSLog(@"startImport %@ %@", files, destination);
    std::vector<FileReference> references;
    references.reserve([files count]);
    for (id file in files) {
        if (file == nil || file == [NSNull null]) {
            references.push_back(FileReference{});
            continue;
        }
        // Only a file reference has a camera record to copy: a VREXFileInfo (what a listing
        // answers) would answer `reference` with an object where a record is expected, and any
        // other object raises. Such an array is refused before anything starts.
        if (![file isKindOfClass:[VREXFileReference class]]) {
            NSLog(@"startImport refused: %@ is not a VREXFileReference", file);
            return NO;
        }
        references.push_back([(VREXFileReference*)file reference]);
    }
    cancel_ = false;
    Retained<VREXCameraImport> const importer(self);
    // No destination is the empty folder (the importer is given "" too): fileAdded: then gets the
    // bare file name, where a path appended to nil would be nil.
    Retained<NSString> const folder(destination != nil ? destination : @"");
    std::string const destinationPath = quarn::api::detail::toStdString(destination);
    // One request per file: the importer is looked up for each, so a camera that is not
    // connected fails every file, each reported alone, and the others still run. (What the
    // delegate throws never gets here: deliverToDelegate keeps it.) A file counts as under way
    // until its first report; cancelImport asks the importer only while one is.
    for (auto const& reference : references) {
        auto const ended = std::make_shared<std::atomic<bool>>(false);
        auto const onFileAdded = [importer, folder, ended](FileReference file) {
            @autoreleasepool {
                [importer.get() fileEnded:ended.get()];
                [importer.get() fileCompleted:file inFolder:folder.get()];
            }
        };
        auto const onFileError = [importer, ended](FileReference file, std::error_code code) {
            @autoreleasepool {
                [importer.get() fileEnded:ended.get()];
                [importer.get() fileFailed:file code:code];
            }
        };
        auto const onProgress = [importer](FileReference const& file, long long done, long long total) {
            @autoreleasepool {
                [importer.get() fileProgressed:file done:done total:total];
            }
        };
        ++filesUnderWay_;
        std::exception_ptr const refused = quarn::api::detail::captureException([&] {
            [self connectedImporter].importImages({&reference, 1}, destinationPath,
                                                  quarn::live::import::CollisionOption::overwrite, onFileAdded,
                                                  onFileError, onProgress);
        });
        if (refused) {
            [self fileEnded:ended.get()];
            // Reported as a file the importer fails: the same log line and the code's own message.
            auto const classified = quarn::api::detail::classifyException(refused);
            if (classified.kind == quarn::api::detail::ExceptionKind::systemError && classified.code) {
                [self fileFailed:reference code:classified.code];
            } else {
                NSError* error = [VREXCamera fromCxxException:&refused];
                NSString* name = toNSString(importFileName(reference.path));
                NSLog(@"OnFileError %@ %d %@", name, static_cast<int>([error code]), [error localizedDescription]);
                [self fileFailedNamed:name message:[error localizedDescription]];
            }
        }
    }
    return YES;
}

- (void)fileEnded:(std::atomic<bool>*)ended {
    if (!ended->exchange(true)) {
        --filesUnderWay_;
    }
}

- (void)fileCompleted:(FileReference const&)file inFolder:(NSString*)folder {
    std::string const name = importFileName(file.path);
    NSLog(@"OnFileCompletion %s", name.c_str());
    Retained<NSString> const localPath([folder stringByAppendingPathComponent:toNSString(name)]);
    Retained<VREXCameraImport> const importer(self);
    deliverToDelegate("VREXCameraImport fileAdded", ^{
      [importer.get().delegate fileAdded:localPath.get()];
    });
}

- (void)fileFailed:(FileReference const&)file code:(std::error_code)code {
    std::string const name = importFileName(file.path);
    NSLog(@"OnFileError %@ %d %s", toNSString(name), code.value(), code.message().c_str());
    [self fileFailedNamed:toNSString(name) message:toNSString(code.message())];
}

- (void)fileFailedNamed:(NSString*)name message:(NSString*)message {
    Retained<NSString> const fileName(name);
    Retained<VREXCameraImport> const importer(self);
    deliverToDelegate("VREXCameraImport fileError", ^{
      [importer.get().delegate fileError:fileName.get()];
    });
    [self postError:message];
}

- (void)fileProgressed:(FileReference const&)file done:(long long)done total:(long long)total {
    if (cancel_) {
        return;
    }
    if (![self.delegate respondsToSelector:@selector(fileProgress:total:file:)]) {
        return;
    }
    Retained<VREXFileReference> const reference([[[VREXFileReference alloc] initWithFileReference:file] autorelease]);
    Retained<VREXCameraImport> const importer(self);
    deliverToDelegate("VREXCameraImport fileProgress", ^{
      VREXCameraImport* owner = importer.get();
      if (owner->cancel_) {
          return;
      }
      // Asked again when the block runs: the delegate may have been replaced since it was
      // queued, and one without the optional method would get a message it does not
      // understand (an exception on the main queue).
      id<VREXCameraImportEventDelegate> delegate = owner.delegate;
      if ([delegate respondsToSelector:@selector(fileProgress:total:file:)]) {
          [delegate fileProgress:done total:total file:reference.get()];
      }
    });
}

- (void)cancelImport {
    cancel_ = true;
    // The importer can only stop everything it has under way, the files of every other import
    // object of the same camera with it: it is asked only while a file of this object is under
    // way, so that cancelling an object that imports nothing stops no one else's files.
    if (filesUnderWay_ == 0) {
        return;
    }
    if (quarn::live::import::Importer* importer = [self currentImporter]) {
        importer->cancelAll();
    }
}

- (void)postError:(NSString*)message {
    if (![self.delegate respondsToSelector:@selector(importError:)]) {
        return;
    }
    // No message is the empty text: a nil value in a dictionary literal raises an exception.
    Retained<NSDictionary> const error(@{@"error" : message != nil ? message : @""});
    Retained<VREXCameraImport> const importer(self);
    deliverToDelegate("VREXCameraImport importError", ^{
      // Asked again when the block runs, as for progress: the delegate may have changed.
      id<VREXCameraImportEventDelegate> delegate = importer.get().delegate;
      if ([delegate respondsToSelector:@selector(importError:)]) {
          [delegate importError:error.get()];
      }
    });
}

- (void)dealloc {
    // The importer is not asked to cancel here: the callbacks of a file under way hold this
    // object, so none of its own files is left by now, and cancelling everything could only stop
    // the files of other import objects of the same camera.
    cancel_ = true;
    delegate_ = nil;
    quarn::api::detail::releaseCoreOwner(std::move(engine_));
    [super dealloc];
}

@end
