#pragma once

// The palette adapters of a network camera:
//   ResTreePropertyCurrentPalette     the palette the camera colours with: the palette file it
//                                     reads (".image.sysimg.palette.readFile") and the reversed
//                                     flag; a palette is selected by its file reference alone
//                                     (camera code unsupportedPalette for an empty path), the
//                                     flag written after the file. Not subscribable.
//   ResTreePropertyAvailablePalettes  the palettes the camera offers: by its palette
//                                     capabilities, or, on a camera without them, the ".PAL"
//                                     files found in its palette folders. Read-only, not
//                                     subscribable.
// Every get and set runs on a thread of its own, counted by the remote control, and calls back
// there; nothing is cached.

#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "core/live/remote/Palette.h"
#include "core/live/restree/AdapterMechanics.h"
#include "core/live/restree/ResTreeProperty.h"

namespace quarn::live::remote {

class ResTreePropertyCurrentPalette
    : public ResTreeAdapter<RemotePalette, Subscriptions::notSubscribable, Access::readWrite> {
public:
    explicit ResTreePropertyCurrentPalette(ResTreeRemoteControlBase& control);

    using Property<RemotePalette>::get;
    using Property<RemotePalette>::set;
    void get(std::function<void(RemotePalette)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;
    void set(RemotePalette const& palette, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override;

private:
    ResTreeTextProperty<Ascii> paletteFile_;
    ResTreeProperty<int> reversed_;
};

class ResTreePropertyAvailablePalettes : public ResTreeAdapter<std::vector<RemotePalette>> {
public:
    using ResTreeAdapter<std::vector<RemotePalette>>::ResTreeAdapter;

    using Property<std::vector<RemotePalette>>::get;
    void get(std::function<void(std::vector<RemotePalette>)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;

private:
    std::vector<RemotePalette> listByCapabilities() const;
    std::vector<RemotePalette> listByFiles() const;
};

}  // namespace quarn::live::remote
