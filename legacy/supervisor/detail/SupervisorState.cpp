/*
 * Makes the one shared state object on first use, prints debug lines only while debugging is on,
 * and builds names in which a null name and "." both stand for the root supervisor.
 */
#include "legacy/supervisor/detail/SupervisorState.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "legacy/platform/SysLog.h"

namespace VREX::supervisor_detail {

SupervisorState& State() {
    static SupervisorState* state = new SupervisorState;
    return *state;
}

void Debug(const char* format, ...) {
    if (!CSupervisor().GetDebug())
        return;
    va_list arguments;
    va_start(arguments, format);
    SysLogExt::VPrintF(4, format, arguments);
    va_end(arguments);
}

std::string Subfolder(const char* name) {
    if (name == nullptr || std::strcmp(name, ".") == 0)
        return "appcore.d";
    return std::string(name) + ".d";
}

std::string SupervisorFileName(const char* name, const char* rootName, const char* pattern) {
    if (name == nullptr || std::strcmp(name, ".") == 0)
        return rootName;
    char file[512];
    // At most 511 characters fit; a longer result is cut short.
    std::snprintf(file, sizeof file, pattern, name);
    return file;
}

}  // namespace VREX::supervisor_detail
