#pragma once

// The process-wide factory of maps by name.

#include "quarn/tools/PropagateConst.h"

#include <memory>

namespace quarn::formats {

class Map;

class MapFactory {
public:
    // Makes a new map owned by the caller.
    using Creator = Map* (*)();

    // Both give the one factory, made on first use.
    static MapFactory& instance();
    static MapFactory& Instance();

    ~MapFactory();
    MapFactory(MapFactory const&) = delete;
    MapFactory& operator=(MapFactory const&) = delete;

    // Adds the name and returns true; a name already present keeps its creator (false).
    bool registerStatic(char const* name, Creator creator);
    // A new map of the named kind, owned by the caller; null for an unknown name.
    Map* create(char const* name) const;

private:
    MapFactory();

    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

}  // namespace quarn::formats
