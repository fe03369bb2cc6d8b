/*
 * Shows frames in a desktop window through SDL2 functions that are looked up by name at run time.
 * Sdl2Wrapper fills one table of function pointers from the library, starts video and makes
 * windows; a window makes a renderer and a renderer makes textures, and the table is copied at
 * each step. A frame goes in through withPixels, where the caller writes it into the locked
 * texture, and reaches the screen in render; poll takes the events in between. The holders call
 * SDL through their own copies of the table, so they have to end before the wrapper's destructor
 * runs SDL_Quit.
 */
#include "core/filterchain/gl/Sdl2Wrapper.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/filterchain/SharedLibrary.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/HardwareConfiguration.h"

namespace quarn::filterChain {

namespace {

// The SDL2 functions the binding resolves, in table order.
enum Sdl2Slot : int {
    // The value of a slot is the index of its name in sdl2FunctionNames and of its pointer in
    // Sdl2Functions::entries: sdlInit is 0, sdlGetError is 2. A slot inserted here needs its name
    // at the same place there, because a shifted table would call one SDL function with the
    // signature of another.
    sdlInit,
    sdlQuit,
    sdlGetError,
    sdlCreateWindow,
    sdlSetWindowSize,
    sdlGetWindowSize,
    sdlDestroyWindow,
    sdlCreateRGBSurfaceWithFormatFrom,
    sdlFreeSurface,
    sdlCreateRenderer,
    sdlDestroyRenderer,
    sdlCreateTexture,
    sdlCreateTextureFromSurface,
    sdlQueryTexture,
    sdlDestroyTexture,
    sdlPollEvent,
    sdlLockTexture,
    sdlUnlockTexture,
    sdlSetRenderDrawColor,
    sdlRenderClear,
    sdlRenderCopy,
    sdlRenderPresent,
    sdlGlExtensionSupported,
    sdlGlResetAttributes,
    sdlGlSetAttribute,
    sdlGlGetAttribute,
    sdlGlCreateContext,
    sdlGlMakeCurrent,
    sdlGlGetCurrentWindow,
    sdlGlGetCurrentContext,
    sdlGlSwapWindow,
    sdlGlDeleteContext,
    // Stays last, so that its value is the number of slots and sizes both arrays.
    sdlSlotCount,
};

// One name too many does not compile, but one too few compiles and leaves a null name at the end,
// which loadSdl2Functions would pass to getSymbol.
constexpr char const* sdl2FunctionNames[sdlSlotCount] = {
    "SDL_Init",          "SDL_Quit",          "SDL_GetError",
    "SDL_CreateWindow",  "SDL_SetWindowSize", "SDL_GetWindowSize",
    "SDL_DestroyWindow", "SDL_CreateRGBSurfaceWithFormatFrom",
    "SDL_FreeSurface",   "SDL_CreateRenderer", "SDL_DestroyRenderer",
    "SDL_CreateTexture", "SDL_CreateTextureFromSurface",
    "SDL_QueryTexture",  "SDL_DestroyTexture", "SDL_PollEvent",
    "SDL_LockTexture",   "SDL_UnlockTexture", "SDL_SetRenderDrawColor",
    "SDL_RenderClear",   "SDL_RenderCopy",    "SDL_RenderPresent",
    "SDL_GL_ExtensionSupported", "SDL_GL_ResetAttributes", "SDL_GL_SetAttribute",
    "SDL_GL_GetAttribute", "SDL_GL_CreateContext", "SDL_GL_MakeCurrent",
    "SDL_GL_GetCurrentWindow", "SDL_GL_GetCurrentContext", "SDL_GL_SwapWindow",
    "SDL_GL_DeleteContext",
};

// The functions the wrapper calls: a library without one of them is not used.
constexpr Sdl2Slot sdl2CalledSlots[] = {
    sdlInit,         sdlQuit,          sdlCreateWindow,   sdlSetWindowSize,
    sdlGetWindowSize, sdlDestroyWindow, sdlCreateRenderer, sdlDestroyRenderer, sdlCreateTexture,
    sdlDestroyTexture, sdlPollEvent,   sdlLockTexture,    sdlUnlockTexture,   sdlSetRenderDrawColor,
    sdlRenderClear,  sdlRenderCopy,    sdlRenderPresent,
};

// SDL2's own values, written out because its headers are not included: SDL_INIT_VIDEO,
// SDL_WINDOWPOS_UNDEFINED, SDL_RENDERER_SOFTWARE and SDL_KEYDOWN.
constexpr std::uint32_t sdlInitVideo = 0x20;
constexpr int sdlWindowPositionUndefined = 0x1FFF0000;
constexpr std::uint32_t sdlRendererSoftware = 1;
constexpr std::uint32_t sdlKeyDownEvent = 0x300;

// Room for SDL_Event (56 bytes in SDL2), whose first field is the 32-bit event type.
struct alignas(8) Sdl2EventStorage {
    // SDL_PollEvent writes a whole SDL_Event through the pointer it gets, so this must never be
    // smaller than that union.
    unsigned char bytes[128];
};

}  // namespace

struct Sdl2Functions {
    template <typename Function>
    Function get(Sdl2Slot slot) const {
        // The compiler cannot check this cast: the Function named at a call has to match the SDL
        // prototype in its result and arguments. Only the slots in sdl2CalledSlots are known to be
        // non-null once the wrapper is loaded. Others, such as sdlGetError, may be null even then,
        // so a new call needs its slot added to that list.
        return reinterpret_cast<Function>(entries[slot]);
    }

