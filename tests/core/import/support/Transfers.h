#pragma once

// Running one transfer of an engine to its end in a test, and collecting what its
// callbacks receive.

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "core/import/Engine.h"
#include "tests/support/Eventually.h"

namespace quarn::import::testing {

// What the callbacks of one operation delivered; safe to fill from any thread.
template <typename T>
class Delivery {
public:
    std::function<void(T)> onValue() {
        return [this](T value) {
            std::scoped_lock lock(mutex_);
            values_.push_back(std::move(value));
        };
    }
    std::function<void(std::error_code)> onError() {
        return [this](std::error_code ec) {
            std::scoped_lock lock(mutex_);
            errors_.push_back(ec);
        };
    }
    int count() const {
        std::scoped_lock lock(mutex_);
        return static_cast<int>(values_.size() + errors_.size());
    }
    // The one value; fails the test when there is none or an error came.
    T value() const {
        std::scoped_lock lock(mutex_);
        EXPECT_EQ(values_.size(), 1u);
        for (auto const& ec : errors_) {
            ADD_FAILURE() << "error " << ec << ": " << ec.message();
        }
        return values_.empty() ? T() : values_.front();
    }
    // The one error; a zero code when there is none.
    std::error_code error() const {
        std::scoped_lock lock(mutex_);
        EXPECT_EQ(errors_.size(), 1u);
        EXPECT_TRUE(values_.empty());
        return errors_.empty() ? std::error_code() : errors_.front();
    }

private:
    mutable std::mutex mutex_;
    std::vector<T> values_;
    std::vector<std::error_code> errors_;
};

using DataDelivery = Delivery<std::vector<std::uint8_t>>;
using FilesDelivery = Delivery<std::vector<FileObject>>;

// Polls the engine until the delivery has arrived.
template <typename T>
void pollUntilDelivered(Engine& engine, Delivery<T> const& delivery) {
    ASSERT_TRUE(quarn::testing::eventually([&] {
        engine.poll();
        if (delivery.count() > 0) {
            return true;
        }
        engine.waitForActivity(std::chrono::milliseconds(10));
        return false;
    })) << "no delivery";
}

inline std::string text(std::vector<std::uint8_t> const& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The names of the entries, in order.
inline std::vector<std::string> namesOf(std::vector<FileObject> const& files) {
    std::vector<std::string> names;
    for (auto const& file : files) {
        names.push_back(file.name);
    }
    return names;
}

}  // namespace quarn::import::testing
