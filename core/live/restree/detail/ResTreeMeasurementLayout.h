#pragma once

// How a network camera keeps its measurement functions: under ".image.sysimg.measureFuncs"
// one node per kind ("spot", "mbox", "mcircle", "mline"), and under it numbered slots, each
// with an "active" flag and the resources of its geometry, values and markers. A resource the
// camera does not have is "missing": its read or write fails with a code equal to
// std::errc::operation_not_supported.
//
// The path builders and the blocking leaf reads and writes that the measurement adapters,
// commands and lists share. Leaf reads and writes wait for the camera's answer, so they run on
// the adapters' own threads only, never on the connection's threads.

#include <string>
#include <system_error>
#include <vector>

#include "core/live/remote/Measurements.h"
#include "core/live/restree/ResTreeRemoteControlBase.h"
#include "quarn/tools/Circle.h"
#include "quarn/tools/Line.h"
#include "quarn/tools/Point.h"
#include "quarn/tools/Rectangle.h"

namespace quarn::live::remote {

// The resource name of a kind; std::logic_error "Bad variant access" for a value outside the
// four kinds.
char const* toResourceKind(MeasurementType type);

// The kind node: ".image.sysimg.measureFuncs.mbox".
std::string toResourceTreePath(MeasurementType type);
// A slot resource: ".image.sysimg.measureFuncs.spot.3.active".
std::string toResourceTreePath(MeasurementType type, int id, std::string const& leaf);
// A slot resource of a marker shape (a rectangle, circle or line), or of any shape; a variant
// that holds no alternative throws std::logic_error "Bad variant access".
std::string toResourceTreePath(MarkerShape const& marker, std::string const& leaf);
std::string toResourceTreePath(AnyShape const& shape, std::string const& leaf);

// True when the error says that the camera lacks the resource.
bool isMissingResource(std::error_code code);

// Blocking reads of one slot resource; a failed read throws std::system_error with its code.
int readIntLeaf(ResTreeRemoteControlBase& remote, std::string const& path);
double readDoubleLeaf(ResTreeRemoteControlBase& remote, std::string const& path);
std::string readTextLeaf(ResTreeRemoteControlBase& remote, std::string const& path);
// The "active" flag's read as it came: the flag or the error.
Result<bool> readActiveFlag(ResTreeRemoteControlBase& remote, std::string const& path);

// One write of a shape's geometry: the leaf, the value and the step's label.
struct MeasurementLeafWrite {
    std::string leaf;
    int value;
    std::string label;
};

// The leaves that place a shape, in write order: a spot "x", "y"; a rectangle "x", "y",
// "width", "height"; a circle "x", "y", "radius"; a vertical line (any orientation but 0)
// "x1", "x2", a horizontal one "y1", "y2", both ends at the line's coordinate.
std::vector<MeasurementLeafWrite> geometryWrites(quarn::Point const& point);
std::vector<MeasurementLeafWrite> geometryWrites(quarn::Rectangle const& rectangle);
std::vector<MeasurementLeafWrite> geometryWrites(quarn::Circle const& circle);
std::vector<MeasurementLeafWrite> geometryWrites(quarn::Line const& line);

// Writes the leaves of one slot in order, each waited for, and stops at the first failure:
// its code, or zero when every leaf was written. The leaves before a failure stay written.
std::error_code writeSlotLeaves(ResTreeRemoteControlBase& remote, MeasurementType type, int id,
                                std::vector<MeasurementLeafWrite> const& writes);

}  // namespace quarn::live::remote