    void* entries[sdlSlotCount] = {};
};

// ---- texture ----

struct Sdl2Texture::Impl {
    Sdl2Functions functions;
    void* texture = nullptr;

    // Impl has no destructor, so the owner has to call this before it drops the Impl, or the SDL
    // texture would leak. Clearing the handle makes a second call do nothing. SDL_DestroyRenderer
    // also frees the textures of its renderer, so a texture has to end before the renderer that
    // made it.
    void destroy() {
        if (texture != nullptr) functions.get<void (*)(void*)>(sdlDestroyTexture)(texture);
        texture = nullptr;
    }
};

Sdl2Texture::Sdl2Texture() : Impl_(std::make_unique<Impl>()) {}

Sdl2Texture::Sdl2Texture(Sdl2Functions const& functions, void* texture) : Impl_(std::make_unique<Impl>()) {
    Impl_->functions = functions;
    Impl_->texture = texture;
}

Sdl2Texture::~Sdl2Texture() {
    if (Impl_) Impl_->destroy();
}

// Leaves the source with no Impl at all, not with an Impl whose handle is null, which is why the
// methods test Impl_ before the handle.
Sdl2Texture::Sdl2Texture(Sdl2Texture&& other) noexcept : Impl_(std::move(other.Impl_)) {}

Sdl2Texture& Sdl2Texture::operator=(Sdl2Texture&& other) noexcept {
    // Without this test a self-move would destroy the very texture it should keep.
    if (this == &other) return *this;
    // Replacing the pointer below frees only the old Impl, so its SDL handle has to go first.
    if (Impl_) Impl_->destroy();
    Impl_ = std::move(other.Impl_);
    return *this;
}

Sdl2Texture::operator bool() const { return Impl_ && Impl_->texture != nullptr; }

void Sdl2Texture::withPixels(std::function<void(void*, int)> const& fn) {
    // An empty holder has nothing to lock (and no function table to lock with): fn gets a null
    // pointer and pitch 0, as it does when SDL refuses the lock of a real texture.
    if (!Impl_ || Impl_->texture == nullptr) {
        fn(nullptr, 0);
        return;
    }
    void* pixels = nullptr;
    int pitch = 0;
    // SDL grants the lock only to a texture made with streaming access. The result is not tested,
    // since fn can tell a refusal from the null pointer. The locked memory is meant for writing
    // and need not hold the previous frame, so fn should fill all of it.
    Impl_->functions.get<int (*)(void*, void const*, void**, int*)>(sdlLockTexture)(Impl_->texture, nullptr, &pixels,
                                                                                  &pitch);
    struct Unlock {
        Impl& impl;
        ~Unlock() { impl.functions.get<void (*)(void*)>(sdlUnlockTexture)(impl.texture); }
    } const unlock{*Impl_};
    fn(pixels, pitch);
}

// ---- renderer ----

struct Sdl2Renderer::Impl {
    Sdl2Functions functions;
    void* renderer = nullptr;

