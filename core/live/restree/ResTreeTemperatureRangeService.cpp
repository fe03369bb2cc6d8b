/*
 * Ties the selected position to the range list: the index is built on the list object, so both use
 * one table and one mode.
 */
#include "core/live/restree/ResTreeServices.h"

namespace quarn::live::remote {

ResTreeRemoteControlBase::TemperatureRange_::TemperatureRange_(ResTreeRemoteControlBase& base)
    : ranges_(base), selectedIndex_(ranges_) {}

Property<std::vector<Range<quarn::image::ThermalValue>>> const& ResTreeRemoteControlBase::TemperatureRange_::ranges()
    const {
    return ranges_;
}
Property<int>& ResTreeRemoteControlBase::TemperatureRange_::selectedIndex() { return selectedIndex_; }

}  // namespace quarn::live::remote
