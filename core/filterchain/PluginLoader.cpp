/*
 * Finds plug-in libraries in a fixed set of folders and hands each usable descriptor to the
 * caller's registration callback. The configured list is process-wide state behind one mutex, and
 * readers take a copy of it, so no lock is held while libraries open or callbacks run. A load by
 * name first passes the folder check, while a load with null walks the default folder and then the
 * copied list. Every path is brought to one normal form before it is compared or stored.
 */
#include "core/filterchain/PluginLoader.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/filterchain/detail/ErrorLog.h"
#include "core/utilities/FileSystem.h"
#include "core/utilities/Paths.h"

namespace quarn::filterChain {

namespace {

constexpr char loadSignature[] =
    "std::vector<quarn::filterChain::SharedLibrary> quarn::filterChain::loadPluginLibraries(const char *, "
    "quarn::filterChain::PluginKind, const quarn::filterChain::PluginRegistration &)";

constexpr char exportsSymbol[] = "exports";

// The form in which folders are compared: lexically normal, without a trailing separator.
std::string normalFolder(std::string const& directory) {
    // Purely textual: "/opt/x/../plugins/" becomes "/opt/plugins/" and then "/opt/plugins".
    // Symbolic links are not resolved, so two names of one folder stay different. The size test
    // keeps the root "/" from shrinking to an empty string.
    std::string normal = std::filesystem::path(directory).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

struct PluginFolders {
    std::mutex mutex;
    std::vector<std::string> folders;  // guarded by mutex; normal forms
};

PluginFolders& pluginFolders() {
    // Built on the first call, so it is ready even if another static initializer asks for it.
    static PluginFolders folders;
    return folders;
}

// The folder loaded by default: "plugins" in the program's folder, installed with it.
std::string defaultPluginFolder() {
    return normalFolder(filesystem::join(filesystem::getExecutableDirectory(), "plugins"));
}

// Whether the descriptor is usable for the kind.
bool isUsable(PluginDescriptor const& descriptor, PluginKind kind) {
    return descriptor.version == 1 && descriptor.name != nullptr && descriptor.creator != nullptr &&
           descriptor.kind == kind;
}

void loadFolder(std::string const& folder, PluginKind kind, PluginRegistration const& registerPlugin,
                std::vector<SharedLibrary>& loaded) {
    auto listing = filesystem::getFilesInDirectory(filesystem::toPath(folder));
    if (listing.error()) return;  // a missing folder holds no plug-ins
    for (auto const& entry : listing.value()) {
        if (filesystem::toUtf8(filesystem::getFileExtension(entry.name)) != SharedLibrary::getFileExtension()) {
            continue;
        }
        // Files that do not open or carry no usable descriptor are skipped without a message
        // (and unloaded as the library leaves scope).
        SharedLibrary library(entry.path);
        if (!library.isLoaded()) continue;
        auto const* descriptor = static_cast<PluginDescriptor const*>(library.getSymbol(exportsSymbol));
        if (descriptor == nullptr || !isUsable(*descriptor, kind)) continue;
        registerPlugin(descriptor->name, descriptor->creator);
        // The move leaves the local object empty, so its destructor closes nothing and the
        // registered creator stays callable through the vector's entry.
        loaded.push_back(std::move(library));
    }
}

}  // namespace

void setPluginDirectories(std::vector<std::string> directories) {
    // Works on the function's own copy and before the lock, so a relative or empty entry throws
    // while the shared list is still untouched. Storing the normal form is what lets
    // isPluginDirectory compare with plain equality.
    for (auto& directory : directories) {
        if (!std::filesystem::path(directory).is_absolute()) {
            throw std::invalid_argument("Plug-in folders must be absolute paths: " + directory);
        }
        directory = normalFolder(directory);
    }
    auto& folders = pluginFolders();
    std::scoped_lock lock(folders.mutex);
    folders.folders = std::move(directories);
}

std::vector<std::string> getPluginDirectories() {
    auto& folders = pluginFolders();
    std::scoped_lock lock(folders.mutex);
    // The copy is made before the lock is released.
    return folders.folders;
}

bool isPluginDirectory(std::string const& directory) {
    auto const folders = getPluginDirectories();
    std::string const normal = normalFolder(directory);
    return normal == defaultPluginFolder() || std::find(folders.begin(), folders.end(), normal) != folders.end();
}

std::vector<SharedLibrary> loadPluginLibraries(char const* directory, PluginKind kind,
                                               PluginRegistration const& registerPlugin) {
    std::vector<SharedLibrary> loaded;
    if (directory == nullptr) {
        std::string const defaultFolder = defaultPluginFolder();
        loadFolder(defaultFolder, kind, registerPlugin, loaded);
        for (auto const& folder : getPluginDirectories()) {
            // The default folder may also be on the list; skipping it here keeps its plug-ins from
            // being registered twice.
            if (folder != defaultFolder) loadFolder(folder, kind, registerPlugin, loaded);
        }
        return loaded;
    }
    std::string const folder = filesystem::toPath(std::string(directory));
    // The check comes before any file is opened, because opening a library already runs its
    // initializers.
    if (!isPluginDirectory(folder)) {
        detail::logError(loadSignature,
                         fmt::format("Plug-in folder \"{}\" is not configured; nothing was loaded from it", folder));
        return loaded;
    }
    loadFolder(normalFolder(folder), kind, registerPlugin, loaded);
    return loaded;
}

}  // namespace quarn::filterChain
