#pragma once

// Creates empty buffers by type name or by device type: "CPUBuffer" and "GLBuffer" are built
// in; plug-ins of the buffer kind, from the "plugins" folder in the program's folder and from
// the configured plug-in folders, add more. Registration is safe beside concurrent creation.

#include "core/filterchain/Enumerations.h"
#include "quarn/tools/PropagateConst.h"

#include <memory>

namespace quarn::filterChain {

class Buffer;

class BufferFactory {
public:
    // Returns a new, empty buffer owned by the caller, or null.
    using Creator = Buffer* (*)();

    static BufferFactory& instance();

    ~BufferFactory();
    BufferFactory(BufferFactory const&) = delete;
    BufferFactory& operator=(BufferFactory const&) = delete;

    // false, with no change, when the name is already registered in that table (or for a
    // null name or creator).
    bool registerStatic(char const* typeName, Creator creator);
    bool registerDynamic(char const* typeName, Creator creator);

    // The built-in creator of that name, else the dynamic one; null when neither has it.
    Buffer* create(char const* typeName) const;
    // By device: cpu "CPUBuffer", gpuOpengl "GLBuffer", gpuOpencl and cpuOpencl "CLBuffer",
    // gpuCuda "CUDABuffer"; undefined gives empty. Any other value throws
    // std::invalid_argument "Invalid DeviceType".
    std::unique_ptr<Buffer> create(DeviceType deviceType) const;

    // Registers the buffer plug-ins of a plug-in folder: the program's "plugins" folder or a
    // configured one (null: the program's "plugins" folder first, then every configured folder).
    void loadPlugins(char const* directory);

private:
    BufferFactory();

    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

}  // namespace quarn::filterChain
