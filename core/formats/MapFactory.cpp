#include "core/formats/MapFactory.h"

#include <map>
#include <mutex>
#include <string>

#include "core/formats/Map.h"
#include "core/formats/alpha/Map_Alpha.h"

namespace quarn::formats {

// Registration and creation take the lock, so a late registration racing a creation cannot
// corrupt the map.
struct MapFactory::Impl {
    mutable std::mutex mutex;
    std::map<std::string, Creator> creators;  // guarded by mutex
};

MapFactory& MapFactory::instance() {
    static MapFactory factory;
    return factory;
}

MapFactory& MapFactory::Instance() { return instance(); }

// The alpha map is the one kind built in.
MapFactory::MapFactory() : Impl_(std::make_unique<Impl>()) { registerStatic("Map_Alpha", &alpha::Map_Alpha::create); }

MapFactory::~MapFactory() = default;

// A null name is refused rather than read as text.
bool MapFactory::registerStatic(char const* name, Creator creator) {
    if (name == nullptr) return false;
    std::scoped_lock lock(Impl_->mutex);
    return Impl_->creators.emplace(name, creator).second;
}

Map* MapFactory::create(char const* name) const {
    if (name == nullptr) return nullptr;
    Creator creator = nullptr;
    {
        std::scoped_lock lock(Impl_->mutex);
        auto const found = Impl_->creators.find(name);
        if (found == Impl_->creators.end()) return nullptr;
        creator = found->second;
    }
    // A name registered with a null creator makes nothing instead of calling through null.
    return creator != nullptr ? creator() : nullptr;
}

}  // namespace quarn::formats
