#pragma once

// The device base of every filter that runs on the host processor: the device type cpu (also
// the device part of the key under which CPU filters are registered), the conversion of what
// arrives on an input pin into a CPUBuffer, and the common run of a filter with one buffer
// input and one output pin.
//
// The common run, for one object:
// 1. an inactive filter ends with errc 6;
// 2. the object becomes a CPUBuffer (errc 2 when it cannot), which the filter checks: errc 2
//    for an input it does not take, errc 3 for parameters that do not fit the input;
// 3. when the filter is clean and the input's FrameId is the one last processed, the last
//    output is delivered again unchanged;
// 4. otherwise the filter computes into its output buffer (or, in place, into the input
//    itself), the input's FrameId is remembered, the output's time stamp renewed and given
//    the input's frame index, and the filter is left clean;
// 5. the output goes out in place on the output pin; the pin's result is the run's result.
// Failures of steps 1, 2 and 4 are logged once, with this filter as origin, and leave the
// remembered FrameId and the dirty flag as they were; nothing is delivered then. A failure of
// step 4 may have made the output anew for the failed input's size and type, unwritten: when
// the output held the result of the frame last processed, that frame is then forgotten (its
// FrameId cleared), so arriving again it is computed instead of answered with that output.
// An output buffer that cannot be created ends the run with errc 24 ("Failed to create a
// CPUBuffer"). A delivery result (errc 5 for an unconnected output) is returned unlogged.
//
// In place, the input buffer is changed and delivered; its time stamp is renewed and the
// FrameId remembered after that, so the same buffer arriving again is not processed twice.
// Arriving again by an ordinary delivery, that buffer (which holds the result) is copied into
// the output, stamped as in step 4, and the output is delivered: the output held an older
// frame's result, which would otherwise go out as this frame's. The reverse, a frame last
// computed into the output and then arriving in place, takes a copy of the output (its time
// stamp renewed and remembered as after an in-place run): the frame itself was never changed,
// and delivered as it arrived it would go out unprocessed as the result, while computed again
// it would advance a filter's history of frames twice. Only an output no longer of the frame's
// size and type has the frame computed in place.
//
// A filter serves one run at a time: the output buffer, the remembered FrameId and the dirty
// flag are unguarded.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FilterResult.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

#include <memory>

namespace quarn::filterChain {

class Buffer;
class CPUBuffer;
class ColorLut;
class Object;
class OutputPin;
class Pin;
template <typename F>
class CPURunSteps;

class CPUFilter : public virtual Filter {
public:
    // The device key of CPU filters.
    static DeviceType deviceType() { return DeviceType::cpu; }
    DeviceType getDeviceType() const override;

    // The object as a CPUBuffer: a CPUBuffer asked for with PixelType::undefined (or its own
    // type) is the very same object; a buffer of another device is a copy held by this
    // filter's conversion chain, valid until its next conversion. A u16c1 buffer asked for as
    // f32c1, and the reverse, are converted; other pairs keep their own type. Null when the
    // object is no Buffer or the conversion fails.
    CPUBuffer* convertBuffer(Buffer& buffer, PixelType pixelType);
    CPUBuffer* convertBuffer(Object& object, PixelType pixelType);
    CPUBuffer const* convertBuffer(Buffer const& buffer, PixelType pixelType);
    CPUBuffer const* convertBuffer(Object const& object, PixelType pixelType);
    using Filter::convertBuffer;
    using Filter::convertSecondBuffer;

    // A failure with this filter as origin, logged. Public for the input helpers a filter hands
    // itself to (they report with it as origin).
    FilterResult reportFailure(errc code);

    // What a filter with one buffer input and one output pin gives the common run. Public, so
    // that clang as well as gcc accepts it as a private base in a filter's base list.
    class RunSteps {
    public:
        // Step 2: false gives errc 2. The default takes a non-empty buffer whose pixel type
        // is among acceptedPixelTypes() (an empty set takes any type).
        virtual bool accepts(CPUBuffer const& input) const;
        // Step 2: false gives errc 3.
        virtual bool parametersFit(CPUBuffer const& input) const;
        virtual EnumFlags<PixelType> acceptedPixelTypes() const;
        // Step 2: the pixel type the input is converted to first (undefined: none).
        virtual PixelType inputPixelType() const;

        // The FrameId of the input last processed.
        virtual FrameId previousFrame() const = 0;
        virtual void setPreviousFrame(FrameId frame) = 0;

        // Whether a run asked to work in place does so. The default answers false: a filter
        // with an in-place mode overrides this and computeInPlace.
        virtual bool worksInPlace(bool inPlaceRequested) const;
        // Step 4 into the filter's output buffer, or into the input itself. A failure must
        // come logged (createOutput does that) and leaves the bookkeeping alone.
        virtual FilterResult compute(CPUBuffer const& input, CPUBuffer& output) = 0;
        virtual FilterResult computeInPlace(CPUBuffer& input);

        virtual CPUBuffer& outputBuffer() = 0;
        virtual OutputPin& outputPin() = 0;

        // Step 5 out of place: whether the output takes the input's FrameId (its time stamp
        // and frame index). The default answers false: the output gets a new time stamp and
        // the input's frame index.
        virtual bool outputTakesInputFrameId() const;

    protected:
        ~RunSteps() = default;