    void destroy() {
        if (renderer != nullptr) functions.get<void (*)(void*)>(sdlDestroyRenderer)(renderer);
        renderer = nullptr;
    }
};

Sdl2Renderer::Sdl2Renderer(Sdl2Functions const& functions, void* renderer) : Impl_(std::make_unique<Impl>()) {
    Impl_->functions = functions;
    Impl_->renderer = renderer;
}

Sdl2Renderer::~Sdl2Renderer() {
    if (Impl_) Impl_->destroy();
}

Sdl2Renderer::Sdl2Renderer(Sdl2Renderer&& other) noexcept : Impl_(std::move(other.Impl_)) {}

Sdl2Renderer& Sdl2Renderer::operator=(Sdl2Renderer&& other) noexcept {
    if (this == &other) return *this;
    if (Impl_) Impl_->destroy();
    Impl_ = std::move(other.Impl_);
    return *this;
}

Sdl2Texture Sdl2Renderer::createTexture(sdl::PixelFormatEnum format, SdlTextureaccess access, int width,
                                        int height) {
    if (!Impl_ || Impl_->renderer == nullptr) return Sdl2Texture();
    void* texture = Impl_->functions.get<void* (*)(void*, std::uint32_t, int, int, int)>(sdlCreateTexture)(
        Impl_->renderer, static_cast<std::uint32_t>(format), static_cast<int>(access), width, height);
    return Sdl2Texture(Impl_->functions, texture);
}

void Sdl2Renderer::render(Sdl2Texture const& texture) {
    // A texture that passes this test also has an Impl, which the copy below dereferences.
    if (!Impl_ || Impl_->renderer == nullptr || !texture) return;
    auto const& functions = Impl_->functions;
    void* renderer = Impl_->renderer;
    // The back buffer's content is undefined after a present, so each frame starts from a full
    // clear instead of relying on the last one.
    functions.get<int (*)(void*, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t)>(sdlSetRenderDrawColor)(
        renderer, 0, 0, 0, 255);
    functions.get<int (*)(void*)>(sdlRenderClear)(renderer);
    functions.get<int (*)(void*, void*, void const*, void const*)>(sdlRenderCopy)(renderer, texture.Impl_->texture,
                                                                                nullptr, nullptr);
    functions.get<void (*)(void*)>(sdlRenderPresent)(renderer);
}

// ---- window ----

struct Sdl2Window::Impl {
    Sdl2Functions functions;
    void* window = nullptr;

    void destroy() {
        if (window != nullptr) functions.get<void (*)(void*)>(sdlDestroyWindow)(window);
        window = nullptr;
    }
};

Sdl2Window::Sdl2Window(Sdl2Functions const& functions, void* window) : Impl_(std::make_unique<Impl>()) {
    Impl_->functions = functions;
    Impl_->window = window;
}

Sdl2Window::~Sdl2Window() {
    if (Impl_) Impl_->destroy();
}

Sdl2Window::Sdl2Window(Sdl2Window&& other) noexcept : Impl_(std::move(other.Impl_)) {}

Sdl2Window& Sdl2Window::operator=(Sdl2Window&& other) noexcept {
    if (this == &other) return *this;
    if (Impl_) Impl_->destroy();
    Impl_ = std::move(other.Impl_);
    return *this;
}

Sdl2Window::operator bool() const { return Impl_ && Impl_->window != nullptr; }

int Sdl2Window::getWidth() const {
    int width = 0;
    if (Impl_ && Impl_->window != nullptr) {
        // SDL_GetWindowSize accepts null for the dimension that is not wanted. An empty holder
        // skips the call and reports 0.
        Impl_->functions.get<void (*)(void*, int*, int*)>(sdlGetWindowSize)(Impl_->window, &width, nullptr);
    }
    return width;
}

int Sdl2Window::getHeight() const {
    int height = 0;
    if (Impl_ && Impl_->window != nullptr) {
        Impl_->functions.get<void (*)(void*, int*, int*)>(sdlGetWindowSize)(Impl_->window, nullptr, &height);
    }
    return height;
}

void Sdl2Window::resize(int width, int height) {
    if (!Impl_ || Impl_->window == nullptr) return;
    Impl_->functions.get<void (*)(void*, int, int)>(sdlSetWindowSize)(Impl_->window, width, height);
}

bool Sdl2Window::poll(int milliseconds) {
    // The event queue is SDL's own, not the window's: a holder whose window SDL could not make
    // polls and sleeps all the same. A moved-from holder has no function table.
    if (!Impl_) return true;
    auto const pollEvent = Impl_->functions.get<int (*)(void*)>(sdlPollEvent);
    Sdl2EventStorage event{};
    // Empties the queue, dropping events of other kinds: a key-up, 0x301, stays 0x301 after the OR
    // and does not match. SDL expects this call on the thread that initialised video, which is the
    // one that built the wrapper.
    while (pollEvent(&event) != 0) {
        std::uint32_t type = 0;
        std::memcpy(&type, event.bytes, sizeof(type));
        // Quit (0x100) and key-down (0x300) both match with bit 0x200 set.
        if ((type | 0x200) == sdlKeyDownEvent) return false;
    }
    if (milliseconds >= 1) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return true;
}

Sdl2Renderer::operator bool() const { return Impl_ && Impl_->renderer != nullptr; }

Sdl2Renderer Sdl2Window::createRenderer() {
    void* renderer = nullptr;
    if (Impl_ && Impl_->window != nullptr) {
        renderer = Impl_->functions.get<void* (*)(void*, int, std::uint32_t)>(sdlCreateRenderer)(Impl_->window, -1,
                                                                                               sdlRendererSoftware);
    }
    // A moved-from window passes on a table of nulls. No entry of it gets called, because the
    // renderer's methods stop at the null handle.
    return Sdl2Renderer(Impl_ ? Impl_->functions : Sdl2Functions{}, renderer);
}

// ---- binding ----

struct Sdl2Wrapper::Impl_ {
    // Only a reference to the library is kept, so the library has to outlive the wrapper and every
    // holder that copied function pointers from it.
    explicit Impl_(GlobalSharedLibrary& global) : library(global.fetch()) {}

