#include "core/live/kestro/CalibDataFiles.h"

#include <string>
#include <utility>

#include "core/live/kestro/CRZip.h"

namespace quarn::live {

namespace {

constexpr char kCalibNamePart[] = "calib.rsc";
constexpr char kLcfNamePart[] = "ds_we_ap_fi_le_LCFMap.fff";

// The two entries of one search, and whether both are found.
struct CalibEntries {
    optional<UnzippedFile> calibration;
    optional<UnzippedFile> lcf;

    bool complete() const { return calibration && lcf; }
};

// First pass: exact names; a later entry of the same name replaces an earlier one.
void findByExactName(CRZip& zip, CalibEntries& found) {
    while (!found.complete()) {
        optional<UnzippedFile> entry = zip.unzipNextFile();
        if (!entry) return;
        if (entry->name == extractedCalibFileRelativePath) {
            found.calibration = std::move(entry);
        } else if (entry->name == extractedLcfFileRelativePath) {
            found.lcf = std::move(entry);
        }
    }
}

// Second pass, for what the first did not find: names that contain the file's name.
void findByNamePart(CRZip& zip, CalibEntries& found) {
    while (!found.complete()) {
        optional<UnzippedFile> entry = zip.unzipNextFile();
        if (!entry) return;
        if (!found.calibration && entry->name.find(kCalibNamePart) != std::string::npos) {
            found.calibration = std::move(entry);
        } else if (!found.lcf && entry->name.find(kLcfNamePart) != std::string::npos) {
            found.lcf = std::move(entry);
        }
    }
}

}  // namespace

optional<CalibDataFiles> extractCalibDataFiles(span<char const> archive) {
    if (archive.size() <= 1) return {};
    CRZip zip;
    if (!zip.unzipOpenFileFromMemory(archive.data(), archive.size())) return {};
    CalibEntries found;
    findByExactName(zip, found);
    if (!found.complete() && zip.unzipGoToFirstFile()) findByNamePart(zip, found);
    zip.unzipCloseFile();
    if (!found.calibration) return {};
    CalibDataFiles files{fff::CalibrationDataParser(span<std::uint8_t const>(found.calibration->data)), {}};
    if (found.lcf) files.lcfMap = std::move(found.lcf->data);
    return files;
}

}  // namespace quarn::live
