/*
 * Shows image buffers in a desktop window, through SDL when its library is loaded and through
 * OpenCV's HighGUI otherwise. The back end is chosen once, at construction, and reached from then
 * on through the small Window interface. A frame passes from updateImpl to update, which checks
 * the pixel type, normalises the u16c1, f32c1 and s32c1 ones and calls render on the window. The
 * SDL window keeps its texture and conversion buffers between frames, while the OpenCV one makes a
 * new matrix for each frame. poll has to be called besides update, as it is what handles the
 * window's events.
 */
#include "core/filterchain/cpu/utility/CPUDisplayFilter.h"

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/filterchain/Buffer.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/detail/BufferMatrix.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "core/filterchain/gl/Sdl2Wrapper.h"
#include "core/utilities/Logger.h"

namespace quarn::filterChain {

namespace {

constexpr char const* kDisplayFailure = "Failed to display the image";
// Serves both as the side of an SDL window without a given size and as the position of an OpenCV
// window without given coordinates.
constexpr int kDisplayDefaultSide = 100;

#ifdef CALVORA_TEST_HOOKS
// The flag is read only when a filter is constructed, so changing it does not move an existing
// window to the other back end.
std::atomic<bool>& displaySdlHidden() {
    static std::atomic<bool> hidden{false};
    return hidden;
}

std::vector<std::string>& displaySdlTeardown() {
    static std::vector<std::string> released;
    return released;
}
#endif

// Notes a part an SDL window has just released (kept only in test builds).
void noteSdlTeardown([[maybe_unused]] char const* part) {
#ifdef CALVORA_TEST_HOOKS
    displaySdlTeardown().emplace_back(part);
#endif
}

bool displaySdlAvailable() {
#ifdef CALVORA_TEST_HOOKS
    if (displaySdlHidden()) return false;
#endif
    return Sdl2Wrapper::instance().isLoaded();
}

void displayLogFailure() { getLogger()->logWrite(LogLevel::error, kDisplayFailure); }

// The texture format that shows a u8c3 or u8c4 buffer's bytes in their order.
sdl::PixelFormatEnum displayFormatOf(Buffer const& buffer) {
    // The colour space decides before the pixel type does. The 8888 names list channels from the
    // highest byte of a 32-bit value down, so on a little-endian machine abgr8888 lies in memory
    // as r, g, b, a. Without one of these four colour spaces, four channels are taken as b, g, r,
    // a and three as r, g, b.
    switch (buffer.colorSpace) {
    case ColorSpaceType::rgb: return sdl::PixelFormatEnum::rgb24;
    case ColorSpaceType::rgba: return sdl::PixelFormatEnum::abgr8888;
    case ColorSpaceType::bgr: return sdl::PixelFormatEnum::bgr24;
    case ColorSpaceType::bgra: return sdl::PixelFormatEnum::argb8888;
    default: break;
    }
    return buffer.pixelType == PixelType::u8c4 ? sdl::PixelFormatEnum::argb8888 : sdl::PixelFormatEnum::rgb24;
}

// Grey pixels (g, g, g) of floats in 0 … 1: g = x·255, limited, truncated; NaN is 0. Written
// with selects on a contiguous row, so that the loop vectorises.
void displayGreyRow(float const* in, std::uint8_t* out, int width) {
    // The limits come before the cast because converting a float outside int's range is undefined.
    // 0.5 becomes 127.5 and then 127, 2.0 becomes 510 and then 255. A NaN fails the comparison 0 <
    // scaled and so takes the 0.
    for (int x = 0; x < width; ++x) {
        float const scaled = in[x] * 255.0f;
        float const positive = 0.0f < scaled ? scaled : 0.0f;
        auto const grey = static_cast<std::uint8_t>(static_cast<int>(positive < 255.0f ? positive : 255.0f));
        out[3 * x] = grey;
        out[3 * x + 1] = grey;
        out[3 * x + 2] = grey;
    }
}

}  // namespace

struct CPUDisplayFilter::Impl_ {
    // One window back end.
    class Window {
    public:
        // The back ends are deleted through a pointer to Window, so their own teardown runs only
        // because this is virtual.
        virtual ~Window() = default;
        // false when nothing could be drawn (logged).
        virtual bool render(Buffer const& buffer) = 0;
        // The result is passed on by poll: the OpenCV window gives true while no key was pressed,
        // and the SDL window gives what its own poll returns, or true when there is no window.
        virtual bool update(int waitMs) = 0;
        virtual void resize(int width, int height) = 0;
    };
    class SdlWindow;
    class OpenCVWindow;

