#pragma once

// The process-wide registry through which filters are created by interface name and device.
// A type name is an interface name, optionally preceded by a device prefix: "CPU", "GL", "CL"
// or "CUDA" (tested in that order, also when the prefix belongs to the interface's own name).
// Device undefined marks a generic filter, which serves every device.
//
// Built on first use with the built-in filters, then the plug-ins of the "plugins" folder in the
// program's folder and of the configured plug-in folders. Registration after start-up is safe
// beside concurrent creation.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "quarn/tools/EnumFlags.h"
#include "quarn/tools/PropagateConst.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quarn::filterChain {

namespace detail {
// (device, interface name) of a type name: the factory's split, open to its tests only.
std::pair<DeviceType, std::string> splitFilterTypeName(std::string const& typeName);
}  // namespace detail

class FilterFactory {
public:
    // Returns a new filter owned by the caller, or null.
    using Creator = Filter* (*)();

    static FilterFactory& instance();

    ~FilterFactory();
    FilterFactory(FilterFactory const&) = delete;
    FilterFactory& operator=(FilterFactory const&) = delete;

    // Adds the creator under the split type name: the built-in table and the plug-in table.
    // false, silently, when that name already has a creator for that device, or for a null
    // name or creator.
    bool registerStatic(char const* typeName, Creator creator);
    bool registerDynamic(char const* typeName, Creator creator);

    // The filter registered for exactly this device, else the generic one, built-ins before
    // plug-ins (cpuOpencl is looked up as gpuOpencl); named name when that is not null. Empty
    // when nothing applies or interfaceName is null.
    FilterPtr create(DeviceType deviceType, char const* interfaceName, char const* name) const;
    // The same after splitting the type name; the caller releases the result.
    Filter* create(char const* typeName, char const* name) const;
    // The filter of T's interface, empty when the created filter is not a T.
    template <typename T>
    std::unique_ptr<T, FilterRelease> create(DeviceType deviceType, char const* name) const;

    // Every interface name of the built-in table in byte order, then of the plug-in table.
    std::vector<std::string> listFilters() const;
    // The devices registered under exactly this interface name (generic entries add nothing).
    EnumFlags<DeviceType> getSupportedDeviceTypes(char const* interfaceName) const;

    // Registers the filter plug-ins of a plug-in folder: the program's "plugins" folder or a
    // configured one (null: the program's "plugins" folder first, then every configured folder).
    void loadPlugins(char const* directory);
    // The built-in registrations; called once by the constructor.
    void loadStaticPlugins();

private:
    FilterFactory();

    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
};

template <typename T>
std::unique_ptr<T, FilterRelease> FilterFactory::create(DeviceType deviceType, char const* name) const {
    FilterPtr filter = create(deviceType, T::getInterfaceName(), name);
    auto* typed = dynamic_cast<T*>(filter.get());
    if (typed == nullptr) return {};
    (void)filter.release();
    return std::unique_ptr<T, FilterRelease>(typed);
}

}  // namespace quarn::filterChain
