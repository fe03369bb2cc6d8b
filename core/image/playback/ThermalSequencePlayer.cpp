/*
 * Forwards each call to the format and keeps no position or rate of its own. Two players over one
 * format therefore move the same selection. The player holds a plain pointer without owning it, so
 * the format must outlive the player.
 */
#include "core/image/playback/ThermalSequencePlayer.h"

#include "core/formats/Format.h"

namespace quarn::image::playback {

std::uint64_t ThermalSequencePlayer::count() const { return format_->getCount(); }
std::uint64_t ThermalSequencePlayer::getSelectedIndex() const { return format_->getSelectedIndex(); }
void ThermalSequencePlayer::setSelectedIndex(std::uint64_t index) { format_->setSelectedIndex(index); }
void ThermalSequencePlayer::first() { format_->first(); }
void ThermalSequencePlayer::last() { format_->last(); }
bool ThermalSequencePlayer::previous() { return format_->previous(); }
bool ThermalSequencePlayer::next() { return format_->next(); }
double ThermalSequencePlayer::getFrameRate() const { return format_->getFrameRate(); }
void ThermalSequencePlayer::setFrameRate(double rate) { format_->setFrameRate(rate); }

}  // namespace quarn::image::playback
