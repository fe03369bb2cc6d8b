/*
 * Keeps the geometry of a lens-correction map, checks maps before they reach the device
 * implementation and offers the pins and parameters by index and by name. A map arrives either
 * through setLcfMap, which brings its geometry along, or through setParameter, which uses the
 * geometry stored by earlier calls. Both routes end in setLcfMapImpl. Names are turned into table
 * indexes first, so that reading by name and by index share one switch.
 */
#include "core/filterchain/interfaces/correction/LensCorrectionFilter.h"

#include "core/filterchain/Buffer.h"
#include "core/image/DetectorMap.h"

#include <fmt/format.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarn::filterChain {
namespace {

// The values are positions in kLcfParameterNames and also the case labels of getParameter and
// setParameter. A new parameter needs its entry here, its name at the same position, a higher
// count and a case in both switches.
enum LcfParameterIndex : int { lcfWidthIndex = 0, lcfHeightIndex = 1, nbrFractionBitsIndex = 2, lcfMapIndex = 3 };
constexpr int kLcfParameterCount = 4;
char const* const kLcfParameterNames[kLcfParameterCount] = {"lcfWidth", "lcfHeight", "nbrFractionBits", "lcfMap"};

// The table index of a parameter name; std::invalid_argument for null or a name outside.
int lcfParameterIndex(char const* name) {
    // Neither std::strcmp nor the std::string built for the error below may be given a null
    // pointer.
    if (name == nullptr) throw std::invalid_argument("Parameter name is empty");
    for (int index = 0; index < kLcfParameterCount; ++index) {
        if (std::strcmp(name, kLcfParameterNames[index]) == 0) return index;
    }
    throw std::invalid_argument(std::string("Unsupported parameter name: ") + name);
}

[[noreturn]] void throwEmptyLcfGeometry(int width, int height) {
    throw std::invalid_argument(fmt::format("The lcf map must be at least 1 x 1 values, not {} x {}", width, height));
}

}  // namespace

char const* LensCorrectionFilter::getInterfaceName() { return "LensCorrectionFilter"; }

LensCorrectionFilter::LensCorrectionFilter(EnumFlags<DeviceType> devices, EnumFlags<PixelType> pixelTypes)
    : input_("input", this, devices, pixelTypes, {}), output_("output", this, devices, pixelTypes, {}) {
    setName(getInterfaceName());
    input_.forwardOnInactiveFilterTo(&output_);
}

LensCorrectionFilter::~LensCorrectionFilter() = default;

char const* LensCorrectionFilter::getDescription() const {
    return "A filter that applies a lens correction map on the IR data";
}

// The pins are members and not created through addInputPin or addOutputPin, so both lookups and
// getNumPins are written by hand and must agree on the two pins and their order.
Pin* LensCorrectionFilter::getPin(int index) const {
    if (index == 0) return &input_;
    if (index == 1) return &output_;
    return nullptr;
}

Pin* LensCorrectionFilter::getPin(char const* name) const {
    // No name matches a null one; it is not compared, so nothing is read through it.
    if (name == nullptr) return nullptr;
    if (std::strcmp(name, input_.getName()) == 0) return &input_;
    if (std::strcmp(name, output_.getName()) == 0) return &output_;
    return nullptr;
}

int LensCorrectionFilter::getNumPins() const { return 2; }

int LensCorrectionFilter::getParameterCount() const { return kLcfParameterCount; }

void LensCorrectionFilter::getParameter(int index, Parameter& parameter) const {
    switch (index) {
        case lcfWidthIndex:
            parameter = Parameter(kLcfParameterNames[index], lcfWidth_);
            return;
        case lcfHeightIndex:
            parameter = Parameter(kLcfParameterNames[index], lcfHeight_);
            return;
        case nbrFractionBitsIndex:
            parameter = Parameter(kLcfParameterNames[index], static_cast<unsigned char>(nbrFractionBits_));
            return;
        case lcfMapIndex: {
            Buffer const* map = getLcfMap();
            std::uint8_t const* data = map != nullptr ? map->getData() : nullptr;
            // A missing buffer and a buffer without data end in the same error.
            if (data == nullptr) throw std::runtime_error("The lcf map doesn't exist");
            // The size follows the buffer's stride, so any padding at the row ends is part of the
            // blob. With 512 rows of stride 1280 it is 655360 bytes.
            auto const size = static_cast<unsigned long>(map->height) * static_cast<unsigned long>(map->stride);
            parameter = Parameter::fromBlob(kLcfParameterNames[index], data, size);
            return;
        }
        default:
            throw std::out_of_range(
                fmt::format("Parameter index is out of range, must be within: [0, {})", kLcfParameterCount));
    }
}

