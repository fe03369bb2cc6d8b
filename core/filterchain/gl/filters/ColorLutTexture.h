#pragma once

// A colour table as a texture for the GL colouring programs: one three-byte entry per texel,
// `width()` entries a row, read with texelFetch at column index % width and row index / width.
// It holds the (65535 >> shift) + 1 entries a shifted 16-bit signal can reach, in as few rows
// as the context's largest texture width allows; the last row is padded with zeros, and no
// upload reads past the table.
//
// The texture is uploaded again only for a table with another FrameId or shift than the one
// it holds. The calls need the context current. release() deletes the texture ahead of the
// object (for owners that release their parts in a given order); nothing is called after it.

#include "core/filterchain/FilterResult.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/PropagateConst.h"
#include "quarn/tools/optional"

#include <memory>

namespace quarn::filterChain {

class ColorLut;
class GLBuffer;
class GLContext;

class ColorLutTexture {
public:
    ColorLutTexture();
    ~ColorLutTexture();
    ColorLutTexture(ColorLutTexture const&) = delete;
    ColorLutTexture& operator=(ColorLutTexture const&) = delete;

    // Deletes the texture and what the uploads keep; later calls do nothing.
    void release();

    // The number of entries a table of that shift needs; 0 for a shift outside 0 … 31.
    static int entriesNeeded(int shift);

    // Makes the texture hold the table: errc::invalidInput for a null or empty table, a shift
    // outside 0 … 31 or fewer entries than entriesNeeded; errc::executionFailed when the
    // texture cannot be made; errc{} (value 0) on success. The errors are not logged here.
    errc upload(ColorLut const& lut, std::shared_ptr<GLContext> const& context);

    GLBuffer const& texture() const;
    int width() const;
    int height() const;
    int shift() const;

private:
    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

namespace detail {
// Test hook, process-wide: the largest texture width the colour tables use (0: the context's).
void setColorLutTextureWidthCapForTesting(int width);
}  // namespace detail

}  // namespace quarn::filterChain
