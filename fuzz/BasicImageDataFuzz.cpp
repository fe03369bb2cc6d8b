// libFuzzer target for the basic-data record: a revision (first two bytes, little-endian)
// and the stored record (the rest) are read as the basic image data part reads them, and the
// record's conversion constants then convert a spread of counts and temperatures. Nothing may
// read outside the input, and no conversion may give NaN or infinity.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "legacy/systemimage/BasicImageDataRecord.h"
#include "legacy/systemimage/CMeasureConv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const unsigned int revision = data[0] | (static_cast<unsigned int>(data[1]) << 8);
    // An exact copy, so that the sanitizer sees any read beyond the stored bytes.
    const std::vector<unsigned char> stored(data + 2, data + size);
    BASIC_IMAGE_DATA_T record{};
    if (ReadBasicImageData(stored.data(), stored.size(), revision, record, nullptr) != 0) {
        return 0;
    }
    CMeasureConv conv(&record.AdjustParameters, &record.ObjectParameters, &record.CalibParameters,
                      &record.CalibInfo);
    for (long count = -3; count < 70000; count += 997) {
        int state = 0;
        const double kelvin = conv.ImgToDblTemp(count, &state);
        const double power = conv.ImgToPow(count);
        if (!std::isfinite(kelvin) || !std::isfinite(power) || state < 0 || state > 4 ||
            !std::isfinite(conv.ImgToDblTempNoClip(count)) || !std::isfinite(conv.ClipPow(power, &state))) {
            std::abort();
        }
        conv.PowToImg(power);
        conv.TempToImg(kelvin);
    }
    return 0;
}
