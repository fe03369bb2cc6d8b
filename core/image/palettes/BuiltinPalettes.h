#pragma once

// The fourteen palettes built into the system. Each getter builds its palette on first use
// (thread-safe) and returns the same object until the process ends.

#include "core/image/palettes/Palette.h"

namespace quarn::image::palettes {

Palette const& getPalette_iron();
Palette const& getPalette_Arctic();
Palette const& getPalette_blackhot();
Palette const& getPalette_bw();
Palette const& getPalette_Coldest();
Palette const& getPalette_ColorWheel_Redhot();
Palette const& getPalette_ColorWheel6();
Palette const& getPalette_ColorWheel12();
Palette const& getPalette_DoubleRainbow2();
Palette const& getPalette_lava();
Palette const& getPalette_rainbow();
Palette const& getPalette_rainHC();
Palette const& getPalette_whitehot();
Palette const& getPalette_Hottest();

// The largest change of one channel between neighbouring colours of a built-in palette, the
// fixed red and blue bands of "Hottest" and "Coldest" aside.
int builtinPaletteMaxStep() noexcept;

}  // namespace quarn::image::palettes