    Impl_(std::string const& title, quarn::optional<int> x, quarn::optional<int> y, quarn::optional<int> width,
          quarn::optional<int> height);

    std::unique_ptr<Window> window;
};

// Draws through a streaming texture that is kept while frame size and format stay the same. The
// window and renderer may be missing after a failed construction, so each use checks for them
// first.
class CPUDisplayFilter::Impl_::SdlWindow final : public Window {
public:
    SdlWindow(std::string const& title, quarn::optional<int> x, quarn::optional<int> y, int width, int height) {
        try {
            window.emplace(Sdl2Wrapper::instance().createWindow(title.c_str(), width, height, x, y, {}));
        } catch (std::runtime_error const&) {
            return;  // no window: every render reports the failure
        }
        // The renderer is made by the window and depends on it, so it is made only for a window
        // that is valid.
        if (*window) renderer.emplace(window->createRenderer());
    }

    ~SdlWindow() override {
        // The host buffers first; then texture, renderer, window: each before what made it.
        copyBuffer.cleanup();
        convertedBuffer.cleanup();
        noteSdlTeardown("buffers");
        // Assigning an empty texture gives up the held one while the renderer that made it still
        // exists.
        texture = Sdl2Texture();
        noteSdlTeardown("texture");
        renderer.reset();
        noteSdlTeardown("renderer");
        window.reset();
        noteSdlTeardown("window");
    }

    // Converts the frame if needed, fits the window to it, renews the texture if size or format
    // changed, fills it and presents it. Each failure on the way is logged and returns before
    // anything is presented.
    bool render(Buffer const& buffer) override {
        Buffer const* shown = &buffer;
        if (buffer.pixelType != PixelType::u8c3 && buffer.pixelType != PixelType::u8c4) {
            // An empty host copy or a grey image that could not be made has no pixels: drawing
            // it would read through a null pointer.
            if (!convert(buffer)) return failed();
            shown = &convertedBuffer;
        }
        if (!window || !*window || !renderer || !*renderer) return failed();
        // This has to precede the texture test: a change of size drops the texture, and the test
        // then makes one of the new size. After a 640 × 480 frame, a 320 × 240 one would otherwise
        // meet the old 640 × 480 texture.
        resize(shown->width, shown->height);
        sdl::PixelFormatEnum const format = displayFormatOf(*shown);
        if (!texture || format != textureFormat_) {
            texture = renderer->createTexture(format, SdlTextureaccess::streaming, shown->width, shown->height);
            textureFormat_ = format;
        }
        if (!texture) return failed();
        bool copied = false;
        // The texture dictates its own row pitch, so the download is told that pitch instead of
        // assuming tightly packed rows. copied stays false unless the download reports success.
        texture.withPixels([&](void* pixels, int pitch) {
            copied = shown->download(static_cast<std::uint8_t*>(pixels), pitch, shown->width, shown->height);
        });
        // Pixels that could not be had leave the texture unwritten: presenting it would pass
        // whatever it held off as this frame.
        if (!copied) return failed();
        renderer->render(texture);
        return true;
    }

    bool update(int waitMs) override { return !window || !*window || window->poll(waitMs); }

    void resize(int width, int height) override {
        if (!window || !*window) return;
        if (window->getWidth() == width && window->getHeight() == height) return;
        // The texture has the old size, so it goes before the window changes; the next render
        // makes another. When the size is unchanged, the early return above keeps it.
        texture = Sdl2Texture();
        window->resize(width, height);
    }

private:
    static bool failed() {
        displayLogFailure();
        return false;
    }

