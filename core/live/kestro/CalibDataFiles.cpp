#include "core/live/kestro/CalibDataFiles.h"

#include <string>
#include <utility>

#include "core/live/kestro/CRZip.h"

namespace quarn::live {

namespace {

constexpr char kCalibNamePart[] = "calib.rsc";
constexpr char kLcfNamePart[] = "ds_we_ap_fi_le_LCFMap.fff";

// The entries one pass over the archive picks, each read once. The exact names decide first,
// as long as one of the two is still missing: a later entry of the same name replaces an
// earlier one, and once both are found the search ends. For a file still missing at the end of
// the archive, the first entry whose name contains the file's name stands in; while no
// calibration is found by either rule, an entry taken as the calibration is not also the LCF
// map.
class CalibEntrySearch {
public:
    // Looks at one entry; true when both files are found by their exact names.
    bool offer(UnzippedFile&& entry) {
        bool const calibPart = entry.name.find(kCalibNamePart) != std::string::npos;
        bool const lcfPart = entry.name.find(kLcfNamePart) != std::string::npos;
        if (calibPart && !calibByPart_) {
            calibByPart_ = entry;
        } else if (lcfPart && !lcfByPartBesideCalib_) {
            lcfByPartBesideCalib_ = entry;
        }
        if (lcfPart && !lcfByPart_) lcfByPart_ = entry;
        if (entry.name == extractedCalibFileRelativePath) {
            calibExact_ = std::move(entry);
        } else if (entry.name == extractedLcfFileRelativePath) {
            lcfExact_ = std::move(entry);
        }
        return calibExact_ && lcfExact_;
    }

    optional<UnzippedFile>& calibration() { return calibExact_ ? calibExact_ : calibByPart_; }

    optional<UnzippedFile>& lcf() {
        if (lcfExact_) return lcfExact_;
        // With the calibration under its exact name, any entry may stand in for the LCF map.
        return calibExact_ ? lcfByPart_ : lcfByPartBesideCalib_;
    }

private:
    optional<UnzippedFile> calibExact_;
    optional<UnzippedFile> lcfExact_;
    optional<UnzippedFile> calibByPart_;           // the first name containing "calib.rsc"
    optional<UnzippedFile> lcfByPart_;             // the first name containing the LCF name
    optional<UnzippedFile> lcfByPartBesideCalib_;  // the same, not counting calibByPart_
};

}  // namespace

optional<CalibDataFiles> extractCalibDataFiles(span<char const> archive) {
    if (archive.size() <= 1) return {};
    CRZip zip;
    if (!zip.unzipOpenFileFromMemory(archive.data(), archive.size())) return {};
    CalibEntrySearch search;
    while (optional<UnzippedFile> entry = zip.unzipNextFile()) {
        if (search.offer(std::move(*entry))) break;
    }
    bool const refused = zip.overBudget();
    zip.unzipCloseFile();
    if (refused || !search.calibration()) return {};
    CalibDataFiles files{fff::CalibrationDataParser(span<std::uint8_t const>(search.calibration()->data)), {}};
    if (search.lcf()) files.lcfMap = std::move(search.lcf()->data);
    return files;
}

}  // namespace quarn::live
