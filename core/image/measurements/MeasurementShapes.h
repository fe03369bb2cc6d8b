#pragma once

// The measurement tools placed on a thermal image. A shape is a handle of (kind, id) on the
// frame's measurement store: every getter fetches the item's current record and every setter
// sends the change to the store, which recomputes the results. A shape holds the store it was
// made with, and a line also the frame, whose pixel data gives the image's size.
//
// A record of the wrong kind of data (for instance a removed area, delta or reference, which
// the store answers with a spot record) gives std::logic_error "Bad variant access".

#include <cstdint>
#include <string>

#include "core/formats/MeasureInfo.h"
#include "core/image/AreaDimensions.h"
#include "core/image/ThermalValue.h"
#include "core/image/measurements/DeltaMemberValueType.h"
#include "quarn/tools/Point.h"

namespace quarn::formats {
class Frame;
class Measurement;
}  // namespace quarn::formats

namespace quarn::image::measurements {

class Measurements;

class MeasurementShape {
public:
    virtual ~MeasurementShape();

    virtual std::string getLabel() const = 0;
    virtual void setLabel(std::string const& label) = 0;

    std::int32_t getId() const noexcept { return id_; }

protected:
    MeasurementShape(std::int32_t id, formats::Measurement& store) noexcept : store_(store), id_(id) {}

    formats::Measurement& store() const noexcept { return store_; }

private:
    formats::Measurement& store_;
    std::int32_t id_;
};

class MeasurementSpot : public MeasurementShape {
public:
    MeasurementSpot(std::int32_t id, formats::Measurement& store) noexcept : MeasurementShape(id, store) {}

    void setSpot(int x, int y);
    Point getPosition() const;
    ThermalValue getValue() const;
    std::string getLabel() const override;
    void setLabel(std::string const& label) override;
};

class MeasurementReference : public MeasurementShape {
public:
    MeasurementReference(std::int32_t id, formats::Measurement& store) noexcept : MeasurementShape(id, store) {}

    ThermalValue getValue() const;
    void setValue(ThermalValue value);
    std::string getLabel() const override;
    void setLabel(std::string const& label) override;
};

// A tool with a minimum, maximum and average: the area kinds 2 to 5.
class MeasurementMarker : public MeasurementShape {
public:
    MeasurementMarker(std::int32_t id, formats::Measurement& store, formats::MeasureType kind) noexcept
        : MeasurementShape(id, store), kind_(kind) {}

    formats::MeasureType getType() const noexcept { return kind_; }
    bool getMinCalc() const;
    bool getMaxCalc() const;
    bool getAvgCalc() const;
    void setMinCalc(bool on);
    void setMaxCalc(bool on);
    void setAvgCalc(bool on);
    ThermalValue getMinValue() const;
    ThermalValue getMaxValue() const;
    ThermalValue getAvgValue() const;
    bool getMinMarker() const;
    bool getMaxMarker() const;
    void setMinMarker(bool on);
    void setMaxMarker(bool on);
    Point getMinMarkerPosition() const;  // the coldest pixel
    Point getMaxMarkerPosition() const;  // the hottest pixel
    std::string getLabel() const override;
    void setLabel(std::string const& label) override;

protected:
    formats::AreaMeasureInfo areaRecord() const;

private:
    formats::MeasureType kind_;
};

class MeasurementArea : public MeasurementMarker {
public:
    MeasurementArea(std::int32_t id, formats::Measurement& store, formats::MeasureType kind) noexcept
        : MeasurementMarker(id, store, kind) {}

    std::int32_t getWidth() const;
    std::int32_t getHeight() const;
    bool getAreaCalc() const;
    void setAreaCalc(bool on);
    // All zeros and not valid when the store computed none; never throws for a wrong record.
    AreaDimensions getAreaDimensions() const;
};

class MeasurementRectangle : public MeasurementArea {
public:
    MeasurementRectangle(std::int32_t id, formats::Measurement& store) noexcept
        : MeasurementArea(id, store, formats::MeasureType::rectangle) {}

    void setRectangle(int x, int y, int width, int height);
    Point getPosition() const;
};

class MeasurementEllipse : public MeasurementArea {
public:
    MeasurementEllipse(std::int32_t id, formats::Measurement& store) noexcept
        : MeasurementArea(id, store, formats::MeasureType::ellipse) {}