    // The u8c3 grey image of a u8c1 or f32c1 buffer (black for another type). A buffer whose
    // pixels the host cannot reach is copied into host memory first.
    bool convert(Buffer const& buffer) {
        Buffer const* source = &buffer;
        if (buffer.getData() == nullptr) {
            copyBuffer.assign(buffer);
            if (copyBuffer.isEmpty()) return false;
            source = &copyBuffer;
        }
        if (!convertedBuffer.create(source->width, source->height, PixelType::u8c3, {})) return false;
        // Makes displayFormatOf choose rgb24 for the converted image.
        convertedBuffer.colorSpace = ColorSpaceType::rgb;
        // This matrix is a view of convertedBuffer's memory, so what is written through it below
        // lands in the buffer that render shows.
        cv::Mat rgb = detail::writableMatrixOver(convertedBuffer);
        std::uint8_t const* pixels = source->getData();
        if (source->pixelType == PixelType::u8c1) {
            // cv::Mat takes only a non-const pointer, hence the cast; the pixels are just read.
            // Passing the stride makes OpenCV skip any padding at the end of a row.
            cv::Mat const grey(source->height, source->width, CV_8UC1, const_cast<std::uint8_t*>(pixels),
                               static_cast<std::size_t>(source->stride));
            cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
        } else if (source->pixelType == PixelType::f32c1) {
            for (int y = 0; y < source->height; ++y) {
                auto const* row =
                    reinterpret_cast<float const*>(pixels + static_cast<std::ptrdiff_t>(y) * source->stride);
                // Each row is located by its byte stride on both sides, as rows may be padded;
                // only within a row are the pixels contiguous.
                displayGreyRow(row, rgb.ptr<std::uint8_t>(y), source->width);
            }
        } else {
            rgb.setTo(cv::Scalar::all(0));
        }
        return true;
    }

    quarn::optional<Sdl2Window> window;
    quarn::optional<Sdl2Renderer> renderer;
    Sdl2Texture texture;
    CPUBuffer copyBuffer;
    CPUBuffer convertedBuffer;
    // The format texture was made in: a frame that needs another format gets a new texture.
    sdl::PixelFormatEnum textureFormat_ = sdl::PixelFormatEnum::unknown;
};

// HighGUI knows a window by its title alone, so title_ is kept for the object's whole life and
// used in every call. The window sizes itself to the image shown.
class CPUDisplayFilter::Impl_::OpenCVWindow final : public Window {
public:
    OpenCVWindow(std::string title, quarn::optional<int> x, quarn::optional<int> y) : title_(std::move(title)) {
        cv::namedWindow(title_, cv::WINDOW_AUTOSIZE);
        cv::moveWindow(title_, x ? *x : kDisplayDefaultSide, y ? *y : kDisplayDefaultSide);
    }

    ~OpenCVWindow() override {
        // A destructor is noexcept by default, so an exception leaving it would end the program;
        // it is logged instead.
        try {
            cv::destroyWindow(title_);
        } catch (cv::Exception const& failure) {
            logOpenCvFailure(failure);
        }
    }

    bool render(Buffer const& buffer) override {
        try {
            cv::Mat image(buffer.height, buffer.width, Buffer::getOCVTypeFromBuffer(buffer.pixelType));
            // Pixels that could not be had are not shown: the image would be uninitialised memory.
            if (!buffer.download(image.data, static_cast<int>(image.step), buffer.width, buffer.height)) {
                displayLogFailure();
                return false;
            }
            cv::imshow(title_, image);
        } catch (cv::Exception const& failure) {
            displayLogFailure();
            logOpenCvFailure(failure);
        }
        return true;
    }

    // cv::waitKey returns -1 when no key was pressed within the time. It also runs HighGUI's event
    // handling, without which an image given to cv::imshow may not be painted. A wait of 0 would
    // block until a key is pressed.
    bool update(int waitMs) override { return cv::waitKey(waitMs) < 0; }

    void resize(int width, int height) override { cv::resizeWindow(title_, width, height); }

private:
    static void logOpenCvFailure(cv::Exception const& failure) {
        detail::logErrorLine(std::string("OpenCV threw an exception ") + failure.what());
    }

