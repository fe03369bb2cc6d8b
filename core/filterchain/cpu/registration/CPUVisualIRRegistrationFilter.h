#pragma once

// The CPU visual-to-infrared registration filter: for each pair of an infrared frame
// ("input IR": u16c1 or f32c1) and a visual frame ("input Visual": declares u8c3 and u8c4; u8c1
// and f32c1 buffers handed to it are taken too), it estimates the zoom, translation (infrared pixels) and rotation (degrees) that
// bring the infrared image onto the visual one, without calibration data, warps the infrared
// frame with that estimate and delivers it on "output" (its own pixel type and size).
//
// The search compares the local 3 × 3 structure of both images after contrast equalisation
// and a light blur, at 1/8 and then 1/2 of the infrared size, with a bounded Nelder-Mead
// simplex restarted five times. The visual image is first cropped to the infrared aspect ratio
// (centred), lens-corrected ("useVisualLensCorrection") and scaled to the infrared size; the
// infrared image can be lens-corrected for the search too ("useIRLensCorrection").
//
// The estimate ("zoomFactor", "translateX", "translateY", "rotation": read only) survives from
// frame to frame as the next start, can be smoothed ("useDampening": 75 % of the way for the
// translation, about 15 % for zoom and rotation) and written into the fusion record of the
// target format's frame ("saveParametersToImage"; pan values truncated and saturated to
// 16 bits, NaN as 0). With "dewarpIR" off the infrared input itself goes out.
//
// The filter runs when the second input of a pair arrives. The inputs are remembered, not
// owned: each delivered buffer must stay valid until its pair has been registered. A pair
// whose normalised infrared or visual image is constant or not finite keeps the previous
// estimate (one warning) and is delivered as usual.
//
// Failures, logged: errc 6 while inactive; errc 2 for an empty input, another pixel type or
// an infrared image under 8 × 8; errc 4 for another pin; a failing inner crop or lens filter
// passes its result on. One thread at a time, and deliveries to the two pins must not overlap.
//
// The static members below are the numerical core: column-major single-precision images as
// dynamic arrays (sizes {rows, columns}), one-based coordinates, parameter vectors
// (tx, ty, zoom, rot) with size pairs. The cost, the simplex and the driver refuse a point of
// more than 9 values (their working arrays hold 9 × 9), and qr, xgeqrf and randn a negative
// size, with std::invalid_argument.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/cpu/CPUFilter.h"

namespace quarn::formats {
class Format;
}

namespace quarn::filterChain {

class InputPin;
class OutputPin;

class CPUVisualIRRegistrationFilter : public CPUFilter {
public:
    // The MT19937 state of the normal-deviate routines: 624 words and the next position.
    using GeneratorState = std::array<std::uint32_t, 625>;

    static Filter* create();

    CPUVisualIRRegistrationFilter();
    ~CPUVisualIRRegistrationFilter() override;

    char const* getDescription() const override;
    void release() override;
    // The hand-written parameter table.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

    // The format whose current frame receives the estimate; not owned, must outlive the filter.
    void setTargetFormat(formats::Format& format);

    InputPin* getInputIRPin() const { return inputIR_; }
    InputPin* getInputVisualPin() const { return inputVisual_; }
    OutputPin* getOutputPin() const { return output_; }

    float getZoomFactor() const { return zoomFactor_; }
    float getTranslateX() const { return translateX_; }
    float getTranslateY() const { return translateY_; }
    float getRotation() const { return rotation_; }
    bool getSaveParametersToImage() const { return saveParametersToImage_; }
    void setSaveParametersToImage(bool save);
    bool getUseDampening() const { return useDampening_; }
    void setUseDampening(bool use);
    float getAlpha() const { return alpha_; }
    void setAlpha(float alpha);
    float getMaxOffset() const { return maxOffset_; }
    void setMaxOffset(float offset);
    float getMaxZoom() const { return maxZoom_; }
    void setMaxZoom(float zoom);
    float getMinZoom() const { return minZoom_; }
    void setMinZoom(float zoom);
    float getMaxRotation() const { return maxRotation_; }
    void setMaxRotation(float rotation);
    bool getUseIRLensCorrection() const;
    void setUseIRLensCorrection(bool use);
    float getLensCorrectionDewarpingIR() const;
    void setLensCorrectionDewarpingIR(float k);
    bool getUseVisualLensCorrection() const;
    void setUseVisualLensCorrection(bool use);
    float getLensCorrectionDewarpingVisual() const;
    void setLensCorrectionDewarpingVisual(float k);
    bool getDewarpIR() const { return dewarpIR_; }
    void setDewarpIR(bool dewarp);

