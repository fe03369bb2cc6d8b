/*
 * Exercises the SDL2 binding against a real library, a fake one and none at all. The RealSdl2
 * tests use the installed SDL2 without a display, for textures and event handling. The FakeSdl2
 * tests load a library that counts calls by name, which shows when handles are destroyed and when
 * SDL_Quit comes. Both fixtures look up symbols through the same library_ object they hand to
 * Sdl2Wrapper, so test and wrapper act on one loaded library and share its event queue or
 * counters. The remaining tests cover failed loading, empty holders and search paths.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "core/filterchain/SharedLibrary.h"
#include "core/filterchain/gl/HardwareConfiguration.h"
#include "core/filterchain/gl/Sdl2Wrapper.h"
#include "tests/core/filterchain/LogCapture.h"
#include "tests/support/ScopedEnvironment.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Turns "fakesdl2" into the path of libfakesdl2.so in the directory given at build time.
std::string fakeSdl(char const* name) { return std::string(CALVORA_FAKE_SDL_DIR) + "/lib" + name + ".so"; }

// ---- the real library, on SDL2's dummy video driver ----

class RealSdl2 : public ::testing::Test {
protected:
    RealSdl2() : driver_("SDL_VIDEODRIVER", "dummy"), library_(getSdl2Library().getSearchPaths()) {}

    // The cast is unchecked: Function must match the C signature of the named symbol exactly.
    template <typename Function>
    Function symbol(char const* name) {
        return reinterpret_cast<Function>(library_.fetch().getSymbol(name));
    }
    void push(std::uint32_t type) {
        SDL_Event event{};
        event.type = type;
        // SDL_PushEvent returns 1 only when the event was queued; 0 means an event filter dropped
        // it.
        ASSERT_EQ(symbol<int (*)(SDL_Event*)>("SDL_PushEvent")(&event), 1);
    }

    // Declared before library_, so the variable is set before the library member is made and
    // restored only after that member is gone.
    quarn::testing::ScopedEnvironment const driver_;
    GlobalSharedLibrary library_;
};

TEST_F(RealSdl2, AWindowShowsAStreamingTexture) {
    Sdl2Wrapper wrapper(library_);
    ASSERT_TRUE(wrapper.isLoaded());
    Sdl2Window window = wrapper.createWindow("frames", 64, 48, 10, 20, sdl::WindowFlag::hidden);
    EXPECT_EQ(window.getWidth(), 64);
    EXPECT_EQ(window.getHeight(), 48);
    window.resize(80, 60);
    EXPECT_EQ(window.getWidth(), 80);
    Sdl2Renderer renderer = window.createRenderer();
    Sdl2Texture texture = renderer.createTexture(sdl::PixelFormatEnum::abgr8888, SdlTextureaccess::streaming, 4, 2);
    ASSERT_TRUE(texture);
    int seenPitch = 0;
    texture.withPixels([&](void* pixels, int pitch) {
        // A failed ASSERT leaves only the lambda, not the test; seenPitch then stays 0 and the
        // pitch check below fails too.
        ASSERT_NE(pixels, nullptr);
        seenPitch = pitch;
        std::memset(pixels, 0x7F, static_cast<std::size_t>(pitch) * 2);
    });
    // Four pixels of 4 bytes need 16 bytes a row; the library may pad rows, so a larger pitch is
    // fine.
    EXPECT_GE(seenPitch, 16);
    renderer.render(texture);
    renderer.render(Sdl2Texture());  // an empty holder shows nothing
}

TEST_F(RealSdl2, PollStopsAtKeysAndQuitAndSleepsOtherwise) {
    Sdl2Wrapper wrapper(library_);
    ASSERT_TRUE(wrapper.isLoaded());
    Sdl2Window window = wrapper.createWindow("events", 32, 32, {}, {}, sdl::WindowFlag::hidden);
    auto const pollEvent = symbol<int (*)(SDL_Event*)>("SDL_PollEvent");
    SDL_Event drained;
    // Making a window can queue events of its own. Emptying the queue first means poll meets only
    // the events pushed below.
    while (pollEvent(&drained) != 0) {
    }

    push(SDL_MOUSEMOTION);
    push(SDL_KEYDOWN);
    push(SDL_MOUSEMOTION);
    // Poll takes the motion, then the key, and returns false there, so one of the three events
    // remains.
    EXPECT_FALSE(window.poll(10));
    SDL_Event left{};
    ASSERT_EQ(pollEvent(&left), 1);  // the event behind the key stays queued
    EXPECT_EQ(left.type, static_cast<std::uint32_t>(SDL_MOUSEMOTION));

    push(SDL_MOUSEMOTION);
    auto const start = std::chrono::steady_clock::now();
    // With only a motion queued, poll uses it up, sleeps the 10 ms and returns true.
    EXPECT_TRUE(window.poll(10));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));

    push(SDL_QUIT);
    EXPECT_FALSE(window.poll(0));
}

// ---- a stand-in library that counts calls ----

class FakeSdl2 : public ::testing::Test {
protected:
    explicit FakeSdl2(char const* name = "fakesdl2") : library_(std::vector<std::string>{fakeSdl(name)}) {}

    int calls(char const* name) {
        return reinterpret_cast<int (*)(char const*)>(library_.fetch().getSymbol("fakeSdlCalls"))(name);
    }
    int lastWindowX() { return reinterpret_cast<int (*)()>(library_.fetch().getSymbol("fakeSdlLastWindowX"))(); }

    GlobalSharedLibrary library_;
};

TEST_F(FakeSdl2, EachHandleIsDestroyedOnceAndQuitEndsTheBinding) {
    {
        // The inner scope destroys the holders in reverse order: textures, renderer, window, and
        // the wrapper last. The final counts are read after it, while library_ still keeps the
        // counters reachable.
        Sdl2Wrapper wrapper(library_);
        ASSERT_TRUE(wrapper.isLoaded());
        EXPECT_EQ(calls("SDL_Init"), 1);
        Sdl2Window window = wrapper.createWindow("w", 10, 10, {}, {}, {});
        // No position was passed, so this is the x the wrapper puts in its place.
        EXPECT_EQ(lastWindowX(), 0x1FFF0000);
        // The moved-from holder must not destroy the window again: SDL_DestroyWindow is counted
        // once at the end.
        Sdl2Window moved = std::move(window);
        Sdl2Renderer renderer = moved.createRenderer();
        Sdl2Texture texture = renderer.createTexture(sdl::PixelFormatEnum::rgb24, SdlTextureaccess::streaming, 2, 2);
        // Assigning over a holder destroys the texture it had, which makes count 1; assigning an
        // empty holder makes it 2, and shown brings it to 3 when the scope ends.
        texture = renderer.createTexture(sdl::PixelFormatEnum::rgb24, SdlTextureaccess::streaming, 2, 2);
        EXPECT_EQ(calls("SDL_DestroyTexture"), 1);
        texture = Sdl2Texture();
        EXPECT_EQ(calls("SDL_DestroyTexture"), 2);
        EXPECT_FALSE(texture);
        renderer.render(texture);
        EXPECT_EQ(calls("SDL_RenderPresent"), 0);

        Sdl2Texture shown = renderer.createTexture(sdl::PixelFormatEnum::rgb24, SdlTextureaccess::streaming, 2, 2);
        // The empty function throws while the texture is locked; the unlock count of 1 shows that
        // the lock is released on the way out.
        EXPECT_THROW(shown.withPixels(std::function<void(void*, int)>()), std::bad_function_call);
        EXPECT_EQ(calls("SDL_UnlockTexture"), 1);
        renderer.render(shown);
        EXPECT_EQ(calls("SDL_RenderPresent"), 1);
    }
    EXPECT_EQ(calls("SDL_DestroyTexture"), 3);
    EXPECT_EQ(calls("SDL_DestroyRenderer"), 1);
    EXPECT_EQ(calls("SDL_DestroyWindow"), 1);
    EXPECT_EQ(calls("SDL_Quit"), 1);
}

// A failed SDL_Init is passed over: the window it cannot make is an empty holder, whose poll
// still takes events and sleeps, and the binding still ends with SDL_Quit.
TEST_F(FakeSdl2, AFailedInitIsPassedOverAndItsWindowIsEmpty) {
    quarn::testing::ScopedEnvironment const failing("FAKE_SDL_INIT_FAILS", "1");
    // Counts are compared with a baseline, so calls counted by earlier tests in this process do
    // not matter.
    int const quitsBefore = calls("SDL_Quit");
    int const pollsBefore = calls("SDL_PollEvent");
    std::unique_ptr<Sdl2Wrapper> wrapper;
    EXPECT_THAT(test::linesLoggedBy([&] { wrapper = std::make_unique<Sdl2Wrapper>(library_); }), IsEmpty());
    EXPECT_TRUE(wrapper->isLoaded());
    {
        Sdl2Window window = wrapper->createWindow("w", 1, 1, {}, {}, {});
        EXPECT_FALSE(window);
        auto const start = std::chrono::steady_clock::now();
        EXPECT_TRUE(window.poll(10));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
        EXPECT_EQ(calls("SDL_PollEvent"), pollsBefore + 1);
    }
    // The window's scope has already closed, so the wrapper is the last to go and its end brings
    // the one extra SDL_Quit.
    wrapper.reset();
    EXPECT_EQ(calls("SDL_Quit"), quitsBefore + 1);
}

struct MissingLibraryCase {
    // Null selects the fake library that lacks a function, whose path is built at run time.
    char const* path;
    char const* line;
};

TEST(Sdl2Binding, AMissingLibraryOrFunctionLeavesItUnloaded) {
    MissingLibraryCase const cases[] = {
        {"/nonexistent/libSDL2-2.0.so.0", "Could not find SDL2 shared library"},
        {nullptr, "SDL2 shared library lacks the function SDL_RenderPresent"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        GlobalSharedLibrary library(std::vector<std::string>{c.path != nullptr ? c.path : fakeSdl("fakesdl2partial")});
        std::unique_ptr<Sdl2Wrapper> wrapper;
        // Construction does not throw on either failure: it logs one error line and leaves the
        // wrapper unloaded. The exception comes only when a window is asked for.
        auto const lines = test::linesLoggedBy([&] { wrapper = std::make_unique<Sdl2Wrapper>(library); });
        EXPECT_FALSE(wrapper->isLoaded());
        EXPECT_THAT(lines, ElementsAre(test::error(c.line)));
        try {
            wrapper->createWindow("w", 1, 1, {}, {}, {});
            ADD_FAILURE() << "no exception";
        } catch (std::runtime_error const& e) {
            EXPECT_STREQ(e.what(), "SDL2 library is not loaded");
        }
    }
}

// An empty holder hands the function a null pointer and pitch 0, as a refused lock does.
TEST(Sdl2Binding, AnEmptyTextureHolderStillCallsTheFunction) {
    Sdl2Texture empty;
    EXPECT_THROW(empty.withPixels(std::function<void(void*, int)>()), std::bad_function_call);
    // Starts non-null, with the pitch at -1, so the null and 0 expected below can only come from
    // the call.
    void* seenPixels = &empty;
    int seenPitch = -1;
    empty.withPixels([&](void* pixels, int pitch) {
        seenPixels = pixels;
        seenPitch = pitch;
    });
    EXPECT_EQ(seenPixels, nullptr);
    EXPECT_EQ(seenPitch, 0);
}

TEST(Sdl2Binding, TheProcessWideLibrariesSearchTheirPlatformNames) {
    // The comparison covers the order of the names too, and the test makes no wrapper.
    EXPECT_EQ(getSdl2Library().getSearchPaths(), (std::vector<std::string>{"libSDL2.so", "libSDL2-2.0.so.0"}));
    EXPECT_EQ(getOpenClLibrary().getSearchPaths(), std::vector<std::string>{"libOpenCL.so.1"});
}

}  // namespace
}  // namespace quarn::filterChain
