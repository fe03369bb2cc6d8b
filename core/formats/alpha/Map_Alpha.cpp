#include "core/formats/alpha/Map_Alpha.h"

#include <limits>
#include <vector>

#include "legacy/platform/CMap.h"
#include "legacy/platform/ErrList.h"

namespace quarn::formats::alpha {

namespace {
// The kind and fraction bits a map starts with; reading takes the record's own.
constexpr VREX::CMap::MAP_TYPE_T kAlphaMapType = 7;
constexpr unsigned char kAlphaMapFractionBits = 0;
}  // namespace

Map* Map_Alpha::create() { return new Map_Alpha(); }

Map_Alpha::Map_Alpha() : map_(std::make_unique<VREX::CMap>(kAlphaMapType, kAlphaMapFractionBits)) {}

Map_Alpha::~Map_Alpha() = default;

int Map_Alpha::getWidth() const { return rect_.Width(); }

int Map_Alpha::getHeight() const { return rect_.Height(); }

int Map_Alpha::getFractionBits() const { return map_->GetFractionBits(); }

std::uint16_t* Map_Alpha::getPixelData() { return static_cast<std::uint16_t*>(map_->GetValues()); }

float* Map_Alpha::getFloatData() { return static_cast<float*>(map_->GetValues()); }

bool Map_Alpha::load(char const* data, std::size_t size) {
    // No bytes, or more than the reader's 32-bit length can state (a cut length would read a
    // different map): refused.
    if (data == nullptr || size > std::numeric_limits<unsigned>::max()) return false;
    // The reader is handed a copy, so the caller's bytes need not outlive the call.
    std::vector<char> const copy(data, data + size);
    if (map_->Read(copy.data(), static_cast<unsigned>(copy.size())) != ERR_OK) return false;
    map_->GetRect(&rect_);
    return true;
}

}  // namespace quarn::formats::alpha
