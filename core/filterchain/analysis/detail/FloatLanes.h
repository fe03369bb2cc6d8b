#pragma once

// Eight single-precision lanes for the plane and block loops of the analysis modules. Each
// lane does exactly the scalar arithmetic of its element (no fused multiply-add: the project
// builds with -ffp-contract=off), so vectorised loops give the bits of the scalar loops; the
// compiler maps the lanes onto the vector registers of the target. The helpers pass lanes by
// value; they are inline and never cross a library boundary, so the area builds with
// -Wno-psabi (GCC's note that 32-byte vectors pass differently with AVX).

#include <cstdint>
#include <cstring>

namespace quarn::filterChain::analysisLanes {

typedef float Lanes8 __attribute__((vector_size(32)));
typedef std::int32_t IntLanes8 __attribute__((vector_size(32)));
typedef float Lanes4 __attribute__((vector_size(16)));
typedef std::int32_t IntLanes4 __attribute__((vector_size(16)));

inline Lanes8 load8(const float* p) noexcept {
    Lanes8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store8(float* p, Lanes8 v) noexcept { std::memcpy(p, &v, sizeof v); }

inline Lanes8 splat8(float x) noexcept { return Lanes8{x, x, x, x, x, x, x, x}; }

inline Lanes8 abs8(Lanes8 v) noexcept {
    return (Lanes8)((IntLanes8)v & 0x7FFFFFFF);
}

inline Lanes4 load4(const float* p) noexcept {
    Lanes4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, Lanes4 v) noexcept { std::memcpy(p, &v, sizeof v); }

inline Lanes4 splat4(float x) noexcept { return Lanes4{x, x, x, x}; }

inline Lanes4 abs4(Lanes4 v) noexcept {
    return (Lanes4)((IntLanes4)v & 0x7FFFFFFF);
}

}  // namespace quarn::filterChain::analysisLanes