void LensCorrectionFilter::getParameter(char const* name, Parameter& parameter) const {
    getParameter(lcfParameterIndex(name), parameter);
}

void LensCorrectionFilter::setParameter(Parameter const& parameter) {
    switch (lcfParameterIndex(parameter.getName())) {
        case lcfWidthIndex:
            // Only the stored number changes here; the held map is not touched, and a later lcfMap
            // is measured against the new geometry.
            updateParameter(lcfWidth_, parameter.getAsInteger());
            return;
        case lcfHeightIndex:
            updateParameter(lcfHeight_, parameter.getAsInteger());
            return;
        case nbrFractionBitsIndex:
            updateParameter(nbrFractionBits_, static_cast<std::uint8_t>(parameter.getAsUnsignedChar()));
            return;
        // Only lcfMap can arrive here: the other three indexes have their own case, and an unknown
        // name has already thrown in lcfParameterIndex.
        default: {
            if (lcfWidth_ == 0 || lcfHeight_ == 0) {
                throw std::runtime_error("lcfWidth, lcfHeight, and nbrFractionBits must have been set prior to this");
            }
            // A negative geometry has no map to read; it is refused as the map itself would be.
            if (lcfWidth_ < 0 || lcfHeight_ < 0) throwEmptyLcfGeometry(lcfWidth_, lcfHeight_);
            // The implementation reads width × height values: a shorter value would be read
            // past its end, a longer one means another geometry.
            auto const expected = static_cast<std::int64_t>(lcfWidth_) * static_cast<std::int64_t>(lcfHeight_) *
                                  static_cast<std::int64_t>(sizeof(std::uint16_t));
            // A parameter whose variant is at index 0 counts as empty and gets size 0 without
            // asking getSize. It is then refused below, since at least 2 bytes are expected once
            // both dimensions are positive.
            bool const holdsValue = parameter.getAsVariant().index() != 0;
            auto const size = static_cast<std::int64_t>(holdsValue ? parameter.getSize() : 0);
            // For a 4 x 3 map exactly 4 * 3 * 2 = 24 bytes pass; 22 or 26 throw before the
            // implementation sees the pointer.
            if (size != expected) {
                throw std::invalid_argument(fmt::format("lcfMap holds {} bytes, expected {}", size, expected));
            }
            setLcfMapImpl(static_cast<std::uint16_t const*>(parameter.getAsPointer()), lcfWidth_, lcfHeight_,
                          nbrFractionBits_);
            return;
        }
    }
}

// While setLcfMapImpl runs, getLcfWidth and getLcfHeight still return the previous geometry, so an
// implementation has to work from its arguments. The fraction bits are not stored here; that is
// left to the implementation through setNbrFractionBits.
void LensCorrectionFilter::setLcfMap(std::uint16_t const* map, int width, int height, std::uint8_t nbrFractionBits) {
    // A null map or one of no values would be copied from memory that is not there.
    if (map == nullptr) throw std::invalid_argument("The lcf map is null");
    if (width <= 0 || height <= 0) throwEmptyLcfGeometry(width, height);
    // The size is stored once the implementation holds the map: a refused map leaves both as they were.
    setLcfMapImpl(map, width, height, nbrFractionBits);
    lcfWidth_ = width;
    lcfHeight_ = height;
}

// Delegating keeps the null and size checks in one place. The cast drops higher bits, so a count
// of 259 would arrive as 3.
void LensCorrectionFilter::setLcfMap(quarn::image::DetectorMap const& map) {
    setLcfMap(map.getPixelData(), map.getWidth(), map.getHeight(), static_cast<std::uint8_t>(map.getFractionBits()));
}

}  // namespace quarn::filterChain
