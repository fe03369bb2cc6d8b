#include "core/live/import/BasicImporter.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/import/FileObject.h"
#include "core/import/Import.h"
#include "core/import/ImportError.h"
#include "core/live/Errors.h"
#include "core/live/remote/Storage.h"
#include "core/live/restree/CachedProperty.h"
#include "core/utilities/InternalLogger.h"
#include "core/utilities/Logger.h"
#include "core/utilities/Paths.h"
#include "core/utilities/StringUtils.h"
#include "core/utilities/Url.h"

namespace quarn::live::import {

namespace detail {

// Lets the steps of the operations through while the importer lives, and has its destructor
// wait for the steps under way on other threads: they use the storage, which need only
// outlive the importer. A step on the destructor's own thread (a callback of the step
// destroying the importer) is not waited for; it could never end first.
class StepGate {
public:
    // False once closed: the step must not run.
    bool enter() {
        std::scoped_lock lock(mutex_);
        if (closed_) return false;
        inside_.push_back(std::this_thread::get_id());
        return true;
    }
    void leave() {
        {
            std::scoped_lock lock(mutex_);
            inside_.erase(std::find(inside_.begin(), inside_.end(), std::this_thread::get_id()));
        }
        left_.notify_all();
    }
    bool closed() const {
        std::scoped_lock lock(mutex_);
        return closed_;
    }
    // Lets no further step through and waits until only this thread's steps remain.
    void closeAndWait() {
        std::unique_lock lock(mutex_);
        closed_ = true;
        std::thread::id const self = std::this_thread::get_id();
        left_.wait(lock, [&] {
            return std::all_of(inside_.begin(), inside_.end(), [&](std::thread::id id) { return id == self; });
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable left_;
    bool closed_ = false;                 // guarded by mutex_
    std::vector<std::thread::id> inside_;  // one entry per step under way; guarded by mutex_
};

// What the steps of an operation need of the importer. The transfer front-end is destroyed
// before the image-base cache.
struct BasicImporterState {
    explicit BasicImporterState(remote::Storage& cameraStorage)
        : storage(cameraStorage), imageBase(cameraStorage.pathTo(Location::imageBase), nullptr) {
        transfers.startRun();
    }

    remote::Storage& storage;
    remote::CachedProperty<std::string> imageBase;
    quarn::import::Import transfers;
    // Closed when the importer is destroyed; the steps that come later report cancelled.
    std::shared_ptr<StepGate> gate = std::make_shared<StepGate>();
};

#ifdef CALVORA_TEST_HOOKS
namespace {
std::function<void()>& stepHook() {
    static std::function<void()> hook;
    return hook;
}
}  // namespace

void setStepHookForTests(std::function<void()> hook) { stepHook() = std::move(hook); }
#endif

}  // namespace detail

namespace {

using State = detail::BasicImporterState;
using quarn::filesystem::PathFormat;

// One operation: the importer it belongs to, and the gate its steps pass. The gate is held
// apart, so that a step refused at a closed gate never holds the last reference to the state.
struct PendingOperation {
    std::weak_ptr<State> state;
    std::shared_ptr<detail::StepGate> gate;
};

PendingOperation beginOperation(std::shared_ptr<State> const& state) { return {state, state->gate}; }

std::error_code cancelledImport() { return quarn::import::make_error_code(quarn::import::errc::cancelled); }

// Runs the next step of an operation, unless its importer is being destroyed or gone: then
// the operation reports cancelled. A step let through runs to its end before the importer's
// destructor returns (other than on the destructor's own thread), so the storage it uses is
// still there. What the step throws becomes its error report, so that the operation still
// ends in exactly one report; thrown on a delivering thread, it would leave the caller
// waiting for ever. A step throws only before the operation has reported: withRequest's own
// request callback, which is the report, never throws into it.
template <typename Step>
void continueOperation(PendingOperation const& operation, ErrorCallback const& onError, Step&& step) {
    if (!operation.gate->enter()) {
        onError(cancelledImport());
        return;
    }
    std::error_code failure;
    {
        // Alive: the importer, which holds the state, waits for this step before it goes.
        std::shared_ptr<State> state = operation.state.lock();
#ifdef CALVORA_TEST_HOOKS
        if (detail::stepHook()) detail::stepHook()();
#endif
        try {
            if (!state) throw std::system_error(cancelledImport());
            std::forward<Step>(step)(*state);
        } catch (...) {
            failure = toErrorCode(std::current_exception());
        }
    }  // the state is let go before the gate: the destructor's thread destroys it
    operation.gate->leave();
    if (failure) onError(failure);
}

// The last step: starts the transfer. An importer destroyed meanwhile on this same thread (by
// a callback the start ran) ends it at once, since the destructor's cancel came before it;
// every transfer of the importer ends then anyway.
template <typename Start>
void startTransfer(PendingOperation const& operation, ErrorCallback const& onError, Start&& start) {
    continueOperation(operation, onError, [&](State& state) {
        std::forward<Start>(start)(state.transfers);
        if (state.gate->closed()) state.transfers.cancel();
    });
}

// The active folder relative to the image base, when the image base is a leading part of it
// that ends at a component boundary (an empty image base always is). Found anywhere else in
// the active path (/x/m/img/100), or ending inside a name (/m/img2/100 for /m/img), it would
// settle the reference into another folder below the image base, which would be listed or
// fetched in place of the active one.
quarn::optional<std::string> activeBelowImageBase(std::string const& activePath, std::string const& imageBasePath,
                                                  PathFormat format) {
    if (!startsWith(activePath, imageBasePath)) return {};
    std::size_t const length = imageBasePath.size();
    bool const atBoundary = length == 0 || length == activePath.size() ||
                            filesystem::isPathSeparator(imageBasePath.back(), format) ||
                            filesystem::isPathSeparator(activePath[length], format);
    if (!atBoundary) return {};
    return activePath.substr(length);
}

using RequestCallback = BasicImporter::RequestCallback;

// Reads the base path of the settled location, joins the settled path to it and has the
// storage build the request for the camera path.
void requestFor(PendingOperation const& operation, remote::Property<std::string> const& basePathProperty,
                PathFormat format, Location settledLocation, std::string const& settledPath,
                RequestCallback const& onRequest, ErrorCallback const& onError) {
    basePathProperty.get(
        [operation, format, settledLocation, settledPath, onRequest, onError](std::string basePath) {
            continueOperation(operation, onError, [&](State& state) {
                std::string const cameraPath = filesystem::join(format, std::move(basePath), settledPath);
                state.storage.makeRequest().execute(
                    [operation, settledLocation, settledPath, onRequest, onError](quarn::import::Request request) {
                        continueOperation(operation, onError, [&](State&) {
                            onRequest(std::move(request), settledLocation, settledPath);
                        });
                    },
                    onError, cameraPath);
            });
        },
        onError);
}

// The active folder settles below the image base when it lies there.
void requestForActive(PendingOperation const& operation, State& state, PathFormat format, std::string const& path,
                      RequestCallback const& onRequest, ErrorCallback const& onError) {
    state.storage.pathTo(Location::active)
        .get(
            [operation, format, path, onRequest, onError](std::string activePath) {
                continueOperation(operation, onError, [&](State& current) {
                    current.imageBase.get(
                        [operation, format, path, onRequest, onError, activePath](std::string imageBasePath) {
                            continueOperation(operation, onError, [&](State& settling) {
                                auto const below = activeBelowImageBase(activePath, imageBasePath, format);
                                Location const location = below ? Location::imageBase : Location::active;
                                std::string const settledPath = below ? joinUrlPaths(*below, path) : path;
                                requestFor(operation, settling.storage.pathTo(location), format, location,
                                           settledPath, onRequest, onError);
                            });
                        },
                        onError);
                });
            },
            onError);
}

void resolveRequest(PendingOperation const& operation, State& state, Location location, std::string const& path,
                    RequestCallback const& onRequest, ErrorCallback const& onError) {
    std::string const rootPath = state.storage.pathTo(Location::root).getSync().value();
    PathFormat const format = filesystem::guessPathFormatFrom(rootPath, PathFormat::slash);
    if (filesystem::isAccessingParentDirectory(path, format)) {
        onError(std::make_error_code(location == Location::root ? std::errc::no_such_file_or_directory
                                                                : std::errc::permission_denied));
        return;
    }
    if (location == Location::active) {
        requestForActive(operation, state, format, path, onRequest, onError);
        return;
    }
    requestFor(operation, state.storage.pathTo(location), format, location, path, onRequest, onError);
}

// Converts the entries of a listing into records, reporting a failure of the conversion
// through onError: thrown on the transfer thread, it would leave the listing unanswered.
template <typename Info, typename Entry, typename Convert>
void deliverRecords(std::vector<Entry> entries, Convert const& convert,
                    std::function<void(std::vector<Info>)> const& onRecords, ErrorCallback const& onError) {
    std::vector<Info> records;
    try {
        records.reserve(entries.size());
        for (auto const& entry : entries) records.push_back(convert(entry));
    } catch (...) {
        onError(toErrorCode(std::current_exception()));
        return;
    }
    onRecords(std::move(records));
}

// The listing of the settled folder as FileInfo records.
quarn::import::FilesCallback fileRecordsOf(FolderReference settled, std::string requestUrl,
                                           FileListCallback const& onFiles, ErrorCallback const& onError,
                                           bool imagesOnly) {
    return [settled, requestUrl, onFiles, onError, imagesOnly](std::vector<quarn::import::FileObject> entries) {
        if (imagesOnly) entries = quarn::import::filterImages(std::move(entries));
        auto const convert = [&](quarn::import::FileObject const& entry) {
            return FileInfo{makeReferenceFrom<FileReference>(settled, requestUrl, entry.url), entry.name, entry.time,
                            entry.size, entry.isFolder};
        };
        deliverRecords<FileInfo>(std::move(entries), convert, onFiles, onError);
    };
}

// Lists the folder's images (and folders, which the image filter drops) or all its entries
// as FileInfo records.
void listFileRecords(std::shared_ptr<State> const& state, FolderReference const& folder,
                     FileListCallback const& onFiles, ErrorCallback const& onError, bool recursive, bool imagesOnly) {
    auto const operation = beginOperation(state);
    resolveRequest(
        operation, *state, folder.location, folder.path,
        [operation, onFiles, onError, recursive, imagesOnly](quarn::import::Request request, Location location,
                                                             std::string path) {
            startTransfer(operation, onError, [&](quarn::import::Import& transfers) {
                using ListCall = void (quarn::import::Import::*)(quarn::import::Request const&,
                                                                 quarn::import::FilesCallback const&,
                                                                 quarn::import::ErrorCallback const&, bool);
                ListCall const list = imagesOnly ? ListCall(&quarn::import::Import::listImagesAndFolders)
                                                 : ListCall(&quarn::import::Import::listFilesAndFolders);
                (transfers.*list)(request,
                                  fileRecordsOf({location, std::move(path)}, request.url, onFiles, onError, imagesOnly),
                                  onError, recursive);
            });
        },
        onError);
}

}  // namespace

template <typename Reference>
Reference makeReferenceFrom(FolderReference const& folder, std::string const& requestUrl,
                            std::string const& entryUrl) {
    if (auto rest = quarn::import::withoutBaseUrl(entryUrl, requestUrl)) {
        PathFormat const format = filesystem::guessPathFormatFrom(folder.path, PathFormat::slash);
        return Reference{folder.location, filesystem::join(format, folder.path, *rest)};
    }
    return Reference{Location::root, splitUrl(entryUrl).path};
}

template FileReference makeReferenceFrom<FileReference>(FolderReference const&, std::string const&,
                                                        std::string const&);
template FolderReference makeReferenceFrom<FolderReference>(FolderReference const&, std::string const&,
                                                            std::string const&);

BasicImporter::BasicImporter(remote::Storage& storage) : state_(std::make_shared<detail::BasicImporterState>(storage)) {}

BasicImporter::~BasicImporter() {
    // Later steps see the gate closed and report cancelled; the steps under way end first, so
    // that none uses the storage after this returns, and any transfer they started is ended.
    state_->gate->closeAndWait();
    state_->transfers.cancel();
}

void BasicImporter::withRequest(Location location, std::string const& path, RequestCallback const& onRequest,
                                ErrorCallback const& onError) {
    // The request callback is the operation's report: what it throws is logged and dropped,
    // since handing it to onError as well would report the operation twice.
    auto const reportRequest = [onRequest](quarn::import::Request request, Location settled, std::string settledPath) {
        try {
            onRequest(std::move(request), settled, std::move(settledPath));
        } catch (...) {
            getLogger()->logWrite(LogLevel::error,
                                  ("Exception thrown by a request callback, dropped: " +
                                   quarn::internal::log::formatException(std::current_exception()))
                                      .c_str());
        }
    };
    resolveRequest(beginOperation(state_), *state_, location, path, reportRequest, onError);
}

void BasicImporter::listImagesImpl(FolderReference const& folder, FileListCallback const& onFiles,
                                   ErrorCallback const& onError, bool recursive) {
    listFileRecords(state_, folder, onFiles, onError, recursive, true);
}

void BasicImporter::listFilesImpl(FolderReference const& folder, FileListCallback const& onFiles,
                                  ErrorCallback const& onError, bool recursive) {
    listFileRecords(state_, folder, onFiles, onError, recursive, false);
}

void BasicImporter::listWorkfoldersImpl(FolderReference const& folder, FolderListCallback const& onFolders,
                                        ErrorCallback const& onError, bool recursive) {
    auto const operation = beginOperation(state_);
    resolveRequest(
        operation, *state_, folder.location, folder.path,
        [operation, onFolders, onError, recursive](quarn::import::Request request, Location location,
                                                   std::string path) {
            startTransfer(operation, onError, [&](quarn::import::Import& transfers) {
                FolderReference const settled{location, std::move(path)};
                transfers.listFolders(
                    request,
                    [settled, requestUrl = request.url, onFolders,
                     onError](std::vector<quarn::import::FolderObject> entries) {
                        auto const convert = [&](quarn::import::FolderObject const& entry) {
                            return FolderInfo{makeReferenceFrom<FolderReference>(settled, requestUrl, entry.url),
                                              entry.name, entry.time};
                        };
                        deliverRecords<FolderInfo>(std::move(entries), convert, onFolders, onError);
                    },
                    onError, recursive);
            });
        },
        onError);
}

void BasicImporter::importFileImpl(FileReference const& file, BytesCallback const& onBytes,
                                   ErrorCallback const& onError, ProgressCallback const& onProgress) {
    download(file, onError, onProgress, [onBytes, onError](quarn::import::Import& transfers,
                                                           quarn::import::Request const& request) {
        transfers.downloadFile(request, onBytes, onError);
    });
}

void BasicImporter::importFileToImpl(FileReference const& file, std::string const& localPath,
                                     DoneCallback const& onDone, ErrorCallback const& onError,
                                     ProgressCallback const& onProgress) {
    download(file, onError, onProgress, [localPath, onDone, onError](quarn::import::Import& transfers,
                                                                     quarn::import::Request const& request) {
        transfers.downloadFileTo(request, localPath, onDone, onError);
    });
}

template <typename Start>
void BasicImporter::download(FileReference const& file, ErrorCallback const& onError,
                             ProgressCallback const& onProgress, Start const& start) {
    auto const operation = beginOperation(state_);
    resolveRequest(
        operation, *state_, file.location, file.path,
        [operation, onError, onProgress, start](quarn::import::Request request, Location location, std::string path) {
            if (onProgress) {
                // Only the request's own transfer is reported, with the settled reference.
                request.progress = [requestUrl = request.url, settled = FileReference{location, std::move(path)},
                                    onProgress](std::string const& url, long long current, long long total) {
                    if (url == requestUrl) onProgress(settled, current, total);
                };
            }
            startTransfer(operation, onError,
                          [&](quarn::import::Import& transfers) { start(transfers, request); });
        },
        onError);
}

void BasicImporter::cancelAllImpl() { state_->transfers.cancel(); }

}  // namespace quarn::live::import
