/*
 * Turns one flat row of doubles into four parameter records. Position alone decides which field a
 * number lands in, so the row has to follow the order of the enum in recordsOf. Fields the row
 * does not carry either get a constant there or keep the zero their empty braces give them.
 */
#pragma once
// The records of one configuration of the independent conversion oracle
// (oracles/conversion_oracle.py), from the fields of its "config" lines.

#include <cstdint>
#include <vector>

#include "legacy/systemimage/BasicImageDataRecord.h"

namespace sitest {

// The records of one oracle configuration (the field order of the oracle's "config" lines).
struct Records {
    ADJUST_PAR_T adjust{};
    OBJECT_PAR_T object{};
    TEMP_CALIB_T calib{};
    CALIB_INFO_T info{};
};

// Needs at least 21 values, indices 0 (E) to 20 (K2), because operator[] does not check the size.
inline Records recordsOf(const std::vector<double>& v) {
    // A name inserted here shifts the index of those after it.
    enum { E, DIST, HUM, ATMC, OPT, EST, LCORR, F, GAIN, OFFSET, L, OBAS, ATS, ATSOFF, DL, LENS, CONV, SP0, SP2, K1, K2 };
    Records r;
    r.object.emissivity = static_cast<float>(v[E]);
    r.object.objectDistance = static_cast<float>(v[DIST]);
    r.object.ambTemp = 293.15f;
    // The row gives Celsius and the record takes kelvin: 20 becomes 293.15, added in double before
    // narrowing.
    r.object.atmTemp = static_cast<float>(v[ATMC] + 273.15);
    r.object.extOptTemp = 293.15f;
    r.object.extOptTransm = static_cast<float>(v[OPT]);
    r.object.estAtmTransm = static_cast<float>(v[EST]);
    r.object.relHum = static_cast<float>(v[HUM]);
    r.calib.R = 184300.0f;
    r.calib.B = 1436.5f;
    r.calib.F = static_cast<float>(v[F]);
    r.calib.alpha1 = 0.006569f;
    r.calib.alpha2 = 0.01262f;
    r.calib.beta1 = -0.002276f;
    r.calib.beta2 = -0.006677f;
    r.calib.X = 1.9f;
    // The warning limits, 228.15 to 423.15, lie inside the clip limits, 223.15 to 453.15.
    r.calib.TMaxClip = 453.15f;
    r.calib.TMinClip = 223.15f;
    r.calib.TMaxWarn = 423.15f;
    r.calib.TMinWarn = 228.15f;
    r.calib.typeOfConversion = static_cast<std::uint16_t>(v[CONV]);
    r.calib.hypercalSP0 = static_cast<float>(v[SP0]);
    r.calib.hypercalSP2 = static_cast<float>(v[SP2]);
    r.calib.hypercalk1 = static_cast<float>(v[K1]);
    r.calib.hypercalk2 = static_cast<float>(v[K2]);
    r.adjust.typeOfLcorr = static_cast<std::uint16_t>(v[LCORR]);
    r.adjust.normGain = static_cast<float>(v[GAIN]);
    // The cast drops the fraction towards zero, so -1.7 becomes -1.
    r.adjust.normOffset = static_cast<std::int32_t>(v[OFFSET]);
    r.adjust.L = static_cast<float>(v[L]);
    r.adjust.Obas = static_cast<std::int32_t>(v[OBAS]);
    r.adjust.ATSintegrationTime = static_cast<float>(v[ATS]);
    r.adjust.ATSintegrationTimeOffset = static_cast<float>(v[ATSOFF]);
    r.adjust.ATSoffsetDL = static_cast<float>(v[DL]);
    r.adjust.ipixUnderflow = 4;
    r.adjust.ipixOverflow = 65535;
    r.info.lensTransm = static_cast<float>(v[LENS]);
    return r;
}

}  // namespace sitest
