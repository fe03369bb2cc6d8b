#pragma once

// Eight single-precision lanes for the plane and block loops of the analysis modules, held as
// two four-lane vectors (the SSE2 baseline's registers). Each lane does exactly the scalar
// arithmetic of its element (no fused multiply-add: the project builds with -ffp-contract=off),
// so vectorised loops give the bits of the scalar loops.

#include <cstdint>
#include <cstring>

namespace quarn::filterChain::analysisLanes {

typedef float Lanes4 __attribute__((vector_size(16)));
typedef std::int32_t IntLanes4 __attribute__((vector_size(16)));

struct Lanes8 {
    Lanes4 low;
    Lanes4 high;

    float lane(int i) const { return i < 4 ? low[i] : high[i - 4]; }

    Lanes8& operator+=(Lanes8 other) {
        low += other.low;
        high += other.high;
        return *this;
    }
    friend Lanes8 operator+(Lanes8 a, Lanes8 b) { return {a.low + b.low, a.high + b.high}; }
    friend Lanes8 operator-(Lanes8 a, Lanes8 b) { return {a.low - b.low, a.high - b.high}; }
    friend Lanes8 operator*(Lanes8 a, Lanes8 b) { return {a.low * b.low, a.high * b.high}; }
};

inline Lanes4 load4(const float* p) noexcept {
    Lanes4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, Lanes4 v) noexcept { std::memcpy(p, &v, sizeof v); }

inline Lanes4 splat4(float x) noexcept { return Lanes4{x, x, x, x}; }

inline Lanes4 abs4(Lanes4 v) noexcept { return (Lanes4)((IntLanes4)v & 0x7FFFFFFF); }

inline Lanes8 load8(const float* p) noexcept { return {load4(p), load4(p + 4)}; }

inline void store8(float* p, Lanes8 v) noexcept {
    store4(p, v.low);
    store4(p + 4, v.high);
}

inline Lanes8 splat8(float x) noexcept { return {splat4(x), splat4(x)}; }

inline Lanes8 abs8(Lanes8 v) noexcept { return {abs4(v.low), abs4(v.high)}; }

}  // namespace quarn::filterChain::analysisLanes
