#pragma once

// A two-dimensional map of per-pixel detector values (fixed-point words with a number of
// fraction bits, or floats), read from a map file held in memory. The lens-correction filter
// takes its size, fraction bits and values; the accessory camera's pipeline loads one from its
// lens-correction bytes.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "quarn/tools/PropagateConst.h"
#include "quarn/tools/Span.h"

namespace quarn::image {

class DetectorMap {
public:
    // An empty map of the system image kind; std::logic_error when the map factory has none.
    DetectorMap();
    ~DetectorMap();
    DetectorMap(DetectorMap const&) = delete;
    DetectorMap& operator=(DetectorMap const&) = delete;

    // The map's size, 0 x 0 until a map was loaded.
    int getWidth() const;
    int getHeight() const;
    int getFractionBits() const;
    // The map's values, rows one after another: 16-bit fixed-point words or floats, as the map
    // file says (both give the same address; null until a map was loaded).
    std::uint16_t* getPixelData();
    std::uint16_t const* getPixelData() const;
    float* getFloatData();
    float const* getFloatData() const;

    // Reads a map file; true when the bytes parse as one. A failed load leaves the map as it was.
    // The bytes need not outlive the call.
    bool load(char const* data, std::size_t size);
    bool load(quarn::span<unsigned char const> bytes);

private:
    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

}  // namespace quarn::image
