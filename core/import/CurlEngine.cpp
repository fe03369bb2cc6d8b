#include "core/import/CurlEngine.h"

#include <atomic>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/import/CurlError.h"
#include "core/import/FileListParser.h"
#include "core/import/Transmission.h"
#include "core/import/detail/ExceptionCode.h"
#include "core/import/detail/Log.h"
#include "core/utilities/FileSystem.h"
#include "core/utilities/InternalLogger.h"
#include "core/utilities/StringUtils.h"
#include "core/utilities/Url.h"

namespace quarn::import {

namespace {

std::error_code abortedCode() { return make_curl_error_code(CURLE_ABORTED_BY_CALLBACK); }

// Runs each call, also when an earlier one throws; the first exception is rethrown
// after all of them have run.
class FirstException {
public:
    template <typename F>
    void run(F&& f) noexcept {
        try {
            std::forward<F>(f)();
        } catch (...) {
            if (!first_) {
                first_ = std::current_exception();
            }
        }
    }
    void rethrow() const {
        if (first_) {
            std::rethrow_exception(first_);
        }
    }

private:
    std::exception_ptr first_;
};

// One listing of a local folder, on a thread of its own. Exactly one of the listing
// thread and cancel claims the right to call back.
struct LocalListing {
    enum Phase : int { pending, delivering, cancelled };

    std::string url;
    std::function<void(std::vector<FileObject>)> onFiles;
    std::function<void(std::error_code)> onError;
    std::atomic<int> phase{pending};
    std::atomic<bool> finished{false};

    bool claim(Phase next) {
        int expected = pending;
        return phase.compare_exchange_strong(expected, next);
    }

    // Nothing may leave the thread's function (std::terminate would end the process): a
    // failing listing becomes its error code, and a callback that throws has no one left to
    // hear of it but the log.
    void run() noexcept {
        auto result = listOrFail();
        if (claim(delivering)) {
            try {
                if (auto ec = result.error()) {
                    onError(ec);
                } else {
                    onFiles(std::move(result).value());
                }
            } catch (std::exception const& e) {
                detail::logError(fmt::format("curlEngine, a local listing callback threw: {}", e.what()));
            } catch (...) {
                detail::logError("curlEngine, a local listing callback threw");
            }
        }
        finished = true;
    }

    // The listing, or the error that stands for its failure.
    Result<std::vector<FileObject>> listOrFail() noexcept {
        try {
            return listLocalFiles(url);
        } catch (...) {
            return detail::errorCodeOf(std::current_exception());
        }
    }
};

struct LocalListingThread {
    std::shared_ptr<LocalListing> listing;
    std::thread thread;
};

void joinUnlessSelf(std::thread& thread) {
    if (!thread.joinable()) {
        return;
    }
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // a callback cancelled its own engine; the thread ends right after
    } else {
        thread.join();
    }
}

void joinAll(std::vector<LocalListingThread>& threads) {
    for (auto& entry : threads) {
        joinUnlessSelf(entry.thread);
    }
}

}  // namespace

struct CurlEngine::Internal {
    explicit Internal(CurlEngineSettings s) : settings(std::move(s)) {}

    CurlEngineSettings const settings;

    // The mutex stands beside what it guards rather than wrapping it in a Synchronized: the
    // wake-up in start must reach the multi handle while a waiting thread holds the mutex, and
    // the local listings below have a mutex of their own, because cancel joins their threads
    // without the engine's mutex, which their callbacks take to start downloads.
    std::recursive_mutex mutex;
    CurlMulti multi;                       // guarded by mutex, but for the wake-up in start
    std::list<Transmission> transmissions;  // guarded by mutex; nodes stay put while registered

    // Local listings are kept, not detached: cancel reports a running one as aborted and
    // silences its late result, and cancel and the destructor join the threads, so that no
    // listing calls back after its caller has cancelled or after the engine, and the owner of
    // the callbacks with it, is gone.
    std::mutex localMutex;
    std::vector<LocalListingThread> localListings;  // guarded by localMutex
    bool closing = false;                            // guarded by localMutex

