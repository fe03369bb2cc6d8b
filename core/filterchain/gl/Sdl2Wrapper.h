#pragma once

// A thin binding of the SDL2 library, found at run time (the system is never linked against
// it): a window, its renderer and a streaming texture for showing frames on a desktop. Each
// class owns one SDL handle and a copy of the function table; the window, renderer and
// texture are move-only. A failed SDL call is passed over and leaves a null handle; operations
// on a null handle do nothing, except that poll still takes SDL's events and sleeps, and
// withPixels calls its function with a null pointer and pitch 0.
//
// The binding counts as not loaded when the library is absent or lacks a function the
// wrapper calls (one error line names it); createWindow then throws std::runtime_error
// "SDL2 library is not loaded".

#include "quarn/tools/EnumFlags.h"
#include "quarn/tools/PropagateConst.h"
#include "quarn/tools/optional"

#include <cstdint>
#include <functional>
#include <memory>

namespace quarn::filterChain {

class GlobalSharedLibrary;

namespace sdl {

// SDL2's window flags, with SDL2's values.
enum class WindowFlag : std::uint32_t {
    fullscreen = 0x00000001,
    opengl = 0x00000002,
    shown = 0x00000004,
    hidden = 0x00000008,
    borderless = 0x00000010,
    resizable = 0x00000020,
    minimized = 0x00000040,
    maximized = 0x00000080,
    allowHighDpi = 0x00002000,
};

// SDL2's texture pixel formats, with SDL2's values.
enum class PixelFormatEnum : std::uint32_t {
    unknown = 0,
    rgb24 = 0x17101803,
    bgr24 = 0x17401803,
    argb8888 = 0x16362004,
    rgba8888 = 0x16462004,
    abgr8888 = 0x16762004,
    bgra8888 = 0x16862004,
};

}  // namespace sdl

// SDL2's texture access, with SDL2's values.
enum class SdlTextureaccess : int { staticAccess = 0, streaming = 1, target = 2 };

struct Sdl2Functions;

class Sdl2Texture {
public:
    // Holds nothing.
    Sdl2Texture();
    ~Sdl2Texture();
    Sdl2Texture(Sdl2Texture&& other) noexcept;
    // Takes over the other's texture; the one held before is destroyed.
    Sdl2Texture& operator=(Sdl2Texture&& other) noexcept;

    explicit operator bool() const;

    // Locks the whole texture, hands its pixel memory and pitch (bytes) to fn, and unlocks it,
    // also when fn throws; an empty fn throws std::bad_function_call after the unlock.
    void withPixels(std::function<void(void*, int)> const& fn);

private:
    friend class Sdl2Renderer;
    Sdl2Texture(Sdl2Functions const& functions, void* texture);

    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

class Sdl2Renderer {
public:
    ~Sdl2Renderer();
    Sdl2Renderer(Sdl2Renderer&& other) noexcept;
    Sdl2Renderer& operator=(Sdl2Renderer&& other) noexcept;

    // Whether SDL made the renderer, so that a display can report the frames it cannot show as
    // failures rather than draw into nothing.
    explicit operator bool() const;

    Sdl2Texture createTexture(sdl::PixelFormatEnum format, SdlTextureaccess access, int width, int height);
    // Clears to opaque black, stretches the texture over the whole target and presents it; an
    // empty holder shows nothing.
    void render(Sdl2Texture const& texture);

private:
    friend class Sdl2Window;
    Sdl2Renderer(Sdl2Functions const& functions, void* renderer);

    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

class Sdl2Window {
public:
    ~Sdl2Window();
    Sdl2Window(Sdl2Window&& other) noexcept;
    Sdl2Window& operator=(Sdl2Window&& other) noexcept;

    // Whether SDL made the window, so that a display can report the frames it cannot show as
    // failures rather than draw into nothing.
    explicit operator bool() const;

    int getWidth() const;
    int getHeight() const;
    void resize(int width, int height);
    // Takes the queued events: false at once for a quit or key-down event (the events behind
    // it stay queued); otherwise sleeps milliseconds when at least 1 and returns true.
    bool poll(int milliseconds);
    // A renderer of the first driver that fits, with the software flag.
    Sdl2Renderer createRenderer();

private:
    friend class Sdl2Wrapper;
    Sdl2Window(Sdl2Functions const& functions, void* window);

    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

class Sdl2Wrapper {
public:
    // The process-wide binding over getSdl2Library().
    static Sdl2Wrapper& instance();

    // A binding over the given library (loaded on first use through fetch()), such as a
    // stand-in library under test. Its end calls SDL_Quit, which ends SDL for the whole
    // process: the product uses instance() alone.
    explicit Sdl2Wrapper(GlobalSharedLibrary& library);
    // SDL_Quit when the library is loaded, whether or not SDL_Init succeeded.
    ~Sdl2Wrapper();
    Sdl2Wrapper(Sdl2Wrapper const&) = delete;
    Sdl2Wrapper& operator=(Sdl2Wrapper const&) = delete;

    bool isLoaded() const;
    // SDL_CreateWindow; a missing position is SDL2's undefined position.
    Sdl2Window createWindow(char const* title, int width, int height, quarn::optional<int> x, quarn::optional<int> y,
                            EnumFlags<sdl::WindowFlag> flags);

private:
    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
};

}  // namespace quarn::filterChain
