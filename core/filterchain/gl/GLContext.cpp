/*
 * Finds out which float texture extensions the current context reports, by searching the text that
 * glGetString returns, and keeps the answers as flags. GLEW initialisation is answered with an
 * error.
 */
#include "core/filterchain/gl/GLContext.h"

#include <cstring>

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include "core/utilities/Logger.h"

namespace quarn::filterChain {

GLContext::~GLContext() = default;

// Compares whole entries of a space-separated list, so GL_OES_texture_float (20 characters) is not
// found in GL_OES_texture_float_linear (27). An empty name is refused because a trailing space
// would otherwise yield an empty entry that matches it.
bool hasExtensionName(char const* extensionList, char const* name) {
    if (extensionList == nullptr || name == nullptr || *name == '\0') return false;
    std::size_t const length = std::strlen(name);
    char const* entry = extensionList;
    while (*entry != '\0') {
        while (*entry == ' ') ++entry;
        char const* end = entry;
        while (*end != '\0' && *end != ' ') ++end;
        if (static_cast<std::size_t>(end - entry) == length && std::strncmp(entry, name, length) == 0) return true;
        entry = end;
    }
    return false;
}

bool extensionListMentions(char const* extensionList, char const* name) {
    return extensionList != nullptr && name != nullptr && std::strstr(extensionList, name) != nullptr;
}

void GLContext::checkExtensions() {
    // No GL call is made without a current context.
    if (eglGetCurrentContext() == EGL_NO_CONTEXT) return;
    auto const* list = reinterpret_cast<char const*>(glGetString(GL_EXTENSIONS));
    // glGetString returns null on an error; the flags then keep their previous values, as they do
    // without a current context.
    if (list == nullptr) return;
    textureFloatLinear_ = extensionListMentions(list, "GL_OES_texture_float_linear");
    textureFloat_ = extensionListMentions(list, "GL_OES_texture_float");
}

std::error_code GLContext::initGlew() {
    getLogger()->logWrite(LogLevel::error,
                          "[std::error_code quarn::filterChain::GLContext::initGlew()]: GLEW not supported");
    return std::make_error_code(std::errc::operation_not_supported);
}

}  // namespace quarn::filterChain
