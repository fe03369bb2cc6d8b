#pragma once

// The accessory camera's calibration as read from its archive "CameraFiles.zip": the
// calibration text (as a calibration parser) and the bytes of its lens-correction (LCF) map.
// The camera engine loads it once per device connection; the stream and the pipelines read it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/fff/CalibrationDataParser.h"
#include "quarn/tools/Span.h"
#include "quarn/tools/optional"

namespace quarn::live {

// The archive entries looked for, by exact name first.
inline constexpr char extractedCalibFileRelativePath[] = "/CameraFiles/system/calib.rsc";
inline constexpr char extractedLcfFileRelativePath[] = "/CameraFiles/system/maps/ds_we_ap_fi_le_LCFMap.fff";
// The name of the archive on the camera.
inline constexpr char cameraFilesArchiveName[] = "CameraFiles.zip";
// An archive larger than this is not read (the load gives no calibration).
inline constexpr std::size_t kMaxCameraFilesArchiveSize = 16u * 1024u * 1024u;

struct CalibDataFiles {
    fff::CalibrationDataParser calibration;
    std::vector<std::uint8_t> lcfMap;  // empty when the archive holds none
};

// Picks the calibration text and the LCF map out of an archive held in memory: first by their
// exact names, then, for whichever is still missing, by a name that contains "calib.rsc" or
// "ds_we_ap_fi_le_LCFMap.fff". Empty when the archive has 0 or 1 bytes, is no zip archive, or
// holds no calibration text; an archive without an LCF map gives an empty map. Entries that
// fail to inflate or to check, or that overlap another entry, are skipped. The archive is read
// in one pass, each entry once; an archive that goes over its reader's budget gives nothing.
optional<CalibDataFiles> extractCalibDataFiles(span<char const> archive);

}  // namespace quarn::live
