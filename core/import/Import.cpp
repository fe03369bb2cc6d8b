#include "core/import/Import.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/import/CurlEngine.h"
#include "core/import/ImportError.h"
#include "core/import/detail/CallbacksToFuture.h"
#include "core/import/detail/ExceptionCode.h"
#include "core/import/detail/Log.h"
#include "core/utilities/StringUtils.h"
#include "core/utilities/Url.h"
#include "quarn/tools/Functional.h"

namespace quarn::import {

namespace {

constexpr std::chrono::milliseconds idleSleep{10};

void logCallbackFailure(char const* where) {
    try {
        throw;
    } catch (std::exception const& e) {
        detail::logError(fmt::format("Import, a callback threw {}: {}", where, e.what()));
    } catch (...) {
        detail::logError(fmt::format("Import, a callback threw {}", where));
    }
}

// One whole recursive listing: it reports exactly once, with the tree or with the
// first failure. Like every other operation it is over once one of its callbacks has run,
// so a caller (a future form among them) never hears of it twice; the sub-listings still
// to come are not started.
class RecursiveListing {
public:
    RecursiveListing(FilesCallback onFiles, ErrorCallback onError, ListingCaps caps)
        : onFiles_(std::move(onFiles)), onError_(std::move(onError)), caps_(caps) {}

    bool finished() {
        std::scoped_lock lock(mutex_);
        return finished_;
    }

    // The callbacks run outside the mutex: the claim alone decides which one runs, and a
    // callback that starts another listing or cancels the engine cannot block on it.
    void succeed(std::vector<FileObject> files) {
        if (claim()) {
            report([&] { onFiles_(std::move(files)); });
        }
    }

    void fail(std::error_code ec) {
        if (claim()) {
            report([&] { onError_(ec); });
        }
    }

    // True when the caller's callback threw on this thread: its exception is on its way out.
    bool callbackThrewHere() {
        std::scoped_lock lock(mutex_);
        return callbackThrewOn_ == std::this_thread::get_id();
    }

    // Counts a folder about to be listed; beyond the cap the listing fails and false comes back.
    bool admitFolder() {
        bool over = false;
        {
            std::scoped_lock lock(mutex_);
            over = ++folders_ > caps_.folders;
        }
        if (over) {
            fail(make_error_code(errc::listing_too_large));
        }
        return !over;
    }

    // Counts the entries of a folder that has been listed; beyond the cap the listing fails and
    // false comes back.
    bool admitEntries(std::size_t count) {
        bool over = false;
        {
            std::scoped_lock lock(mutex_);
            entries_ += count;
            over = entries_ > caps_.entries;
        }
        if (over) {
            fail(make_error_code(errc::listing_too_large));
        }
        return !over;
    }

private:
    bool claim() {
        std::scoped_lock lock(mutex_);
        return !std::exchange(finished_, true);
    }

    template <typename Call>
    void report(Call const& call) {
        try {
            call();
        } catch (...) {
            std::scoped_lock lock(mutex_);
            callbackThrewOn_ = std::this_thread::get_id();
            throw;
        }
    }

    FilesCallback const onFiles_;
    ErrorCallback const onError_;
    ListingCaps const caps_;
    std::mutex mutex_;
    bool finished_ = false;    // guarded by mutex_
    int folders_ = 0;          // guarded by mutex_: folders whose listing was started
    std::size_t entries_ = 0;  // guarded by mutex_: entries received, "." and ".." included
    std::thread::id callbackThrewOn_;  // guarded by mutex_: the thread whose callback threw
};

void listLevel(Engine& engine, Request const& request, std::string const& shownUrl, int depth,
               std::shared_ptr<RecursiveListing> const& listing, FilesCallback const& onTree);

// One folder of a recursive listing whose entries have arrived: its sub-folders are listed one
// after another, each sub-tree complete before the next one starts (depth first). So the depth
// limit is met after at most recursionLimit + 1 listings, whatever the number of sub-folders per
// folder: a peer whose every folder holds two links to itself ends quickly.
class RecurseResult : public std::enable_shared_from_this<RecurseResult> {
public:
    RecurseResult(Engine& engine, Request request, int depth, std::shared_ptr<RecursiveListing> listing,
               FilesCallback onTree, std::vector<FileObject> files, std::vector<FolderObject> folders)
        : engine_(engine),
          request_(std::move(request)),
          depth_(depth),
          listing_(std::move(listing)),
          onTree_(std::move(onTree)),
          files_(std::move(files)),
          folders_(std::move(folders)) {}

