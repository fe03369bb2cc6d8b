/*
 * Wraps dlopen, dlsym and dlclose in an owning object, and builds on it a holder that opens one
 * library from an ordered list of search paths. A SharedLibrary owns its handle through Impl,
 * whose destructor closes it, so moving the object moves the duty to unload. GlobalSharedLibrary
 * takes search paths only until its library is open; after that, changing them or loading again
 * throws. It can be opened explicitly with load or loadFrom, or on demand by fetch.
 */
#include "core/filterchain/SharedLibrary.h"

#include <dlfcn.h>

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/utilities/FileSystem.h"
#include "core/utilities/Paths.h"

namespace quarn::filterChain {

namespace {

int loaderFlags(SharedLibrary::Binding binding) {
    // RTLD_NOW resolves every symbol at once, so a library with an unresolved one fails in dlopen
    // rather than at a later call. The lazy global form puts off function lookups until first use
    // and offers the library's symbols to libraries loaded after it.
    return binding == SharedLibrary::Binding::lazyGlobal ? (RTLD_LAZY | RTLD_GLOBAL) : RTLD_NOW;
}

// {"a", "b"}: the list as the library's messages print it.
std::string quotedList(std::vector<std::string> const& items) {
    std::string text = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) text += ", ";
        text += '"';
        text += items[i];
        text += '"';
    }
    return text + "}";
}

}  // namespace

// Owns one dlopen handle. Copying is deleted because two owners would each call dlclose for a
// single dlopen.
struct SharedLibrary::Impl {
    explicit Impl(std::string path) : name(std::move(path)) {}
    ~Impl() {
        if (handle != nullptr) ::dlclose(handle);
    }
    Impl(Impl const&) = delete;
    Impl& operator=(Impl const&) = delete;

    // Stays null when dlopen fails; the destructor then has nothing to close.
    void* handle = nullptr;
    std::string name;
};

SharedLibrary::SharedLibrary() = default;

SharedLibrary::SharedLibrary(char const* path) {
    if (path != nullptr) load(std::string(path), Binding::immediate);
}

SharedLibrary::SharedLibrary(std::string const& path) { load(path, Binding::immediate); }

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept = default;

// The argument is taken by value, so it already owns its library before this object's previous one
// is let go.
SharedLibrary& SharedLibrary::operator=(SharedLibrary other) noexcept {
    Impl_ = std::move(other.Impl_);
    return *this;
}

SharedLibrary::~SharedLibrary() = default;

bool SharedLibrary::load(char const* path, Binding binding) {
    if (path == nullptr) return false;
    return load(std::string(path), binding);
}

bool SharedLibrary::load(std::string const& path, Binding binding) {
    // Replacing Impl_ lets go of the library held before, and this happens before the new one is
    // opened. A failed load therefore leaves the object unloaded, yet getName still returns the
    // path that was tried.
    Impl_ = std::make_unique<Impl>(path);
    Impl_->handle = ::dlopen(path.c_str(), loaderFlags(binding));
    return Impl_->handle != nullptr;
}

bool SharedLibrary::isLoaded() const { return Impl_ && Impl_->handle != nullptr; }

// The pointer refers to text inside Impl, so it is valid only until the next load, free,
// assignment or destruction.
char const* SharedLibrary::getName() const { return Impl_ ? Impl_->name.c_str() : ""; }

void SharedLibrary::free() { Impl_ = nullptr; }

void* SharedLibrary::getSymbol(char const* name) const {
    // Null also comes back for a symbol that dlsym can't find. A found address is usable only
    // while the library stays loaded.
    if (!isLoaded() || name == nullptr) return nullptr;
    (void)::dlerror();
    return ::dlsym(Impl_->handle, name);
}

char const* SharedLibrary::getFilePrefix() { return "lib"; }

char const* SharedLibrary::getFileExtension() { return ".so"; }

std::vector<SharedLibrary> SharedLibrary::loadFromDirectory(char const* directory) {
    if (directory == nullptr) return {};
    return loadFromDirectory(std::string(directory));
}

