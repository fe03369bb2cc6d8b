#pragma once

// The measurements of the alpha frame over the measurement functions of the adapter's current
// system image. It keeps no items of its own: an item exists while its function is active. Each
// kind has eight functions (identifiers 1 to 8); ellipses and circles share the circle
// functions. Creates and moves recalculate every measurement of the image; deletions and flag
// changes take effect at the next recalculation. Results come in the temperature unit of the
// frame's basic data.
//
// Beyond the interface's errors: a move given an identifier for which the image has no function
// throws std::out_of_range ("No spot 9" and so on) and changes nothing; a difference checks both
// members before it writes either; an ellipse move checks its radius before it activates.

#include "core/formats/Measurement.h"
#include "legacy/measure/MeasureTypes.h"
#include "legacy/systemimage/CTemperature.h"

class CMeasureFunc;

namespace quarn::formats::alpha {

class SysImg;
class BasicImageData;

// A result of a function in the asked unit, with the state the function reported (1..7; any
// other state gives 0).
image::ThermalValue getAbsoluteResult(CMeasureFunc const& function, MFRidEnum result, CTemperature::TEMP_UNIT_T unit);
image::ThermalDelta getDeltaResult(CMeasureFunc const& function, MFRidEnum result, CTemperature::TEMP_UNIT_T unit);

class MeasurementInternal final : public Measurement {
public:
    MeasurementInternal(SysImg& image, BasicImageData const& basicData);
    ~MeasurementInternal() override;

    std::int32_t createSpot(int x, int y) override;
    std::int32_t createBox(int x, int y, int width, int height, bool withMin, bool withMax) override;
    std::int32_t createEllipse(int x, int y, int radius, bool withMin, bool withMax) override;
    std::int32_t createEllipse(int x, int y, int width, int height, bool withMin, bool withMax) override;
    std::int32_t createCircle(int x, int y, int radius, bool withMin, bool withMax) override;
    std::int32_t createLine(int x1, int y1, int x2, int y2, bool withMin, bool withMax) override;
    std::int32_t createDelta(MeasureType type1, int id1, ValueType value1, MeasureType type2, int id2,
                             ValueType value2) override;
    std::int32_t createReference(image::ThermalValue const& value) override;
    void deleteMeasureItem(MeasureType type, int id) override;

    void setSpot(int id, int x, int y) override;
    void setBox(int id, int x, int y, int width, int height) override;
    void setEllipse(int id, int x, int y, int radius) override;
    void setEllipse(int id, int x, int y, int width, int height) override;
    void setLine(int id, int x1, int y1, int x2, int y2) override;
    void setDelta(int id, MeasureType type1, int id1, ValueType value1, MeasureType type2, int id2,
                  ValueType value2) override;
    void setReference(int id, image::ThermalValue const& value) override;

    InfoMeasure getSpot(int id) const override;
    InfoMeasure getBox(int id) const override;
    InfoMeasure getEllipse(int id) const override;
    InfoMeasure getCircle(int id) const override;
    InfoMeasure getLine(int id) const override;
    InfoMeasure getDelta(int id) const override;
    InfoMeasure getReference(int id) const override;
    std::vector<InfoMeasure> getMeasureItems(MeasureType type) const override;

    void setMaxMarker(MeasureType type, int id, bool on) override;
    void setMinMarker(MeasureType type, int id, bool on) override;
    std::string getLabel(MeasureType type, int id) const override;
    void setLabel(MeasureType type, int id, std::string const& label) override;
    bool getAvgCalc(MeasureType type, int id) const override;
    void setAvgCalc(MeasureType type, int id, bool on) override;
    bool getMinCalc(MeasureType type, int id) const override;
    void setMinCalc(MeasureType type, int id, bool on) override;
    bool getMaxCalc(MeasureType type, int id) const override;
    void setMaxCalc(MeasureType type, int id, bool on) override;
    void setAreaCalc(MeasureType type, int id, bool on) override;
    bool getAreaCalc(MeasureType type, int id) const override;

private:
    // The function of a kind and identifier (null when the image has none) and its state.
    CMeasureFunc* function(MeasureType type, int id, bool& active) const;
    // The function a move addresses; std::out_of_range when there is none.
    CMeasureFunc& existing(MeasureType type, int id) const;
    // The lowest inactive function of a kind; std::length_error with the kind's limit text.
    std::pair<CMeasureFunc*, int> takeFree(MeasureType type) const;
    void setMaskBit(MeasureType type, int id, int bit, bool on);
    bool maskBit(MeasureType type, int id, int bit) const;
    CTemperature::TEMP_UNIT_T resultUnit() const;
    InfoMeasure areaInfo(MeasureType type, int id) const;

    SysImg& image_;
    BasicImageData const& basicData_;
};

}  // namespace quarn::formats::alpha
