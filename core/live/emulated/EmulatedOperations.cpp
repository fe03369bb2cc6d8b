#include "core/live/emulated/EmulatedOperations.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/utilities/InternalLogger.h"
#include "core/utilities/Logger.h"

namespace quarn::live::import {

EmulatedOperations::EmulatedOperations() = default;

EmulatedOperations::~EmulatedOperations() { close(); }

bool EmulatedOperations::start(std::function<void()> body) {
    joinFinished();
    {
        std::scoped_lock const lock(mutex_);
        if (!closed_) {
            cancelled_ = false;
            auto finished = std::make_shared<bool>(false);
            std::thread thread([this, finished, body = std::move(body)] {
                body();
                std::scoped_lock const done(mutex_);
                *finished = true;
            });
            workers_.push_back({std::move(thread), std::move(finished)});
            return true;
        }
    }
    getLogger()->logWrite(LogLevel::warn,
                          "EmulatedImporter: an operation started while the importer is destroyed is refused");
    return false;
}

void EmulatedOperations::joinFinished() {
    std::list<Worker> ended;
    {
        std::scoped_lock const lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            auto const next = std::next(it);
            if (*it->finished) {
                ended.splice(ended.end(), workers_, it);
            }
            it = next;
        }
    }
    for (auto& worker : ended) {
        worker.thread.join();
    }
}

void EmulatedOperations::cancelAll() {
    std::scoped_lock const lock(mutex_);
    cancelled_ = true;
}

void EmulatedOperations::clearCancel() {
    std::scoped_lock const lock(mutex_);
    cancelled_ = false;
}

bool EmulatedOperations::isCancelled() const {
    std::scoped_lock const lock(mutex_);
    return closed_ || cancelled_;
}

void EmulatedOperations::sleepFor(std::chrono::milliseconds duration) const {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, duration, [this] { return closed_; });
}

void EmulatedOperations::close() {
    std::list<Worker> all;
    {
        std::scoped_lock const lock(mutex_);
        closed_ = true;
        all.swap(workers_);
    }
    wake_.notify_all();
    try {
        for (auto& worker : all) {
            worker.thread.join();
        }
    } catch (...) {
        // A worker that cannot be joined (one closing its own operations) would go on using the
        // importer being destroyed: the failure is logged and ends the process.
        getLogger()->logWrite(LogLevel::error, ("EmulatedImporter: stopping an operation's thread failed: " +
                                                quarn::internal::log::formatException(std::current_exception()))
                                                   .c_str());
        std::terminate();
    }
}

}  // namespace quarn::live::import
