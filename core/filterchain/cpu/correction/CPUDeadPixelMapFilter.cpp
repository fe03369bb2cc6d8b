/*
 * Maintains a running dead-pixel map in map_, which carries its history from one frame to the
 * next. updateImpl checks the input and the dampings, sizes the map, clears it when a new history
 * has to start, runs the kernel over chunks of rows and delivers the map. The public update does
 * the same kernel step serially on a map the caller owns, leaving map_ and the stored frame id
 * alone. Both take their working rows from kernelScratch_.
 */
#include "core/filterchain/cpu/correction/CPUDeadPixelMapFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/CPUBufferSpan.h"
#include "core/filterchain/cpu/kernels/KernelScratch.h"
#include "core/filterchain/cpu/kernels/ParallelCorrectionKernels.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"

namespace quarn::filterChain {

Filter* CPUDeadPixelMapFilter::create() { return new CPUDeadPixelMapFilter(); }

CPUDeadPixelMapFilter::CPUDeadPixelMapFilter()
    : DeadPixelMapFilter(DeviceType::cpu, EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1) {}

CPUDeadPixelMapFilter::~CPUDeadPixelMapFilter() = default;

void CPUDeadPixelMapFilter::release() { delete this; }

// Only raises the flag: map_ keeps its old content until updateImpl next computes and clears it.
void CPUDeadPixelMapFilter::reset() { setIsFirstFrame(true); }

bool CPUDeadPixelMapFilter::dampingsFit() const {
    for (int damping : {getHighDamping(), getMediumDamping(), getLowDamping(), getNoDetectionDamping()}) {
        // Both ends are allowed: 0 and 32 pass, −1 and 33 do not.
        if (damping < 0 || damping > 32) return false;
    }
    return true;
}

// Although const, it writes the shared scratch buffer, so it must not overlap with another update
// of the same filter.
bool CPUDeadPixelMapFilter::update(CPUBuffer const* input, CPUBuffer* map) const {
    if (input == nullptr || map == nullptr || input->isEmpty() || input->pixelType != PixelType::u16c1 ||
        map->pixelType != PixelType::u8c1 || map->width != input->width || map->height != input->height ||
        !dampingsFit()) {
        return false;
    }
    // One chunk holding every row, run on this thread.
    Parallel_DeadPixelMap const kernel(*input, *map, kernelScratch(input->width, 1), getHighDamping(),
                                       getMediumDamping(), getLowDamping(), getNoDetectionDamping(),
                                       getSpatialLowThreshold(), getSpatialMediumThreshold(),
                                       getSpatialHighThreshold(), input->height);
    kernel(cv::Range(0, 1));
    return true;
}

CPUBufferSpan CPUDeadPixelMapFilter::kernelScratch(int width, int chunks) const {
    if (!prepareKernelScratch(kernelScratch_, Parallel_DeadPixelMap::scratchBytes(width), chunks)) return {};
    return kernelScratch_;
}

FilterResult CPUDeadPixelMapFilter::updateImpl(Object const& object, InputPin const&) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    CPUBuffer const* input = convertBuffer(object, PixelType::u16c1);
    if (input == nullptr || input->isEmpty() || input->pixelType != PixelType::u16c1) {
        return reportFailure(errc::invalidInput);
    }
    if (!dampingsFit()) return reportFailure(errc::invalidParameter);
    // The map is an average over time, so computing an unchanged frame again would count it twice.
    // A repeated frame on a clean filter just gets the stored map delivered again.
    if (isDirty() || getSrcPreviousFrame() != input->getFrameId()) {
        // Compared before createOutput gives the map the input's size; afterwards the sizes would
        // always agree and a size change would go unnoticed.
        bool const resized = map_.width != input->width || map_.height != input->height;
        OutputShape const before = shapeOf(map_);
        FilterResult const created = createOutput(map_, input->width, input->height, PixelType::u8c1);
        if (!isSuccess(created)) {
            // The emptied map holds no result of the frame last processed: forgotten, that frame
            // arriving again is computed instead of answered with the empty map as a success.
            if (lostLastResult(before, map_)) setSrcPreviousFrame(FrameId{});
            return created;
        }
        if (isFirstFrame() || resized) map_.zero();
        // One chunk of all rows is the starting point, which calculateChunkSize may change. The
        // scratch must be sized from the resulting chunk count and the kernel given the matching
        // chunk size.
        int chunks = 1;
        int chunkSize = input->height;
        calculateChunkSize(input->height, chunks, chunkSize);
        Parallel_DeadPixelMap const kernel(*input, map_, kernelScratch(input->width, chunks), getHighDamping(),
                                           getMediumDamping(), getLowDamping(), getNoDetectionDamping(),
                                           getSpatialLowThreshold(), getSpatialMediumThreshold(),
                                           getSpatialHighThreshold(), chunkSize);
        parallelFor(chunks, chunkSize, kernel);
        setSrcPreviousFrame(input->getFrameId());
        recordInPlaceResult(FrameId{});
        map_.updateTimeStamp();
        map_.setFrameIndex(input->getFrameIndex());
        // Has to precede the clearing of the first-frame flag below; in the reverse order the
        // dirty mark set there would be wiped at once.
        setDirty(false);
        // A cleared first-frame flag marks the filter dirty: the update after a restart runs
        // again even on an unchanged frame.
        setIsFirstFrame(false);
    }
    return getOutputPin()->deliverInline(map_);
}

}  // namespace quarn::filterChain