    std::string title_;
};

CPUDisplayFilter::Impl_::Impl_(std::string const& title, quarn::optional<int> x, quarn::optional<int> y,
                                 quarn::optional<int> width, quarn::optional<int> height) {
    if (displaySdlAvailable()) {
        window = std::make_unique<SdlWindow>(title, x, y, width ? *width : kDisplayDefaultSide,
                                             height ? *height : kDisplayDefaultSide);
    } else {
        // The requested width and height are not used here.
        window = std::make_unique<OpenCVWindow>(title, x, y);
    }
}

#ifdef CALVORA_TEST_HOOKS
void CPUDisplayFilter::hideSdlForTests(bool hidden) { displaySdlHidden() = hidden; }

// Returns the parts noted since the last call and leaves the list empty, so one test's teardown
// does not show up in the next.
std::vector<std::string> CPUDisplayFilter::takeSdlTeardownForTests() { return std::exchange(displaySdlTeardown(), {}); }
#endif

Filter* CPUDisplayFilter::create() { return static_cast<CPUFilter*>(new CPUDisplayFilter("Quarn display filter")); }

CPUDisplayFilter::CPUDisplayFilter(std::string const& title) : CPUDisplayFilter(title, {}, {}, {}, {}) {}

CPUDisplayFilter::CPUDisplayFilter(std::string const& title, quarn::optional<int> x, quarn::optional<int> y,
                                   quarn::optional<int> width, quarn::optional<int> height)
    : DisplayFilter(DeviceType::cpu), impl_(std::make_unique<Impl_>(title, x, y, width, height)) {}

CPUDisplayFilter::CPUDisplayFilter(std::string const& title, int x, int y)
    : CPUDisplayFilter(title, quarn::optional<int>(x), quarn::optional<int>(y), {}, {}) {}

CPUDisplayFilter::CPUDisplayFilter(std::string const& title, Buffer const& initial)
    : CPUDisplayFilter(title, {}, {}, initial.width, initial.height) {
    // A first frame that cannot be shown makes construction fail with an exception. The delegated
    // constructor has finished by then, so the destructor still runs and the window is taken down.
    throwOnFailure(update(initial));
}

CPUDisplayFilter::CPUDisplayFilter(std::string const& title, Buffer const& initial, int x, int y)
    : CPUDisplayFilter(title, quarn::optional<int>(x), quarn::optional<int>(y), initial.width, initial.height) {
    throwOnFailure(update(initial));
}

CPUDisplayFilter::~CPUDisplayFilter() = default;

void CPUDisplayFilter::release() { delete this; }

// The active check belongs to this path only; a direct call of update with a buffer draws on an
// inactive filter too.
FilterResult CPUDisplayFilter::updateImpl(Object const& object, InputPin const&) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    CPUBuffer const* buffer = convertBuffer(object, PixelType::undefined);
    if (buffer == nullptr) return reportFailure(errc::inputBufferNull);
    return update(*buffer);
}

// Accepts the six pixel types below and refuses others before touching the window. The dirty flag
// is cleared only after a successful draw, so a failed frame leaves it as it was.
FilterResult CPUDisplayFilter::update(Buffer const& buffer) {
    switch (buffer.pixelType) {
    case PixelType::u16c1:
    case PixelType::f32c1:
    case PixelType::s32c1:
    case PixelType::u8c1:
    case PixelType::u8c3:
    case PixelType::u8c4: break;
    default: return reportFailure(errc::invalidInput);
    }
    bool drawn = false;
    if (buffer.pixelType == PixelType::u16c1 || buffer.pixelType == PixelType::f32c1 ||
        buffer.pixelType == PixelType::s32c1) {
        // A normalization of its own for every frame brings the copy to 0 … 1.
        FilterBufferSinkConnector normalization("CPUNormalizationFilter");
        CPUBuffer copy;
        copy.assign(buffer);
        // The cast gives null when there is no result or it is not a CPU buffer. The unnormalised
        // copy is shown then: f32c1 values are limited to 0 … 1, while the SDL window shows u16c1
        // and s32c1 as black.
        auto const* normalised = dynamic_cast<CPUBuffer const*>(normalization.update(copy));
        drawn = impl_->window->render(normalised != nullptr ? *normalised : copy);
    } else {
        drawn = impl_->window->render(buffer);
    }
    if (!drawn) return reportFailure(errc::executionFailed);
    setDirty(false);
    return {};
}

// Waits about a millisecond at most for events, so it suits a caller's loop.
bool CPUDisplayFilter::poll() { return impl_->window->update(1); }

void CPUDisplayFilter::resize(quarn::Size size) { impl_->window->resize(size.width, size.height); }

}  // namespace quarn::filterChain
