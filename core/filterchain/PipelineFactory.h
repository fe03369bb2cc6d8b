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

    // Builds a whole pipeline from a JSON description with the root key "pipeline": the
    // pipeline, its filters (created by the filter factory, plug-ins loaded only from configured
    // folders), their parameters, the pipeline's own pins and the connections. The caller owns
    // the result and ends it through release(). The whole text is checked first: a description
    // whose members lack or have the wrong JSON kind is refused with std::invalid_argument naming
    // the member ("pipeline.filters[2].parameters[0].type: expected an integer") before anything
    // is created. Null text: std::invalid_argument "input data is null"; malformed JSON:
    // std::runtime_error "Failed to parse the input string with error: <message>"; no
    // "pipeline": std::invalid_argument "No pipeline node exists"; a class the factories cannot
    // create, a missing filter or pin, or a refused connection: std::runtime_error, after
    // everything created has been released. A description is trusted like code: an
    // ExportFilter in it writes wherever the process may write.
    Pipeline* createFromJSON(char const* json) const;

private:
    PipelineFactory();

    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

}  // namespace quarn::filterChain