    // Lists the next sub-folder, or reports the folder's tree when none is left. A sub-tree
    // that arrives while its listing is still being started (an engine that answers at once) is
    // taken up by this loop rather than by a deeper call.
    void advance() {
        for (;;) {
            Request sub = request_;
            std::string shownUrl;
            {
                std::scoped_lock lock(mutex_);
                if (next_ == folders_.size()) {
                    break;
                }
                // The name enters the address percent-encoded, so that it names that folder and
                // no other ("a%41" is not "aA", "b?c" holds no query); the entries still show
                // the folder's address as its listing gave it.
                FolderObject& folder = folders_[next_++];
                sub.url = enforceEndingSlash(request_.url) + urlEncode(folder.name).get();
                shownUrl = std::move(folder.url);
                starting_ = true;
                arrived_ = false;
            }
            if (listing_->finished() || !listing_->admitFolder()) {
                return;  // an earlier failure, or the cap, ended the listing
            }
            try {
                auto self = shared_from_this();
                listLevel(engine_, sub, shownUrl, depth_ + 1, listing_,
                          [self](std::vector<FileObject> tree) { self->take(std::move(tree)); });
            } catch (...) {
                // A sub-listing that cannot start (a refused key file, no thread to run it) ends
                // the listing with that failure: left to leave poll, it would end the walk with
                // no report at all, and a future waiting for it would never be ready. The
                // caller's own callback may have run inside that start (a sub-listing that
                // failed at once); its exception goes on out, like any callback's exception.
                if (listing_->callbackThrewHere()) {
                    throw;
                }
                listing_->fail(detail::errorCodeOf(std::current_exception()));
                return;
            }
            std::scoped_lock lock(mutex_);
            starting_ = false;
            if (!arrived_) {
                return;  // take() goes on when the sub-tree arrives
            }
        }
        // The sub-trees arrive one at a time, so the tree is complete here and is handed on
        // outside the mutex (which only guards it against a sub-tree arriving meanwhile).
        std::vector<FileObject> tree;
        {
            std::scoped_lock lock(mutex_);
            tree = std::move(files_);
        }
        onTree_(std::move(tree));
    }

private:
    void take(std::vector<FileObject> subTree) {
        {
            std::scoped_lock lock(mutex_);
            files_.insert(files_.end(), std::make_move_iterator(subTree.begin()),
                          std::make_move_iterator(subTree.end()));
            if (starting_) {
                arrived_ = true;
                return;
            }
        }
        advance();
    }

