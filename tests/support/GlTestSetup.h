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

// The sanitizer runtime's record of dynamically loaded modules' thread-local blocks goes wrong for
// one of the libraries Mesa loads: now and then it records a block at a bogus address
// ("DTLS … at 0x2cf3-0x1800003df5"), and the leak check then faults scanning it ("Tracer caught
// signal 11"), failing a program whose tests passed. Only dlopened modules have such blocks here,
// and those are Mesa's and LLVM's, whose leaks are suppressed below anyway; the library's and the
// tests' own thread-local storage is static and is still scanned.
extern "C" char const* __asan_default_options() { return "intercept_tls_get_addr=0"; }

extern "C" char const* __lsan_default_suppressions() {
    return "leak:libEGL_mesa.so\n"
           "leak:libgallium\n"
           "leak:swrast_dri.so\n"
           "leak:libglapi.so\n"
           "leak:libLLVM\n";
}
