#pragma once
// The resources and behaviours of a simulated network camera for the tests of the camera's
// services: identification, geometry, power, cooler, calibration, focus, scale, overlay,
// object parameters, start-up and clock, plus one of two kinds of measuring ranges:
//   a TMax camera   ".image.services.TMax.arrayIndex" and a user table of three rows; a commit
//                   sets the array index to the row whose TMax was written last;
//   a case camera   no arrayIndex; the case query answers with the result resource, cases
//                   5, 7 and 9 under ".calib.ccase.<n>."; a range commit sets ".image.ccase.ccase"
//                   to the case whose "ds" part was staged.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/core/live/network/SimulatedNetworkCamera.h"

namespace quarn::testing::network {

// The settings every simulated camera has, without ranges.
inline std::vector<SimulatedResource> cameraSettingsResources() {
    return {
        {".version.product.serial", VREX::CResourceValue("55501234")},
        {".version.product.name", VREX::CResourceValue("Quarn T9")},
        {".version.kits.osimgkit.name", VREX::CResourceValue("os-9.1")},
        {".version.swcombination.ver", VREX::CResourceValue("3.4.5")},
        {".version.product.article", VREX::CResourceValue("T199000")},
        {".version.product.date", VREX::CResourceValue("2024-03-05")},
        {".version.kits.confkit.ver", VREX::CResourceValue("conf-2")},
        {".image.framegrab.ir.geom.width", VREX::CResourceValue(640)},
        {".image.framegrab.ir.geom.height", VREX::CResourceValue(480)},
        {".power.values.remaining", VREX::CResourceValue(150)},
        {".power.states.charge", VREX::CResourceValue(true)},
        {".power.settings.laserEnable", VREX::CResourceValue(true)},
        {".power.settings.laserActive", VREX::CResourceValue(true)},
        {".system.cooler.state", VREX::CResourceValue(0)},
        {".appl.startup.status.numItems", VREX::CResourceValue(5)},
        {".appl.startup.status.currentItemNum", VREX::CResourceValue(5)},
        {".system.time.control", VREX::CResourceValue("RUNNING")},
        {".system.time.year", VREX::CResourceValue(2024)},
        {".system.time.month", VREX::CResourceValue(3)},
        {".system.time.day", VREX::CResourceValue(5)},
        {".system.time.hour", VREX::CResourceValue(14)},
        {".system.time.min", VREX::CResourceValue(7)},
        {".system.time.sec", VREX::CResourceValue(9)},
        {".system.time.tzname", VREX::CResourceValue("Europe/Stockholm")},
        {".image.services.nuc.commit", VREX::CResourceValue(false)},
        {".image.services.nuc.status", VREX::CResourceValue(0)},
        {".tcomp.services.autoNuc.active", VREX::CResourceValue(true)},
        {".tcomp.services.autoNuc.maxInterval", VREX::CResourceValue(59.99)},
        {".system.focus.autofull", VREX::CResourceValue(false)},
        {".system.focus.speed", VREX::CResourceValue(0)},
        {".system.focus.mode", VREX::CResourceValue("normal")},
        {".system.focus.distance", VREX::CResourceValue(1.5)},
        {".system.focus.position", VREX::CResourceValue(120)},
        {".system.focus.oneShotMode", VREX::CResourceValue("contrast")},
        {".image.contadj.adjMode", VREX::CResourceValue("auto")},
        {".image.contadj.active", VREX::CResourceValue(true)},
        {".ui.userSettings.hideGraphics", VREX::CResourceValue(false)},
        {".image.sysimg.basicImgData.objectParams.ambTemp", VREX::CResourceValue(293.15)},
        {".image.sysimg.basicImgData.objectParams.atmTemp", VREX::CResourceValue(293.15)},
        {".image.sysimg.basicImgData.objectParams.emissivity", VREX::CResourceValue(0.95)},
        {".image.sysimg.basicImgData.objectParams.estAtmTransm", VREX::CResourceValue(1.0)},
        {".image.sysimg.basicImgData.objectParams.extOptTemp", VREX::CResourceValue(293.15)},
        {".image.sysimg.basicImgData.objectParams.extOptTransm", VREX::CResourceValue(1.0)},
        {".image.sysimg.basicImgData.objectParams.objectDistance", VREX::CResourceValue(2.0)},
        {".image.sysimg.basicImgData.objectParams.relHum", VREX::CResourceValue(0.5)},
    };
}

// The settings without the resources at the given paths.
inline std::vector<SimulatedResource> cameraSettingsWithout(std::vector<std::string> const& missing) {
    std::vector<SimulatedResource> kept;
    for (auto& resource : cameraSettingsResources()) {
        bool dropped = false;
        for (auto const& path : missing) dropped = dropped || resource.path == path;
        if (!dropped) kept.push_back(resource);
    }
    return kept;
}

// The TMax selection resources and a user table with rows of the given maxima (kelvin); each
// row's minimum is 100 K below its maximum.
inline std::vector<SimulatedResource> tmaxRangeResources(std::vector<double> const& maxima, int arrayIndex = 0) {
    std::vector<SimulatedResource> resources = {
        {".image.services.TMax.arrayIndex", VREX::CResourceValue(arrayIndex)},
        {".image.services.TMax.TMax", VREX::CResourceValue(maxima.empty() ? 0.0 : maxima.front())},
        {".image.services.TMax.commit", VREX::CResourceValue(false)},
    };
    for (std::size_t row = 0; row < maxima.size(); ++row) {
        std::string const base = ".calib.detector.iTimeScaling.userTable." + std::to_string(row) + ".";
        resources.push_back({base + "TMin", VREX::CResourceValue(maxima[row] - 100.0)});
        resources.push_back({base + "TMax", VREX::CResourceValue(maxima[row])});
    }
    return resources;
}

inline std::vector<double> threeTMaxRows() { return {300.0, 420.0, 900.0}; }

// A commit selects the row whose TMax was written last.
inline void reactAsTMaxCamera(SimulatedNetworkCamera& camera, std::vector<double> maxima) {
    auto written = std::make_shared<double>(0.0);
    camera.react(".image.services.TMax.TMax", [written](live::remote::ResourceValue const& value) {
        if (holds_alternative<double>(value)) *written = get<double>(value);
    });
    camera.react(".image.services.TMax.commit", [&camera, written, maxima](live::remote::ResourceValue const&) {
        for (std::size_t row = 0; row < maxima.size(); ++row) {
            if (maxima[row] == *written) camera.write(".image.services.TMax.arrayIndex",
                                                      VREX::CResourceValue(static_cast<int>(row)));
        }
    });
}

// The cases of the case camera: case 7 has a full id, case 9 one without a '_' after its "fi".
struct SimulatedCase {
    int number;
    char const* id;
    double tMin;
    double tMax;
};

inline std::vector<SimulatedCase> simulatedCases() {
    return {{5, "ds0_ap0_fi0_le1", 250.0, 400.0}, {7, "ds1_ap2_fi3_le4", 270.0, 650.0}, {9, "ds4_ap5_fi6", 570.0, 1500.0}};
}

// The case-query resources with the given query result and the lens: lensExt is connected,
// unless lensConnected is false, and its connection resource is left out when lensConnected
// is empty (then only ".image.flow.lens" has a name).
inline std::vector<SimulatedResource> caseRangeResources(char const* queryResult, char const* activeCase = ".calib.ccase.5",
                                                         bool withLensConnected = true) {
    std::vector<SimulatedResource> resources = {
        {".image.flow.lensExt.name", VREX::CResourceValue("ext1")},
        {".image.flow.lensInt.name", VREX::CResourceValue("int1")},
        {".image.flow.lens.name", VREX::CResourceValue("any1")},
        {".image.ccase.query.le", VREX::CResourceValue("")},
        {".image.ccase.query.ds", VREX::CResourceValue("")},
        {".image.ccase.query.ap", VREX::CResourceValue("")},
        {".image.ccase.query.result", VREX::CResourceValue(queryResult)},
        {".image.ccase.ccase", VREX::CResourceValue(activeCase)},
        {".image.services.range.ds", VREX::CResourceValue("")},
        {".image.services.range.ap", VREX::CResourceValue("")},
        {".image.services.range.fi", VREX::CResourceValue("")},
        {".image.services.range.commit", VREX::CResourceValue(false)},
    };
    if (withLensConnected) resources.push_back({".image.flow.lensExt.lensConnected", VREX::CResourceValue(true)});
    for (auto const& c : simulatedCases()) {
        std::string const base = ".calib.ccase." + std::to_string(c.number) + ".";
        resources.push_back({base + "TMin", VREX::CResourceValue(c.tMin)});
        resources.push_back({base + "TMax", VREX::CResourceValue(c.tMax)});
        resources.push_back({base + "ID", VREX::CResourceValue(c.id)});
    }
    return resources;
}

// A range commit makes the case whose "ds" part was staged last the active one.
inline void reactAsCaseCamera(SimulatedNetworkCamera& camera) {
    auto staged = std::make_shared<std::string>();
    camera.react(".image.services.range.ds", [staged](live::remote::ResourceValue const& value) {
        if (holds_alternative<live::remote::Ascii>(value)) *staged = get<live::remote::Ascii>(value).value;
    });
    camera.react(".image.services.range.commit", [&camera, staged](live::remote::ResourceValue const&) {
        for (auto const& c : simulatedCases()) {
            if (std::string(c.id).rfind(*staged + "_", 0) == 0) {
                camera.write(".image.ccase.ccase", VREX::CResourceValue((".calib.ccase." + std::to_string(c.number)).c_str()));
            }
        }
    });
}

inline std::vector<SimulatedResource> joined(std::vector<SimulatedResource> first,
                                             std::vector<SimulatedResource> const& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace quarn::testing::network
