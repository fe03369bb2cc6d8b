#pragma once

// Creates pipelines by type name or by device type: "Pipeline" (the generic pipeline) and
// "GLPipeline" are built in. Registration is safe beside concurrent creation.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "quarn/tools/PropagateConst.h"

#include <memory>

namespace quarn::filterChain {

class Pipeline;

class PipelineFactory {
public:
    // Takes the new pipeline's name; returns a pipeline owned by the caller (ended through
    // release()), or null.
    using Creator = Pipeline* (*)(char const*);

    static PipelineFactory& instance();

    ~PipelineFactory();
    PipelineFactory(PipelineFactory const&) = delete;
    PipelineFactory& operator=(PipelineFactory const&) = delete;

    // false for a name already registered, logged as "[PipelineFactory::registerStatic]: A
    // pipeline <name> with that name is already registered" (and, silently, for a null name
    // or creator).
    bool registerStatic(char const* typeName, Creator creator);

    // The pipeline of that type, named name; null when the type is not registered.
    Pipeline* create(char const* typeName, char const* name) const;
    // By device: gpuOpengl "GLPipeline", gpuOpencl and cpuOpencl "CLPipeline", every other
    // value "Pipeline".
    std::unique_ptr<Pipeline, FilterRelease> create(DeviceType deviceType, char const* name) const;

private:
    PipelineFactory();

    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

}  // namespace quarn::filterChain
