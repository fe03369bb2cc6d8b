#pragma once

// The camera importer: lists the images, files and work folders stored on a connected
// camera and copies files into memory or to local files.
//
// A derived importer implements five operations (three listings, the fetch of one file into
// memory, and cancellation), and may fetch a file straight into a local file as a sixth
// (importFileToImpl); this front-end adds what every camera shares: the default
// folders, removal of hidden entries, the image-type test, the local file name, the
// collision option, writing local files, several files at once, and the future forms.
//
// Rules of every operation:
// - Callbacks are checked on entry: an empty result, bytes, done, error, file-added or
//   file-error callback throws std::invalid_argument on the caller's thread, where the caller
//   can still be told. Called unchecked, it would throw std::bad_function_call on the
//   reporting thread after the work was done, where no one could be told and the call would
//   never report. An empty progress callback means no progress reports.
// - Each call reports exactly once, through its success or its error callback, on the
//   thread the implementation reports on, or on the caller's thread before the call returns
//   (skipped and refused files). Two exceptions: an import to a local file whose callbacks
//   throw, below; and a call made while the importer is being destroyed (from one of its
//   callbacks), which an implementation may refuse without any report, since answering it
//   could make a callback that retries on every error call again for ever. The error
//   callback never sees a zero code (such a report, or an exception carrying one, becomes
//   errc::internalError; so does a file's future), so that no failure reads as success; a second report of one call is logged and dropped, since it
//   could neither reach the caller once more nor be thrown on a reporting thread without
//   ending the process.
// - An exception thrown while a local file is written, or by the done or error callback of
//   that import, reaches the error callback as a code made by toErrorCode: an error callback
//   that throws on the implementation's error is thus called a second time. One that the
//   error callback throws on that second call is logged and dropped. The progress callback
//   goes to the implementation unchanged, so what it throws is the implementation's to
//   handle: the basic and the emulated importer end that import with an error report. Any
//   other exception thrown by a caller's callback on a reporting thread is logged and
//   dropped, never thrown there; one thrown on the caller's thread (skipped and refused
//   files) leaves the call.
// - A camera file's name (the text after the last "/" of its path) becomes a local name only
//   when it is a plain component: an empty name, "." or "..", or a name holding "\" or a
//   control byte (below 0x20, or 0x7f) is refused with std::errc::invalid_argument before
//   anything is transferred.
// - A local file is written to a temporary file beside it and renamed over it when
//   complete: a failed or cancelled import never leaves a truncated file.
//
// The importer is owned through a unique pointer; its owner destroys it through the
// virtual destructor.

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/live/import/FileReference.h"
#include "core/live/import/ImporterError.h"
#include "quarn/tools/EnumFlags.h"
#include "quarn/tools/Result.h"
#include "quarn/tools/Span.h"

namespace quarn::live::import {

using ListFlags = EnumFlags<ListFlag>;

using ErrorCallback = std::function<void(std::error_code)>;
using FileListCallback = std::function<void(std::vector<FileInfo>)>;
using FolderListCallback = std::function<void(std::vector<FolderInfo>)>;
using BytesCallback = std::function<void(std::vector<std::uint8_t>)>;
// The file, the bytes transferred so far and the expected total.
using ProgressCallback = std::function<void(FileReference const&, long long, long long)>;
using DoneCallback = std::function<void()>;
using FileAddedCallback = std::function<void(FileReference)>;
using FileErrorCallback = std::function<void(FileReference, std::error_code)>;

using FileListFuture = std::future<Result<std::vector<FileInfo>>>;
using FolderListFuture = std::future<Result<std::vector<FolderInfo>>>;
using BytesFuture = std::future<Result<std::vector<std::uint8_t>>>;
// A zero code when the file was imported or skipped.
using DoneFuture = std::future<std::error_code>;
using FileFutures = std::vector<std::pair<FileReference, DoneFuture>>;

class Importer {
public:
    virtual ~Importer();

    // Listings. The forms without a folder list images of {active, "/"} and work folders of
    // {imageBase, "/"}. ListFlag::recursive lists the sub-folders too; without
    // ListFlag::includeHidden entries whose last path component starts with "." are removed.
    // Without ListFlag::includeHidden an entry whose path ends in "/" has no name to test and
    // is dropped with an error log line; with it every entry arrives.
    void listImages(FolderReference const& folder, FileListCallback const& onFiles, ErrorCallback const& onError,
                    ListFlags flags);
    void listImages(FileListCallback const& onFiles, ErrorCallback const& onError, ListFlags flags);
    void listFiles(FolderReference const& folder, FileListCallback const& onFiles, ErrorCallback const& onError,
                   ListFlags flags);
    void listWorkfolders(FolderReference const& folder, FolderListCallback const& onFolders,
                         ErrorCallback const& onError, ListFlags flags);
    void listWorkfolders(FolderListCallback const& onFolders, ErrorCallback const& onError, ListFlags flags);

    FileListFuture listImages(ListFlags flags);
    FileListFuture listImages(FolderReference const& folder, ListFlags flags);
    FileListFuture listFiles(FolderReference const& folder, ListFlags flags);
    FolderListFuture listWorkfolders(ListFlags flags);
    FolderListFuture listWorkfolders(FolderReference const& folder, ListFlags flags);

    // The whole file into memory. importImage first requires an image or video extension of
    // the path and reports errc::invalidImageType otherwise.
    void importFile(FileReference const& file, BytesCallback const& onBytes, ErrorCallback const& onError,
                    ProgressCallback const& onProgress);
    void importImage(FileReference const& file, BytesCallback const& onBytes, ErrorCallback const& onError,
                     ProgressCallback const& onProgress);
    BytesFuture importFile(FileReference const& file, ProgressCallback const& onProgress);
    BytesFuture importImage(FileReference const& file, ProgressCallback const& onProgress);

