// libFuzzer target for the alarm record (tag 0x29) and the external-sensor block (tag 0x2C):
// the first byte picks the record (even: alarms at revision 0x100, odd: sensors at revision
// 256), the rest is the record, read into a standalone image's part. The part then writes its
// record again and reads it back, so the writers see whatever state a record can leave.
// Nothing may read outside the input, and a written record must read back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "legacy/measure/CAlarmData.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CExternalSensorData.h"
#include "legacy/systemimage/CSystemImageContainer.h"

namespace {

CSystemImageContainer& Container() {
    static CSystemImageContainer* container = [] {
        auto* made = new CSystemImageContainer(nullptr);
        made->InitStandalone();
        return made;
    }();
    return *container;
}

unsigned int Insert(CSystemImagePart& part, const std::vector<char>& bytes, unsigned int revision) {
    VREX::CResourceValue value(const_cast<char*>(bytes.data()), static_cast<unsigned int>(bytes.size()),
                               VREX::CResourceValue::COPY_TYPE_REFERENCE, VREX::CResourceValue::VALUE_HINT_NONE,
                               revision);
    return part.InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    CSystemImage& image = Container().GetSystemImage(CSystemImage::SYSIMG_TYPE_MAIN);
    const bool alarms = (data[0] & 1) == 0;
    CSystemImagePart* part = alarms ? static_cast<CSystemImagePart*>(image.GetAlarmData())
                                    : static_cast<CSystemImagePart*>(image.GetExternalSensorData());
    const unsigned int revision = alarms ? 0x100 : 256;
    // An exact copy, so that the sanitizer sees any read beyond the record.
    const std::vector<char> record(data + 1, data + size);
    if (Insert(*part, record, revision) != 0) {
        return 0;  // refused: the part is unchanged
    }
    VREX::CResourceValue written(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    if (part->ExtractDataBlock(written, 0, CSystemImage::EXTRACT_STATE_STORE) == 0) {
        char* bytes = nullptr;
        unsigned int length = 0;
        unsigned int writtenRevision = 0;
        written.GetTransparent(&bytes, length, writtenRevision, VREX::CResourceValue::COPY_TYPE_COPY);
        const std::unique_ptr<char[]> owned(bytes);
        if (Insert(*part, std::vector<char>(bytes, bytes + length), writtenRevision) != 0) {
            std::abort();
        }
    }
    part->SetInvalid();
    return 0;
}
