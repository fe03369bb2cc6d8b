/*
 * Keeps one path and hands it to the format factory at construction and after each change.
 */
#include "core/image/SystemInit.h"

#include <utility>

#include "core/formats/FormatFactory.h"
#include "core/utilities/Paths.h"

namespace quarn::image {

SystemInit& SystemInit::instance() {
    static SystemInit init;
    return init;
}

// The member is already constructed here, so the factory receives the empty path.
SystemInit::SystemInit() { formats::FormatFactory::setFormatsGlobalSystemPath(systemPath_); }

void SystemInit::setSystemPath(std::string path) {
    // Keeps "./" apart from the empty path of resetSystemPath().
    if (path.empty()) path = ".";
    systemPath_ = filesystem::enforceEndingSlash(std::move(path), filesystem::PathFormat::slash);
    formats::FormatFactory::setFormatsGlobalSystemPath(systemPath_);
}

void SystemInit::resetSystemPath() {
    systemPath_.clear();
    formats::FormatFactory::setFormatsGlobalSystemPath(systemPath_);
}

}  // namespace quarn::image
