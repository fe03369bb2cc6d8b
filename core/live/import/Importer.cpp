#include "core/live/import/Importer.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "core/import/FileObject.h"
#include "core/import/detail/CallbacksToFuture.h"
#include "core/import/detail/Log.h"
#include "core/live/Errors.h"
#include "core/utilities/FileSystem.h"
#include "core/utilities/InternalLogger.h"
#include "core/utilities/Logger.h"
#include "core/utilities/Paths.h"
#include "quarn/tools/ToOstreamString.h"

namespace quarn::live::import {

namespace {

void logImporterError(std::string const& text) { getLogger()->logWrite(LogLevel::error, text.c_str()); }
void logImporterInfo(std::string const& text) { getLogger()->logWrite(LogLevel::info, text.c_str()); }

// Callbacks that are called later, on other threads, are checked while the caller can still
// be told. An empty one called there would throw std::bad_function_call on the reporting
// thread after the transfer: the process would end where that thread lets it out, or the call
// would never report where it is caught. Every call checks them, also the ones whose skip or
// refusal paths report on the caller's thread, so that an empty callback fails alike
// whichever path the call takes.
template <typename Callback>
void requireImporterCallback(Callback const& callback, char const* role) {
    if (!callback) {
        quarn::import::detail::logAndThrow<std::invalid_argument>(
            quarn::import::detail::signedText("quarn::live::import::Importer", std::string(role) + " must not be set empty"));
    }
}

void logDroppedCallbackException() {
    logImporterError("Exception thrown by an importer callback, dropped: " +
                     quarn::internal::log::formatException(std::current_exception()));
}

// Runs a caller's callback on a reporting thread; what it throws is logged, since that thread
// has no one to tell. The skip and refusal paths call the callbacks directly on the caller's
// thread, so what they throw reaches the caller.
template <typename Call>
void runImporterCallback(Call&& call) noexcept {
    try {
        call();
    } catch (...) {
        logDroppedCallbackException();
    }
}

// The code of the exception being handled, for a caller's error callback or a file's future. A
// std::system_error may carry a zero code, which would read as success (a zero future) or
// reach an error callback that is promised a failure: it becomes errc::internalError.
std::error_code thrownCode() {
    std::error_code const code = toErrorCode(std::current_exception());
    if (code) return code;
    logImporterError("An exception with a zero error code was thrown; reported as an internal error");
    return make_error_code(errc::internalError);
}

// The done and error callbacks of an import to a local file: what either of them throws is
// handed to the error callback as a code. An exception from that second error call is logged
// and dropped, so a throwing error callback cannot call itself without end.
struct LocalFileCallbacks {
    DoneCallback onDone;
    ErrorCallback onError;
};

LocalFileCallbacks reportingCallbackExceptions(DoneCallback const& onDone, ErrorCallback const& onError) {
    auto const reportThrown = [onError] {
        std::error_code const thrown = thrownCode();
        try {
            onError(thrown);
        } catch (...) {
            logDroppedCallbackException();
        }
    };
    return {[onDone, reportThrown] {
                try {
                    onDone();
                } catch (...) {
                    reportThrown();
                }
            },
            [onError, reportThrown](std::error_code ec) {
                try {
                    onError(ec);
                } catch (...) {
                    reportThrown();
                }
            }};
}

// The two callbacks of one call, guarded so that only the first report reaches the caller
// and an error never arrives as a zero code.
template <typename... Values>
struct ReportOnce {
    std::function<void(Values...)> onSuccess;
    ErrorCallback onError;
};

template <typename... Values>
ReportOnce<Values...> reportOnce(std::function<void(Values...)> const& onSuccess, ErrorCallback const& onError) {
    struct Shared {
        std::atomic<bool> reported{false};
        std::function<void(Values...)> onSuccess;
        ErrorCallback onError;
    };
    auto shared = std::make_shared<Shared>();
    shared->onSuccess = onSuccess;
    shared->onError = onError;
    ReportOnce<Values...> guarded;
    guarded.onSuccess = [shared](Values... values) {
        // A second report would call the caller once more, or throw std::future_error from a
        // future form's promise on the reporting thread: dropped.
        if (shared->reported.exchange(true)) {
            logImporterError("A second report of one import operation (success) was dropped");
            return;
        }
        runImporterCallback([&] { shared->onSuccess(std::move(values)...); });
    };
    guarded.onError = [shared](std::error_code ec) {
        // A zero code would read as success in a std::error_code future, and a Result future
        // would throw it on the reporting thread and never become ready.
        if (!ec) {
            logImporterError("An import operation failed with a zero error code; reported as an internal error");
            ec = make_error_code(errc::internalError);
        }
        if (shared->reported.exchange(true)) {
            logImporterError("A second report of one import operation was dropped: " +
                             quarn::internal::log::formatErrorCode(ec));
            return;
        }
        runImporterCallback([&] { shared->onError(ec); });
    };
    return guarded;
}

// The future of an operation that reports only success or a code.
template <typename Start>
DoneFuture doneToFuture(Start&& start) {
    auto promise = std::make_shared<std::promise<std::error_code>>();
    auto future = promise->get_future();
    std::forward<Start>(start)([promise] { promise->set_value(std::error_code()); },
                               [promise](std::error_code ec) { promise->set_value(ec); });
    return future;
}

// The name a listing entry or camera file has: the text after the last separator of the
// path's own format, "/" or, for a camera that names its files with backslashes
// ("\images\100\IR_0042.jpg"), "\" as well. Such a path still ends in its name; split at "/"
// alone, its whole text would be the name, which the plain-component test refuses, so none of
// that camera's files could be imported into a folder, and its hidden entries would stay.
std::string lastComponent(std::string const& path) {
    bool const backslashes =
        filesystem::guessPathFormatFrom(path, filesystem::PathFormat::slash) == filesystem::PathFormat::backslash;
    auto const separator = backslashes ? path.find_last_of("/\\") : path.rfind('/');
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// An entry without a name cannot be tested for hiddenness; the hidden-file test would throw
// on the reporting thread and the listing would never reach the caller. It is dropped with a
// log line instead.
bool isUnnamedEntry(std::string const& path) {
    if (!lastComponent(path).empty()) return false;
    logImporterError("Listing entry \"" + quarn::import::detail::loggable(path) + "\" has no name and is dropped");
    return true;
}

template <typename Info>
void removeEntries(std::vector<Info>& objects) {
    objects.erase(std::remove_if(objects.begin(), objects.end(),
                                 [](Info const& object) {
                                     std::string const& path = object.reference.path;
                                     return isUnnamedEntry(path) || quarn::import::isHiddenFile(lastComponent(path));
                                 }),
                  objects.end());
}

// A camera file's name as a local file name: only a plain component, so that a name from
// the camera can never lead out of the destination folder, and no control byte (below 0x20,
// or 0x7f) reaches a local name, where it could break a log line or a listing.
bool isPlainComponent(std::string const& name) {
    auto const isControl = [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    };
    return !name.empty() && name != "." && name != ".." && name.find('\\') == std::string::npos &&
           std::none_of(name.begin(), name.end(), isControl);
}

std::error_code refusedLocalName(FileReference const& file) {
    logImporterError("Refusing to import " + quarn::import::detail::loggable(toOstreamString(file)) +
                     ": its name is no plain file name");
    return std::make_error_code(std::errc::invalid_argument);
}

FolderReference const defaultImageFolder{Location::active, "/"};
FolderReference const defaultWorkFolder{Location::imageBase, "/"};

}  // namespace

template <typename Info>
void removeHiddenObjects(std::vector<Info>& objects) {
    removeEntries(objects);
}

template void removeHiddenObjects<FileInfo>(std::vector<FileInfo>&);
template void removeHiddenObjects<FolderInfo>(std::vector<FolderInfo>&);

Importer::~Importer() = default;

template <typename Info>
void Importer::list(void (Importer::*implementation)(FolderReference const&,
                                                     std::function<void(std::vector<Info>)> const&,
                                                     ErrorCallback const&, bool),
                    FolderReference const& folder, std::function<void(std::vector<Info>)> const& onList,
                    ErrorCallback const& onError, ListFlags flags) {
    requireImporterCallback(onList, "the list callback");
    requireImporterCallback(onError, "the error callback");
    auto guarded = reportOnce<std::vector<Info>>(onList, onError);
    bool const keepHidden = flags.contains(ListFlag::includeHidden);
    std::function<void(std::vector<Info>)> const filter = [onList = guarded.onSuccess,
                                                           keepHidden](std::vector<Info> objects) {
        if (!keepHidden) removeEntries(objects);
        onList(std::move(objects));
    };
    (this->*implementation)(folder, filter, guarded.onError, flags.contains(ListFlag::recursive));
}

void Importer::listImages(FolderReference const& folder, FileListCallback const& onFiles,
                          ErrorCallback const& onError, ListFlags flags) {
    list(&Importer::listImagesImpl, folder, onFiles, onError, flags);
}

void Importer::listImages(FileListCallback const& onFiles, ErrorCallback const& onError, ListFlags flags) {
    listImages(defaultImageFolder, onFiles, onError, flags);
}

void Importer::listFiles(FolderReference const& folder, FileListCallback const& onFiles, ErrorCallback const& onError,
                         ListFlags flags) {
    list(&Importer::listFilesImpl, folder, onFiles, onError, flags);
}

void Importer::listWorkfolders(FolderReference const& folder, FolderListCallback const& onFolders,
                               ErrorCallback const& onError, ListFlags flags) {
    list(&Importer::listWorkfoldersImpl, folder, onFolders, onError, flags);
}

void Importer::listWorkfolders(FolderListCallback const& onFolders, ErrorCallback const& onError, ListFlags flags) {
    listWorkfolders(defaultWorkFolder, onFolders, onError, flags);
}

FileListFuture Importer::listImages(ListFlags flags) { return listImages(defaultImageFolder, flags); }

FileListFuture Importer::listImages(FolderReference const& folder, ListFlags flags) {
    return quarn::import::detail::callbacksToFuture<std::vector<FileInfo>>(
        [&](FileListCallback onFiles, ErrorCallback onError) { listImages(folder, onFiles, onError, flags); });
}

FileListFuture Importer::listFiles(FolderReference const& folder, ListFlags flags) {
    return quarn::import::detail::callbacksToFuture<std::vector<FileInfo>>(
        [&](FileListCallback onFiles, ErrorCallback onError) { listFiles(folder, onFiles, onError, flags); });
}

FolderListFuture Importer::listWorkfolders(ListFlags flags) { return listWorkfolders(defaultWorkFolder, flags); }

FolderListFuture Importer::listWorkfolders(FolderReference const& folder, ListFlags flags) {
    return quarn::import::detail::callbacksToFuture<std::vector<FolderInfo>>(
        [&](FolderListCallback onFolders, ErrorCallback onError) {
            listWorkfolders(folder, onFolders, onError, flags);
        });
}

void Importer::importFile(FileReference const& file, BytesCallback const& onBytes, ErrorCallback const& onError,
                          ProgressCallback const& onProgress) {
    requireImporterCallback(onBytes, "the bytes callback");
    requireImporterCallback(onError, "the error callback");
    auto guarded = reportOnce<std::vector<std::uint8_t>>(onBytes, onError);
    importFileImpl(file, guarded.onSuccess, guarded.onError, onProgress);
}

void Importer::importImage(FileReference const& file, BytesCallback const& onBytes, ErrorCallback const& onError,
                           ProgressCallback const& onProgress) {
    requireImporterCallback(onBytes, "the bytes callback");
    requireImporterCallback(onError, "the error callback");
    if (!quarn::import::isImageFile(file.path)) {
        onError(make_error_code(errc::invalidImageType));
        return;
    }
    auto guarded = reportOnce<std::vector<std::uint8_t>>(onBytes, onError);
    importFileImpl(file, guarded.onSuccess, guarded.onError, onProgress);
}

BytesFuture Importer::importFile(FileReference const& file, ProgressCallback const& onProgress) {
    return quarn::import::detail::callbacksToFuture<std::vector<std::uint8_t>>(
        [&](BytesCallback onBytes, ErrorCallback onError) { importFile(file, onBytes, onError, onProgress); });
}

BytesFuture Importer::importImage(FileReference const& file, ProgressCallback const& onProgress) {
    return quarn::import::detail::callbacksToFuture<std::vector<std::uint8_t>>(
        [&](BytesCallback onBytes, ErrorCallback onError) { importImage(file, onBytes, onError, onProgress); });
}

void Importer::importFileAs(FileReference const& file, std::string const& localPath, CollisionOption option,
                            DoneCallback const& onDone, ErrorCallback const& onError,
                            ProgressCallback const& onProgress) {
    requireImporterCallback(onDone, "the done callback");
    requireImporterCallback(onError, "the error callback");
    importAs(file, localPath, option, onDone, onError, onProgress);
}

void Importer::importAs(FileReference const& file, std::string const& localPath, CollisionOption option,
                        DoneCallback const& onDone, ErrorCallback const& onError, ProgressCallback const& onProgress) {
    if (option == CollisionOption::skip && filesystem::exists(localPath)) {
        logImporterInfo(fmt::format("Skipping import of {} since it already exists locally as {}",
                                    toOstreamString(file), localPath));
        onDone();
        return;
    }
    writeLocalFile(file, localPath, onDone, onError, onProgress);
}

void Importer::writeLocalFile(FileReference const& file, std::string const& localPath, DoneCallback const& onDone,
                              ErrorCallback const& onError, ProgressCallback const& onProgress) {
    auto const local = reportingCallbackExceptions(onDone, onError);
    auto guarded = reportOnce<>(local.onDone, local.onError);
    importFileToImpl(file, localPath, guarded.onSuccess, guarded.onError, onProgress);
}

void Importer::importFileToImpl(FileReference const& file, std::string const& localPath, DoneCallback const& onDone,
                                ErrorCallback const& onError, ProgressCallback const& onProgress) {
    BytesCallback const writer = [localPath, onDone, onError](std::vector<std::uint8_t> bytes) {
        try {
            if (auto const failure = filesystem::replaceFile(localPath, bytes)) {
                onError(failure);
            } else {
                onDone();
            }
        } catch (...) {
            onError(toErrorCode(std::current_exception()));
        }
    };
    importFileImpl(file, writer, onError, onProgress);
}

void Importer::importFile(FileReference const& file, std::string const& destinationFolder, CollisionOption option,
                          DoneCallback const& onDone, ErrorCallback const& onError,
                          ProgressCallback const& onProgress) {
    importToFolder(file, destinationFolder, onDone, onError,
                   [&](std::string const&, std::string const& localPath, DoneCallback const& onLocalDone,
                       ErrorCallback const& onLocalError) {
                       importAs(file, localPath, option, onLocalDone, onLocalError, onProgress);
                   });
}

void Importer::importImage(FileReference const& file, std::string const& destinationFolder, CollisionOption option,
                           DoneCallback const& onDone, ErrorCallback const& onError,
                           ProgressCallback const& onProgress) {
    importToFolder(file, destinationFolder, onDone, onError,
                   [&](std::string const& name, std::string const& localPath, DoneCallback const& onLocalDone,
                       ErrorCallback const& onLocalError) {
                       if (option == CollisionOption::skip && filesystem::exists(localPath)) {
                           logImporterInfo(fmt::format("Skipping import of {} since it already exists locally in {}",
                                                       name, destinationFolder));
                           onLocalDone();
                       } else if (!quarn::import::isImageFile(name)) {
                           onLocalError(make_error_code(errc::invalidImageType));
                       } else {
                           writeLocalFile(file, localPath, onLocalDone, onLocalError, onProgress);
                       }
                   });
}

template <typename ImportTo>
void Importer::importToFolder(FileReference const& file, std::string const& destinationFolder,
                              DoneCallback const& onDone, ErrorCallback const& onError, ImportTo const& importTo) {
    requireImporterCallback(onDone, "the done callback");
    requireImporterCallback(onError, "the error callback");
    std::string const name = lastComponent(file.path);
    if (!isPlainComponent(name)) {
        onError(refusedLocalName(file));
        return;
    }
    importTo(name, filesystem::join(destinationFolder, name), onDone, onError);
}

DoneFuture Importer::importFileAs(FileReference const& file, std::string const& localPath, CollisionOption option,
                                  ProgressCallback const& onProgress) {
    return doneToFuture([&](DoneCallback onDone, ErrorCallback onError) {
        importFileAs(file, localPath, option, onDone, onError, onProgress);
    });
}

DoneFuture Importer::importFile(FileReference const& file, std::string const& destinationFolder,
                                CollisionOption option, ProgressCallback const& onProgress) {
    return doneToFuture([&](DoneCallback onDone, ErrorCallback onError) {
        importFile(file, destinationFolder, option, onDone, onError, onProgress);
    });
}

DoneFuture Importer::importImage(FileReference const& file, std::string const& destinationFolder,
                                 CollisionOption option, ProgressCallback const& onProgress) {
    return doneToFuture([&](DoneCallback onDone, ErrorCallback onError) {
        importImage(file, destinationFolder, option, onDone, onError, onProgress);
    });
}

template <typename ImportOne>
void Importer::importEach(span<FileReference const> files, FileAddedCallback const& onFileAdded,
                          FileErrorCallback const& onFileError, ImportOne const& importOne) {
    requireImporterCallback(onFileAdded, "the file-added callback");
    requireImporterCallback(onFileError, "the file-error callback");
    for (FileReference const& file : files) {
        auto const reported = std::make_shared<std::atomic<bool>>(false);
        DoneCallback const onDone = [onFileAdded, file, reported] {
            reported->store(true);
            onFileAdded(file);
        };
        ErrorCallback const onError = [onFileError, file, reported](std::error_code ec) {
            reported->store(true);
            onFileError(file, ec);
        };
        // A file that fails on this thread (its camera path cannot be resolved) stops no other.
        // Once the file has reported, what is thrown came from the caller's own callback on
        // this thread: it reaches the caller, and the file is not reported a second time.
        try {
            importOne(file, onDone, onError);
        } catch (...) {
            if (reported->load()) throw;
            onError(thrownCode());
        }
    }
}

void Importer::importFiles(span<FileReference const> files, std::string const& destinationFolder,
                           CollisionOption option, FileAddedCallback const& onFileAdded,
                           FileErrorCallback const& onFileError, ProgressCallback const& onProgress) {
    importEach(files, onFileAdded, onFileError,
               [&](FileReference const& file, DoneCallback const& onDone, ErrorCallback const& onError) {
                   importFile(file, destinationFolder, option, onDone, onError, onProgress);
               });
}

void Importer::importImages(span<FileReference const> files, std::string const& destinationFolder,
                            CollisionOption option, FileAddedCallback const& onFileAdded,
                            FileErrorCallback const& onFileError, ProgressCallback const& onProgress) {
    importEach(files, onFileAdded, onFileError,
               [&](FileReference const& file, DoneCallback const& onDone, ErrorCallback const& onError) {
                   importImage(file, destinationFolder, option, onDone, onError, onProgress);
               });
}

FileFutures Importer::importFiles(span<FileReference const> files, std::string const& destinationFolder,
                                  CollisionOption option, ProgressCallback const& onProgress) {
    return futuresOfEach(files, [&](FileReference const& file) {
        return importFile(file, destinationFolder, option, onProgress);
    });
}

FileFutures Importer::importImages(span<FileReference const> files, std::string const& destinationFolder,
                                   CollisionOption option, ProgressCallback const& onProgress) {
    return futuresOfEach(files, [&](FileReference const& file) {
        return importImage(file, destinationFolder, option, onProgress);
    });
}

template <typename ImportOne>
FileFutures Importer::futuresOfEach(span<FileReference const> files, ImportOne const& importOne) {
    FileFutures futures;
    futures.reserve(files.size());
    for (FileReference const& file : files) {
        DoneFuture future;
        // A file that fails on this thread becomes its own failed future; thrown, it would lose
        // the futures of the files already handed over.
        try {
            future = importOne(file);
        } catch (...) {
            std::promise<std::error_code> failed;
            failed.set_value(thrownCode());
            future = failed.get_future();
        }
        futures.emplace_back(file, std::move(future));
    }
    return futures;
}

void Importer::cancelAll() { cancelAllImpl(); }

}  // namespace quarn::live::import
