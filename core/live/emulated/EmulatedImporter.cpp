/*
 * Serves listings and imports from the constant emulated file tree, with waits in between. Each
 * request becomes an operation that sleeps, checks for cancellation, and then hands its result to
 * the success callback or its failure to the error callback. References are turned into absolute
 * paths through the storage service, because the tree is searched by those. A listing resolves its
 * path inside the operation, while an import does so on the calling thread before its operation
 * starts. All operations share one cancel flag and use this importer, so the destructor closes
 * them first.
 */
#include "core/live/emulated/EmulatedImporter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core/import/FileObject.h"
#include "core/import/ImportError.h"
#include "core/live/Errors.h"
#include "core/live/emulated/EmulatedFileTree.h"
#include "core/live/emulated/EmulatedOperations.h"
#include "core/live/remote/JoinPaths.h"
#include "core/live/remote/Storage.h"
#include "core/utilities/DateTime.h"
#include "core/utilities/Paths.h"

namespace quarn::live::import {

namespace {

constexpr std::chrono::milliseconds emulatedImagesDelay{300};
constexpr std::chrono::milliseconds emulatedFilesDelay{500};
constexpr std::chrono::milliseconds emulatedWorkfoldersDelay{200};
// Slept once before the first progress report and once after each report.
constexpr std::chrono::milliseconds emulatedImportPace{100};
// Bytes added per progress report. The file of 998000 bytes takes 20 reports and so 21 waits,
// about 2.1 seconds.
constexpr long long emulatedImportStep = 51200;

// Counted back from the moment of the call, so the same entry gets a later time in a later listing
// while its age stays the same.
std::tm emulatedEntryTime(std::int64_t ageSeconds) {
    return dateTime::toLocalTm(std::chrono::system_clock::now() - std::chrono::seconds(ageSeconds));
}

// The reference holds the record's absolute path under Location::root, whatever location the
// caller listed through.
FolderInfo toInfo(emulator::Dir dir) {
    return {{Location::root, dir.path}, dir.name, emulatedEntryTime(dir.ageSeconds)};
}

FileInfo toInfo(emulator::File file) {
    FileInfo info;
    info.reference = {Location::root, file.path};
    info.name = file.name;
    info.time = emulatedEntryTime(file.ageSeconds);
    info.size = file.size;
    info.isDirectory = false;
    return info;
}

// The listing helpers take their records by value: a record is a few pointers and numbers.
static_assert(std::is_same_v<decltype(static_cast<FolderInfo (*)(emulator::Dir)>(&toInfo)),
                             FolderInfo (*)(emulator::Dir)>);
static_assert(std::is_same_v<decltype(static_cast<FileInfo (*)(emulator::File)>(&toInfo)),
                             FileInfo (*)(emulator::File)>);

std::error_code emulatedCancelled() { return quarn::import::make_error_code(quarn::import::errc::cancelled); }

// Call only from inside a catch block: std::current_exception() is null elsewhere. What onError
// itself throws leaves this function.
void reportEmulatedFailure(ErrorCallback const& onError) {
    if (onError) {
        onError(toErrorCode(std::current_exception()));
    }
}

}  // namespace

EmulatedImporter::EmulatedImporter(remote::Storage const& storage)
    : storage_(storage), operations_(std::make_unique<EmulatedOperations>()) {}

EmulatedImporter::~EmulatedImporter() {
    // The operations use this importer: they report cancelled and end before it goes.
    operations_->close();
}

std::string EmulatedImporter::toAbsPath(FileReference const& file) const {
    std::string const base = storage_.pathTo(file.location).getSync().value();
    return remote::joinPaths(base, file.path);
}

std::string EmulatedImporter::toAbsPath(FolderReference const& folder) const {
    // The tree compares paths exactly and stores them without a trailing slash, so one in the
    // reference would make a known folder look unknown.
    return filesystem::removeTrailingSlash(toAbsPath(FileReference{folder.location, folder.path}),
                                           filesystem::PathFormat::slash);
}

// Puts the folder's own entries first and then each subfolder's complete result, in entry order.
// For the images folder, recursively: example, DCIM, IR_Box_pattern.jpg, workfolder1, workfolder2,
// then the files of the two work folders.
std::vector<FileInfo> EmulatedImporter::listFilesFromDir(FolderReference const& folder, bool recursive) const {
    std::string const path = toAbsPath(folder);
    if (!emulator::hasListing(path)) {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    std::vector<FileInfo> entries;
    for (auto const& entry : emulator::listingOf(path)) {
        entries.push_back(entry.dir != nullptr ? toFileInfo(toInfo(*entry.dir)) : toInfo(*entry.file));
    }
    if (recursive) {
        // Collected separately because the loop walks entries: inserting there could reallocate
        // the vector and invalidate the loop's iterators.
        std::vector<FileInfo> below;
        for (auto const& entry : entries) {
            if (auto const subFolder = toFolderInfo(entry)) {
                auto sub = listFilesFromDir(subFolder->reference, true);
                below.insert(below.end(), std::make_move_iterator(sub.begin()), std::make_move_iterator(sub.end()));
            }
        }
        entries.insert(entries.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
    }
    return entries;
}

std::vector<unsigned char> EmulatedImporter::createFileContentForFile(FileReference const& file) const {
    // An import calls this after its last progress report, inside its try block, so an exception
    // from here ends in the error callback.
    auto const* record = emulator::getFile(toAbsPath(file));
    if (record == nullptr) {
        throw std::runtime_error("createFileContentForFile() failed - given file reference is unknown");
    }
    // The bytes are the text without its terminating zero: temp.dat yields the 12 bytes of
    // "temp_CONTENT", although its listed size is 22000.
    return std::vector<unsigned char>(record->content, record->content + std::strlen(record->content));
}

// Runs compute on an operation after one wait. The callbacks and compute are held by value in the
// closure, since the caller's own may be gone by the time it runs. Cancellation is checked once,
// after the wait; a cancel that comes while compute runs no longer stops the result.
template <typename Entries, typename Compute>
void EmulatedImporter::startListing(std::chrono::milliseconds delay, std::function<void(Entries)> const& onSuccess,
                                    ErrorCallback const& onError, Compute compute) {
    // Cleared before the start, so that an earlier cancel does not end this listing but one made
    // during its wait does.
    operations_->clearCancel();
    operations_->start([this, delay, onSuccess, onError, compute = std::move(compute)]() {
        operations_->sleepFor(delay);
        // What the listing or its callbacks throw goes to the error callback.
        try {
            if (operations_->isCancelled()) {
                if (onError) onError(emulatedCancelled());
                return;
            }
            onSuccess(compute());
        } catch (...) {
            reportEmulatedFailure(onError);
        }
    });
}

void EmulatedImporter::listImagesImpl(FolderReference const& folder, FileListCallback const& onFiles,
                                      ErrorCallback const& onError, bool recursive) {
    startListing<std::vector<FileInfo>>(emulatedImagesDelay, onFiles, onError, [this, folder, recursive] {
        // Filtering comes after the recursion: the folder entries are needed to descend and are
        // dropped only from the finished list.
        auto entries = listFilesFromDir(folder, recursive);
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [](FileInfo const& entry) {
                                         return entry.isDirectory || !quarn::import::isImageFile(entry.name);
                                     }),
                      entries.end());
        return entries;
    });
}

void EmulatedImporter::listFilesImpl(FolderReference const& folder, FileListCallback const& onFiles,
                                     ErrorCallback const& onError, bool recursive) {
    startListing<std::vector<FileInfo>>(emulatedFilesDelay, onFiles, onError,
                                        [this, folder, recursive] { return listFilesFromDir(folder, recursive); });
}

void EmulatedImporter::listWorkfoldersImpl(FolderReference const& folder, FolderListCallback const& onFolders,
                                           ErrorCallback const& onError, bool recursive) {
    // Uses the file listing and keeps the entries that convert to folders, so an unknown folder
    // fails in the same way and the order is the same.
    startListing<std::vector<FolderInfo>>(emulatedWorkfoldersDelay, onFolders, onError, [this, folder, recursive] {
        std::vector<FolderInfo> folders;
        for (auto const& entry : listFilesFromDir(folder, recursive)) {
            if (auto subFolder = toFolderInfo(entry)) {
                folders.push_back(std::move(subFolder.value()));
            }
        }
        return folders;
    });
}

void EmulatedImporter::importFileImpl(FileReference const& file, BytesCallback const& onBytes,
                                      ErrorCallback const& onError, ProgressCallback const& onProgress) {
    // A new import clears the cancel flag first, and only here: even when it is refused below
    // on this thread (an unknown path, a rejected location), and not again when its thread
    // starts, so that a cancel made while the path is resolved reaches it.
    operations_->clearCancel();
    // Runs outside the try block below, so what toAbsPath throws leaves this method instead of
    // going to onError.
    auto const* record = emulator::getFile(toAbsPath(file));
    if (record == nullptr) {
        if (onError) onError(std::make_error_code(std::errc::no_such_file_or_directory));
        return;
    }
    long long const size = toInfo(*record).size;
    operations_->start([this, file, size, onBytes, onError, onProgress]() {
        try {
            // Waiting before the first report lets a cancel made right after the start end the
            // import without any progress.
            operations_->sleepFor(emulatedImportPace);
            if (operations_->isCancelled()) {
                if (onError) onError(emulatedCancelled());
                return;
            }
            long long done = 0;
            while (true) {
                // Capped at size, so the equality test below is met: a size of 100000 reports
                // 51200 and then 100000. A size of zero would report once and finish.
                done = std::min(done + emulatedImportStep, size);
                if (onProgress) onProgress(file, done, size);
                // The progress callback destroyed the importer: the import reports cancelled
                // through its own callback and touches nothing of the importer.
                if (EmulatedOperations::closedOnThisThread()) {
                    if (onError) onError(emulatedCancelled());
                    return;
                }
                operations_->sleepFor(emulatedImportPace);
                if (operations_->isCancelled()) {
                    if (onError) onError(emulatedCancelled());
                    return;
                }
                // Tested after the wait and the cancel check, so a cancel made during the last
                // report still prevents the delivery.
                if (done == size) break;
            }
            onBytes(createFileContentForFile(file));
        } catch (...) {
            reportEmulatedFailure(onError);
        }
    });
}

// Covers listings and imports alike. An operation that sees the flag at its next check reports
// cancelled through its own error callback.
void EmulatedImporter::cancelAllImpl() { operations_->cancelAll(); }

}  // namespace quarn::live::import
