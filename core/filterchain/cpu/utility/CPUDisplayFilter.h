#pragma once

// The CPU display filter: a sink that shows every buffer it receives in a desktop window, an
// SDL2 window when the SDL2 library was found at run time, else OpenCV's window.
//
// u8c3 and u8c4 buffers are shown as they are (their colour space picks the byte order: rgb,
// rgba, bgr, bgra; others as RGB and ARGB words); u8c1 as grey; u16c1, f32c1 and s32c1 are
// first normalised to 0 … 1 by their own range and shown as grey (0.5 → 127, NaN → 0). Other
// pixel types give errc 2 and leave the window as it was. Every update draws: there is no
// skip rule. The SDL window opens at 100 × 100 (or the given size) and follows the size of
// the shown frames.
//
// Failures: errc 6 while inactive, errc 1 for an object that is no buffer (both logged);
// errc 7 with "Failed to display the image" logged when nothing is drawn: SDL cannot make the
// window, its renderer or a texture, a frame outside host memory gives no host copy, its grey
// image cannot be made, or (either window) the frame's pixels cannot be downloaded. OpenCV's
// own display errors are logged and the update still succeeds. All window calls belong to the
// thread that made the filter.

#include <memory>
#include <string>
#include <vector>

#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/utility/DisplayFilter.h"
#include "quarn/tools/PropagateConst.h"
#include "quarn/tools/Size.h"
#include "quarn/tools/optional"

namespace quarn::filterChain {

class Buffer;

class CPUDisplayFilter : public CPUFilter, public DisplayFilter {
public:
    // The factory's creator: the title "Quarn display filter", no position or size.
    static Filter* create();

    explicit CPUDisplayFilter(std::string const& title);
    CPUDisplayFilter(std::string const& title, quarn::optional<int> x, quarn::optional<int> y,
                     quarn::optional<int> width, quarn::optional<int> height);
    CPUDisplayFilter(std::string const& title, int x, int y);
    // Opens the window at the buffer's size and shows it; a failure throws std::system_error.
    CPUDisplayFilter(std::string const& title, Buffer const& initial);
    CPUDisplayFilter(std::string const& title, Buffer const& initial, int x, int y);
    ~CPUDisplayFilter() override;

    FilterResult update(Buffer const& buffer) override;
    // Handles the window's events, waiting 1 ms: false after a quit request or a key press.
    bool poll() override;
    void resize(quarn::Size size) override;
    void release() override;

#ifdef CALVORA_TEST_HOOKS
    // While set, filters made afterwards see SDL2 as not loaded and open OpenCV's window.
    static void hideSdlForTests(bool hidden);
    // The parts the SDL windows released as they closed, in that order, since the last call.
    static std::vector<std::string> takeSdlTeardownForTests();
#endif

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
};

}  // namespace quarn::filterChain
