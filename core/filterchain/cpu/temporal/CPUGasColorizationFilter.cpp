#include "core/filterchain/cpu/temporal/CPUGasColorizationFilter.h"

#include <cmath>
#include <cstdint>

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/detail/BufferMatrix.h"
#include "core/filterchain/cpu/detail/HeldInput.h"
#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"

namespace quarn::filterChain {

namespace {

// v limited to 0 … 255 and truncated; NaN gives 0.
inline std::uint8_t gasColorByte(float v) {
    v = v > 0.0f ? v : 0.0f;
    v = v < 255.0f ? v : 255.0f;
    return static_cast<std::uint8_t>(v);
}

// One colour rule over the image's rows: rule(g, c0, c1, pixel) writes the first three
// bytes of pixel; the fourth is 255.
template <typename Rule>
void paintGasRows(CPUBuffer const& image, CPUBuffer const& gas, float saturation, CPUBuffer& output, Rule rule) {
    for (int y = 0; y < image.height; ++y) {
        auto const* in = image.getData(0, y);
        auto const* values = reinterpret_cast<float const*>(gas.getData(0, y));
        auto* out = output.getData(0, y);
        for (int x = 0; x < image.width; ++x) {
            float g = values[x] * saturation;
            // A NaN gas value counts as 0 and leaves the image pixel: it carries no gas, and
            // clamping a NaN sum to a byte would be an undefined float-to-integer conversion.
            g = g == g ? g : 0.0f;
            rule(g, static_cast<float>(in[4 * x]), static_cast<float>(in[4 * x + 1]), out + 4 * x);
            out[4 * x + 3] = 255;
        }
    }
}

// False for a colour type without a rule.
bool paintGas(GasColorType type, CPUBuffer const& image, CPUBuffer const& gas, float saturation, CPUBuffer& output) {
    switch (type) {
    case GasColorType::gray:
        detail::runVectorised([&] {
            paintGasRows(image, gas, saturation, output, [](float g, float c0, float, std::uint8_t* p) {
                p[0] = p[1] = p[2] = gasColorByte(g + c0);
            });
        });
        return true;
    case GasColorType::green:
        detail::runVectorised([&] {
            paintGasRows(image, gas, saturation, output, [](float g, float c0, float c1, std::uint8_t* p) {
                p[0] = p[2] = gasColorByte((g + c0) - std::fabs(g));
                p[1] = gasColorByte(std::fabs(g) * 0.5f + (g + c1));
            });
        });
        return true;
    case GasColorType::greenMagenta:
        detail::runVectorised([&] {
            paintGasRows(image, gas, saturation, output, [](float g, float c0, float c1, std::uint8_t* p) {
                p[0] = p[2] = gasColorByte(c0 - g);
                p[1] = gasColorByte(g + c1);
            });
        });
        return true;
    default:
        return false;
    }
}

}  // namespace

Filter* CPUGasColorizationFilter::create() { return new CPUGasColorizationFilter(); }

CPUGasColorizationFilter::CPUGasColorizationFilter()
    : GasColorizationFilter(DeviceType::cpu, {}),
      image_(std::make_unique<detail::HeldInput>()),
      gas_(std::make_unique<detail::HeldInput>()) {}

CPUGasColorizationFilter::~CPUGasColorizationFilter() = default;

void CPUGasColorizationFilter::release() { delete this; }

FilterResult CPUGasColorizationFilter::updateImpl(Object const& object, InputPin const& pin) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    if (&pin == getPin("input 1")) {
        FilterResult const taken = image_->take(*this, object, nullptr, PixelType::u8c4);
        if (!isSuccess(taken)) return taken;
    } else if (&pin == getPin("input 2")) {
        FilterResult const taken = gas_->take(*this, object, nullptr, PixelType::f32c1);
        if (!isSuccess(taken)) return taken;
    } else {
        return reportFailure(errc::invalidInputPin);
    }
    if (image_->buffer() == nullptr || gas_->buffer() == nullptr) return {};
    return colorize(*image_->buffer(), *gas_->buffer());
}

FilterResult CPUGasColorizationFilter::colorize(CPUBuffer const& image, CPUBuffer const& gas) {
    if (gas.width < image.width || gas.height < image.height) {
        image_->clear();
        gas_->clear();
        return reportFailure(errc::invalidInput);
    }
    if (isDirty() || image.getFrameId() != getSrcPreviousFrame1() || gas.getFrameId() != getSrcPreviousFrame2()) {
        OutputShape const before = shapeOf(output_);
        FilterResult const created = createOutput(output_, image.width, image.height, image.pixelType);
        if (!isSuccess(created)) {
            // The emptied output holds no result of the pair last coloured into it: forgotten,
            // the pair arriving again is coloured instead of answered with it as a success.
            if (lostLastResult(before, output_)) setSrcPreviousFrame1(FrameId{});
            return created;
        }
        if (!paintGas(getColorType(), image, gas, getSaturation(), output_)) {
            // A colour type without a rule delivers the image uncoloured: its pixels left
            // unwritten would go out as a successful frame holding freshly allocated memory or
            // the colouring of an earlier frame. The pixels of each row only: a caller's buffer
            // may end at its last pixel, before the padding a stride would give its last row.
            detail::copyPixels(image, output_);
        }
        setSrcPreviousFrame1(image.getFrameId());
        setSrcPreviousFrame2(gas.getFrameId());
        recordInPlaceResult(FrameId{});
        output_.updateTimeStamp();
        output_.setFrameIndex(image.getFrameIndex());
        image_->clear();
        gas_->clear();
        setDirty(false);
    }
    return dynamic_cast<OutputPin*>(getPin("output"))->deliverInline(output_);
}

}  // namespace quarn::filterChain