std::vector<SharedLibrary> SharedLibrary::loadFromDirectory(std::string const& directory) {
    std::vector<SharedLibrary> libraries;
    auto listing = filesystem::getFilesInDirectory(filesystem::toPath(directory));
    if (listing.error()) return libraries;
    for (auto const& entry : listing.value()) {
        if (filesystem::toUtf8(filesystem::getFileExtension(entry.name)) != getFileExtension()) continue;
        SharedLibrary library(entry.path);
        // Libraries that fail to open are dropped here; the rest stay loaded for as long as the
        // caller keeps the returned objects.
        if (library.isLoaded()) libraries.push_back(std::move(library));
    }
    return libraries;
}

struct GlobalSharedLibrary::Impl_ {
    // The search paths in order; true at the first that opens.
    bool tryLoad() {
        for (auto const& path : searchPaths) {
            // Each attempt replaces the one before it. If all fail, or the list is empty, the
            // library stays unloaded, so paths can still be added and the search repeated.
            if (library.load(path, SharedLibrary::Binding::lazyGlobal)) return true;
        }
        return false;
    }

    SharedLibrary library;
    std::vector<std::string> searchPaths;
};

GlobalSharedLibrary::GlobalSharedLibrary() : impl_(std::make_unique<Impl_>()) {}

GlobalSharedLibrary::GlobalSharedLibrary(std::vector<std::string> searchPaths) : GlobalSharedLibrary() {
    impl_->searchPaths = std::move(searchPaths);
}

GlobalSharedLibrary::~GlobalSharedLibrary() = default;

void GlobalSharedLibrary::prependSearchPath(std::string const& path) {
    if (impl_->library.isLoaded()) {
        throw std::logic_error(
            "Library has already been loaded - search paths should be prepended before first usage");
    }
    // Later calls go in front of earlier ones: prepending "a" and then "b" gives the order b, a.
    impl_->searchPaths.insert(impl_->searchPaths.begin(), path);
}

void GlobalSharedLibrary::appendSearchPath(std::string const& path) {
    if (impl_->library.isLoaded()) {
        throw std::logic_error(
            "Library has already been loaded - search paths should be appended before first usage");
    }
    impl_->searchPaths.push_back(path);
}

std::vector<std::string> GlobalSharedLibrary::getSearchPaths() const { return impl_->searchPaths; }

bool GlobalSharedLibrary::load() {
    if (impl_->library.isLoaded()) throw std::logic_error("Library has already been loaded");
    // Failure is reported by exception, so a normal return is always true.
    if (impl_->tryLoad()) return true;
    throw std::runtime_error(
        fmt::format("Could not load library from any of the search paths: {}", quotedList(impl_->searchPaths)));
}

bool GlobalSharedLibrary::loadFrom(std::string const& path) {
    if (impl_->library.isLoaded()) throw std::logic_error("Library has already been loaded");
    // Opens just this path; the search list is neither consulted nor changed.
    if (impl_->library.load(path, SharedLibrary::Binding::lazyGlobal)) return true;
    throw std::runtime_error("Could not load library " + path);
}

SharedLibrary& GlobalSharedLibrary::fetch() {
    // Unlike load, this doesn't throw when no path opens: the caller gets an unloaded library and
    // should test isLoaded. The next fetch searches again.
    if (!impl_->library.isLoaded()) impl_->tryLoad();
    return impl_->library;
}

std::vector<std::string> GlobalSharedLibrary::getDefaultSearchDirectories() { return {}; }

std::vector<std::string> GlobalSharedLibrary::getDefaultSearchPathsFor(std::string const& name) {
    std::string const file = std::string(SharedLibrary::getFilePrefix()) + name + SharedLibrary::getFileExtension();
    // For the name "foo" this is "libfoo.so". Having no slash, it makes dlopen use the system's
    // own library search. With the empty directory list above, it is the sole entry.
    std::vector<std::string> paths{file};
    for (auto const& directory : getDefaultSearchDirectories()) {
        paths.push_back(filesystem::enforceEndingSlash(directory) + file);
    }
    return paths;
}

}  // namespace quarn::filterChain
