#pragma once

// A property that remembers the first value it sees (read, written or notified) and answers
// later reads from memory, on the calling thread, without asking the camera again. Later
// writes and notifications replace the value; nothing clears it. A failed read stores
// nothing, so the next read asks again. Without a writer the property is read-only.
//
// The reader and the writer must outlive the cached property.

#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/live/Errors.h"
#include "core/live/remote/ForwardToCallbacks.h"
#include "core/live/remote/Property.h"
#include "quarn/tools/Synchronized.h"
#include "quarn/tools/optional"

namespace quarn::live::remote {

template <typename T>
class CachedProperty : public Property<T> {
public:
    CachedProperty(Property<T> const& reader, Property<T>* writer) : reader_(reader), writer_(writer) {}
    CachedProperty(CachedProperty const&) = delete;
    CachedProperty& operator=(CachedProperty const&) = delete;

    bool isAvailable() const override { return reader_.isAvailable(); }

    using Property<T>::get;
    void get(std::function<void(T)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override {
        quarn::optional<T> cached = cache_->with([](quarn::optional<T> const& value) { return value; });
        if (cached.has_value()) {
            live::detail::AnswerGuard guard(onError);
            guard.run([&] { guard.answer(onValue, std::move(cached.value())); });
            return;
        }
        reader_.get(storing(onValue, onError), onError);
    }

    using Property<T>::set;
    void set(T const& value, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override {
        if (writer_ == nullptr) {
            if (onError) onError(make_error_code(errc::propertyReadOnly));
            return;
        }
        writer_->set(
            value,
            [cache = cache_, value, onSuccess, onError] {
                cache->set(quarn::optional<T>(value));
                live::detail::AnswerGuard guard(onError);
                guard.run([&] { guard.answer(onSuccess); });
            },
            onError);
    }

    std::error_code subscribe(std::function<void(T)> const& onValue) const override {
        return reader_.subscribe([cache = cache_, onValue](T value) {
            cache->set(quarn::optional<T>(value));
            onValue(std::move(value));
        });
    }

    void unsubscribe() const override { reader_.unsubscribe(); }

private:
    using Cache = Synchronized<quarn::optional<T>, std::mutex>;

    // Stores a value the reader delivers before answering with it.
    std::function<void(T)> storing(std::function<void(T)> const& onValue,
                                   std::function<void(std::error_code)> const& onError) const {
        return [cache = cache_, onValue, onError](T value) {
            cache->set(quarn::optional<T>(value));
            live::detail::AnswerGuard guard(onError);
            guard.run([&] { guard.answer(onValue, std::move(value)); });
        };
    }

    Property<T> const& reader_;
    Property<T>* writer_;
    // Shared with the callbacks in flight, which may outlast a read that the owner gave up.
    std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
};

}  // namespace quarn::live::remote
