#pragma once

// The alpha format's correction map: the older library's fixed-point map, read from the first
// map record of an FFF image in memory. Registered in the map factory as "Map_Alpha".

#include <memory>

#include "core/formats/Map.h"
#include "legacy/platform/CVrexRect.h"

namespace VREX {
class CMap;
}

namespace quarn::formats::alpha {

class Map_Alpha final : public Map {
public:
    // A new map owned by the caller: the factory's creator.
    static Map* create();

    Map_Alpha();
    ~Map_Alpha() override;

    // Of the map's rectangle; 0 until a map was read.
    int getWidth() const override;
    int getHeight() const override;
    // 0 until a map was read; then the map record's fraction byte as it stands (0 to 255), the
    // scale of the values the map holds.
    int getFractionBits() const override;
    // Both give the address of the map's values (null until a map was read); the caller reads
    // them as fixed-point words or as floats by the map's kind.
    std::uint16_t* getPixelData() override;
    float* getFloatData() override;
    // Reads from a copy of the bytes; false (the map unchanged) when they hold no readable map.
    bool load(char const* data, std::size_t size) override;

private:
    std::unique_ptr<VREX::CMap> map_;
    VREX::CVrexRect rect_;
};

}  // namespace quarn::formats::alpha