    void setEllipse(int x, int y, int radius);
    void setEllipse(int x, int y, int width, int height);
    Point getPosition() const;  // the centre
    std::int32_t getRadius() const;
};

class MeasurementCircle : public MeasurementArea {
public:
    MeasurementCircle(std::int32_t id, formats::Measurement& store) noexcept
        : MeasurementArea(id, store, formats::MeasureType::circle) {}

    void setSize(int x, int y, int radius);
    Point getPosition() const;  // the centre
    std::int32_t getRadius() const;
};

class MeasurementLine : public MeasurementArea {
public:
    MeasurementLine(std::int32_t id, formats::Measurement& store, formats::Frame& frame) noexcept
        : MeasurementArea(id, store, formats::MeasureType::line), frame_(frame) {}

    void setLine(int x1, int y1, int x2, int y2);
    // Across the whole width or height of the infrared image; std::logic_error
    // "Invalid Image, no pixel data" without pixels, before the store is called.
    void setHorizontalLine(int y);
    void setVerticalLine(int x);
    Point getStartPosition() const;
    Point getEndPosition() const;

private:
    formats::Frame& frame_;
};

// A temperature difference between two other tools. A member the store reports inactive is
// refused as deleted by every member read and by the value.
class MeasurementDelta : public MeasurementShape {
public:
    // The members are held by kind and id, not as references to shape objects, and getMember1/2
    // find them in the owning collection on every read. A held reference would dangle once the
    // collection destroys a removed member, and when a new record then takes the member's id the
    // store reports it active again, so nothing would stop the read of the destroyed object.
    MeasurementDelta(std::int32_t id, formats::Measurement& store, Measurements const& owner,
                     formats::MeasureType kind1, std::int32_t id1, DeltaMemberValueType type1,
                     formats::MeasureType kind2, std::int32_t id2, DeltaMemberValueType type2) noexcept;

    // The collection's listed shape of the member; std::runtime_error when the member is
    // inactive, or active but not listed (made by a create* call, or in another collection).
    MeasurementShape const& getMember1() const;
    MeasurementShape const& getMember2() const;
    DeltaMemberValueType getMember1ValueType() const;
    DeltaMemberValueType getMember2ValueType() const;
    // The other member stays as stored (its kind and id). The delta changes only when the
    // store accepts the new pair.
    void setMember1(MeasurementShape const& shape, DeltaMemberValueType type);
    void setMember2(MeasurementShape const& shape, DeltaMemberValueType type);
    ThermalDelta getDeltaValue() const;

    // The kind code of a shape's class: spot 1, rectangle 2, circle 4, line 5, delta 9,
    // reference 8; std::invalid_argument "Provided shape is not known/supported." otherwise
    // (ellipses included).
    static formats::MeasureType readTypeFromShape(MeasurementShape const& shape);

    // Whether the store holds the recorded member as an active record: asks the store's getter
    // for the member's kind. std::invalid_argument "Invalid DeltaMeasureInfo.memberShapeType."
    // for a kind that names no shape (outside 1 to 5, 8 and 9).
    bool checkShapeActive(formats::DeltaMeasureInfo const& member) const;

    std::string getLabel() const override;
    void setLabel(std::string const& label) override;

private:
    struct Member {
        formats::MeasureType kind;
        std::int32_t id;
        DeltaMemberValueType type;
    };

    formats::DeltaMeasureResult deltaRecord() const;
    // Throws std::runtime_error(message) unless the store reports the member active.
    void checkActive(formats::DeltaMeasureInfo const& recorded, char const* message) const;
    // The listed shape of an active member; std::runtime_error(inactive) or (unlisted) otherwise.
    MeasurementShape const& listedMember(formats::DeltaMeasureInfo const& recorded, Member const& held,
                                         char const* inactive, char const* unlisted) const;
    // Sends both members to the store and keeps them once it has accepted them, so a refusal
    // leaves the delta and its record alike.
    void sendMembers(Member const& first, Member const& second);

    Measurements const& owner_;
    Member member1_;
    Member member2_;
};

}  // namespace quarn::image::measurements
