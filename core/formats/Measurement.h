#pragma once

// The measurement tool box of a frame: spots, rectangles, ellipses and circles, lines,
// differences between two of them and reference temperatures, each kind with eight items of
// identifiers 1 to 8. Creating takes the lowest free identifier; creates and moves recompute
// the image's measurements, deletions and flag changes take effect at the next recomputation.
// Results come in the temperature unit of the frame's basic data.
//
// Errors: invalid arguments throw std::invalid_argument, a full kind std::length_error
// ("Spot limit 8 exceeded" and so on), "Ellipse not implemented" std::logic_error; texts as
// stated at each operation.

#include <cstdint>
#include <string>
#include <vector>

#include "core/formats/MeasureInfo.h"
#include "core/image/ThermalValue.h"
#include "core/image/measurements/DeltaMemberValueType.h"

namespace quarn::formats {

class Measurement {
public:
    using ValueType = image::measurements::DeltaMemberValueType;

    virtual ~Measurement();

    virtual std::int32_t createSpot(int x, int y) = 0;
    virtual std::int32_t createBox(int x, int y, int width, int height, bool withMin, bool withMax) = 0;
    virtual std::int32_t createEllipse(int x, int y, int radius, bool withMin, bool withMax) = 0;
    virtual std::int32_t createEllipse(int x, int y, int width, int height, bool withMin, bool withMax) = 0;
    virtual std::int32_t createCircle(int x, int y, int radius, bool withMin, bool withMax) = 0;
    virtual std::int32_t createLine(int x1, int y1, int x2, int y2, bool withMin, bool withMax) = 0;
    virtual std::int32_t createDelta(MeasureType type1, int id1, ValueType value1, MeasureType type2, int id2,
                                     ValueType value2) = 0;
    virtual std::int32_t createReference(image::ThermalValue const& value) = 0;
    virtual void deleteMeasureItem(MeasureType type, int id) = 0;

    // Moves activate an inactive item; an identifier without an item throws std::out_of_range.
    virtual void setSpot(int id, int x, int y) = 0;
    virtual void setBox(int id, int x, int y, int width, int height) = 0;
    virtual void setEllipse(int id, int x, int y, int radius) = 0;
    virtual void setEllipse(int id, int x, int y, int width, int height) = 0;
    virtual void setLine(int id, int x1, int y1, int x2, int y2) = 0;
    virtual void setDelta(int id, MeasureType type1, int id1, ValueType value1, MeasureType type2, int id2,
                          ValueType value2) = 0;
    virtual void setReference(int id, image::ThermalValue const& value) = 0;

    virtual InfoMeasure getSpot(int id) const = 0;
    virtual InfoMeasure getBox(int id) const = 0;
    virtual InfoMeasure getEllipse(int id) const = 0;
    virtual InfoMeasure getCircle(int id) const = 0;
    virtual InfoMeasure getLine(int id) const = 0;
    virtual InfoMeasure getDelta(int id) const = 0;
    virtual InfoMeasure getReference(int id) const = 0;
    // The active items of a kind, identifiers 1 to 8 in order.
    virtual std::vector<InfoMeasure> getMeasureItems(MeasureType type) const = 0;

    // Markers and calculation flags of an item, active or not; nothing for a missing item.
    virtual void setMaxMarker(MeasureType type, int id, bool on) = 0;
    virtual void setMinMarker(MeasureType type, int id, bool on) = 0;
    // UTF-8; labels of more than 32 characters throw std::invalid_argument "label too long".
    virtual std::string getLabel(MeasureType type, int id) const = 0;
    virtual void setLabel(MeasureType type, int id, std::string const& label) = 0;
    virtual bool getAvgCalc(MeasureType type, int id) const = 0;
    virtual void setAvgCalc(MeasureType type, int id, bool on) = 0;
    virtual bool getMinCalc(MeasureType type, int id) const = 0;
    virtual void setMinCalc(MeasureType type, int id, bool on) = 0;
    virtual bool getMaxCalc(MeasureType type, int id) const = 0;
    virtual void setMaxCalc(MeasureType type, int id, bool on) = 0;
    virtual void setAreaCalc(MeasureType type, int id, bool on) = 0;
    virtual bool getAreaCalc(MeasureType type, int id) const = 0;

protected:
    Measurement() = default;
    Measurement(Measurement const&) = default;
    Measurement& operator=(Measurement const&) = default;
};

}  // namespace quarn::formats
