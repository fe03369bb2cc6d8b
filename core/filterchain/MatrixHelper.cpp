/*
 * Builds 4x4 transforms and applies them to a caller's matrix. The layout suits row vectors:
 * translation sits in row 3, and the left factor of a product acts first. scale, translate,
 * rotate, frustum and ortho therefore put the new transform before what m already holds, while
 * lookAt returns a fresh matrix. perspective only works out the bounds and leaves the rest to
 * frustum.
 */
#include "core/filterchain/MatrixHelper.h"

#include <cmath>

namespace quarn::filterChain {

namespace {

constexpr float pi = 3.1415927f;

struct Vector3 {
    float x, y, z;
};

Vector3 cross(Vector3 a, Vector3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

float dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Divided by its length, unless the length is 0.
Vector3 normalized(Vector3 v) {
    float const length = std::sqrt(dot(v, v));
    // A zero vector is returned as it is, which avoids a division by zero in lookAt when eye and
    // center coincide.
    if (length == 0.0f) return v;
    return {v.x / length, v.y / length, v.z / length};
}

MatrixHelper::Matrix zero() { return MatrixHelper::Matrix{}; }

}  // namespace

MatrixHelper::Matrix MatrixHelper::loadIdentity() {
    Matrix result = zero();
    for (int i = 0; i < 4; ++i) result.m[i][i] = 1.0f;
    return result;
}

// The result is a separate matrix, so callers may assign it to one of the operands, as in m =
// multiply(rotation, m).
MatrixHelper::Matrix MatrixHelper::multiply(Matrix const& a, Matrix const& b) {
    Matrix result = zero();
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a.m[r][k] * b.m[k][c];
            result.m[r][c] = sum;
        }
    }
    return result;
}

void MatrixHelper::scale(Matrix& m, float sx, float sy, float sz) {
    float const factors[3] = {sx, sy, sz};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) m.m[r][c] *= factors[r];
}

void MatrixHelper::translate(Matrix& m, float tx, float ty, float tz) {
    // The offset is measured in m's own axes: if m already scales x by 2, tx = 1 adds 2 to
    // m[3][0].
    for (int c = 0; c < 4; ++c) m.m[3][c] += tx * m.m[0][c] + ty * m.m[1][c] + tz * m.m[2][c];
}

void MatrixHelper::rotate(Matrix& m, float angleDegrees, float x, float y, float z) {
    float const length = std::sqrt(x * x + y * y + z * z);
    // An axis without length leaves m unchanged; the negated test also catches NaN.
    if (!(length > 0.0f)) return;
    x /= length;
    y /= length;
    z /= length;
    float const angle = angleDegrees * pi / 180.0f;
    float const s = std::sin(angle);
    float const c = std::cos(angle);
    float const t = 1.0f - c;
    Matrix rotation = loadIdentity();
    rotation.m[0][0] = t * x * x + c;
    rotation.m[0][1] = t * x * y - z * s;
    rotation.m[0][2] = t * z * x + y * s;
    rotation.m[1][0] = t * x * y + z * s;
    rotation.m[1][1] = t * y * y + c;
    rotation.m[1][2] = t * y * z - x * s;
    rotation.m[2][0] = t * z * x - y * s;
    rotation.m[2][1] = t * y * z + x * s;
    rotation.m[2][2] = t * z * z + c;
    m = multiply(rotation, m);
}

void MatrixHelper::frustum(Matrix& m, float left, float right, float bottom, float top, float nearZ, float farZ) {
    float const dx = right - left;
    float const dy = top - bottom;
    float const dz = farZ - nearZ;
    // Bounds that are empty, reversed or not in front of the eye leave m unchanged, with no report
    // to the caller.
    if (!(dx > 0.0f) || !(dy > 0.0f) || !(dz > 0.0f) || !(nearZ > 0.0f) || !(farZ > 0.0f)) return;
    Matrix projection = zero();
    projection.m[0][0] = 2.0f * nearZ / dx;
    projection.m[1][1] = 2.0f * nearZ / dy;
    projection.m[2][0] = (right + left) / dx;
    projection.m[2][1] = (top + bottom) / dy;
    // Together with m[3][2] this maps depth to -1..1 after the division by w = -z. With near 1 and
    // far 3 the terms are -2 and -3: z = -1 gives -1 / 1 = -1, and z = -3 gives 3 / 3 = 1.
    projection.m[2][2] = -(nearZ + farZ) / dz;
    projection.m[2][3] = -1.0f;
    projection.m[3][2] = -2.0f * nearZ * farZ / dz;
    m = multiply(projection, m);
}

void MatrixHelper::perspective(Matrix& m, float fovyDegrees, float aspect, float nearZ, float farZ) {
    // Dividing by 360 halves the angle and converts it to radians in one step: 90 degrees with
    // nearZ 1 gives h = 1.
    float const h = std::tan(fovyDegrees / 360.0f * pi) * nearZ;
    float const w = h * aspect;
    frustum(m, -w, w, -h, h, nearZ, farZ);
}

void MatrixHelper::ortho(Matrix& m, float left, float right, float bottom, float top, float nearZ, float farZ) {
    float const dx = right - left;
    float const dy = top - bottom;
    float const dz = farZ - nearZ;
    // Only zero extents are refused, so unlike in frustum, reversed bounds and a negative nearZ
    // are accepted.
    if (dx == 0.0f || dy == 0.0f || dz == 0.0f) return;
    Matrix projection = loadIdentity();
    projection.m[0][0] = 2.0f / dx;
    projection.m[1][1] = 2.0f / dy;
    projection.m[2][2] = -2.0f / dz;
    projection.m[3][0] = -(right + left) / dx;
    projection.m[3][1] = -(top + bottom) / dy;
    projection.m[3][2] = -(nearZ + farZ) / dz;
    m = multiply(projection, m);
}

MatrixHelper::Matrix MatrixHelper::lookAt(float eyeX, float eyeY, float eyeZ, float centerX, float centerY,
                                          float centerZ, float upX, float upY, float upZ) {
    Vector3 const eye{eyeX, eyeY, eyeZ};
    Vector3 const f = normalized({centerX - eyeX, centerY - eyeY, centerZ - eyeZ});
    // s points left, so it is negated when stored as the x column; u is up made perpendicular to
    // the view direction.
    Vector3 const s = normalized(cross({upX, upY, upZ}, f));
    Vector3 const u = normalized(cross(f, s));
    Matrix result = zero();
    result.m[0][0] = -s.x;
    result.m[0][1] = u.x;
    result.m[0][2] = -f.x;
    result.m[1][0] = -s.y;
    result.m[1][1] = u.y;
    result.m[1][2] = -f.y;
    result.m[2][0] = -s.z;
    result.m[2][1] = u.z;
    result.m[2][2] = -f.z;
    // Row 3 moves the eye to the origin: an eye at (0, 0, 5) looking at the origin has f = (0, 0,
    // -1), so m[3][2] is -5.
    result.m[3][0] = dot(s, eye);
    result.m[3][1] = -dot(u, eye);
    result.m[3][2] = dot(f, eye);
    result.m[3][3] = 1.0f;
    return result;
}

}  // namespace quarn::filterChain
