#pragma once

// A camera storage for the importer tests: five path properties that answer on threads of
// their own after a short delay (or once released, while held), and a request command that
// turns camera paths into requests through a function the test gives.

#include <algorithm>
#include <array>
#include <memory>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/live/Errors.h"
#include "core/live/remote/LocalCommand.h"
#include "core/live/remote/LocalProperty.h"
#include "core/live/remote/Storage.h"
#include "quarn/tools/Result.h"

namespace quarn::live::testing {

// A text property read asynchronously: each read answers on a new thread, after the delay,
// and not before release() while the property is held. Its threads end before it does.
class DelayedPathProperty : public remote::Property<std::string> {
public:
    explicit DelayedPathProperty(std::string value) : answer_(std::move(value)) {}
    ~DelayedPathProperty() override {
        release();
        // A reader's callback may start another read of this property.
        for (;;) {
            std::vector<Reader> readers;
            {
                std::scoped_lock lock(mutex_);
                readers.swap(readers_);
            }
            if (readers.empty()) break;
            for (auto& reader : readers) reader.thread.join();
        }
    }

    void answer(Result<std::string> value) {
        std::scoped_lock lock(mutex_);
        answer_ = std::move(value);
    }
    void hold() {
        std::scoped_lock lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::scoped_lock lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    // How long each read takes before it answers; without a delay a read answers at once on
    // the reading thread, as a cached camera property does (hold() is then not obeyed).
    void delay(std::chrono::milliseconds value) { delay_ = value; }
    int reads() const { return reads_; }
    // Reads that wait for release().
    int waiting() const { return waiting_; }

    bool isAvailable() const override { return true; }

    using remote::Property<std::string>::get;
    void get(std::function<void(std::string)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override {
        ++reads_;
        if (delay_.load() == std::chrono::milliseconds(0)) {
            answerNow(onValue, onError);
            return;
        }
        std::scoped_lock starting(mutex_);
        reapFinishedReaders();
        auto finished = std::make_shared<std::atomic<bool>>(false);
        readers_.push_back({finished, std::thread([this, onValue, onError, finished] {
            std::this_thread::sleep_for(delay_.load());
            {
                std::unique_lock lock(mutex_);
                ++waiting_;
                released_.wait(lock, [this] { return !held_; });
                --waiting_;
            }
            answerNow(onValue, onError);
            *finished = true;
        })});
    }

    using remote::Property<std::string>::set;
    void set(std::string const&, std::function<void()> const&,
             std::function<void(std::error_code)> const& onError) override {
        onError(make_error_code(remote::errc::propertyReadOnly));
    }
    std::error_code subscribe(std::function<void(std::string)> const&) const override {
        return make_error_code(remote::errc::propertyNotSubscribable);
    }
    void unsubscribe() const override {}

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable released_;
    Result<std::string> answer_;                // guarded by mutex_
    bool held_ = false;                          // guarded by mutex_
    void answerNow(std::function<void(std::string)> const& onValue,
                   std::function<void(std::error_code)> const& onError) const {
        Result<std::string> value = std::error_code(make_error_code(remote::errc::propertyNotSupported));
        {
            std::scoped_lock lock(mutex_);
            value = answer_;
        }
        if (value.error()) {
            onError(value.error());
        } else {
            onValue(value.value());
        }
    }

    struct Reader {
        std::shared_ptr<std::atomic<bool>> finished;
        std::thread thread;
    };
    // Joins the readers that have answered, so that a long run does not pile up threads.
    void reapFinishedReaders() const {
        auto const end = std::partition(readers_.begin(), readers_.end(), [](Reader const& reader) { return !*reader.finished; });
        for (auto it = end; it != readers_.end(); ++it) it->thread.join();
        readers_.erase(end, readers_.end());
    }

    mutable std::vector<Reader> readers_;  // guarded by mutex_
    std::atomic<std::chrono::milliseconds> delay_{std::chrono::milliseconds(5)};
    mutable std::atomic<int> reads_{0};
    mutable std::atomic<int> waiting_{0};
};

// Builds requests with the test's function on the caller's thread, and records the camera
// paths it was given.
class FakeRequestCommand : public remote::Command<quarn::import::Request(std::string)> {
public:
    using Builder = std::function<quarn::import::Request(std::string const&)>;

    bool available = true;
    Builder builder = [](std::string const& path) {
        quarn::import::Request request;
        request.url = "ftp://camera.invalid" + path;
        return request;
    };

    std::vector<std::string> paths() const {
        std::scoped_lock lock(mutex_);
        return paths_;
    }

    bool isAvailable() const override { return available; }

    using remote::Command<quarn::import::Request(std::string)>::execute;
    void execute(std::function<void(quarn::import::Request)> const& onSuccess,
                 std::function<void(std::error_code)> const& onError, std::string path) override {
        {
            std::scoped_lock lock(mutex_);
            paths_.push_back(path);
        }
        if (!available) {
            onError(make_error_code(remote::errc::propertyNotSupported));
            return;
        }
        onSuccess(builder(path));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> paths_;  // guarded by mutex_
};

class FakeStorage : public remote::Storage {
public:
    // The camera of the importer tests: root "/", active "/srv/img/100", image base
    // "/srv/img", storage root "/srv", temp "/tmp".
    FakeStorage()
        : active("/srv/img/100"), imageBase("/srv/img"), storageRoot("/srv"), root("/"), temp("/tmp") {}

    // How long every path read takes.
    void delayReads(std::chrono::milliseconds value) {
        for (auto* path : {&active, &imageBase, &storageRoot, &root, &temp}) path->delay(value);
    }

    DelayedPathProperty active;
    DelayedPathProperty imageBase;
    DelayedPathProperty storageRoot;
    DelayedPathProperty root;
    DelayedPathProperty temp;
    FakeRequestCommand request;

    remote::Command<remote::BasicStoredImage<std::string>(std::string)>& snapshotToLocal() override {
        return toLocal_;
    }
    remote::Command<remote::BasicStoredImage<std::string>(remote::BasicStoredImage<std::string>)>&
    snapshotToLocalFile() override {
        return toLocalFile_;
    }
    remote::Command<remote::BasicStoredImage<std::vector<std::uint8_t>>()>& snapshotToMemory() override {
        return toMemory_;
    }
    remote::Property<remote::FileFormat>& fileFormat() override { return fileFormat_; }
    remote::Property<quarn::import::Request> const& imagesStorage() const override { return requestProperty_; }
    remote::Property<StoredFile> const& lastStoredImage() const override { return lastStored_; }
    remote::Property<quarn::import::Request> const& basePathStorage() const override { return requestProperty_; }
    remote::Property<std::string> const& pathTo(import::Location location) const override {
        std::array<DelayedPathProperty const*, 5> const paths{&active, &imageBase, &storageRoot, &root, &temp};
        return *paths[locationIndex(location)];
    }
    remote::Command<quarn::import::Request(std::string)>& makeRequest() override { return request; }
    remote::Command<StoredFile(import::Location)>& snapshotTo() override { return snapshotTo_; }

private:
    remote::NullCommand<remote::BasicStoredImage<std::string>(std::string)> toLocal_;
    remote::NullCommand<remote::BasicStoredImage<std::string>(remote::BasicStoredImage<std::string>)> toLocalFile_;
    remote::NullCommand<remote::BasicStoredImage<std::vector<std::uint8_t>>()> toMemory_;
    remote::NullProperty<remote::FileFormat> fileFormat_;
    remote::NullProperty<quarn::import::Request> requestProperty_;
    remote::NullProperty<StoredFile> lastStored_;
    remote::NullCommand<StoredFile(import::Location)> snapshotTo_;
};

}  // namespace quarn::live::testing