    // Registers a new transmission, which `prepare` gives its result callbacks and sink.
    template <typename Prepare>
    void start(Request const& request, std::function<void(std::error_code)> const& onError, Prepare&& prepare) {
        auto easy = curlInit();
        if (!easy) {
            onError(make_curl_error_code(CURLE_FAILED_INIT));
            return;
        }
        // Ends a wait of the polling thread, so that it lets this thread in soon. Called before
        // the lock is taken: waitForActivity holds the mutex for its whole wait, so a wake-up
        // behind the lock would come only after the wait it should end. libcurl allows
        // curl_multi_wakeup from any thread on a multi handle another thread is using, and the
        // handle itself is set in the constructor and never changes while the engine lives.
        curl_multi_wakeup(multi.get());
        std::scoped_lock lock(mutex);
        auto const position = transmissions.emplace(transmissions.end());
        try {
            position->easy = std::move(easy);
            position->onError = onError;
            prepare(*position);
            setupTransmission(*position, request, settings);
            // A handle that libcurl did not take would never finish nor report: refused at once.
            if (auto code = curl_multi_add_handle(multi.get(), position->easy.get()); code != CURLM_OK) {
                throw std::runtime_error(
                    fmt::format("curlEngine, unable to start a transfer: {}", curl_multi_strerror(code)));
            }
        } catch (...) {
            // The caller learns of the refusal from the exception. Nothing of the transfer
            // stays behind, so no later cancel reports the same failure a second time, to a
            // callback whose owner has already handled it.
            transmissions.erase(position);
            throw;
        }
    }

    std::list<Transmission> takeAllTransmissions() {
        std::list<Transmission> taken;
        taken.splice(taken.end(), transmissions);
        for (auto& transmission : taken) {
            curl_multi_remove_handle(multi.get(), transmission.easy.get());
        }
        return taken;
    }

    void startLocalListing(std::string url, std::function<void(std::vector<FileObject>)> const& onFiles,
                           std::function<void(std::error_code)> const& onError) {
        auto listing = std::make_shared<LocalListing>();
        listing->url = std::move(url);
        listing->onFiles = onFiles;
        listing->onError = onError;
        std::vector<LocalListingThread> done;
        bool refused = false;
        try {
            std::scoped_lock lock(localMutex);
            refused = closing;
            if (!refused) {
                // Threads that have called back are joined here, so that they do not pile up.
                for (auto it = localListings.begin(); it != localListings.end();) {
                    if (it->listing->finished) {
                        done.push_back(std::move(*it));
                        it = localListings.erase(it);
                    } else {
                        ++it;
                    }
                }
                std::thread thread([listing] { listing->run(); });
                localListings.push_back({std::move(listing), std::move(thread)});
            }
        } catch (...) {
            joinAll(done);
            throw;
        }
        joinAll(done);
        if (refused) {
            onError(abortedCode());  // the engine is being destroyed
        }
    }

    // Reports every pending transmission as aborted, also those that its callbacks start
    // meanwhile; answers whether there was any.
    bool cancelTransmissions(FirstException& failures) {
        std::scoped_lock lock(mutex);
        bool found = false;
        for (;;) {
            std::vector<std::function<void(std::error_code)>> callbacks;
            {
                auto taken = takeAllTransmissions();
                for (auto& transmission : taken) {
                    callbacks.push_back(std::move(transmission.onError));
                }
            }
            if (callbacks.empty()) {
                return found;
            }
            found = true;
            for (auto& onError : callbacks) {
                failures.run([&] { onError(abortedCode()); });
            }
        }
    }

    // Reports every running local listing as aborted and joins all listing threads, also
    // those that callbacks start meanwhile; answers whether there was any. The threads are
    // joined without the engine's mutex, which their callbacks may need to start downloads.
    bool cancelLocalListings(FirstException& failures) {
        bool found = false;
        for (;;) {
            std::vector<LocalListingThread> taken;
            {
                std::scoped_lock lock(localMutex);
                taken.swap(localListings);
            }
            if (taken.empty()) {
                return found;
            }
            found = true;
            for (auto& entry : taken) {
                if (entry.listing->claim(LocalListing::cancelled)) {
                    failures.run([&] { entry.listing->onError(abortedCode()); });
                }
            }
            joinAll(taken);
        }
    }
};

CurlEngine::CurlEngine() : CurlEngine(CurlEngineSettings{}) {}

CurlEngine::CurlEngine(CurlEngineSettings settings) : impl_(std::make_unique<Internal>(std::move(settings))) {
    impl_->multi.reset(curl_multi_init());
    if (!impl_->multi) {  // an engine without its multi handle could only crash later
        throw std::runtime_error("curlEngine, unable to create a libcurl multi handle");
    }
    curl_multi_setopt(impl_->multi.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, 1L);
}

