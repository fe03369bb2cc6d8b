#pragma once

// The CPU JPEG decompression filter: turns a JPEG stream, carried in a u8c1 buffer whose
// width is the stream's length in bytes, into an image buffer (u8c1 for one component, u8c4
// for four, u8c3 otherwise), on the pipeline thread or, in asynchronous mode, on a background
// task per frame while an earlier result is delivered from a ring of buffers.
//
// Parameters (a hand-written table, in index order): "colorSpace" (libjpeg J_COLOR_SPACE, 3
// YCbCr), "colorTransforms" (0), "dctMethod" (libjpeg J_DCT_METHOD, 0), "ditherMode" (libjpeg
// J_DITHER_MODE, 0), "isAsync" (false), "numBuffers" (2), "takeLocalCopy" (false). A setter
// marks the filter dirty only when the value changes. The most pixels a picture may have is set
// with setMaxPixelCount (default 64 Mi, 8192 × 8192): a few bytes of header can declare a
// picture of gigabytes. The most scans a stream may have is set with setMaxScanCount (default
// 100): each scan is decoded over the whole picture, so a small stream of many scans would hold
// the decode for minutes.
//
// A one-component stream with colorSpace 3 (YCbCr) decodes as grayscale (u8c1): libjpeg has no
// YCbCr output for it.
//
// A run:
// - errc 6 when inactive; errc 2 for an input that is not a non-empty u8c1 buffer; errc 3 for
//   settings libjpeg-turbo cannot honour (colorSpace 6 or 7, a colorTransforms other than 0),
//   for colorSpace 8 to 16 (libjpeg-turbo's own layouts, such as BGR or RGB565, which the
//   delivered buffer does not describe) and, in asynchronous mode, for numBuffers below 2 or
//   of INT_MAX (a ring of numBuffers + 1 buffers is counted in int);
// - a new frame (or a dirty filter) is decoded: a stream that does not start with 0xFF 0xD8,
//   or whose header cannot be read ("File does not seem to be a normal JPEG" logged), is not
//   decoded and the last image goes out again under the new frame index (a held frame);
// - a decode that fails after it began writing its buffer ("JPEG decompression aborted" and
//   the library's message logged) marks the buffer as failed: the run that would deliver it
//   answers errc 7 instead, until a good decode into that buffer clears the mark; a stream
//   whose data cannot make a whole picture is corrupt input: logged the same way, its buffer is
//   marked corrupt and answers errc 2 in its turn. That is a scan that ends before the picture
//   is whole (cut short, or ended by a marker), a stream that ends before every component had
//   a scan, a scan that does not continue its coefficients' progression (libjpeg's
//   "Inconsistent progression sequence", also for a coefficient's first scan repeated), and a
//   stream of more scans than the limit;
// - an image whose buffer cannot be had (beyond 2^31 − 1 bytes) or that has more pixels than
//   the limit (logged) ends the run with errc 24;
// - nothing is delivered before there is a picture: errc 2 in synchronous mode while no decode
//   has written the output (a first decode that fails answers as above) and in asynchronous
//   mode before the ring exists.
//
// Asynchronous mode: the ring holds numBuffers + 1 buffers, built at the first stream's size
// (640 × 480 u8c3 when its header cannot be read), zero-filled, its index starting at 0. The
// buffer delivered for input t holds the decode of input t − (numBuffers − 1); the first
// numBuffers − 1 deliveries are zero-filled. The delivered buffer is not the target of the
// decode that the next update starts, so a consumer may read it until the update after that,
// unless the ring is destroyed first, the delivered buffer with the rest: reset() and
// cleanupBuffers() destroy it at once, and so does allocateBuffers() when the ring does not
// hold numBuffers + 1 buffers: called directly, or by the first asynchronous update after a
// change of numBuffers that takes a stream starting with 0xFF 0xD8 whose picture is allowed
// (an unreadable header rebuilds it at 640 × 480). An update refused before that (errc 6
// while inactive, errc 2, 3, or 24 for the picture) keeps the old ring; so does one whose
// frame id is unchanged while the filter is not dirty (a stream that did not start with
// 0xFF 0xD8 clears the mark without a rebuild), and one given a stream that does not start
// with 0xFF 0xD8: these two deliver from it.
// At most one decode is in flight. Without "takeLocalCopy" the caller keeps its bytes
// unchanged until the next update or waitForFinish; with it the filter decodes from a copy.
// A stream from another device is decoded from the filter's own host copy of it: without
// "takeLocalCopy" the next update waits for that decode before it copies the next stream.
//
// The update holds the filter's recursive mutex. waitForFinish and reset wait for the pending
// decode (its exception is rethrown); the destructor waits and swallows it.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/cpu/utility/JpegDecoding.h"
#include "quarn/tools/PropagateConst.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quarn::filterChain {

