#pragma once

// A two-dimensional correction map of fixed-point (or float) values, read from an FFF image.

#include <cstddef>
#include <cstdint>

namespace quarn::formats {

class Map {
public:
    virtual ~Map();

    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
    // Fraction bits of the fixed-point values.
    virtual int getFractionBits() const = 0;
    // The values, rows one after another, read as 16-bit fixed-point numbers or as floats
    // according to the map's kind.
    virtual std::uint16_t* getPixelData() = 0;
    virtual float* getFloatData() = 0;
    // Reads a map from an FFF image in memory; true on success. The bytes need not outlive
    // the call.
    virtual bool load(char const* data, std::size_t size) = 0;

protected:
    Map() = default;
    Map(Map const&) = default;
    Map& operator=(Map const&) = default;
};

}  // namespace quarn::formats