    // To the local path as given.
    void importFileAs(FileReference const& file, std::string const& localPath, CollisionOption option,
                      DoneCallback const& onDone, ErrorCallback const& onError, ProgressCallback const& onProgress);
    // To the destination folder joined with the camera file's name. importImage tests for an
    // existing local file (skip) before it tests the image type.
    void importFile(FileReference const& file, std::string const& destinationFolder, CollisionOption option,
                    DoneCallback const& onDone, ErrorCallback const& onError, ProgressCallback const& onProgress);
    void importImage(FileReference const& file, std::string const& destinationFolder, CollisionOption option,
                     DoneCallback const& onDone, ErrorCallback const& onError, ProgressCallback const& onProgress);
    DoneFuture importFileAs(FileReference const& file, std::string const& localPath, CollisionOption option,
                            ProgressCallback const& onProgress);
    DoneFuture importFile(FileReference const& file, std::string const& destinationFolder, CollisionOption option,
                          ProgressCallback const& onProgress);
    DoneFuture importImage(FileReference const& file, std::string const& destinationFolder, CollisionOption option,
                           ProgressCallback const& onProgress);

    // Every file at once into one folder, one report per file; a failure stops nothing. The
    // progress callback is shared and tells the files apart by its first argument.
    void importFiles(span<FileReference const> files, std::string const& destinationFolder, CollisionOption option,
                     FileAddedCallback const& onFileAdded, FileErrorCallback const& onFileError,
                     ProgressCallback const& onProgress);
    void importImages(span<FileReference const> files, std::string const& destinationFolder, CollisionOption option,
                      FileAddedCallback const& onFileAdded, FileErrorCallback const& onFileError,
                      ProgressCallback const& onProgress);
    // The files with their futures, in input order.
    FileFutures importFiles(span<FileReference const> files, std::string const& destinationFolder,
                            CollisionOption option, ProgressCallback const& onProgress);
    FileFutures importImages(span<FileReference const> files, std::string const& destinationFolder,
                             CollisionOption option, ProgressCallback const& onProgress);

    // Stops what the implementation has under way; see the derived importer for how the
    // stopped operations report.
    void cancelAll();

protected:
    Importer() = default;
    Importer(Importer const&) = delete;
    Importer& operator=(Importer const&) = delete;

    // Each lists the folder (with the bool, the whole tree below it) and calls exactly one of
    // its callbacks once, on any thread; each entry's reference path ends in its name.
    virtual void listImagesImpl(FolderReference const& folder, FileListCallback const& onFiles,
                                ErrorCallback const& onError, bool recursive) = 0;
    virtual void listFilesImpl(FolderReference const& folder, FileListCallback const& onFiles,
                               ErrorCallback const& onError, bool recursive) = 0;
    virtual void listWorkfoldersImpl(FolderReference const& folder, FolderListCallback const& onFolders,
                                     ErrorCallback const& onError, bool recursive) = 0;
    // Fetches the whole file, reporting progress on the way (the progress callback may be
    // empty), then calls exactly one of the other two callbacks once.
    virtual void importFileImpl(FileReference const& file, BytesCallback const& onBytes,
                                ErrorCallback const& onError, ProgressCallback const& onProgress) = 0;
    virtual void cancelAllImpl() = 0;
    // Fetches the whole file into the local path, reporting progress on the way, then calls
    // exactly one of onDone and onError once; a failure leaves the local path as it was. This
    // default takes the file into memory through importFileImpl and then writes it to a file
    // beside the path, renamed over it; an importer whose transfers can write the bytes as they
    // arrive overrides it. The slot exists for files larger than memory can hold: the transfer
    // engine stops a download into memory at its size limit, so a local import made only
    // through importFileImpl could never fetch them. Declared after cancelAllImpl, so the first
    // six slots stay those of the importer interface.
    virtual void importFileToImpl(FileReference const& file, std::string const& localPath,
                                  DoneCallback const& onDone, ErrorCallback const& onError,
                                  ProgressCallback const& onProgress);

private:
    template <typename Info>
    void list(void (Importer::*implementation)(FolderReference const&, std::function<void(std::vector<Info>)> const&,
                                               ErrorCallback const&, bool),
              FolderReference const& folder, std::function<void(std::vector<Info>)> const& onList,
              ErrorCallback const& onError, ListFlags flags);
    // The import to a local path with the caller's callbacks: the skip test, then the
    // transfer and the write (writeLocalFile guards the callbacks).
    void importAs(FileReference const& file, std::string const& localPath, CollisionOption option,
                  DoneCallback const& onDone, ErrorCallback const& onError, ProgressCallback const& onProgress);
    // Checks the callbacks and forms the local file from the camera file's name (refusing
    // names that are no plain component); then importTo(name, local path, done, error).
    template <typename ImportTo>
    void importToFolder(FileReference const& file, std::string const& destinationFolder, DoneCallback const& onDone,
                        ErrorCallback const& onError, ImportTo const& importTo);
    void writeLocalFile(FileReference const& file, std::string const& localPath, DoneCallback const& onDone,
                        ErrorCallback const& onError, ProgressCallback const& onProgress);
    template <typename ImportOne>
    void importEach(span<FileReference const> files, FileAddedCallback const& onFileAdded,
                    FileErrorCallback const& onFileError, ImportOne const& importOne);
    template <typename ImportOne>
    FileFutures futuresOfEach(span<FileReference const> files, ImportOne const& importOne);
};

// Removes in one pass, keeping the order, the entries whose last path component starts with
// "."; entries whose path ends in "/" are removed too, with an error log line.
template <typename Info>
void removeHiddenObjects(std::vector<Info>& objects);

}  // namespace quarn::live::import