CurlEngine::~CurlEngine() {
    {
        std::scoped_lock lock(impl_->localMutex);
        impl_->closing = true;
    }
    // A callback's exception cannot leave a destructor (std::terminate): it is logged.
    try {
        cancel();
    } catch (std::exception const& e) {
        detail::logError(fmt::format("curlEngine, a callback threw while the engine was destroyed: {}", e.what()));
    } catch (...) {
        detail::logError("curlEngine, a callback threw while the engine was destroyed");
    }
}

void CurlEngine::download(Request const& request, std::function<void(std::vector<std::uint8_t>)> const& onData,
                          std::function<void(std::error_code)> const& onError) {
    impl_->start(request, onError, [&](Transmission& transmission) { transmission.onData = onData; });
}

void CurlEngine::downloadToFile(Request const& request, std::string const& localPath,
                                std::function<void()> const& onDone,
                                std::function<void(std::error_code)> const& onError) {
    impl_->start(request, onError, [&](Transmission& transmission) {
        transmission.file = std::make_unique<filesystem::ReplacingFile>(localPath);
        transmission.onDone = onDone;
    });
}

void CurlEngine::listFiles(Request const& request, std::function<void(std::vector<FileObject>)> const& onFiles,
                           std::function<void(std::error_code)> const& onError) {
    Request folder = request;
    folder.url = enforceEndingSlash(std::move(folder.url));
    if (isLocalUrl(folder.url)) {
        impl_->startLocalListing(std::move(folder.url), onFiles, onError);
        return;
    }
    download(
        folder,
        [onFiles, folderUrl = folder.url](std::vector<std::uint8_t> bytes) {
            auto entries = parseFileList(std::string(bytes.begin(), bytes.end()));
            for (auto& entry : entries) {
                entry.url = folderUrl + entry.name;
            }
            onFiles(std::move(entries));
        },
        onError);
}

bool CurlEngine::poll() {
    std::scoped_lock lock(impl_->mutex);
    CURLM* const multi = impl_->multi.get();
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg const* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) {
            break;
        }
        CURL* const easy = message->easy_handle;
        CURLcode const result = message->data.result;
        auto& transmissions = impl_->transmissions;
        auto it = transmissions.begin();
        while (it != transmissions.end() && it->easy.get() != easy) {
            ++it;
        }
        if (it == transmissions.end()) {
            break;
        }
        // The transmission is unregistered and gone before its callback runs, so a
        // callback that throws leaves nothing behind.
        curl_multi_remove_handle(multi, easy);
        auto ec = transmissionResult(*it, result);
        auto onData = std::move(it->onData);
        auto onDone = std::move(it->onDone);
        auto onError = std::move(it->onError);
        auto data = std::move(it->data);
        auto file = std::move(it->file);
        std::string const url = std::move(it->url);
        transmissions.erase(it);
        if (!ec && file) {
            ec = file->commit();
        }
        file.reset();  // an uncommitted file is removed before anyone hears of the failure
        if (ec) {
            // The error code names no file: the log keeps which address failed, for finding
            // out later why an import came home short. The password is redacted and control
            // bytes escaped, since the address comes from the caller or from a peer's listing.
            detail::logWarning(fmt::format("curlEngine, transfer of {} failed. {}", detail::loggable(redactUrl(url)),
                                           internal::log::formatErrorCode(ec)));
            onError(ec);
        } else if (onDone) {
            onDone();
        } else {
            onData(std::move(data));
        }
    }
    return running > 0;
}

void CurlEngine::cancel() {
    FirstException failures;
    // The callbacks that cancel runs or joins may start new transfers and listings of either
    // kind, a local listing's callback also after the transfers were ended: rounds go on until
    // one finds nothing, so that nothing is pending when cancel returns.
    for (;;) {
        bool const foundTransfers = impl_->cancelTransmissions(failures);
        bool const foundListings = impl_->cancelLocalListings(failures);
        if (!foundTransfers && !foundListings) {
            break;
        }
    }
    failures.rethrow();
}

void CurlEngine::waitForActivity(std::chrono::milliseconds maxWait) {
    std::scoped_lock lock(impl_->mutex);
    curl_multi_poll(impl_->multi.get(), nullptr, 0, static_cast<int>(maxWait.count()), nullptr);
}

}  // namespace quarn::import
