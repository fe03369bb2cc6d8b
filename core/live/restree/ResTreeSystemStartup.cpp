/*
 * Answers whether start-up is over from two blocking reads made one after the other, item count
 * first and then current item: 4 of 5 gives false, 5 of 5 gives true.
 */
#include "core/live/restree/ResTreeSystemStartup.h"

namespace quarn::live::remote {

ResTreeSystemStartup::ResTreeSystemStartup(ResTreeRemoteControlBase& base)
    : ResTreeAdapter<bool>(base), numItems_(base, ".appl.startup.status.numItems"),
      currentItem_(base, ".appl.startup.status.currentItemNum") {}

void ResTreeSystemStartup::get(std::function<void(bool)> const& onValue,
                               std::function<void(std::error_code)> const& onError) const {
    readAsync(onValue, onError, [this] {
        int const items = numItems_.getSync().value();
        int const current = currentItem_.getSync().value();
        return current >= items;
    });
}

}  // namespace quarn::live::remote
