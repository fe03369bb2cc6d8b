#include "core/formats/FormatFactory.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "core/formats/Format.h"
#include "core/formats/alpha/Format_Alpha.h"
#include "core/formats/alpha/RootDirectory.h"
#include "core/image/SystemInit.h"

namespace quarn::formats {

// Registration and creation take the lock, so a late registration racing a creation cannot
// corrupt the map; callers still register before concurrent use.
struct FormatFactory::Impl {
    mutable std::mutex mutex;
    std::string defaultName;                  // guarded by mutex
    std::map<std::string, Creator> creators;  // guarded by mutex
};

FormatFactory& FormatFactory::instance() {
    static FormatFactory factory;
    return factory;
}

// The alpha format is the one kind built in, and so the default.
FormatFactory::FormatFactory() : Impl_(std::make_unique<Impl>()) {
    image::SystemInit::instance();
    registerStatic<alpha::Format_Alpha>();
}

FormatFactory::~FormatFactory() = default;

FormatFactory::Creator FormatFactory::registerStatic(std::string const& name, Creator creator) {
    if (name.empty()) throw std::invalid_argument("name must not be empty");
    std::scoped_lock lock(Impl_->mutex);
    if (Impl_->defaultName.empty()) Impl_->defaultName = name;
    Creator& entry = Impl_->creators[name];
    return std::exchange(entry, std::move(creator));
}

std::unique_ptr<Format> FormatFactory::create(std::string const& name) const {
    Creator creator;
    {
        std::scoped_lock lock(Impl_->mutex);
        auto const found = Impl_->creators.find(name);
        if (found == Impl_->creators.end()) return nullptr;
        creator = found->second;
    }
    return creator();
}

std::unique_ptr<Format> FormatFactory::createDefault() const {
    Creator creator;
    {
        std::scoped_lock lock(Impl_->mutex);
        auto const found = Impl_->creators.find(Impl_->defaultName);
        if (found == Impl_->creators.end()) throw std::logic_error("Could not create Format");
        creator = found->second;
    }
    // Called as create calls it: an empty creator throws std::bad_function_call.
    std::unique_ptr<Format> format = creator();
    if (!format) throw std::logic_error("Could not create Format");
    return format;
}

void FormatFactory::setFormatsGlobalSystemPath(std::string const& path) { alpha::Format_Alpha::init(path.c_str()); }

}  // namespace quarn::formats
