#pragma once

// Process set-up of a GL test program; included by exactly one source of each program. Mesa
// renders in software (llvmpipe) whatever the machine has, and the leak checker leaves Mesa's
// own libraries alone (the driver keeps process-wide state that it frees only when the display
// is terminated, which the system never does).
#include <cstdlib>

namespace {

struct GlTestSoftwareRendering {
    GlTestSoftwareRendering() { ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1); }
};

GlTestSoftwareRendering const glTestSoftwareRendering;

}  // namespace

extern "C" char const* __lsan_default_suppressions() {
    return "leak:libEGL_mesa.so\n"
           "leak:libgallium\n"
           "leak:swrast_dri.so\n"
           "leak:libglapi.so\n"
           "leak:libLLVM\n";
}
