#pragma once

namespace quarn::filterChain {

// Functions on 4 × 4 single-precision matrices laid out as the OpenGL ES uniform functions
// expect them: m[r][c] is float number 4r + c, a translation sits in row 3. rotate,
// frustum, perspective and ortho build a matrix T and replace m by multiply(T, m); read
// column-major by GL this is m × T, so the new transform acts on vertices first, as the
// classic fixed-function calls do.
class MatrixHelper {
public:
    struct Matrix {
        float m[4][4];
    };

    static Matrix loadIdentity();
    // result[r][c] = sum over k of a[r][k] × b[k][c].
    static Matrix multiply(Matrix const& a, Matrix const& b);
    static void scale(Matrix& m, float sx, float sy, float sz);
    static void translate(Matrix& m, float tx, float ty, float tz);
    // Angle in degrees; an axis of length 0 leaves m unchanged.
    static void rotate(Matrix& m, float angleDegrees, float x, float y, float z);
    // Leaves m unchanged unless right > left, top > bottom, farZ > nearZ and both planes > 0.
    static void frustum(Matrix& m, float left, float right, float bottom, float top, float nearZ, float farZ);
    static void perspective(Matrix& m, float fovyDegrees, float aspect, float nearZ, float farZ);
    // Leaves m unchanged when any span is exactly 0; negative spans mirror the axis.
    static void ortho(Matrix& m, float left, float right, float bottom, float top, float nearZ, float farZ);
    // The right-handed view matrix looking from eye to center with up as the up direction.
    static Matrix lookAt(float eyeX, float eyeY, float eyeZ, float centerX, float centerY, float centerZ, float upX,
                         float upY, float upZ);
};

}  // namespace quarn::filterChain
