#pragma once

// Plug-in folders for the loader tests: copies of the test plug-ins the build makes (see
// core/filterchain/CMakeLists.txt), and a folder in which each plug-in whose code runs leaves
// a marker named after itself.

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::filterChain::test {

// The test plug-ins the build makes (see core/filterchain/CMakeLists.txt).
inline std::string builtPlugin(std::string const& name) { return std::string(CALVORA_TEST_PLUGIN_DIR) + "/lib" + name + ".so"; }

// A folder of plug-in files, copied from the built ones under the names a test needs, and a
// folder in which each plug-in that is loaded leaves a marker named after itself.
class PluginFolder {
public:
    PluginFolder() : markersVariable_("CALVORA_TEST_PLUGIN_MARKERS", markers_.path().c_str()) {}

    std::string const& path() const { return folder_.path(); }
    std::string file(std::string const& name) const { return folder_.file(name); }

    void copy(std::string const& plugin, std::string const& as) const {
        std::filesystem::copy_file(builtPlugin(plugin), folder_.file(as));
    }
    void write(std::string const& name, std::string const& text) const { std::ofstream(folder_.file(name)) << text; }

    // Whether the plug-in's code ever ran.
    bool ran(std::string const& plugin) const { return std::filesystem::exists(markers_.file(plugin)); }

private:
    quarn::testing::ScratchDirectory folder_;
    quarn::testing::ScratchDirectory markers_;
    quarn::testing::ScopedEnvironment markersVariable_;
};

}  // namespace quarn::filterChain::test
