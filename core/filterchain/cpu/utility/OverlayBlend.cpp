#include "core/filterchain/cpu/utility/OverlayBlend.h"

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/kernels/ParallelColorizationKernels.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"
#include "core/filterchain/cpu/utility/detail/OverlayJfifRow.h"
#include "core/filterchain/detail/ErrorLog.h"

#include <cstring>

namespace quarn::filterChain {

namespace {

using detail::blendOverlayChannel;
using detail::OverlayWeights;

// The rows of a ycbcrJfif image, on the calling thread, through the row kernel chosen for the
// pixel size.
void blendOverlayJfif(CPUBuffer const& image, CPUBufferView const& overlay, OverlayWeights weights,
                      CPUBuffer& output) {
    int const width = image.width;
    if (width <= 0) return;
    detail::OverlayJfifRow const blendRow = detail::overlayJfifRow(image.getBytesPerPixel());
    for (int y = 0; y < image.height; ++y) {
        blendRow(image.getData(0, y), overlay.getData(0, y), output.getData(0, y), width, weights);
    }
}

// Channel by channel over the first three bytes; a covered four-byte pixel gets 255 in its
// fourth byte. An uncovered pixel is copied unchanged out of place (all its bytes) and left
// alone in place. The image is u8c3 or u8c4 (blendOverlay's callers refuse other types).
void blendOverlayPlain(CPUBuffer const& image, CPUBufferView const& overlay, OverlayWeights weights,
                       CPUBuffer& output, bool inPlace) {
    int const pixelBytes = image.getBytesPerPixel();
    bool const fourBytes = pixelBytes == 4;
    for (int y = 0; y < image.height; ++y) {
        std::uint8_t const* in = image.getData(0, y);
        std::uint8_t const* cover = overlay.getData(0, y);
        std::uint8_t* out = output.getData(0, y);
        for (int x = 0; x < image.width; ++x) {
            std::uint8_t const* o = cover + 4 * x;
            std::uint8_t const* p = in + x * pixelBytes;
            std::uint8_t* q = out + x * pixelBytes;
            if (o[3] != 0) {
                for (int c = 0; c < 3; ++c) q[c] = blendOverlayChannel(p[c], o[c], weights);
                if (fourBytes) q[3] = 255;
            } else if (!inPlace) {
                std::memcpy(q, p, static_cast<std::size_t>(pixelBytes));
            }
        }
    }
}

}  // namespace

void blendOverlay(CPUBuffer const& image, CPUBufferView const& overlay, std::uint8_t alpha,
                  CPUBuffer& output, bool inPlace) {
    float const f = static_cast<float>(alpha) / 255.0f;
    OverlayWeights const weights{f, 1.0f - f};
    if (image.colorSpace == ColorSpaceType::ycbcrJfif) {
        blendOverlayJfif(image, overlay, weights, output);
    } else if (image.pixelType == PixelType::u8c4 && !inPlace) {
        parallelFor<ParallelAlphaBlending>(image.height, image, overlay, weights.image, weights.overlay, output);
    } else {
        blendOverlayPlain(image, overlay, weights, output, inPlace);
    }
}

quarn::optional<CPUBufferView> usableOverlay(CPUBuffer const& image, quarn::optional<CPUBufferView> overlay) {
    if (!overlay) return overlay;
    CPUBufferView const& view = *overlay;
    if (view.width == image.width && view.height == image.height && view.getBytesPerPixel() == 4 &&
        view.getData() != nullptr) {
        return overlay;
    }
    detail::logErrorLine("The overlay does not fit the image; the image is delivered without it");
    return {};
}

}  // namespace quarn::filterChain