    void loadSdl2Functions() {
        if (!library.isLoaded()) {
            detail::logErrorLine("Could not find SDL2 shared library");
            return;
        }
        for (int slot = 0; slot < sdlSlotCount; ++slot) {
            functions.entries[slot] = library.getSymbol(sdl2FunctionNames[slot]);
        }
        for (Sdl2Slot slot : sdl2CalledSlots) {
            if (functions.entries[slot] != nullptr) continue;
            detail::logErrorLine(fmt::format("SDL2 shared library lacks the function {}", sdl2FunctionNames[slot]));
            // Forgets the pointers found so far, so that an incomplete library leaves the same
            // state as an absent one: an empty table and loaded still false.
            functions = Sdl2Functions{};
            return;
        }
        loaded = true;
        // A failed start is passed over: SDL_CreateWindow brings up video itself and gives a null
        // window when it cannot.
        functions.get<int (*)(std::uint32_t)>(sdlInit)(sdlInitVideo);
    }

    SharedLibrary& library;
    Sdl2Functions functions;
    bool loaded = false;
};

Sdl2Wrapper& Sdl2Wrapper::instance() {
    // Built once, on the first call, even when several threads make it together, and destroyed at
    // process exit. A holder with static lifetime must not outlast it.
    static Sdl2Wrapper wrapper(getSdl2Library());
    return wrapper;
}

Sdl2Wrapper::Sdl2Wrapper(GlobalSharedLibrary& library) : impl_(std::make_unique<Impl_>(library)) {
    impl_->loadSdl2Functions();
}

Sdl2Wrapper::~Sdl2Wrapper() {
    // Also after a failed SDL_Init: SDL_Quit releases what a partial initialisation set up.
    if (impl_->loaded) impl_->functions.get<void (*)()>(sdlQuit)();
}

bool Sdl2Wrapper::isLoaded() const { return impl_->loaded; }

Sdl2Window Sdl2Wrapper::createWindow(char const* title, int width, int height, quarn::optional<int> x,
                                     quarn::optional<int> y, EnumFlags<sdl::WindowFlag> flags) {
    if (!impl_->loaded) throw std::runtime_error("SDL2 library is not loaded");
    // The optionals are tested for presence, not for value: an x of 0 is passed on as the left
    // edge, and only a missing x becomes the undefined position.
    void* window = impl_->functions.get<void* (*)(char const*, int, int, int, int, std::uint32_t)>(sdlCreateWindow)(
        title, x ? *x : sdlWindowPositionUndefined, y ? *y : sdlWindowPositionUndefined, width, height,
        static_cast<std::uint32_t>(flags.value()));
    return Sdl2Window(impl_->functions, window);
}

}  // namespace quarn::filterChain
