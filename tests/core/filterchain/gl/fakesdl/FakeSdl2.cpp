// A stand-in for the SDL2 library, built as loadable modules for the display wrapper's tests:
// every function the wrapper resolves, counting its calls. Compile definitions:
//   FAKE_SDL_WITHOUT_RENDER_PRESENT  leaves SDL_RenderPresent out
// SDL_Init fails (with the text "no video device") when FAKE_SDL_INIT_FAILS is set, and then
// SDL_CreateWindow fails too, as SDL2's does when it cannot bring up video itself.

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

std::map<std::string, int>& fakeSdlCounters() {
    static std::map<std::string, int> counters;
    return counters;
}

void count(char const* name) { ++fakeSdlCounters()[name]; }

int lastWindowX = 0;
int lastWindowY = 0;
int fakeHandle = 0;
unsigned char texturePixels[64];

}  // namespace

extern "C" {

// For the tests: how often a function was called, and the position of the last window.
int fakeSdlCalls(char const* name) {
    auto const found = fakeSdlCounters().find(name);
    return found == fakeSdlCounters().end() ? 0 : found->second;
}
int fakeSdlLastWindowX() { return lastWindowX; }
int fakeSdlLastWindowY() { return lastWindowY; }

int SDL_Init(unsigned) {
    count("SDL_Init");
    return std::getenv("FAKE_SDL_INIT_FAILS") != nullptr ? -1 : 0;
}
void SDL_Quit() { count("SDL_Quit"); }
char const* SDL_GetError() { return "no video device"; }
void* SDL_CreateWindow(char const*, int x, int y, int, int, unsigned) {
    count("SDL_CreateWindow");
    lastWindowX = x;
    lastWindowY = y;
    return std::getenv("FAKE_SDL_INIT_FAILS") != nullptr ? nullptr : &fakeHandle;
}
void SDL_SetWindowSize(void*, int, int) { count("SDL_SetWindowSize"); }
void SDL_GetWindowSize(void*, int* w, int* h) {
    if (w != nullptr) *w = 640;
    if (h != nullptr) *h = 480;
}
void SDL_DestroyWindow(void*) { count("SDL_DestroyWindow"); }
void* SDL_CreateRGBSurfaceWithFormatFrom(void*, int, int, int, int, unsigned) { return nullptr; }
void SDL_FreeSurface(void*) {}
void* SDL_CreateRenderer(void*, int, unsigned) {
    count("SDL_CreateRenderer");
    return &fakeHandle;
}
void SDL_DestroyRenderer(void*) { count("SDL_DestroyRenderer"); }
void* SDL_CreateTexture(void*, unsigned, int, int, int) {
    count("SDL_CreateTexture");
    return &fakeHandle;
}
void* SDL_CreateTextureFromSurface(void*, void*) { return nullptr; }
int SDL_QueryTexture(void*, unsigned*, int*, int*, int*) { return 0; }
void SDL_DestroyTexture(void*) { count("SDL_DestroyTexture"); }
int SDL_PollEvent(void*) {
    count("SDL_PollEvent");
    return 0;
}
int SDL_LockTexture(void*, void const*, void** pixels, int* pitch) {
    count("SDL_LockTexture");
    *pixels = texturePixels;
    *pitch = 16;
    return 0;
}
void SDL_UnlockTexture(void*) { count("SDL_UnlockTexture"); }
int SDL_SetRenderDrawColor(void*, unsigned char, unsigned char, unsigned char, unsigned char) {
    count("SDL_SetRenderDrawColor");
    return 0;
}
int SDL_RenderClear(void*) {
    count("SDL_RenderClear");
    return 0;
}
int SDL_RenderCopy(void*, void*, void const*, void const*) {
    count("SDL_RenderCopy");
    return 0;
}
#ifndef FAKE_SDL_WITHOUT_RENDER_PRESENT
void SDL_RenderPresent(void*) { count("SDL_RenderPresent"); }
#endif
int SDL_GL_ExtensionSupported(char const*) { return 0; }
void SDL_GL_ResetAttributes() {}
int SDL_GL_SetAttribute(int, int) { return 0; }
int SDL_GL_GetAttribute(int, int*) { return 0; }
void* SDL_GL_CreateContext(void*) { return nullptr; }
int SDL_GL_MakeCurrent(void*, void*) { return 0; }
void* SDL_GL_GetCurrentWindow() { return nullptr; }
void* SDL_GL_GetCurrentContext() { return nullptr; }
void SDL_GL_SwapWindow(void*) {}
void SDL_GL_DeleteContext(void*) {}

}  // extern "C"