    Engine& engine_;
    Request const request_;
    int const depth_;
    std::shared_ptr<RecursiveListing> const listing_;
    FilesCallback const onTree_;
    std::mutex mutex_;
    std::vector<FileObject> files_;      // guarded by mutex_
    std::vector<FolderObject> folders_;  // guarded by mutex_
    std::size_t next_ = 0;               // guarded by mutex_: the sub-folder to list next
    bool starting_ = false;              // guarded by mutex_: advance() is starting a listing
    bool arrived_ = false;               // guarded by mutex_: its sub-tree came meanwhile
};

// Entries listed at the requested address show the folder's address instead.
void showAt(std::vector<FileObject>& entries, std::string const& requestedUrl, std::string const& shownUrl) {
    std::string const requested = enforceEndingSlash(requestedUrl);
    std::string const shown = enforceEndingSlash(shownUrl);
    if (requested == shown) {
        return;
    }
    for (auto& entry : entries) {
        if (startsWith(entry.url, requested)) {
            entry.url = shown + entry.url.substr(requested.size());
        }
    }
}

// One folder of a recursive listing: its entries, then its sub-trees one after another.
// shownUrl is the folder's address as the entries show it.
void listLevel(Engine& engine, Request const& request, std::string const& shownUrl, int depth,
               std::shared_ptr<RecursiveListing> const& listing, FilesCallback const& onTree) {
    engine.listFiles(
        request,
        [&engine, request, shownUrl, depth, listing, onTree](std::vector<FileObject> entries) {
            if (listing->finished() || !listing->admitEntries(entries.size())) {
                return;  // an earlier failure, or the cap, ended the listing
            }
            showAt(entries, request.url, shownUrl);
            auto folders = filterFolders(entries);
            folders.erase(std::remove_if(folders.begin(), folders.end(),
                                         [](FolderObject const& f) { return f.name == "." || f.name == ".."; }),
                          folders.end());
            if (folders.empty()) {
                onTree(std::move(entries));
                return;
            }
            if (depth >= recursionLimit) {
                listing->fail(std::make_error_code(std::errc::too_many_symbolic_link_levels));
                return;
            }
            auto walk = std::make_shared<RecurseResult>(engine, request, depth, listing, onTree, std::move(entries),
                                                     std::move(folders));
            walk->advance();
        },
        [listing](std::error_code ec) { listing->fail(ec); });
}

bool isImageEntry(FileObject const& file) { return !file.isFolder && isImageFile(file); }

}  // namespace

std::vector<FileObject> filterImages(std::vector<FileObject> files) {
    files.erase(std::remove_if(files.begin(), files.end(), [](FileObject const& f) { return !isImageEntry(f); }),
                files.end());
    return files;
}

std::vector<FolderObject> filterFolders(std::vector<FileObject> const& files) {
    std::vector<FolderObject> folders;
    for (auto const& file : files) {
        if (auto folder = toFolderObject(file)) {
            folders.push_back(std::move(*folder));
        }
    }
    return folders;
}

std::vector<FileObject> filterImagesAndFolders(std::vector<FileObject> files) {
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](FileObject const& f) { return !f.isFolder && !isImageFile(f); }),
                files.end());
    return files;
}

void listFilesRecursive(Engine& engine, Request const& request, FilesCallback const& onFiles,
                        ErrorCallback const& onError, ListingCaps caps) {
    auto listing = std::make_shared<RecursiveListing>(onFiles, onError, caps);
    listing->admitFolder();
    listLevel(engine, request, request.url, 0, listing,
              [listing](std::vector<FileObject> tree) { listing->succeed(std::move(tree)); });
}

struct Import::Impl_ {
    Impl_(Engine& e, std::unique_ptr<Engine> owned) : engine(e), ownedEngine(std::move(owned)) {}

    Engine& engine;
    std::unique_ptr<Engine> ownedEngine;
    std::atomic<bool> running{false};
    std::thread thread;

    // A callback that throws is logged and the thread goes on: an exception leaving the
    // thread's function would end the whole process (std::terminate).
    bool pollLogged() {
        try {
            return engine.poll();
        } catch (...) {
            logCallbackFailure("on the background thread");
            return true;  // look again at once: the poll may have left finished transfers
        }
    }

    void background() {
        while (running) {
            while (pollLogged()) {
                ::sched_yield();
            }
            std::this_thread::sleep_for(idleSleep);
        }
    }

    void stop() {
        if (thread.joinable()) {
            running = false;
            thread.join();
        }
        running = false;
    }

    // Runs in the destructor and the move assignment, which may not throw: a callback
    // that throws while it is cancelled is logged instead of ending the process.
    void release() noexcept {
        try {
            engine.cancel();
        } catch (...) {
            logCallbackFailure("while the import was released");
        }
        stop();
        ownedEngine.reset();
    }

