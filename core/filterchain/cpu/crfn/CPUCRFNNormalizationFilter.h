#pragma once

// The CPU filter that normalizes the camera response across the frames of a thermal survey
// flight. It takes the lens calibration text ("internalCalibrationParam") and the position and
// attitude text of the flight ("externalCalibrationParam"), parsed into the lens record and
// one registration record per frame, and collects batches of frames on "input" (u16c1 or f32c1
// buffers, or encoded radiometric image files); the normalized frames leave on "output".
//
// Parameters, in index order: "internalCalibrationParam" (string), "externalCalibrationParam"
// (string; sets "noFramesToCollect" to its record count), "noFramesToCollect" (int, 6),
// "undistort" (bool, false), "doDemixing" (bool, true), "minOverlap" (float, 0.6),
// "nonSeqPercent" (float, 0.6), "initialFlightHeight" (float, 0). An empty calibration text
// leaves the asked-for parameter untouched. A changed value marks the filter dirty.
//
// A batch runs in the update that completes it, when the filter is dirty: it needs at least 2
// frames and a flight record for each, a lens text with a positive focal length, sensor size
// and image size, and a finite positive "initialFlightHeight" (errc 3 otherwise). Input that is
// no frame gives errc 2; frames are collected only while the filter is dirty, and every frame of
// a batch has the first one's size and kind (buffers or encoded images) and at least 60 rows and
// 60 columns (errc 2 otherwise). A batch releases what it collected, whatever its outcome; one
// whose core fails gives errc 7. A batch without any usable frame pair delivers an empty list,
// and a stored encoded frame that does not open again is left out. Every failure is logged and
// delivers nothing. Each update on "input" then delivers the last batch's results on "output": a
// list of u16c1 buffers, or of encoded radiometric JPEG files when the frames came encoded.
//
// Threads: the framework calls a filter's operations one at a time; distinct filters may be
// used on different threads.

#include <memory>
#include <vector>

#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "quarn/tools/PropagateConst.h"

struct emxArray_real32_T;

namespace quarn::filterChain {

class CPUCRFNNormalizationFilter : public CPUFilter {
public:
    static Filter* create();

    CPUCRFNNormalizationFilter();
    ~CPUCRFNNormalizationFilter() override;
    CPUCRFNNormalizationFilter(CPUCRFNNormalizationFilter const&) = delete;
    CPUCRFNNormalizationFilter& operator=(CPUCRFNNormalizationFilter const&) = delete;

    char const* getDescription() const override;
    void release() override;

    // The hand-written parameter table; reading a calibration text that was never set leaves
    // the caller's parameter as it was.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    struct Impl_;

    static ParameterTable<CPUCRFNNormalizationFilter> const& parameterTable();

    int getNoFramesToCollect() const { return noFramesToCollect_; }
    void setNoFramesToCollect(int value);
    bool getUndistort() const { return undistort_; }
    void setUndistort(bool value);
    bool getDoDemixing() const { return doDemixing_; }
    void setDoDemixing(bool value);
    float getMinOverlap() const { return minOverlap_; }
    void setMinOverlap(float value);
    float getNonSeqPercent() const { return nonSeqPercent_; }
    void setNonSeqPercent(float value);
    float getInitialFlightHeight() const { return initialFlightHeight_; }
    void setInitialFlightHeight(float value);
    void setInternalCalibration(Parameter const& parameter);
    void setExternalCalibration(Parameter const& parameter);
    bool calibrationTextEmpty(int index) const;

    FilterResult refuse(errc code, char const* reason);
    // Takes the object as a frame (errc 2 when it is none) and, when keep, collects it.
    FilterResult collect(Object const& object, bool keep);
    FilterResult checkBatch();
    FilterResult runBatch();
    // Fills the registration cells of the batch from the flight records; always true.
    bool performCoarseRegistration(double initialFlightHeight);
    FilterResult pageAsFrame(emxArray_real32_T const* result, int k, CPUBuffer& frame);
    FilterResult writeBuffers(emxArray_real32_T const* result, std::vector<int> const& kept);
    FilterResult writeEncoded(emxArray_real32_T const* result, std::vector<int> const& kept);

    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
    int noFramesToCollect_ = 6;
    bool undistort_ = false;
    bool doDemixing_ = true;
    float minOverlap_ = 0.6f;
    float nonSeqPercent_ = 0.6f;
    float initialFlightHeight_ = 0.0f;
};

#ifdef CALVORA_TEST_HOOKS
namespace detail {
// Test hook, process-wide: while set, the normalization core of every batch throws
// std::runtime_error with this text instead of running (null: the core runs).
void setCrfnCoreFailureForTesting(char const* what);
}  // namespace detail
#endif

}  // namespace quarn::filterChain
