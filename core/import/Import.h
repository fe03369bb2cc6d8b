#pragma once

// The import front-end: lists the images, folders or all entries of a folder (each
// optionally over the whole folder tree) and fetches files, with callbacks or futures,
// over an Engine that it drives by explicit polls or on one background thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/import/Engine.h"
#include "core/import/FileObject.h"
#include "core/import/Request.h"
#include "quarn/tools/PropagateConst.h"
#include "quarn/tools/Result.h"

namespace quarn::import {

using ErrorCallback = std::function<void(std::error_code)>;
using FilesCallback = std::function<void(std::vector<FileObject>)>;
using FoldersCallback = std::function<void(std::vector<FolderObject>)>;
using DataCallback = std::function<void(std::vector<std::uint8_t>)>;
using DoneCallback = std::function<void()>;

class Import final {
public:
    // Over a new CurlEngine of its own.
    Import();
    // Owns the engine; an empty pointer throws std::invalid_argument "engine must not be null".
    explicit Import(std::unique_ptr<Engine> engine);
    // Uses the engine, which must outlive this object.
    explicit Import(Engine& engine);

    // Takes over the other's engine; the other may then only be destroyed or assigned.
    // The other's background thread must have been stopped.
    Import(Import&& other) noexcept;
    Import& operator=(Import&& other) noexcept;
    // Cancels every pending transfer (each reports the aborted code), stops the
    // background thread, and deletes the engine if it is owned.
    ~Import();

    // The folder's entries that are no folders and whose url has an image extension;
    // never recursive.
    void listImages(Request const& request, FilesCallback const& onFiles, ErrorCallback const& onError);
    std::future<Result<std::vector<FileObject>>> listImages(Request const& request);

    // The folder entries.
    void listFolders(Request const& request, FoldersCallback const& onFolders, ErrorCallback const& onError,
                     bool recursive);
    std::future<Result<std::vector<FolderObject>>> listFolders(Request const& request, bool recursive);

    // The entries that are folders or images.
    void listImagesAndFolders(Request const& request, FilesCallback const& onFiles, ErrorCallback const& onError,
                              bool recursive);
    std::future<Result<std::vector<FileObject>>> listImagesAndFolders(Request const& request, bool recursive);

    // Every entry.
    void listFilesAndFolders(Request const& request, FilesCallback const& onFiles, ErrorCallback const& onError,
                             bool recursive);

    // The file's bytes.
    void downloadFile(Request const& request, DataCallback const& onData, ErrorCallback const& onError);
    std::future<Result<std::vector<std::uint8_t>>> downloadFile(Request const& request);

    // The file's bytes into the local file, written as they arrive (Engine::downloadToFile):
    // onDone once it is complete, or onError, and the local file is left as it was. Beside
    // downloadFile for files too large to hold in memory (the engine stops a download into
    // memory at its size limit).
    void downloadFileTo(Request const& request, std::string const& localPath, DoneCallback const& onDone,
                        ErrorCallback const& onError);

    // The engine's poll, once: true while transfers were running.
    bool poll();
    // Polls until a poll answers false, yielding the processor between polls.
    void run();
    // Starts the background thread; std::logic_error "Import object already has a
    // background thread" when one runs. A callback that throws on it is logged at error
    // level and the thread goes on.
    void startRun();
    // Stops and joins the background thread once its transfers have ended; nothing
    // when there is none.
    void stopRun();
    // Ends every pending operation with the aborted code.
    void cancel();

private:
    struct Impl_;
    propagate_const<std::unique_ptr<Impl_>> impl_;
};

// Filters of listings; each keeps the order of the entries.
std::vector<FileObject> filterImages(std::vector<FileObject> files);
std::vector<FolderObject> filterFolders(std::vector<FileObject> const& files);
std::vector<FileObject> filterImagesAndFolders(std::vector<FileObject> files);

// The entries of the folder and of every folder below it, in one call of onFiles: the
// folder's own entries first, then each sub-tree's in the order of the folder's entries.
// Sub-folders are listed one after another, depth first, so a tree that loops (a folder holding
// links to itself) ends after at most recursionLimit + 1 listings. "." and ".." are not
// descended into. At most recursionLimit levels are descended; a deeper tree fails with
// std::errc::too_many_symbolic_link_levels. The first failure ends the listing: onError
// runs once, and later results and failures are dropped.
constexpr int recursionLimit = 32;
// A recursive listing lists at most caps.folders folders (the given one included) and holds at
// most caps.entries entries ("." and ".." counted), so that it ends in bounded time and memory
// whatever the peer's fan-out; beyond either it fails with errc::listing_too_large. Each
// sub-folder is listed at its name percent-encoded; the entries' addresses are the folder's
// address as listed followed by their names.
constexpr int maximumListedFolders = 10000;
constexpr std::size_t maximumListedEntries = 100000;
struct ListingCaps {
    int folders = maximumListedFolders;
    std::size_t entries = maximumListedEntries;
};
void listFilesRecursive(Engine& engine, Request const& request, FilesCallback const& onFiles,
                        ErrorCallback const& onError, ListingCaps caps = {});

// "1.7.0".
std::string getVersion();
// The source revision the module was built from, as 40 lowercase hexadecimal digits
// (40 zeros when the build had no revision).
std::string getCommitHash();

}  // namespace quarn::import
