#pragma once

// Libraries opened at run time through the platform's dynamic loader: SharedLibrary owns one
// opened library; GlobalSharedLibrary opens an optional system library from a list of search
// paths on first use.

#include "quarn/tools/PropagateConst.h"

#include <memory>
#include <string>
#include <vector>

namespace quarn::filterChain {

class SharedLibrary {
public:
    enum class Binding : int {
        lazyGlobal = 0,  // RTLD_LAZY | RTLD_GLOBAL
        immediate = 1,   // RTLD_NOW
    };

    // Holds nothing.
    SharedLibrary();
    // load(path, Binding::immediate); a failed opening leaves the object not loaded (a null
    // path loads nothing).
    explicit SharedLibrary(char const* path);
    explicit SharedLibrary(std::string const& path);
    SharedLibrary(SharedLibrary&& other) noexcept;
    // Takes over the argument's library; the one held before is unloaded.
    SharedLibrary& operator=(SharedLibrary other) noexcept;
    ~SharedLibrary();

    // Unloads what was held and opens the path; true when it opened. A null path gives false
    // and changes nothing.
    bool load(char const* path, Binding binding);
    bool load(std::string const& path, Binding binding);

    bool isLoaded() const;
    explicit operator bool() const { return isLoaded(); }

    // The path given to load, also when opening failed; empty when nothing is held.
    char const* getName() const;

    // Unloads the library and forgets its name.
    void free();

    // The symbol's address, or null when it is absent or nothing is loaded.
    void* getSymbol(char const* name) const;

    // Plug-in files on this platform: "lib" and ".so", the suffix shared libraries carry here
    // (".dylib", another system's suffix, would name no plug-in file on this one).
    static char const* getFilePrefix();
    static char const* getFileExtension();

    // The libraries of a directory whose file names end in exactly ".so", opened in listing
    // order; files that do not open are left out. A missing directory gives none.
    static std::vector<SharedLibrary> loadFromDirectory(char const* directory);
    static std::vector<SharedLibrary> loadFromDirectory(std::string const& directory);

private:
    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

class GlobalSharedLibrary {
public:
    GlobalSharedLibrary();
    explicit GlobalSharedLibrary(std::vector<std::string> searchPaths);
    ~GlobalSharedLibrary();
    GlobalSharedLibrary(GlobalSharedLibrary const&) = delete;
    GlobalSharedLibrary& operator=(GlobalSharedLibrary const&) = delete;

    // Before the first load only (std::logic_error afterwards).
    void prependSearchPath(std::string const& path);
    void appendSearchPath(std::string const& path);
    std::vector<std::string> getSearchPaths() const;

    // Tries the search paths in order. std::logic_error when already loaded;
    // std::runtime_error "Could not load library from any of the search paths: {...}" when
    // none opens.
    bool load();
    // Opens this path only: std::logic_error when already loaded, std::runtime_error "Could
    // not load library <path>" when it does not open.
    bool loadFrom(std::string const& path);
    // The library, loaded from the search paths on first use; never throws (test isLoaded()).
    SharedLibrary& fetch();

    // Directories searched besides the system loader's own search; none, so that the
    // working directory is never searched.
    static std::vector<std::string> getDefaultSearchDirectories();
    // "lib" + name + ".so", which the system loader resolves, then the same file in each
    // default search directory.
    static std::vector<std::string> getDefaultSearchPathsFor(std::string const& name);

private:
    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
};

}  // namespace quarn::filterChain
