#pragma once

// The process-wide factory of formats by name. The first name registered becomes the default
// kind, which callers create with createDefault().

#include "quarn/tools/PropagateConst.h"

#include <functional>
#include <memory>
#include <string>

namespace quarn::formats {

class Format;

class FormatFactory {
public:
    using Creator = std::function<std::unique_ptr<Format>()>;

    static FormatFactory& instance();

    ~FormatFactory();
    FormatFactory(FormatFactory const&) = delete;
    FormatFactory& operator=(FormatFactory const&) = delete;

    // Puts the creator under the name, replacing and returning an earlier one (empty when there
    // was none); the first name becomes the default. std::invalid_argument "name must not be
    // empty" for an empty name.
    Creator registerStatic(std::string const& name, Creator creator);

    // A new format of the default kind; std::logic_error "Could not create Format" when no
    // default kind is registered or its creator gives nothing.
    std::unique_ptr<Format> createDefault() const;

private:
    FormatFactory();

    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

}  // namespace quarn::formats
