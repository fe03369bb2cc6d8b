#include "tests/api/support/ExternalMeterReadings.h"

#include <string>
#include <vector>

#include "core/formats/alpha/Format_Alpha.h"
#include "core/formats/alpha/systemimage.h"
#include "core/image/ThermalImage.h"
#include "legacy/systemimage/CExternalSensorData.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace quarn::testing {

bool storeTwoMeterReadings(image::ThermalImage& image) {
    // The block is built by python3's struct, independently of the image's reader.
    std::string const program = std::string("import sys\nsys.path.insert(0, '") + CALVORA_SOURCE_DIR +
                                "/tests/legacy/systemimage')\nfrom sensrec import *\n"
                                "out = block('<', [reading('<', 1, state=1, qty=13, aux=1, meas=6, name='MeterOne', "
                                "sensor_id=1234567890123, sec=1556713800, ms=250, mft=1, mfid=2, prec=2, isdiff=1, "
                                "valid=1, proto=2, prefix=-3, value=21.5), reading('<', 3, stype=2, name='other'), "
                                "reading('<', 2, qty=27, name='rh', sensor_id=99, value=-0.25, proto=1)])\n"
                                "sys.stdout.write(out.hex())\n";
    std::vector<unsigned char> const block = sitest::fromHex(sitest::runPython(program));
    auto* format = dynamic_cast<formats::alpha::Format_Alpha*>(&image.getFormat());
    CExternalSensorData* part = format != nullptr ? format->getSysImg().getExternalSensorData() : nullptr;
    if (block.empty() || part == nullptr) {
        return false;
    }
    VREX::CResourceValue value = sitest::transparentValue(block, 257);
    return part->InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE) == 0u;
}

}  // namespace quarn::testing