        // For an accepts() that follows the input pin: a non-empty buffer whose type the pin
        // accepts at the time of the run and that is among the types the filter can read, so a
        // pin widened to another type cannot make the filter misread a buffer.
        static bool acceptedByPin(CPUBuffer const& input, Pin const& pin, EnumFlags<PixelType> readable);
    };

protected:
    CPUFilter();
    ~CPUFilter() override;

    // convertBuffer on the second conversion chain, for a filter that holds one input while it
    // waits for another: a copy of the other input, made on the first chain, would overwrite it.
    CPUBuffer const* convertSecondBuffer(Buffer const& buffer, PixelType pixelType);
    CPUBuffer const* convertSecondBuffer(Object const& object, PixelType pixelType);

    // The common run on an object that arrived by an ordinary delivery, and on one that
    // arrived in place (computed in place when the steps work in place).
    // Most filters state their steps with CPURunSteps (CPURunSteps.h), made for the run.
    FilterResult run(Object const& object, RunSteps& steps);
    FilterResult runInPlace(Object& object, RunSteps& steps);
    FilterResult run(Object const& object, RunSteps&& steps) { return run(object, steps); }
    FilterResult runInPlace(Object& object, RunSteps&& steps) { return runInPlace(object, steps); }

    // Sizes the buffer (CPUBuffer::create, no flags): success, or errc 24 logged, so that a run
    // never writes into a buffer that could not be made nor delivers it as a result.
    FilterResult createOutput(CPUBuffer& buffer, int width, int height, PixelType pixelType);
    // errc 2, logged, for a colour table too short for a lookup of every shifted 16-bit
    // signal ((65535 >> shift) + 1 entries, a shift within 0 … 31); success otherwise. Checked
    // before a table is read, so that no signal is looked up past the table's end.
    FilterResult checkColorLut(ColorLut const& lut);
    // A new empty buffer of the buffer factory's cpu kind; null when the factory has none.
    static std::unique_ptr<CPUBuffer> newCpuBuffer();

    // The common run's handling of a frame that switches between in place and a copy, for a
    // filter with a run of its own. After computing, it records the FrameId an in-place run
    // left on its frame, or a zero FrameId after computing into its output. When it skips an
    // input it delivers by copy, it calls fillFromInPlaceResult first: for the recorded frame
    // the output becomes a copy of it (created to its size and type, errc 24 logged when it
    // cannot be) with a new time stamp and the frame's index, and the record is cleared; for
    // any other input nothing changes. Success otherwise.
    void recordInPlaceResult(FrameId frame) {
        inPlaceResultFrame_ = frame;
        computedIntoOutput_ = frame == FrameId{};
        outputHoldsLastResult_ = computedIntoOutput_;
    }
    FilterResult fillFromInPlaceResult(CPUBuffer const& input, CPUBuffer& output);
    // Whether an input that arrived in place (frame, null otherwise) must be computed although
    // its FrameId is the one last processed. That computation went into output when there is
    // no in-place result on record: the frame itself then holds no result, and skipped it would
    // go out unprocessed, reported as success, while computed again a filter that keeps a
    // history of frames (a window, running sums, a generator's state) would take the same frame
    // twice. So while output still holds the result at the frame's size and type, the frame
    // takes a copy of it (with a new time stamp, recorded as the in-place result) and this is
    // false; the caller then remembers the frame's new FrameId as the last processed. It is true
    // only when output no longer holds such a result.
    bool inPlaceRepeatNeedsComputing(CPUBuffer* frame, CPUBuffer const& output);
    // The size and pixel type of an output as a computation begins. When the computation then
    // fails, lostLastResult tells whether it took away the result of the frame last processed
    // that the output held (computed into it, or filled from that frame's in-place result): the
    // output was made anew at another size or type (or emptied when it could not be), and never
    // written. The caller then forgets that frame's FrameId: skipped when it arrived again, the
    // unwritten output would go out as its result, as a success. A run of its own with no
    // in-place mode calls recordInPlaceResult(FrameId{}) after each computation into its output,
    // so that this knows the output holds that result.
    struct OutputShape {
        int width = 0;
        int height = 0;
        PixelType pixelType = PixelType::undefined;
    };
    static OutputShape shapeOf(CPUBuffer const& output);
    bool lostLastResult(OutputShape const& before, CPUBuffer const& output) const;
    // Whether the output holds the result of the frame last processed, as lostLastResult
    // reads it. A computation that overwrites the output at its own size and type and then
    // fails took that result away as well: it forgets the frame when this is true. With an
    // in-place result on record instead, the frame keeps its FrameId: it holds its result.
    bool outputHoldsLastResult() const { return outputHoldsLastResult_; }

private:
    FilterResult runOn(CPUBuffer const& input, CPUBuffer* writableInput, RunSteps& steps);
    FilterResult fillFromInPlaceResult(CPUBuffer const& input, CPUBuffer& output, bool takesInputFrameId);
    // Step 4's FrameId and frame index for the output computed from input: the input's FrameId
    // itself, or a new time stamp and the input's frame index.
    static void stampOutput(CPUBuffer const& input, CPUBuffer& output, bool takesInputFrameId);

    // The FrameId an in-place run left on its frame (renewed, so never zero) while the output
    // holds no result of that frame; zero otherwise.
    FrameId inPlaceResultFrame_{};
    // Whether the last computation went into the output rather than into a frame in place.
    bool computedIntoOutput_ = false;
    // Whether the output holds the result of the frame last processed with no in-place result
    // on record to restore it: computed into it, or filled from that frame's in-place result.
    bool outputHoldsLastResult_ = false;
};

}  // namespace quarn::filterChain
