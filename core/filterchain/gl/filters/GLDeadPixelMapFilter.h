#pragma once

// The OpenGL ES dead-pixel map: from each u16c1 frame it updates a u8c1 confidence map of the
// same size, the same map the CPU dead-pixel map filter keeps. Each pixel is tested in eight
// directions against the straight line through its neighbour and the pixel beyond it; the
// number of directions whose deviation passes the low, medium and high spatial thresholds
// decides whether the pixel is detected and with which damping, and the map moves towards
// 255 (detected) or 0 (clean) by (32 − damping) / 32 of the distance, in integers.
//
// The map restarts from zero at the first frame, after reset(), after any parameter change and
// when the input size changes. A damping outside 0 … 32 is used as given: the integer update
// may leave 0 … 255, and the 8-bit store clamps the result into that range. Needs
// ES 3 (integer textures): on an ES 2 context every frame gets errc 18. An inactive filter
// accepts a frame with success and delivers nothing. A filter given no context makes its own
// through the context factory at its first frame.

#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/GLFilter.h"

namespace quarn::filterChain {

class GLDeadPixelMapFilter : public GLFilter {
public:
    static Filter* create();

    GLDeadPixelMapFilter();
    ~GLDeadPixelMapFilter() override;

    char const* getDescription() const override;
    void release() override;
    // The hand-written parameter table.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;
    void reset() override;

    int getHighDamping() const { return highDamping_; }
    void setHighDamping(int value) { store(highDamping_, value); }
    int getMediumDamping() const { return mediumDamping_; }
    void setMediumDamping(int value) { store(mediumDamping_, value); }
    int getLowDamping() const { return lowDamping_; }
    void setLowDamping(int value) { store(lowDamping_, value); }
    int getNoDetectionDamping() const { return noDetectionDamping_; }
    void setNoDetectionDamping(int value) { store(noDetectionDamping_, value); }
    int getSpatialLowThreshold() const { return spatialLowThreshold_; }
    void setSpatialLowThreshold(int value) { store(spatialLowThreshold_, value); }
    int getSpatialMediumThreshold() const { return spatialMediumThreshold_; }
    void setSpatialMediumThreshold(int value) { store(spatialMediumThreshold_, value); }
    int getSpatialHighThreshold() const { return spatialHighThreshold_; }
    void setSpatialHighThreshold(int value) { store(spatialHighThreshold_, value); }

    bool compileShaders() override;
    bool init() override;
    void setOpenGLParameters() override;
    // The pass reads the previous map on unit 2 and keeps its result as the next previous map.
    void preProcessing(GLBuffer const* in1, GLBuffer const* in2, GLBuffer const* in3) override;
    void postProcessing(GLBuffer const* in1, GLBuffer const* in2, GLBuffer const* in3) override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    static ParameterTable<GLDeadPixelMapFilter> const& parameterTable();

    // errc 18 on ES 2: the pass reads an integer texture.
    FilterResult checkInput();
    // Sizes the previous map to the input; a first frame or a new size starts from an empty map.
    void prepareInput(GLBuffer const& input);

    // Stores a changed value and restarts the map.
    void store(int& field, int value);

    friend struct DeadPixelsLayoutTestAccess;

    int highDamping_ = 6;
    int mediumDamping_ = 19;
    int lowDamping_ = 26;
    int noDetectionDamping_ = 24;
    int spatialLowThreshold_ = 20;
    int spatialMediumThreshold_ = 40;
    int spatialHighThreshold_ = 200;
    struct Locations {
        int previousMap = -1;
        int irImage = -1;
        int texelWidth = -1;
        int texelHeight = -1;
        int highDamping = -1;
        int mediumDamping = -1;
        int lowDamping = -1;
        int noDetectionDamping = -1;
        int thresholds = -1;  // ivec3: low, medium, high
    } locations_;
    GLBuffer previousMap_;
    bool firstFrame_ = true;
    FrameId lastFrame_{};
};

}  // namespace quarn::filterChain
