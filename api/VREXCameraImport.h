#pragma once

// Lists the images and work folders stored in a connected camera and copies chosen files into
// a local folder, reporting each file to a delegate. Made over a camera engine, it shares the
// engine and uses the importer of its current connection (an engine makes a new importer for
// each connection); made over a bare importer, it borrows it, which must then outlive this object.
//
// Listings block the calling thread until the camera answers. An import returns at once; its
// reports start on the importer's threads and reach the delegate through
// +[VREXCamera onMainAsync:]. After cancelImport has returned on the main thread no progress
// report arrives any more; completions and failures of cancelled files still do. Each file is
// reported once, as added or as failed: what a delegate method throws while it is delivered
// inline is logged at error level and changes no report.
//
// The delegate is not retained (there are no weak references on this platform): an
// application clears it before releasing the delegate.

#import <Foundation/Foundation.h>

#import "api/VREXFileInfo.h"
#import "api/VREXFileReference.h"

#include <atomic>
#include <memory>

#include "core/live/import/Importer.h"

namespace quarn::live {
class CameraEngine;
}

@protocol VREXCameraImportEventDelegate <NSObject>
@required
// A file has been copied to this local path.
- (void)fileAdded:(NSString*)localPath;
// Copying the camera file of this name failed.
- (void)fileError:(NSString*)fileName;
@optional
// After each fileError:, a dictionary whose one entry "error" holds the failure's message.
- (void)importError:(NSDictionary*)error;
// While a file is copied: the amount copied so far and the total, as the importer counts them.
- (void)fileProgress:(long long)done total:(long long)total file:(VREXFileReference*)file;
@end

@interface VREXCameraImport : NSObject {
@private
    quarn::live::import::Importer* importer_;  // null over an engine
    std::shared_ptr<quarn::live::CameraEngine> engine_;
    std::atomic<bool> cancel_;
    std::atomic<long> filesUnderWay_;  // files of this object's imports not yet reported
    id<VREXCameraImportEventDelegate> delegate_;
}

@property(atomic, assign) id<VREXCameraImportEventDelegate> delegate;

// nil for a null importer.
- (instancetype)initWithImporter:(quarn::live::import::Importer*)importer;
// nil for a null engine. While the engine has no importer (it is not connected) every listing
// and every file of an import fails with the camera error "not connected".
- (instancetype)initWithCameraEngine:(std::shared_ptr<quarn::live::CameraEngine>)engine;

// The images of the camera's default image folder.
- (NSArray*)listImages:(NSError**)error;
- (NSArray*)listImagesInWorkFolder:(VREXFileReference*)folder error:(NSError**)error;
// The images of the folder, or of the default image folder for nil (hidden entries left out).
- (NSArray*)listImages:(VREXFileReference*)folder error:(NSError**)error;
// The work folders, as directory entries of size 0.
- (NSArray*)listWorkfolders:(NSError**)error;

// Starts copying the camera files (VREXFileReference entries; NSNull names the active
// location's empty path) into the destination folder, replacing local files of the same names,
// and answers YES. An entry of another class is refused: NO, logged, and nothing starts.
- (BOOL)startImport:(NSArray*)files withDestPath:(NSString*)destination;
// Stops reporting progress; while a file of this object is under way, also asks the importer to
// cancel, which stops every transfer of the camera's importer, other import objects' too (the
// importer cancels only all at once). Releasing the object cancels no transfer.
- (void)cancelImport;
// Tells the delegate's importError:, when it answers it, about the message.
- (void)postError:(NSString*)message;

@end
