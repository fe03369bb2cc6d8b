#include "core/filterchain/cpu/correction/CPUReplaceDeadPixelsFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/kernels/ParallelCorrectionKernels.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/utilities/Logger.h"

#include <cstring>

namespace quarn::filterChain {

Filter* CPUReplaceDeadPixelsFilter::create() { return new CPUReplaceDeadPixelsFilter(); }

CPUReplaceDeadPixelsFilter::CPUReplaceDeadPixelsFilter()
    : ReplaceDeadPixelsFilter(DeviceType::cpu, EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1) {}

CPUReplaceDeadPixelsFilter::~CPUReplaceDeadPixelsFilter() = default;

void CPUReplaceDeadPixelsFilter::release() { delete this; }

FilterResult CPUReplaceDeadPixelsFilter::updateImpl(Object const& object, InputPin const& pin) {
    return updateImpl(object, pin, nullptr);
}

FilterResult CPUReplaceDeadPixelsFilter::updateInlineImpl(Object& object, InputPin const& pin) {
    return updateImpl(object, pin, &object);
}

FilterResult CPUReplaceDeadPixelsFilter::updateImpl(Object const& object, InputPin const& pin, Object* writable) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    if (&pin == getInputPinIR()) {
        // In place the target is the 16-bit buffer the conversion gives: the delivered buffer
        // itself, or the conversion's own copy of it.
        CPUBuffer* target = writable != nullptr ? convertBuffer(*writable, PixelType::u16c1) : nullptr;
        CPUBuffer const* ir = target != nullptr ? target : convertBuffer(object, PixelType::u16c1);
        if (ir == nullptr || ir->isEmpty() || ir->pixelType != PixelType::u16c1) {
            // The refused image was converted on the chain the waiting image may point into:
            // that one now shows the refused pixels, so it is forgotten too.
            pendingIr_ = nullptr;
            inPlaceTarget_ = nullptr;
            return reportFailure(errc::invalidInput);
        }
        pendingIr_ = ir;
        inPlaceTarget_ = target;
    } else if (&pin == getInputPinDeadPixelMap()) {
        // The map takes the second conversion chain: the image waiting for it may be the
        // first chain's copy, which a conversion of the map there would overwrite.
        CPUBuffer const* map = convertSecondBuffer(object, PixelType::undefined);
        if (map == nullptr || map->isEmpty() || map->pixelType != PixelType::u8c1) {
            // As for the image: the waiting map may be the copy the refused one overwrote.
            pendingMap_ = nullptr;
            return reportFailure(errc::invalidInput);
        }
        pendingMap_ = map;
    } else {
        return reportFailure(errc::invalidInputPin);
    }
    if (pendingIr_ == nullptr || pendingMap_ == nullptr) return {};
    CPUBuffer const* ir = std::exchange(pendingIr_, nullptr);
    CPUBuffer* target = std::exchange(inPlaceTarget_, nullptr);
    CPUBuffer const* map = std::exchange(pendingMap_, nullptr);
    return update(*ir, target, map);
}

FilterResult CPUReplaceDeadPixelsFilter::update(CPUBuffer const& ir, CPUBuffer* target, CPUBuffer const* map) {
    // The neighbours of the first and last columns are columns 1 and width − 2: an image one
    // column wide would have them read outside its rows. A map of another size would be read
    // past its end.
    if (map == nullptr || map->width != ir.width || map->height != ir.height || ir.width < 2) {
        return reportFailure(errc::invalidInput);
    }
    bool replace = isDirty() || getSrcPreviousFrameIR() != ir.getFrameId() ||
                   getSrcPreviousFrameDeadPixelMap() != map->getFrameId();
    if (!replace && target != nullptr) {
        // The frame last mended into the output, now delivered in place: the frame itself was
        // never mended, and skipped it would go out unmended as a success. It takes the
        // output's result (with a new stamp, remembered as the frame last processed); only an
        // output no longer of its size and type has it mended in place.
        replace = inPlaceRepeatNeedsComputing(target, output_);
        if (!replace) setSrcPreviousFrameIR(target->getFrameId());
    } else if (!replace) {
        // The frame that took the output's result in place, now delivered for a copy: a run that
        // failed since may have emptied the output, which would go out as its result. The output
        // is filled from the frame (errc 24 when it cannot be made), as in the common run.
        FilterResult const filled = fillFromInPlaceResult(ir, output_);
        if (!isSuccess(filled)) return filled;
    }
    if (replace) {
        FrameId const irFrame = ir.getFrameId();
        if (target == nullptr) {
            OutputShape const before = shapeOf(output_);
            FilterResult const created = createOutput(output_, ir.width, ir.height, PixelType::u16c1);
            if (!isSuccess(created)) {
                // The emptied output holds no result of the frame last mended into it.
                if (lostLastResult(before, output_)) setSrcPreviousFrameIR(FrameId{});
                return created;
            }
        }
        if (getReplaceType() != PixelReplacementType::average) {
            getLogger()->logWrite(LogLevel::error, "Unknown replacement type");
            if (target == nullptr) {
                auto const rowBytes = static_cast<std::size_t>(ir.width) * 2u;
                for (int y = 0; y < ir.height; ++y) std::memcpy(output_.getData(0, y), ir.getData(0, y), rowBytes);
            }
        } else if (target != nullptr) {
            parallelFor<Parallel_ReplaceDeadPixelsAverageInline>(ir.height, *target, *map, getDeadPixelValue());
        } else {
            parallelFor<Parallel_ReplaceDeadPixelsAverage>(ir.height, ir, *map, output_, getDeadPixelValue());
        }
        // The image is recorded under the id it arrived with: a frame mended in place gets a
        // new stamp, so when it comes back it is a new frame.
        setSrcPreviousFrameIR(irFrame);
        setSrcPreviousFrameDeadPixelMap(map->getFrameId());
        if (target != nullptr) {
            target->updateTimeStamp();
        } else {
            output_.updateTimeStamp();
            output_.setFrameIndex(ir.getFrameIndex());
        }
        recordInPlaceResult(target != nullptr ? target->getFrameId() : FrameId{});
        setDirty(false);
    }
    return getOutputPin()->deliverInline(target != nullptr ? *target : output_);
}

}  // namespace quarn::filterChain