    // --- Search -------------------------------------------------------------------------
    // out = I warped by p (tx, ty, zoom, rot): the output at (c, r) samples I at the
    // centre-relative point rotated by rot, divided by zoom and shifted by (tx, −ty), clamped
    // to the image; mask = the point fell strictly inside.
    static void deformFast(emxArray_real32_T const* I, float const* p, emxArray_real32_T* out,
                           emxArray_boolean_T* mask);
    static void interp2_local(emxArray_real32_T const* V, emxArray_real32_T const* Xq,
                              emxArray_real32_T const* Yq, emxArray_real32_T* out);
    // The cost of point y (scaled, rotated coordinates): the 3 × 3 structure difference of A
    // and B warped by p = (Qᵀ·y) .* s, plus alpha times the distance of p beyond its bounds.
    // Named without the leading double underscore of the generated objective: C++ reserves
    // such names for the implementation.
    static float anon_fcn(emxArray_real32_T const* A, emxArray_real32_T const* B, double const* Q,
                          int const* QSize, float const* s, int const* sSize, float const* lb, int const* lbSize,
                          float const* ub, float alpha, float const* y, int const* ySize);
    // The cost of every row of Y into f.
    static void evalF(emxArray_real32_T const* A, emxArray_real32_T const* B, double const* Q, int const* QSize,
                      float const* s, int const* sSize, float const* lb, int const* lbSize, float const* ub,
                      float alpha, float const* Y, int const* YSize, float* f, int* fLength);
    // The bounded Nelder-Mead search from x0; x (size {1, n}) the best vertex.
    static void NelderMeadSingle(emxArray_real32_T const* A, emxArray_real32_T const* B, double const* Q,
                                 int const* QSize, float const* s, int const* sSize, float const* lb,
                                 int const* lbSize, float const* ub, float alpha, float const* x0,
                                 int const* x0Size, double iterationLimit, double evaluationLimit, float* x,
                                 int* xSize);
    // Five restarted searches from p; p replaced by the result, pSize set to {1, n}.
    static void Register_VisIR_pair(emxArray_real32_T const* A, emxArray_real32_T const* B, float* p, int* pSize,
                                    float const* s, int const* sSize, float const* lb, int const* lbSize,
                                    float const* ub, int const* ubSize, float alpha);
    // The normal deviate (polar method, times n) that shapes the search's coordinate system:
    // drawn from a generator seeded with 5489 at every restart.
    static double restartDeviate(int n);

    // --- Numeric routines -----------------------------------------------------------------
    // Full QR factorization of the m × n matrix A: Q m × m orthogonal, R m × n upper.
    static void qr(double const* A, int const* ASize, double* Q, int* QSize, double* R, int* RSize);
    // Householder factorization in place; tau of length min(m, n).
    static void xgeqrf(double* A, int const* ASize, double* tau, int* tauLength);
    static double xnrm2(int n, double const* x, int ix0);
    static void xgemv(int m, int n, double const* A, int ia0, int lda, double const* x, int ix0, double* y);
    static void xger(int m, int n, double alpha, int ix0, double const* y, double* A, int ia0, int lda);
    // x sorted ascending (stable, NaN last) along its first dimension longer than 1 (a matrix
    // column by column), idx the one-based permutation of each sorted run.
    static void sort(float* x, int const* xSize, int* idx, int* idxSize);
    // The one-based ascending stable permutation of x; x itself is only read.
    static void sortIdx(float* x, int const* xSize, int* idx, int* idxSize);
    static void b_abs(float const* x, int const* xLength, float* y, int* yLength);
    // Column sums, size {1, columns}, each from the first row down; zeros for a matrix
    // without rows.
    static void sum(float const* x, int const* xSize, float* y, int* ySize);
    // Seeds the member state with 5489.
    void c_eml_rand_mt19937ar_stateful_i();
    static void genrand_uint32_vector(std::uint32_t* state, std::uint32_t* out);
    // A uniform double in (0, 1).
    static double genrandu(std::uint32_t* state);
    // A standard normal deviate (ziggurat, 256 layers).
    static double eml_rand_mt19937ar(std::uint32_t* state);
    // An n × n matrix of standard normal deviates from the member state.
    void randn(double n, double* out, int* outSize);
    GeneratorState const& generatorState() const { return generatorState_; }

#ifdef CALVORA_TEST_HOOKS
    // Called at each level of the search with its scale and the infrared and visual images
    // the resize routine filled, before they are prepared for the search.
    void setLevelObserverForTesting(std::function<void(float, CPUBuffer const&, CPUBuffer const&)> observer) {
        levelObserver_ = std::move(observer);
    }
#endif

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    struct Inner;

    static ParameterTable<CPUVisualIRRegistrationFilter> const& parameterTable();

    FilterResult registerPair();
    FilterResult prepareInfrared(CPUBuffer const& infrared);
    FilterResult prepareVisual(CPUBuffer const& visual);
    // false (one warning) when the normalised pair cannot be searched.
    bool pairSearchable() const;
    void search(float& tx, float& ty, float& zoom, float& rot);
    void writeBack() const;
    FilterResult deliverOutput(CPUBuffer const& infrared);
    // The infrared input as float (itself, or converted into scratch A).
    CPUBuffer const* infraredAsFloat(CPUBuffer const& infrared);

    formats::Format* targetFormat_ = nullptr;
    InputPin* inputIR_ = nullptr;
    InputPin* inputVisual_ = nullptr;
    OutputPin* output_ = nullptr;
    FrameId lastIRFrame_;
    FrameId lastVisualFrame_;
    GeneratorState generatorState_{};
    float zoomFactor_ = 1.0f;
    float translateX_ = 0.0f;
    float translateY_ = 0.0f;
    float rotation_ = 0.0f;
    bool saveParametersToImage_ = false;
    bool useDampening_ = false;
    float alpha_ = 100.0f;
    float maxOffset_ = 50.0f;
    float maxZoom_ = 1.1f;
    float minZoom_ = 0.9f;
    float maxRotation_ = 1.0f;
    bool dewarpIR_ = true;
    CPUBuffer const* irInput_ = nullptr;      // not owned
    CPUBuffer const* visualInput_ = nullptr;  // not owned
    CPUBuffer normalizedIR_;
    CPUBuffer normalizedVisual_;
    CPUBuffer scratchA_;
    CPUBuffer scratchB_;
    CPUBuffer visualFloat_;
    // Destroyed in reverse: the output buffer first, then the inner filters (each sink before
    // the filter that feeds it), then the working buffers.
    std::unique_ptr<Inner> inner_;
    CPUBuffer outputBuffer_;
    std::function<void(float, CPUBuffer const&, CPUBuffer const&)> levelObserver_;  // tests only
};

}  // namespace quarn::filterChain
