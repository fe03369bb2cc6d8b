#include "core/image/DetectorMap.h"

#include <stdexcept>

#include "core/formats/Map.h"
#include "core/formats/MapFactory.h"

namespace quarn::image {

struct DetectorMap::Impl {
    std::unique_ptr<formats::Map> map;
};

DetectorMap::DetectorMap() : Impl_(std::make_unique<Impl>()) {
    Impl_->map.reset(formats::MapFactory::instance().create("Map_Alpha"));
    // Every getter reads through the map: a factory without it is refused here instead of
    // leaving a null map for the first getter to dereference.
    if (!Impl_->map) throw std::logic_error("The map factory has no \"Map_Alpha\" map");
}

DetectorMap::~DetectorMap() = default;

int DetectorMap::getWidth() const { return Impl_->map->getWidth(); }

int DetectorMap::getHeight() const { return Impl_->map->getHeight(); }

int DetectorMap::getFractionBits() const { return Impl_->map->getFractionBits(); }

std::uint16_t* DetectorMap::getPixelData() { return Impl_->map->getPixelData(); }

std::uint16_t const* DetectorMap::getPixelData() const { return Impl_->map->getPixelData(); }

float* DetectorMap::getFloatData() { return Impl_->map->getFloatData(); }

float const* DetectorMap::getFloatData() const { return Impl_->map->getFloatData(); }

bool DetectorMap::load(char const* data, std::size_t size) { return Impl_->map->load(data, size); }

bool DetectorMap::load(quarn::span<unsigned char const> bytes) {
    return load(reinterpret_cast<char const*>(bytes.data()), bytes.size());
}

}  // namespace quarn::image