    template <typename Filter, typename Callback>
    void list(Request const& request, Filter filter, Callback const& onResult, ErrorCallback const& onError,
              bool recursive) {
        FilesCallback const filtered = quarn::detail::Composed(onResult, std::move(filter));
        if (recursive) {
            listFilesRecursive(engine, request, filtered, onError);
        } else {
            engine.listFiles(request, filtered, onError);
        }
    }
};

namespace {

std::unique_ptr<Engine> requireEngine(std::unique_ptr<Engine> engine) {
    if (!engine) {
        throw std::invalid_argument("engine must not be null");
    }
    return engine;
}

}  // namespace

Import::Import() : Import(std::unique_ptr<Engine>(std::make_unique<CurlEngine>())) {}

Import::Import(std::unique_ptr<Engine> engine) {
    auto owned = requireEngine(std::move(engine));
    Engine& reference = *owned;
    impl_ = std::make_unique<Impl_>(reference, std::move(owned));
}

Import::Import(Engine& engine) : impl_(std::make_unique<Impl_>(engine, nullptr)) {}

Import::Import(Import&& other) noexcept = default;

Import& Import::operator=(Import&& other) noexcept {
    if (this != &other) {
        if (impl_) {
            impl_->release();
        }
        impl_ = std::move(other.impl_);
    }
    return *this;
}

Import::~Import() {
    if (impl_) {
        impl_->release();
    }
}

void Import::listImages(Request const& request, FilesCallback const& onFiles, ErrorCallback const& onError) {
    impl_->list(request, &filterImages, onFiles, onError, false);
}

std::future<Result<std::vector<FileObject>>> Import::listImages(Request const& request) {
    return detail::callbacksToFuture<Import, std::vector<FileObject>>(*this, &Import::listImages, request);
}

void Import::listFolders(Request const& request, FoldersCallback const& onFolders, ErrorCallback const& onError,
                         bool recursive) {
    impl_->list(request, &filterFolders, onFolders, onError, recursive);
}

std::future<Result<std::vector<FolderObject>>> Import::listFolders(Request const& request, bool recursive) {
    return detail::callbacksToFuture<Import, std::vector<FolderObject>>(*this, &Import::listFolders, request,
                                                                        recursive);
}

void Import::listImagesAndFolders(Request const& request, FilesCallback const& onFiles, ErrorCallback const& onError,
                                  bool recursive) {
    impl_->list(request, &filterImagesAndFolders, onFiles, onError, recursive);
}

std::future<Result<std::vector<FileObject>>> Import::listImagesAndFolders(Request const& request, bool recursive) {
    return detail::callbacksToFuture<Import, std::vector<FileObject>>(*this, &Import::listImagesAndFolders, request,
                                                                      recursive);
}

void Import::listFilesAndFolders(Request const& request, FilesCallback const& onFiles, ErrorCallback const& onError,
                                 bool recursive) {
    impl_->list(request, IdentityFunction(), onFiles, onError, recursive);
}

void Import::downloadFile(Request const& request, DataCallback const& onData, ErrorCallback const& onError) {
    impl_->engine.download(request, onData, onError);
}

std::future<Result<std::vector<std::uint8_t>>> Import::downloadFile(Request const& request) {
    return detail::callbacksToFuture<Import, std::vector<std::uint8_t>>(*this, &Import::downloadFile, request);
}

void Import::downloadFileTo(Request const& request, std::string const& localPath, DoneCallback const& onDone,
                            ErrorCallback const& onError) {
    impl_->engine.downloadToFile(request, localPath, onDone, onError);
}

bool Import::poll() { return impl_->engine.poll(); }

void Import::run() {
    while (impl_->engine.poll()) {
        ::sched_yield();
    }
}

void Import::startRun() {
    auto& impl = *impl_;
    if (impl.thread.joinable() || impl.running.exchange(true)) {
        throw std::logic_error("Import object already has a background thread");
    }
    try {
        impl.thread = std::thread([&impl] { impl.background(); });
    } catch (...) {
        impl.running = false;
        throw;
    }
}

void Import::stopRun() { impl_->stop(); }

void Import::cancel() { impl_->engine.cancel(); }

}  // namespace quarn::import
