#include "core/filterchain/FilterFactory.h"

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include "core/filterchain/PluginLoader.h"
#include "core/filterchain/detail/LayerHooks.h"

namespace quarn::filterChain {

namespace {

using DeviceCreators = std::map<DeviceType, FilterFactory::Creator>;
// Looked up by the caller's text as it is: no string is made for a lookup.
using FilterTable = std::map<std::string, DeviceCreators, std::less<>>;

struct DevicePrefix {
    char const* prefix;
    DeviceType device;
};

constexpr DevicePrefix devicePrefixes[] = {
    {"CPU", DeviceType::cpu},
    {"GL", DeviceType::gpuOpengl},
    {"CL", DeviceType::gpuOpencl},
    {"CUDA", DeviceType::gpuCuda},
};

bool registerFilter(FilterTable& table, DeviceType device, std::string const& interfaceName,
                    FilterFactory::Creator creator) {
    return table[interfaceName].emplace(device, creator).second;
}

// The creator for exactly the device, else the generic one, else null.
FilterFactory::Creator findCreator(FilterTable const& table, DeviceType device, char const* interfaceName) {
    auto const entry = table.find(std::string_view(interfaceName));
    if (entry == table.end()) return nullptr;
    auto const& creators = entry->second;
    if (auto const exact = creators.find(device); exact != creators.end()) return exact->second;
    if (auto const generic = creators.find(DeviceType::undefined); generic != creators.end()) return generic->second;
    return nullptr;
}

void appendDeviceTypesFrom(EnumFlags<DeviceType>& devices, char const* interfaceName, FilterTable const& table) {
    auto const entry = table.find(std::string_view(interfaceName));
    if (entry == table.end()) return;
    for (auto const& [device, creator] : entry->second) devices |= device;
}

}  // namespace

namespace detail {

std::pair<DeviceType, std::string> splitFilterTypeName(std::string const& typeName) {
    for (auto const& [prefix, device] : devicePrefixes) {
        std::size_t const length = std::strlen(prefix);
        if (typeName.compare(0, length, prefix) == 0) return {device, typeName.substr(length)};
    }
    return {DeviceType::undefined, typeName};
}

}  // namespace detail

struct FilterFactory::Impl_ {
    // The first device prefix the type name begins with gives the device and the rest the
    // interface name; without one, the generic device and the whole name.
    static std::pair<DeviceType, std::string> splitFilterTypeName(std::string const& typeName) {
        return detail::splitFilterTypeName(typeName);
    }

    // Splits the type name into its device and interface name, then registers under them.
    static bool registerFilter(FilterTable& table, std::string const& typeName, FilterFactory::Creator creator) {
        auto const [device, interfaceName] = splitFilterTypeName(typeName);
        return quarn::filterChain::registerFilter(table, device, interfaceName, creator);
    }

    // The filter of the table's creator for exactly the device, else its generic one; empty
    // when it has neither or the creator gives null. The creator is looked up under the
    // shared lock and called after it is released, so that a creator may use the factory.
    FilterPtr tryCreate(FilterTable const& table, DeviceType device, char const* interfaceName) const {
        if (device == DeviceType::cpuOpencl) device = DeviceType::gpuOpencl;
        FilterFactory::Creator creator = nullptr;
        {
            std::shared_lock lock(mutex);
            creator = findCreator(table, device, interfaceName);
        }
        return FilterPtr(creator != nullptr ? creator() : nullptr);
    }

    mutable std::shared_mutex mutex;
    FilterTable staticFilters;   // guarded by mutex
    FilterTable dynamicFilters;  // guarded by mutex
    std::vector<SharedLibrary> plugins;  // guarded by mutex; kept loaded for the factory's life
};

FilterFactory& FilterFactory::instance() {
    static FilterFactory factory;
    return factory;
}

FilterFactory::FilterFactory() : impl_(std::make_unique<Impl_>()) {
    loadStaticPlugins();
    loadPlugins(nullptr);
}

FilterFactory::~FilterFactory() {
    // Plug-ins unload last loaded first; the tables go after them.
    while (!impl_->plugins.empty()) impl_->plugins.pop_back();
}

bool FilterFactory::registerStatic(char const* typeName, Creator creator) {
    if (typeName == nullptr || creator == nullptr) return false;
    std::unique_lock lock(impl_->mutex);
    return Impl_::registerFilter(impl_->staticFilters, typeName, creator);
}

bool FilterFactory::registerDynamic(char const* typeName, Creator creator) {
    if (typeName == nullptr || creator == nullptr) return false;
    std::unique_lock lock(impl_->mutex);
    return Impl_::registerFilter(impl_->dynamicFilters, typeName, creator);
}

FilterPtr FilterFactory::create(DeviceType deviceType, char const* interfaceName, char const* name) const {
    if (interfaceName == nullptr) return {};
    if (deviceType == DeviceType::cpuOpencl) deviceType = DeviceType::gpuOpencl;
    FilterPtr filter = impl_->tryCreate(impl_->staticFilters, deviceType, interfaceName);
    if (!filter) filter = impl_->tryCreate(impl_->dynamicFilters, deviceType, interfaceName);
    if (filter && name != nullptr) filter->setName(name);
    return filter;
}

Filter* FilterFactory::create(char const* typeName, char const* name) const {
    if (typeName == nullptr) return nullptr;
    auto const [device, interfaceName] = Impl_::splitFilterTypeName(typeName);
    return create(device, interfaceName.c_str(), name).release();
}

std::vector<std::string> FilterFactory::listFilters() const {
    std::shared_lock lock(impl_->mutex);
    std::vector<std::string> names;
    for (auto const* table : {&impl_->staticFilters, &impl_->dynamicFilters}) {
        for (auto const& entry : *table) names.push_back(entry.first);
    }
    return names;
}

EnumFlags<DeviceType> FilterFactory::getSupportedDeviceTypes(char const* interfaceName) const {
    EnumFlags<DeviceType> devices;
    if (interfaceName == nullptr) return devices;
    std::shared_lock lock(impl_->mutex);
    appendDeviceTypesFrom(devices, interfaceName, impl_->staticFilters);
    appendDeviceTypesFrom(devices, interfaceName, impl_->dynamicFilters);
    return devices;
}

void FilterFactory::loadPlugins(char const* directory) {
    auto libraries = loadPluginLibraries(directory, PluginKind::filter, [this](char const* name, void (*creator)()) {
        (void)registerDynamic(name, reinterpret_cast<Creator>(creator));
    });
    std::unique_lock lock(impl_->mutex);
    for (auto& library : libraries) impl_->plugins.push_back(std::move(library));
}

void FilterFactory::loadStaticPlugins() {
    // The built-in filters, in the order of the system's built-in table: generic, CPU, OpenGL ES.
    detail::registerGenericFilters(*this);
    detail::registerCpuFilters(*this);
    detail::registerGlFilters(*this);
}

}  // namespace quarn::filterChain
