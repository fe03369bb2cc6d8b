/*
 * Reads a prepared block of meter readings from the source tree and inserts it into the external
 * sensor data of the image's format.
 */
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
    std::vector<unsigned char> const block =
        sitest::twoMeterReadingsBlock(std::string(CALVORA_SOURCE_DIR) + "/tests/legacy/systemimage");
    auto* format = dynamic_cast<formats::alpha::Format_Alpha*>(&image.getFormat());
    // An image of another format gives null here and the function answers false, leaving the image
    // untouched.
    CExternalSensorData* part = format != nullptr ? format->getSysImg().getExternalSensorData() : nullptr;
    if (block.empty() || part == nullptr) {
        return false;
    }
    VREX::CResourceValue value = sitest::transparentValue(block, 257);
    // Only a return of 0 from the insert counts as stored.
    return part->InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE) == 0u;
}

}  // namespace quarn::testing
