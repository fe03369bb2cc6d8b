// The accessory camera's calibration archive: the in-memory zip reader and the two-pass search
// for the calibration text and the lens-correction map, over arbitrary bytes.

#include <cstddef>
#include <cstdint>

#include "core/live/kestro/CRZip.h"
#include "core/live/kestro/CalibDataFiles.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    auto const* bytes = reinterpret_cast<char const*>(data);
    (void)quarn::live::extractCalibDataFiles(quarn::span<char const>(bytes, size));

    quarn::CRZip zip;
    if (zip.unzipOpenFileFromMemory(bytes, size)) {
        while (zip.unzipNextFile()) {
        }
        if (zip.unzipGoToFirstFile()) (void)zip.unzipNextFile();
    }
    (void)zip.unzipCloseFile();
    (void)zip.unzipCloseFile();
    return 0;
}
