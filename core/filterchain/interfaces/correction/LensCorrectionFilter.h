#pragma once

// The interface of the filter that corrects the lens distortion of infrared frames with a
// lens-correction map: width × height 16-bit fixed-point values (rows packed), with a given
// number of fraction bits. The interface keeps the map's geometry; the device implementation
// holds the map itself (setLcfMapImpl, getLcfMap).
//
// Unlike most interfaces the pins are members of this object, and the four parameters are a
// table of its own rather than registry entries: "lcfWidth" (int), "lcfHeight" (int),
// "nbrFractionBits" (unsigned char) and "lcfMap" (the map's bytes). A map set through the
// parameters takes the geometry first: "lcfWidth", "lcfHeight", "nbrFractionBits", then
// "lcfMap", whose byte count must be exactly width × height × 2.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/Pin.h"
#include "quarn/tools/EnumFlags.h"

#include <cstdint>

namespace quarn::image {
class DetectorMap;
}

namespace quarn::filterChain {

class Buffer;

class LensCorrectionFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes; while the filter is inactive, "input"
    // passes on at "output".
    LensCorrectionFilter(EnumFlags<DeviceType> devices, EnumFlags<PixelType> pixelTypes);
    ~LensCorrectionFilter() override;

    char const* getDescription() const override;

    // "input" (index 0) and "output" (index 1); null for any other index or name. The
    // modifiable forms are the base's, which call these.
    using Filter::getPin;
    Pin* getPin(int index) const override;
    Pin* getPin(char const* name) const override;
    int getNumPins() const override;

    InputPin* getInputPin() { return &input_; }
    OutputPin* getOutputPin() { return &output_; }

    using Filter::getParameter;
    int getParameterCount() const override;
    // std::out_of_range for an index outside [0, 4); std::invalid_argument "Parameter name is
    // empty" for null and "Unsupported parameter name: <name>" for a name outside the table;
    // std::runtime_error "The lcf map doesn't exist" for "lcfMap" before a map is held.
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    // "lcfWidth", "lcfHeight" and "nbrFractionBits" store a changed value and mark the filter
    // dirty. "lcfMap" hands the bytes to setLcfMapImpl with the stored geometry: with a width
    // or a height of 0, std::runtime_error; with a negative one, or a byte count other than
    // width × height × 2, std::invalid_argument. A failing call changes nothing.
    void setParameter(Parameter const& parameter) override;

    // Stores width and height and hands the map to the implementation. std::invalid_argument,
    // before anything changes, for a null map or a width or height of 0 or less.
    void setLcfMap(std::uint16_t const* map, int width, int height, std::uint8_t nbrFractionBits);
    // The raw form with the detector map's values, width, height and fraction bits (their low
    // 8 bits); a map with nothing loaded is refused as a null map.
    void setLcfMap(quarn::image::DetectorMap const& map);

    int getLcfWidth() const { return lcfWidth_; }
    int getLcfHeight() const { return lcfHeight_; }
    std::uint8_t getNbrFractionBits() const { return nbrFractionBits_; }

protected:
    // Copies width × height values (rows of width values) into the implementation's map
    // buffer, stores the fraction bits (setNbrFractionBits) and marks the filter dirty.
    virtual void setLcfMapImpl(std::uint16_t const* map, int width, int height, std::uint8_t nbrFractionBits) = 0;

public:
    // The implementation's map buffer, or null before a map is held.
    virtual Buffer const* getLcfMap() const = 0;

protected:
    // Stores the fraction bits, without marking the filter dirty.
    void setNbrFractionBits(std::uint8_t nbrFractionBits) { nbrFractionBits_ = nbrFractionBits; }

private:
    // Mutable: the const getPin forms hand the pins out writable.
    mutable InputPin input_;
    mutable OutputPin output_;
    int lcfWidth_ = 0;
    int lcfHeight_ = 0;
    std::uint8_t nbrFractionBits_ = 0;
};

}  // namespace quarn::filterChain
