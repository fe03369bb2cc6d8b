// The guided filter's tiled window passes: k × k window means computed tile by tile, the
// horizontal sums of a tile (with its k − 1 halo rows) kept in a fixed area on the stack,
// then the vertical sums combined straight into the outputs.

#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/filterchain/cpu/detail/BufferMatrix.h"
#include "core/filterchain/cpu/utility/CPUGuidedFilter.h"

namespace quarn::filterChain {

namespace {

struct GuidedTilePair {
    float first;
    float second;
};

// The single-precision reciprocal of the window width, the factor of every mean.
template <int Window>
constexpr float guidedTileScale() {
    return 1.0f / static_cast<float>(Window);
}

// Rows read into the tile area: reflected at the top and bottom without repeating the edge row.
int guidedTileSourceRow(int y, int height) {
    if (y < 0) return -y;
    if (y >= height) return 2 * height - 2 - y;
    return y;
}

// The first column a tap reads for a group of four columns starting at x0, in the first and
// last tile of a row: a start beyond either edge is mirrored as a block of four by its start
// column; the centre tap always reads the group itself.
int guidedTileBlockStart(int x0, int tap, int width) {
    int const start = x0 + tap;
    if (tap == 0) return x0;
    if (start < 0) return -start;
    if (start >= width - 4) return 2 * width - 10 - start;
    return start;
}

// A single-channel source read as (v, v²).
template <typename T>
struct GuidedValueAndSquare {
    using Element = T;
    static GuidedTilePair pairAt(T const* row, int x) {
        float const v = static_cast<float>(row[x]);
        return {v, v * v};
    }
};

// A two-channel float source read as its two channels.
struct GuidedChannelPair {
    using Element = float;
    static GuidedTilePair pairAt(float const* row, int x) { return {row[2 * x], row[2 * x + 1]}; }
};

// One pass over the whole image: the window means (m0, m1) of every pixel go to
// combine(y, x, m0, m1), row by row within each tile.
template <int Window, int TileWidth, int TileHeight, typename Source, typename Combine>
void guidedTiledPass(CPUBuffer const& source, Combine const& combine) {
    using Element = typename Source::Element;
    constexpr int radius = Window / 2;
    constexpr int areaRows = TileHeight + Window - 1;
    constexpr float scale = guidedTileScale<Window>();
    int const width = source.width;
    int const height = source.height;
    std::array<GuidedTilePair, static_cast<std::size_t>(areaRows) * TileWidth> area;

    for (int y0 = 0; y0 < height; y0 += TileHeight) {
        for (int tileX = 0; tileX < width; tileX += TileWidth) {
            bool const edgeTile = tileX == 0 || tileX + TileWidth >= width;
            for (int areaRow = 0; areaRow < areaRows; ++areaRow) {
                Element const* row = detail::bufferRow<Element>(source, guidedTileSourceRow(y0 - radius + areaRow, height));
                GuidedTilePair* sums = &area[static_cast<std::size_t>(areaRow) * TileWidth];
                if (!edgeTile) {
                    for (int x = 0; x < TileWidth; ++x) {
                        float s0 = 0.0f;
                        float s1 = 0.0f;
                        for (int tap = -radius; tap <= radius; ++tap) {
                            GuidedTilePair const p = Source::pairAt(row, tileX + x + tap);
                            s0 += p.first;
                            s1 += p.second;
                        }
                        sums[x] = {s0 * scale, s1 * scale};
                    }
                    continue;
                }
                for (int group = 0; group < TileWidth; group += 4) {
                    float s0[4] = {};
                    float s1[4] = {};
                    for (int tap = -radius; tap <= radius; ++tap) {
                        int const start = guidedTileBlockStart(tileX + group, tap, width);
                        for (int lane = 0; lane < 4; ++lane) {
                            GuidedTilePair const p = Source::pairAt(row, start + lane);
                            s0[lane] += p.first;
                            s1[lane] += p.second;
                        }
                    }
                    for (int lane = 0; lane < 4; ++lane) sums[group + lane] = {s0[lane] * scale, s1[lane] * scale};
                }
            }
            for (int j = 0; j < TileHeight; ++j) {
                for (int x = 0; x < TileWidth; ++x) {
                    float m0 = 0.0f;
                    float m1 = 0.0f;
                    for (int i = 0; i < Window; ++i) {
                        GuidedTilePair const& p = area[static_cast<std::size_t>(j + i) * TileWidth + x];
                        m0 += p.first;
                        m1 += p.second;
                    }
                    combine(y0 + j, tileX + x, m0 * scale, m1 * scale);
                }
            }
        }
    }
}

// The combinations of the window means into each pass's outputs.
// AB: (a, b) from the means of v and v², a = variance / (variance + ε), b = m − m·a.
struct GuidedCombineAB {
    detail::BufferRows<float> rows;
    float epsilon;
    void operator()(int y, int x, float mean, float meanOfSquares) const {
        float const variance = meanOfSquares - mean * mean;
        float const a = variance / (variance + epsilon);
        float* out = rows[y] + 2 * x;
        out[0] = a;
        out[1] = mean - mean * a;
    }
};

// Box: the pair of means.
struct GuidedCombineBox {
    detail::BufferRows<float> rows;
    void operator()(int y, int x, float mean0, float mean1) const {
        float* out = rows[y] + 2 * x;
        out[0] = mean0;
        out[1] = mean1;
    }
};

// LpHp: LP = b̄ + ā·I and HP = I − LP, I read as float or as unsigned 16-bit.
struct GuidedCombineLpHp {
    GuidedCombineLpHp(CPUBuffer const& source, CPUBuffer& lowPass, CPUBuffer& highPass)
        : isFloat(source.pixelType == PixelType::f32c1),
          floatRows(source),
          wordRows(source),
          lowRows(lowPass),
          highRows(highPass) {}
    void operator()(int y, int x, float meanA, float meanB) const {
        float const value = isFloat ? floatRows[y][x] : static_cast<float>(wordRows[y][x]);
        float const low = meanB + meanA * value;
        lowRows[y][x] = low;
        highRows[y][x] = value - low;
    }
    bool isFloat;
    detail::BufferRows<float const> floatRows;
    detail::BufferRows<std::uint16_t const> wordRows;
    detail::BufferRows<float> lowRows;
    detail::BufferRows<float> highRows;
};

// The 7-wide passes, one instance per tile size; the outputs are created by the callers.
template <int TileWidth, int TileHeight>
void tiledBoxFilter7x7AB(CPUBuffer const& source, CPUBuffer& coefficients, float epsilon) {
    GuidedCombineAB const combine{detail::BufferRows<float>(coefficients), epsilon};
    if (source.pixelType == PixelType::f32c1) {
        guidedTiledPass<7, TileWidth, TileHeight, GuidedValueAndSquare<float>>(source, combine);
    } else {
        guidedTiledPass<7, TileWidth, TileHeight, GuidedValueAndSquare<std::uint16_t>>(source, combine);
    }
}

template <int TileWidth, int TileHeight>
void tiledBoxFilter7x7(CPUBuffer const& source, CPUBuffer& means) {
    guidedTiledPass<7, TileWidth, TileHeight, GuidedChannelPair>(source,
                                                                  GuidedCombineBox{detail::BufferRows<float>(means)});
}

template <int TileWidth, int TileHeight>
void tiledBoxFilter7x7Lp(CPUBuffer const& source, CPUBuffer const& coefficients, CPUBuffer& lowPass,
                         CPUBuffer& highPass) {
    guidedTiledPass<7, TileWidth, TileHeight, GuidedChannelPair>(
        coefficients,
        GuidedCombineLpHp(source, lowPass, highPass));
}

bool guidedTileSizeKnown(int tileWidth, int tileHeight) {
    return (tileWidth == 160 || tileWidth == 120) && (tileHeight == 32 || tileHeight == 24);
}

template <int N>
using GuidedTileConstant = std::integral_constant<int, N>;

// Calls run(window, tile width, tile height), each as an integral constant, for the pass that
// serves the window and a known tile size: window 3 or 5, every other window 7.
template <typename Run>
void guidedTileDispatch(int window, int tileWidth, int tileHeight, Run const& run) {
    auto const forTile = [&](auto windowConstant) {
        if (tileWidth == 160 && tileHeight == 32) run(windowConstant, GuidedTileConstant<160>{}, GuidedTileConstant<32>{});
        if (tileWidth == 160 && tileHeight == 24) run(windowConstant, GuidedTileConstant<160>{}, GuidedTileConstant<24>{});
        if (tileWidth == 120 && tileHeight == 32) run(windowConstant, GuidedTileConstant<120>{}, GuidedTileConstant<32>{});
        if (tileWidth == 120 && tileHeight == 24) run(windowConstant, GuidedTileConstant<120>{}, GuidedTileConstant<24>{});
    };
    if (window == 3) {
        forTile(GuidedTileConstant<3>{});
    } else if (window == 5) {
        forTile(GuidedTileConstant<5>{});
    } else {
        forTile(GuidedTileConstant<7>{});
    }
}

}  // namespace

void CPUGuidedFilter::runTiledBoxFilterAB(CPUBuffer const& source, CPUBuffer& coefficients, float epsilon,
                                          int tileWidth, int tileHeight, int window) {
    if (!guidedTileSizeKnown(tileWidth, tileHeight)) return;
    if (!coefficients.create(source.width, source.height, PixelType::f32c2, {})) return;
    GuidedCombineAB const combine{detail::BufferRows<float>(coefficients), epsilon};
    guidedTileDispatch(window, tileWidth, tileHeight, [&](auto w, auto tw, auto th) {
        constexpr int W = decltype(w)::value;
        constexpr int TW = decltype(tw)::value;
        constexpr int TH = decltype(th)::value;
        if constexpr (W == 7) {
            tiledBoxFilter7x7AB<TW, TH>(source, coefficients, epsilon);
        } else if (source.pixelType == PixelType::f32c1) {
            guidedTiledPass<W, TW, TH, GuidedValueAndSquare<float>>(source, combine);
        } else {
            guidedTiledPass<W, TW, TH, GuidedValueAndSquare<std::uint16_t>>(source, combine);
        }
    });
    coefficients.setDirty();
}

void CPUGuidedFilter::runTiledBoxFilter(CPUBuffer const& source, CPUBuffer& means, int tileWidth, int tileHeight,
                                        int window) {
    if (!guidedTileSizeKnown(tileWidth, tileHeight)) return;
    if (!means.create(source.width, source.height, source.pixelType, {})) return;
    GuidedCombineBox const combine{detail::BufferRows<float>(means)};
    guidedTileDispatch(window, tileWidth, tileHeight, [&](auto w, auto tw, auto th) {
        constexpr int W = decltype(w)::value;
        constexpr int TW = decltype(tw)::value;
        constexpr int TH = decltype(th)::value;
        if constexpr (W == 7) {
            tiledBoxFilter7x7<TW, TH>(source, means);
        } else {
            guidedTiledPass<W, TW, TH, GuidedChannelPair>(source, combine);
        }
    });
    means.setDirty();
}

void CPUGuidedFilter::runTiledBoxFilterLpHp(CPUBuffer const& source, CPUBuffer const& coefficients,
                                            CPUBuffer& lowPass, CPUBuffer& highPass, int tileWidth, int tileHeight,
                                            int window) {
    if (!guidedTileSizeKnown(tileWidth, tileHeight)) return;
    if (!lowPass.create(source.width, source.height, PixelType::f32c1, {}) ||
        !highPass.create(source.width, source.height, PixelType::f32c1, {})) {
        return;
    }
    GuidedCombineLpHp const combine(source, lowPass, highPass);
    guidedTileDispatch(window, tileWidth, tileHeight, [&](auto w, auto tw, auto th) {
        constexpr int W = decltype(w)::value;
        constexpr int TW = decltype(tw)::value;
        constexpr int TH = decltype(th)::value;
        if constexpr (W == 7) {
            tiledBoxFilter7x7Lp<TW, TH>(source, coefficients, lowPass, highPass);
        } else {
            guidedTiledPass<W, TW, TH, GuidedChannelPair>(coefficients, combine);
        }
    });
    lowPass.setDirty();
    highPass.setDirty();
}

}  // namespace quarn::filterChain
