// The CPU display filter's SDL2 window under SDL's dummy video driver (unless SDL_VIDEODRIVER
// names another), 640 × 480, one update per iteration.
//
// - DisplayRgb: a u8c3 rgb buffer against the same steps written directly on the SDL2 library
//   the filter loaded: lock a streaming RGB24 texture, copy the rows, unlock, clear, copy the
//   texture and present, on a software renderer. Target 1.2×.
// - DisplayFloat: an f32c1 buffer (normalised to its range and shown as grey) against
//   cv::normalize (min-max to 0 … 1), convertTo (×255 into bytes) and cvtColor (GRAY2RGB)
//   followed by the steps above. Target 1.5×.

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>

#include "bench/CpuFilterBenchRig.h"
#include "core/filterchain/SharedLibrary.h"
#include "core/filterchain/cpu/utility/CPUDisplayFilter.h"
#include "core/filterchain/gl/HardwareConfiguration.h"
#include "core/filterchain/gl/Sdl2Wrapper.h"

namespace quarn::filterChain::bench {
namespace {

// Whether SDL2 can show windows here; selects the dummy driver first unless one is named.
bool displayBenchSdlReady() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    return Sdl2Wrapper::instance().isLoaded();
}

template <typename Function>
Function displayBenchSymbol(char const* name) {
    return reinterpret_cast<Function>(getSdl2Library().fetch().getSymbol(name));
}

// A window, software renderer and streaming RGB24 texture made with the library's own calls,
// released in reverse order.
class DirectSdlDisplay {
public:
    DirectSdlDisplay(int width, int height) : width_(width), height_(height) {
        window_ = displayBenchSymbol<SDL_Window* (*)(char const*, int, int, int, int, Uint32)>("SDL_CreateWindow")(
            "display anchor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, 0);
        if (window_ == nullptr) return;
        renderer_ = displayBenchSymbol<SDL_Renderer* (*)(SDL_Window*, int, Uint32)>("SDL_CreateRenderer")(
            window_, -1, SDL_RENDERER_SOFTWARE);
        if (renderer_ == nullptr) return;
        texture_ = displayBenchSymbol<SDL_Texture* (*)(SDL_Renderer*, Uint32, int, int, int)>("SDL_CreateTexture")(
            renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, width, height);
    }

    ~DirectSdlDisplay() {
        if (texture_ != nullptr) displayBenchSymbol<void (*)(SDL_Texture*)>("SDL_DestroyTexture")(texture_);
        if (renderer_ != nullptr) displayBenchSymbol<void (*)(SDL_Renderer*)>("SDL_DestroyRenderer")(renderer_);
        if (window_ != nullptr) displayBenchSymbol<void (*)(SDL_Window*)>("SDL_DestroyWindow")(window_);
    }

    DirectSdlDisplay(DirectSdlDisplay const&) = delete;
    DirectSdlDisplay& operator=(DirectSdlDisplay const&) = delete;

    explicit operator bool() const { return texture_ != nullptr; }

    // Shows rgb, a u8c3 matrix of the texture's size.
    void show(cv::Mat const& rgb) {
        void* pixels = nullptr;
        int pitch = 0;
        if (lock_(texture_, nullptr, &pixels, &pitch) != 0) return;
        std::size_t const rowBytes = static_cast<std::size_t>(width_) * 3;
        for (int y = 0; y < height_; ++y) {
            std::memcpy(static_cast<std::uint8_t*>(pixels) + static_cast<std::ptrdiff_t>(y) * pitch, rgb.ptr(y),
                        rowBytes);
        }
        unlock_(texture_);
        drawColor_(renderer_, 0, 0, 0, 255);
        clear_(renderer_);
        copy_(renderer_, texture_, nullptr, nullptr);
        present_(renderer_);
    }

private:
    int width_;
    int height_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int (*lock_)(SDL_Texture*, SDL_Rect const*, void**, int*) =
        displayBenchSymbol<int (*)(SDL_Texture*, SDL_Rect const*, void**, int*)>("SDL_LockTexture");
    void (*unlock_)(SDL_Texture*) = displayBenchSymbol<void (*)(SDL_Texture*)>("SDL_UnlockTexture");
    int (*drawColor_)(SDL_Renderer*, Uint8, Uint8, Uint8, Uint8) =
        displayBenchSymbol<int (*)(SDL_Renderer*, Uint8, Uint8, Uint8, Uint8)>("SDL_SetRenderDrawColor");
    int (*clear_)(SDL_Renderer*) = displayBenchSymbol<int (*)(SDL_Renderer*)>("SDL_RenderClear");
    int (*copy_)(SDL_Renderer*, SDL_Texture*, SDL_Rect const*, SDL_Rect const*) =
        displayBenchSymbol<int (*)(SDL_Renderer*, SDL_Texture*, SDL_Rect const*, SDL_Rect const*)>("SDL_RenderCopy");
    void (*present_)(SDL_Renderer*) = displayBenchSymbol<void (*)(SDL_Renderer*)>("SDL_RenderPresent");
};

void displayOurs(benchmark::State& state, cv::Mat const& image, ColorSpaceType space) {
    if (!displayBenchSdlReady()) return state.SkipWithError("SDL2 is not installed");
    cv::setNumThreads(1);
    CPUDisplayFilter display("display benchmark");
    CPUBuffer input = bufferOver(image);
    input.colorSpace = space;
    for (auto _ : state) {
        input.setDirty();
        if (!isSuccess(display.update(input))) return state.SkipWithError("update failed");
    }
}

void DisplayRgbOurs(benchmark::State& state) {
    displayOurs(state, seededMat(CV_8UC3, 0.0, 255.0), ColorSpaceType::rgb);
}

void DisplayRgbAnchor(benchmark::State& state) {
    if (!displayBenchSdlReady()) return state.SkipWithError("SDL2 is not installed");
    DirectSdlDisplay display(kBenchWidth, kBenchHeight);
    if (!display) return state.SkipWithError("SDL could not make the window");
    cv::Mat const image = seededMat(CV_8UC3, 0.0, 255.0);
    for (auto _ : state) display.show(image);
}

void DisplayFloatOurs(benchmark::State& state) {
    displayOurs(state, seededMat(CV_32FC1, -20.0, 120.0), ColorSpaceType::undefined);
}

void DisplayFloatAnchor(benchmark::State& state) {
    if (!displayBenchSdlReady()) return state.SkipWithError("SDL2 is not installed");
    cv::setNumThreads(1);
    DirectSdlDisplay display(kBenchWidth, kBenchHeight);
    if (!display) return state.SkipWithError("SDL could not make the window");
    cv::Mat const image = seededMat(CV_32FC1, -20.0, 120.0);
    cv::Mat normalised;
    cv::Mat grey;
    cv::Mat rgb;
    for (auto _ : state) {
        cv::normalize(image, normalised, 0.0, 1.0, cv::NORM_MINMAX);
        normalised.convertTo(grey, CV_8U, 255.0);
        cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
        display.show(rgb);
    }
}

BENCHMARK(DisplayRgbOurs)->Name("DisplayRgb640x480/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(DisplayRgbAnchor)->Name("DisplayRgb640x480/anchor")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(DisplayFloatOurs)->Name("DisplayFloat640x480/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(DisplayFloatAnchor)->Name("DisplayFloat640x480/anchor")->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace quarn::filterChain::bench
