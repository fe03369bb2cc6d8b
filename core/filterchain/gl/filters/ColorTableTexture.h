#pragma once

// A colour table as a texture for the GL colouring programs: one three-byte entry per texel,
// `width` entries a row, read at column index % width and row index / width. The texture holds
// the (65535 >> shift) + 1 entries a shifted 16-bit signal can reach, in as few rows as the
// context's largest texture width allows; the last row is padded with zeros, and no upload
// reads past the table.
//
// The texture keeps its own record of what it holds: it carries the table's FrameId, and its
// size follows from the table's shift. A table is uploaded again when its FrameId or the size
// its shift needs differs from the texture's, so a table that keeps its FrameId under another
// shift never leaves lookups outside a texture sized for the older one.

#include "core/filterchain/FilterResult.h"

#include <memory>

namespace quarn::filterChain {

class ColorLut;
class GLBuffer;
class GLContext;

// The number of entries a table of that shift needs; 0 for a shift outside 0 … 31.
int colorTableEntriesNeeded(int shift);

// True when the table is not empty, its shift is within 0 … 31 and it holds at least
// colorTableEntriesNeeded entries: the tables uploadColorTable takes.
// Why a table that does not fit is refused: a shift outside 0 … 31 (undefined as a shift), or
// fewer entries than the shift's lookups reach.
char const* colorTableRefusal(ColorLut const& lut);
bool colorTableFits(ColorLut const& lut);

// Makes the texture hold the table, with the context current: errc::invalidInput for a null or
// empty table, a shift outside 0 … 31 or fewer entries than colorTableEntriesNeeded;
// errc::executionFailed when the texture cannot be made; errc{} (value 0) on success. The
// errors are not logged here.
errc uploadColorTable(GLBuffer& texture, ColorLut const& lut, std::shared_ptr<GLContext> const& context);

namespace detail {
// Test hook, process-wide: the largest texture width the colour tables use (0: the context's).
void setColorLutTextureWidthCapForTesting(int width);
}  // namespace detail

}  // namespace quarn::filterChain
