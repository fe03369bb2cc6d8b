#pragma once

// The process-wide factory of formats by name. The first name registered becomes the default
// kind, which callers create with createDefault(); the factory registers the alpha format
// ("Format_Alpha") as it is made, so that is the default. Register before concurrent use.

#include "quarn/tools/PropagateConst.h"

#include <functional>
#include <memory>
#include <string>

namespace quarn::formats {

class Format;

class FormatFactory {
public:
    using Creator = std::function<std::unique_ptr<Format>()>;

    // Made on first use; its construction first sets up the process's system path
    // (quarn::image::SystemInit), which roots the older image library's folders.
    static FormatFactory& instance();

    ~FormatFactory();
    FormatFactory(FormatFactory const&) = delete;
    FormatFactory& operator=(FormatFactory const&) = delete;

    // Puts the creator under the name, replacing and returning an earlier one (empty when there
    // was none); the first name becomes the default. std::invalid_argument "name must not be
    // empty" for an empty name.
    Creator registerStatic(std::string const& name, Creator creator);

    // Registers a creator of T's default-constructed objects under T's name, the static member
    // T::formatName (a text).
    template <typename T>
    Creator registerStatic() {
        return registerStatic(std::string(T::formatName), [] { return std::unique_ptr<Format>(new T()); });
    }

    // A new format of the named kind; null for an unknown name (a name registered with an empty
    // creator throws std::bad_function_call).
    std::unique_ptr<Format> create(std::string const& name) const;

    // A new format of the default kind; std::logic_error "Could not create Format" when no
    // default kind is registered or its creator gives nothing (an empty creator throws
    // std::bad_function_call, as in create).
    std::unique_ptr<Format> createDefault() const;

    // Makes the path the root directory of the older image library's folders (an empty path: a
    // private folder of the process under the temporary directory).
    static void setFormatsGlobalSystemPath(std::string const& path);

private:
    FormatFactory();

    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

}  // namespace quarn::formats
