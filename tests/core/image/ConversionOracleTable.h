#pragma once
// The checked-in table of the independent conversion oracle
// (tests/legacy/systemimage/oracles/conversion_oracle.txt): a configuration's object
// parameters and its expected temperatures per count, and those parameters set on an image.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/image/ImageParameters.h"
#include "core/image/ThermalImage.h"

namespace imagetest {

struct OracleCount {
    long count;
    double kelvin;
    int state;  // the value's state: oracle state 4 (outside the accurate window) is 5
};

struct OracleConfig {
    std::vector<double> fields;  // e dist hum atmC optT ...
    std::vector<OracleCount> counts;
};

// The counts of a configuration of the checked-in oracle table that fit a 16-bit pixel.
inline OracleConfig readOracleConfig(std::string const& wanted) {
    std::ifstream oracle(CALVORA_SOURCE_DIR "/tests/legacy/systemimage/oracles/conversion_oracle.txt");
    OracleConfig config;
    bool inside = false;
    for (std::string line; std::getline(oracle, line);) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "config") {
            std::string name;
            fields >> name;
            inside = name == wanted;
            if (inside) {
                for (std::string v; fields >> v;) config.fields.push_back(std::strtod(v.c_str(), nullptr));
            }
        } else if (kind == "count" && inside) {
            long n;
            double power, clipped, temp, noclip;
            int state, tempState;
            fields >> n >> power >> clipped >> state >> temp >> tempState >> noclip;
            if (n < 0 || n > 65535) continue;
            int const expected = tempState == 4 ? 5 : (tempState >= 1 && tempState <= 3 ? tempState : 0);
            config.counts.push_back({n, temp, expected});
        }
    }
    return config;
}

// The oracle's object parameters, set in the image's distance unit; the reflected and the
// external-optics temperatures are the oracle's 293.15 K.
inline void setOracleParameters(quarn::image::ThermalImage& image, OracleConfig const& oracle) {
    quarn::image::ImageParameters& parameters = *image.getThermalParameters();
    parameters.setEmissivity(oracle.fields[0]);
    double const feetPerMetre = 3.2808398950131235;
    parameters.setObjectDistance(image.getDistanceUnit() == quarn::image::DistanceUnit::feet
                                     ? oracle.fields[1] * feetPerMetre
                                     : oracle.fields[1]);
    parameters.setRelativeHumidity(oracle.fields[2] * 100.0);
    parameters.setAtmosphericTemperature(quarn::image::ThermalValue(oracle.fields[3], quarn::image::TemperatureUnit::celsius));
    parameters.setExternalOpticsTransmission(oracle.fields[4]);
    parameters.setReflectedTemperature(quarn::image::ThermalValue(68.0, quarn::image::TemperatureUnit::fahrenheit));
    parameters.setExternalOpticsTemperature(quarn::image::ThermalValue(293.15, quarn::image::TemperatureUnit::kelvin));
}

}  // namespace imagetest