class InputPin;
class OutputPin;

class CPUJpegDecompressionFilter : public CPUFilter {
public:
    static Filter* create();

    CPUJpegDecompressionFilter();
    ~CPUJpegDecompressionFilter() override;

    char const* getDescription() const override;
    void release() override;
    // The hand-written parameter table.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

    // Waits for the pending decode, destroys the ring, restarts its index at 0 and marks the
    // filter dirty.
    void reset() override;
    // Waits for the pending decode; success, or its exception rethrown.
    FilterResult waitForFinish() override;
    // Waits for the pending decode and destroys the ring; the index stays.
    void cleanupBuffers();
    // Advances the ring index by one, around the ring (of numBuffers + 1 while it is empty).
    void swap();
    // Builds the ring (numBuffers + 1 zero-filled buffers of that size and type) unless it
    // already has that many; a rebuilt ring restarts its index at 0. False when a buffer
    // cannot be created or numBuffers is INT_MAX (the ring is then empty). Like reset(), a
    // rebuild is a request to replace the ring: the buffer last delivered goes with it, so a
    // caller calls it only once consumers are done with that buffer.
    bool allocateBuffers(int width, int height, PixelType type);

    // The output size of a stream with the default settings; false, logged, when its header
    // cannot be read.
    static bool getImageDimension(std::uint8_t const* data, unsigned long length, int& width, int& height);

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    int getColorSpace() const { return colorSpace_; }
    void setColorSpace(int colorSpace);
    int getColorTransform() const { return colorTransforms_; }
    void setColorTransform(int colorTransform);
    int getDCTMethod() const { return dctMethod_; }
    void setDCTMethod(int dctMethod);
    int getDitherMode() const { return ditherMode_; }
    void setDitherMode(int ditherMode);
    bool getIsAsync() const { return isAsync_; }
    void setIsAsync(bool isAsync);
    int getNumBuffers() const { return numBuffers_; }
    void setNumBuffers(int numBuffers);
    bool getTakeLocalCopy() const { return takeLocalCopy_; }
    void setTakeLocalCopy(bool takeLocalCopy);
    // The most pixels (width × height) a picture may have to be decoded.
    std::int64_t getMaxPixelCount() const { return maxPixelCount_; }
    void setMaxPixelCount(std::int64_t maxPixelCount);
    // The most scans a stream may have to be decoded.
    int getMaxScanCount() const { return maxScanCount_; }
    void setMaxScanCount(int maxScanCount);

    // The ring index: the slot the next asynchronous decode writes while the ring keeps its
    // size (a decode that rebuilds the ring writes slot 0). Read only, to observe the ring from
    // outside: no setter, but swap(), allocateBuffers() and reset() move it as well as updates.
    int getRingIndex() const { return ringIndex_; }

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    struct Impl_;

    static ParameterTable<CPUJpegDecompressionFilter> const& parameterTable();

    FilterResult decodeNow(std::uint8_t const* bytes, std::size_t length);
    // bytesConverted: the bytes lie in the buffer this filter converted its input into.
    FilterResult startDecode(std::uint8_t const* bytes, std::size_t length, bool bytesConverted);
    FilterResult deliver(CPUBuffer const& input);
    detail::JpegDecodeSettings decodeSettings() const;
    void waitForPending();

    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
    bool isAsync_ = false;
    int numBuffers_ = 2;
    int ringIndex_ = 0;
    InputPin* input_;
    OutputPin* output_;
    CPUBuffer outputBuffer_;
    int colorSpace_ = 3;
    int colorTransforms_ = 0;
    int dctMethod_ = 0;
    int ditherMode_ = 0;
    bool takeLocalCopy_ = false;
    std::int64_t maxPixelCount_ = detail::kDefaultJpegMaxPixels;
    int maxScanCount_ = detail::kDefaultJpegMaxScans;
    std::vector<std::uint8_t> localCopy_;
    FrameId previousFrame_;
};

}  // namespace quarn::filterChain
