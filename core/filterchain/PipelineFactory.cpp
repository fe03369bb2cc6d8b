/*
 * Keeps a table from type names to creator functions and makes pipelines by looking a name up in
 * it. A device type is first turned into such a name, so both ways of creating share one lookup.
 * One process-wide instance holds the table; registration locks it exclusively, while lookups
 * share the lock.
 */
#include "core/filterchain/PipelineFactory.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <fmt/format.h>

#include "core/filterchain/Pipeline.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/detail/LayerHooks.h"

namespace quarn::filterChain {

namespace {

char const* pipelineTypeNameFor(DeviceType deviceType) {
    switch (deviceType) {
        case DeviceType::gpuOpengl: return "GLPipeline";
        case DeviceType::gpuOpencl:
        case DeviceType::cpuOpencl: return "CLPipeline";
        default: return "Pipeline";
    }
}

}  // namespace

struct PipelineFactory::Impl {
    mutable std::shared_mutex mutex;
    std::map<std::string, Creator> pipelines;  // guarded by mutex
};

PipelineFactory& PipelineFactory::instance() {
    static PipelineFactory factory;
    return factory;
}

PipelineFactory::PipelineFactory() : Impl_(std::make_unique<Impl>()) {
    registerStatic("Pipeline", &GenericPipeline::create);
    // Receives *this because instance() may still be initialising its static here; calling
    // instance() again from this constructor would re-enter that initialisation.
    detail::registerGlPipeline(*this);
}

PipelineFactory::~PipelineFactory() = default;

bool PipelineFactory::registerStatic(char const* typeName, Creator creator) {
    if (typeName == nullptr || creator == nullptr) return false;
    bool added = false;
    {
        std::unique_lock lock(Impl_->mutex);
        // emplace leaves an existing entry untouched, so the first registration of a name wins.
        added = Impl_->pipelines.emplace(typeName, creator).second;
    }
    if (!added) {
        detail::logErrorLine(fmt::format(
            "[PipelineFactory::registerStatic]: A pipeline {} with that name is already registered", typeName));
    }
    return added;
}

Pipeline* PipelineFactory::create(char const* typeName, char const* name) const {
    if (typeName == nullptr) return nullptr;
    Creator creator = nullptr;
    {
        std::shared_lock lock(Impl_->mutex);
        auto const entry = Impl_->pipelines.find(typeName);
        if (entry != Impl_->pipelines.end()) creator = entry->second;
    }
    // The creator runs after the lock is released, so it may itself create or register pipelines
    // without deadlocking on the table.
    return creator != nullptr ? creator(name) : nullptr;
}

std::unique_ptr<Pipeline, FilterRelease> PipelineFactory::create(DeviceType deviceType, char const* name) const {
    return std::unique_ptr<Pipeline, FilterRelease>(create(pipelineTypeNameFor(deviceType), name));
}

}  // namespace quarn::filterChain
