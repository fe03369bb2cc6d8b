/*
 * Maps type names to creator functions and builds empty buffers through them. The single instance
 * fills itself on first use: the constructor registers the built-in creators, then loads the
 * plug-ins, whose creators come back through registerDynamic into a second table. Creation by
 * device first turns the device into a type name and then takes the same lookup. One shared mutex
 * guards both tables and the library list, while the loading of libraries runs outside it.
 */
#include "core/filterchain/BufferFactory.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/PluginLoader.h"
#include "core/filterchain/detail/LayerHooks.h"

namespace quarn::filterChain {

namespace {

using BufferCreators = std::map<std::string, BufferFactory::Creator>;

char const* bufferTypeNameFor(DeviceType deviceType) {
    switch (deviceType) {
        case DeviceType::undefined: return nullptr;
        case DeviceType::cpu: return "CPUBuffer";
        case DeviceType::gpuOpengl: return "GLBuffer";
        case DeviceType::gpuOpencl:
        case DeviceType::cpuOpencl: return "CLBuffer";
        case DeviceType::gpuCuda: return "CUDABuffer";
    }
    // Reached by values without a case, such as combined device flags.
    throw std::invalid_argument("Invalid DeviceType");
}

// The caller holds the exclusive lock. emplace leaves an existing entry alone, so the first
// registration of a name wins.
bool addBufferCreator(BufferCreators& creators, char const* typeName, BufferFactory::Creator creator) {
    if (typeName == nullptr || creator == nullptr) return false;
    return creators.emplace(typeName, creator).second;
}

}  // namespace

struct BufferFactory::Impl {
    // Creators are looked up under a shared lock and called after it is released.
    mutable std::shared_mutex mutex;
    BufferCreators staticBuffers;        // guarded by mutex
    BufferCreators dynamicBuffers;       // guarded by mutex
    std::vector<SharedLibrary> plugins;  // guarded by mutex; kept loaded for the factory's life
};

BufferFactory& BufferFactory::instance() {
    // The language runs this initialisation once, even when several threads make the first call
    // together.
    static BufferFactory factory;
    return factory;
}

BufferFactory::BufferFactory() : Impl_(std::make_unique<Impl>()) {
    registerStatic("CPUBuffer", &CPUBuffer::create);
    // Passes this factory along, since a call of instance() from here would re-enter an
    // initialisation that is still running.
    detail::registerGlBuffer(*this);
    loadPlugins(nullptr);
}

BufferFactory::~BufferFactory() {
    // Plug-ins unload last loaded first; the tables go after them.
    while (!Impl_->plugins.empty()) Impl_->plugins.pop_back();
}

bool BufferFactory::registerStatic(char const* typeName, Creator creator) {
    std::unique_lock lock(Impl_->mutex);
    return addBufferCreator(Impl_->staticBuffers, typeName, creator);
}

bool BufferFactory::registerDynamic(char const* typeName, Creator creator) {
    std::unique_lock lock(Impl_->mutex);
    return addBufferCreator(Impl_->dynamicBuffers, typeName, creator);
}

Buffer* BufferFactory::create(char const* typeName) const {
    if (typeName == nullptr) return nullptr;
    Creator creator = nullptr;
    {
        std::shared_lock lock(Impl_->mutex);
        // The built-in table is searched first, so a plug-in that registers "CPUBuffer" does not
        // replace the built-in creator.
        for (auto const* table : {&Impl_->staticBuffers, &Impl_->dynamicBuffers}) {
            auto const entry = table->find(typeName);
            if (entry != table->end()) {
                creator = entry->second;
                break;
            }
        }
    }
    return creator != nullptr ? creator() : nullptr;
}

std::unique_ptr<Buffer> BufferFactory::create(DeviceType deviceType) const {
    char const* typeName = bufferTypeNameFor(deviceType);
    if (typeName == nullptr) return {};
    return std::unique_ptr<Buffer>(create(typeName));
}

void BufferFactory::loadPlugins(char const* directory) {
    // Must run without the lock: the callback locks the mutex in registerDynamic, and a
    // std::shared_mutex cannot be locked twice by one thread.
    auto libraries = loadPluginLibraries(directory, PluginKind::buffer, [this](char const* name, void (*creator)()) {
        (void)registerDynamic(name, reinterpret_cast<Creator>(creator));
    });
    std::unique_lock lock(Impl_->mutex);
    // The registered creators point into the code of these libraries, so the handles have to
    // outlast every lookup.
    for (auto& library : libraries) Impl_->plugins.push_back(std::move(library));
}

}  // namespace quarn::filterChain
