#pragma once

// Makes the format factory's default kind (the alpha format) a creator that gives nothing for
// one scope, so that a pipeline without a published format fails to make its default format
// ("Could not create Format"); the real creator comes back at the end of the scope.

#include <memory>

#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/alpha/Format_Alpha.h"

namespace quarn::testing {

class FormatlessFactory final {
public:
    FormatlessFactory()
        : saved_(formats::FormatFactory::instance().registerStatic(
              formats::alpha::Format_Alpha::formatName, [] { return std::unique_ptr<formats::Format>(); })) {}
    ~FormatlessFactory() {
        formats::FormatFactory::instance().registerStatic(formats::alpha::Format_Alpha::formatName, saved_);
    }
    FormatlessFactory(FormatlessFactory const&) = delete;
    FormatlessFactory& operator=(FormatlessFactory const&) = delete;

private:
    formats::FormatFactory::Creator saved_;
};

}  // namespace quarn::testing
