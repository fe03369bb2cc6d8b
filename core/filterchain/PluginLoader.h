#pragma once

// Plug-ins: libraries that export a descriptor under the symbol "exports", naming a type and
// a creator that the filter factory or the buffer factory registers.
//
// Plug-ins load from the "plugins" folder in the program's folder and from the folders the
// application configures: a process-wide list of absolute folders, empty by default. A named
// folder that is neither opens nothing.

#include "core/filterchain/SharedLibrary.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quarn::filterChain {

// What a descriptor creates; each factory registers only its own kind.
enum class PluginKind : std::uint32_t {
    filter = 1,  // the creator returns a new Filter*
    buffer = 2,  // the creator returns a new Buffer*
};

// The descriptor a plug-in exports as extern "C" under the name "exports" (64-bit pointers).
struct PluginDescriptor {
    std::int32_t version;         // must be 1
    PluginKind kind;              // what the creator makes
    std::uint8_t reserved0[8];
    char const* name;             // the type name to register, zero-terminated
    std::uint8_t reserved1[16];
    void (*creator)();            // returns a new object of the kind; cast back before calling
};

static_assert(offsetof(PluginDescriptor, version) == 0);
static_assert(offsetof(PluginDescriptor, kind) == 4);
static_assert(offsetof(PluginDescriptor, name) == 16);
static_assert(offsetof(PluginDescriptor, creator) == 40);
static_assert(sizeof(PluginDescriptor) == 48);

// Replaces the list of plug-in folders. Every entry must be absolute
// (std::invalid_argument otherwise; the list then stays as it was).
void setPluginDirectories(std::vector<std::string> directories);
std::vector<std::string> getPluginDirectories();
// Whether the folder is the default one or on the list (compared in lexically normal form).
bool isPluginDirectory(std::string const& directory);

// Receives the name and creator of each valid descriptor of the requested kind.
using PluginRegistration = std::function<void(char const* name, void (*creator)())>;

// Loads the plug-ins of one configured folder, or for null of the default folder and then every
// configured folder. The files taken end in exactly ".so". A file that does not open, lacks
// "exports", has another version than 1, a null name or creator, or another kind, is skipped
// without a message and unloaded. Returns the libraries whose descriptors
// were handed to registerPlugin; they must stay loaded while their creators may be called.
std::vector<SharedLibrary> loadPluginLibraries(char const* directory, PluginKind kind,
                                               PluginRegistration const& registerPlugin);

}  // namespace quarn::filterChain
