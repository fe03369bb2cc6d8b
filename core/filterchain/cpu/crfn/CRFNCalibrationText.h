#pragma once

// The two calibration texts of the survey-flight normalization filter, parsed into records.
//
// Both texts are outside data: lines are split at '\n' only (a carriage return stays at the end
// of its line, so the headers of a CR LF lens text do not match; in the flight text it reads as
// a blank), numbers are read as in the C locale whatever locale the application set, and nothing
// is read beyond the text given.
//
// The lens text: line 1 is ignored; line 2 "#Focal Length (mm) assuming a sensor width of
// %fx%fmm", line 3 "#Image size %fx%f pixel", line 4 "FOCAL %f"; then eight lines searched for
// the principal-point header (each match reads "XPOFF %f" and "YPOFF %f" from the next two
// lines), up to fifteen lines searched for the symmetric-distortion header (followed by
// "SYM_DIST %f %f %f %f"), and two tries of the decentering header (followed by
// "DEC_DIST %f %f %f"). A value line sets its fields only when every number converts; fields
// not found keep their values.
//
// The flight text: one record per line that reads as a name and six numbers (x, y, z, omega,
// phi, kappa); other lines are skipped. A name longer than 1023 characters is cut to 1023 (the
// record is kept, so records stay in step with the frames) and a warning is logged.

#include <string_view>
#include <vector>

#include "core/filterchain/cpu/crfn/CrfnTypes.h"

namespace quarn::filterChain {

// The position and attitude of one frame.
struct RegistrationParameters {
    char imageName[1024];  // NUL-terminated
    float x;
    float y;
    float z;
    float omega;  // degrees
    float phi;    // degrees
    float kappa;  // degrees
};

// The characters of size bytes at data up to the first NUL, never beyond size (empty for a
// null pointer or a size below 1).
std::string_view calibrationTextOf(void const* data, int size);

// Sets the fields of lens that the lens text gives.
void parseLensCalibration(std::string_view text, uas_crfn::struct0_T& lens);

// The records of the flight text, in line order.
std::vector<RegistrationParameters> parseRegistrationRecords(std::string_view text);

}  // namespace quarn::filterChain
