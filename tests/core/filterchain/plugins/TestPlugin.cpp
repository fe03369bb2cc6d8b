// A plug-in for the loader tests, built as several libraries that differ by compile
// definitions:
//   PLUGIN_ID           the library's tag, written into a marker file when it is loaded
//   PLUGIN_NAME         the type name ("CPUTestFilter" unless given; NULL for none)
//   PLUGIN_VERSION      the descriptor's version (1 unless given)
//   PLUGIN_KIND         1 (filter, the default) or 2 (buffer)
//   PLUGIN_NO_EXPORTS   no "exports" symbol at all
//   PLUGIN_NULL_CREATOR a descriptor without a creator
// When CALVORA_TEST_PLUGIN_MARKERS names a folder, loading the library creates the file
// <folder>/<PLUGIN_ID> there, so a test can tell whether the library's code ever ran.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/PluginLoader.h"

#ifndef PLUGIN_NAME
#define PLUGIN_NAME "CPUTestFilter"
#endif
#ifndef PLUGIN_VERSION
#define PLUGIN_VERSION 1
#endif
#ifndef PLUGIN_KIND
#define PLUGIN_KIND 1
#endif

namespace {

using quarn::filterChain::Filter;

// A CPU filter that passes its input on.
class TestFilter : public virtual Filter {
public:
    TestFilter() {
        setName("CPUTestFilter");
        input_ = addInputPin("input", this, {}, {}, {});
        output_ = addOutputPin("output", this, {}, {}, {});
    }
    quarn::filterChain::DeviceType getDeviceType() const override { return quarn::filterChain::DeviceType::cpu; }
    char const* getDescription() const override { return "A filter from a test plug-in"; }
    void release() override { delete this; }

protected:
    quarn::filterChain::FilterResult updateImpl(quarn::filterChain::Object const& object,
                                                quarn::filterChain::InputPin const&) override {
        return output_->deliver(object);
    }

private:
    quarn::filterChain::InputPin* input_;
    quarn::filterChain::OutputPin* output_;
};

[[maybe_unused]] Filter* createFilter() { return new TestFilter(); }

[[maybe_unused]] quarn::filterChain::Buffer* createBuffer() { return new quarn::filterChain::CPUBuffer(); }

__attribute__((constructor)) void markLoaded() {
    char const* folder = std::getenv("CALVORA_TEST_PLUGIN_MARKERS");
    if (folder == nullptr) return;
    std::string const path = std::string(folder) + "/" + PLUGIN_ID;
    if (std::FILE* file = std::fopen(path.c_str(), "w")) std::fclose(file);
}

}  // namespace

#ifndef PLUGIN_NO_EXPORTS
extern "C" __attribute__((visibility("default"))) quarn::filterChain::PluginDescriptor const exports = {
    PLUGIN_VERSION,
    static_cast<quarn::filterChain::PluginKind>(PLUGIN_KIND),
    {},
    PLUGIN_NAME,
    {},
#ifdef PLUGIN_NULL_CREATOR
    nullptr,
#elif PLUGIN_KIND == 2
    reinterpret_cast<void (*)()>(&createBuffer),
#else
    reinterpret_cast<void (*)()>(&createFilter),
#endif
};
#endif
