#include "core/image/SystemInit.h"

#include "core/formats/FormatFactory.h"

namespace quarn::image {

SystemInit& SystemInit::instance() {
    static SystemInit init;
    return init;
}

SystemInit::SystemInit() { formats::FormatFactory::setFormatsGlobalSystemPath(systemPath_); }

}  // namespace quarn::image
