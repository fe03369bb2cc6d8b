/*
 * Builds the dotted paths of the camera's measurement slots and moves single values over them with
 * blocking calls. The path overloads feed one another: a shape is reduced to its kind and id, and
 * these with a leaf name become the text. A geometryWrites overload turns a shape into an ordered
 * list of leaf writes, which writeSlotLeaves sends one after the other. No state is kept between
 * calls; the connection comes in as an argument.
 */
#include "core/live/restree/detail/ResTreeMeasurementLayout.h"

#include <stdexcept>

#include <fmt/format.h>

#include "core/live/restree/AdapterMechanics.h"
#include "core/live/restree/ResTreeProperty.h"

namespace quarn::live::remote {

namespace {

constexpr char resourceMeasurementsBasePath[] = ".image.sysimg.measureFuncs";

[[noreturn]] void throwBadMeasurementVariant() { throw std::logic_error("Bad variant access"); }

// The case numbers follow the order of the alternatives in MarkerShape, so a change of that order
// must be repeated here and in markerShapeId. A variant left without a value has an index outside
// 0 to 2 and ends in the default branch.
MeasurementType markerShapeType(MarkerShape const& marker) {
    switch (marker.index()) {
        case 0: return MeasurementType::rectangle;
        case 1: return MeasurementType::circle;
        case 2: return MeasurementType::line;
        default: throwBadMeasurementVariant();
    }
}

int markerShapeId(MarkerShape const& marker) {
    switch (marker.index()) {
        case 0: return get<MeasurementRectangle>(marker).id;
        case 1: return get<MeasurementCircle>(marker).id;
        case 2: return get<MeasurementLine>(marker).id;
        default: throwBadMeasurementVariant();
    }
}

// The label is itself a format text with one placeholder: "xProp({})" with the value 12 becomes
// "xProp(12)".
MeasurementLeafWrite leafWrite(char const* leaf, int value, char const* label) {
    return {leaf, value, fmt::format(label, value)};
}

}  // namespace

char const* toResourceKind(MeasurementType type) {
    switch (type) {
        case MeasurementType::spot: return "spot";
        case MeasurementType::rectangle: return "mbox";
        case MeasurementType::circle: return "mcircle";
        case MeasurementType::line: return "mline";
    }
    // Reached only by a number cast to the enum that matches no kind. With no default branch in
    // the switch, compilers that check enum switches can report a newly added kind that has no
    // name here.
    throwBadMeasurementVariant();
}

std::string toResourceTreePath(MeasurementType type) {
    return fmt::format("{}.{}", resourceMeasurementsBasePath, toResourceKind(type));
}

// Rectangle, slot 2 and "width" give ".image.sysimg.measureFuncs.mbox.2.width".
std::string toResourceTreePath(MeasurementType type, int id, std::string const& leaf) {
    return fmt::format("{}.{}.{}", toResourceTreePath(type), id, leaf);
}

std::string toResourceTreePath(MarkerShape const& marker, std::string const& leaf) {
    return toResourceTreePath(markerShapeType(marker), markerShapeId(marker), leaf);
}

// AnyShape nests a second variant: index 1 is a MarkerShape, whose own overload then chooses
// between rectangle, circle and line.
std::string toResourceTreePath(AnyShape const& shape, std::string const& leaf) {
    switch (shape.index()) {
        case 0: return toResourceTreePath(MeasurementType::spot, get<MeasurementSpot>(shape).id, leaf);
        case 1: return toResourceTreePath(get<MarkerShape>(shape), leaf);
        default: throwBadMeasurementVariant();
    }
}

// Comparing with std::errc tests an error condition, not a bare number, so a code of another
// category matches too if that category maps it to this condition.
bool isMissingResource(std::error_code code) { return code == std::errc::operation_not_supported; }

int readIntLeaf(ResTreeRemoteControlBase& remote, std::string const& path) {
    return ResTreeProperty<int>(remote, path).getSync().value();
}

double readDoubleLeaf(ResTreeRemoteControlBase& remote, std::string const& path) {
    return ResTreeProperty<double>(remote, path).getSync().value();
}

std::string readTextLeaf(ResTreeRemoteControlBase& remote, std::string const& path) {
    return ResTreeTextProperty<Ascii>(remote, path).getSync().value();
}

// Unlike the reads above, this one does not call value(), so a caller can pass the error to
// isMissingResource without catching an exception.
Result<bool> readActiveFlag(ResTreeRemoteControlBase& remote, std::string const& path) {
    return ResTreeProperty<bool>(remote, path).getSync();
}

std::vector<MeasurementLeafWrite> geometryWrites(quarn::Point const& point) {
    return {leafWrite("x", point.x, "xProp({})"), leafWrite("y", point.y, "yProp({})")};
}

std::vector<MeasurementLeafWrite> geometryWrites(quarn::Rectangle const& rectangle) {
    return {leafWrite("x", rectangle.x, "xProp({})"), leafWrite("y", rectangle.y, "yProp({})"),
            leafWrite("width", rectangle.width, "widthProp({})"),
            leafWrite("height", rectangle.height, "heightProp({})")};
}

std::vector<MeasurementLeafWrite> geometryWrites(quarn::Circle const& circle) {
    return {leafWrite("x", circle.x, "xProp({})"), leafWrite("y", circle.y, "yProp({})"),
            leafWrite("radius", circle.radius, "radiusProp({})")};
}

// A line has one coordinate, written to both ends: a vertical line at 40 gives x1 = 40 and x2 =
// 40, and its y leaves are not touched.
std::vector<MeasurementLeafWrite> geometryWrites(quarn::Line const& line) {
    bool const vertical = line.orientation != 0;
    return {leafWrite(vertical ? "x1" : "y1", line.position, "startPointProp({})"),
            leafWrite(vertical ? "x2" : "y2", line.position, "endPointProp({})")};
}

std::error_code writeSlotLeaves(ResTreeRemoteControlBase& remote, MeasurementType type, int id,
                                std::vector<MeasurementLeafWrite> const& writes) {
    std::error_code failure;
    // trySetResource's return value only says whether to go on; the code itself arrives through
    // this callback. If "y" of a rectangle fails, "x" is already changed and "width" and "height"
    // are not sent.
    auto const record = [&failure](std::error_code code) { failure = code; };
    for (MeasurementLeafWrite const& write : writes) {
        ResTreeProperty<int> leaf(remote, toResourceTreePath(type, id, write.leaf));
        if (!trySetResource(leaf, write.value, record, write.label)) break;
    }
    return failure;
}

}  // namespace quarn::live::remote
