#pragma once

// The emulated camera's palettes: fourteen palettes of its own, and the one selected ("Iron"
// at first). Any palette may be selected, also one that is not in the list.

#include <vector>

#include "core/live/remote/LocalProperty.h"
#include "core/live/remote/Palette.h"

namespace quarn::live {

class EmulatedPalette : public remote::Palette {
public:
    EmulatedPalette();

    // A new copy of the emulator's palette table, in table order.
    static std::vector<remote::RemotePalette> getDefaultAvailablePalettes();

    remote::Property<remote::RemotePalette>& currentPalette() override;
    remote::Property<std::vector<remote::RemotePalette>> const& availablePalettes() const override;

private:
    remote::LocalProperty<remote::RemotePalette> currentPalette_;
    remote::LocalProperty<std::vector<remote::RemotePalette>> availablePalettes_;
};

}  // namespace quarn::live
